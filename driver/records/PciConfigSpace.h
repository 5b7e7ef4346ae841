// The layout of a PCI function's configuration space as the PCI entry builders
// read it: the standard header's registers and fields, the Type 1 (PCI-to-PCI
// bridge) registers, the two capability areas and the capabilities the
// builders copy. Definitions only; nothing here reads a register.
#pragma once

// Standard configuration header registers (PCI Local Bus).
#define PCI_VENDOR_ID_OFFSET 0x00
#define PCI_DEVICE_ID_OFFSET 0x02
#define PCI_COMMAND_OFFSET 0x04
#define PCI_STATUS_OFFSET 0x06
#define PCI_CLASS_REVISION_OFFSET 0x08
#define PCI_CAPABILITY_POINTER_OFFSET 0x34
// Type 1 (PCI-to-PCI bridge) header registers.
#define PCI_BRIDGE_PRIMARY_BUS_OFFSET 0x18
#define PCI_BRIDGE_SECONDARY_BUS_OFFSET 0x19
#define PCI_BRIDGE_SECONDARY_STATUS_OFFSET 0x1E
#define PCI_BRIDGE_CONTROL_OFFSET 0x3E

// Status register bit 4: the function has a standard capability list.
#define PCI_STATUS_CAPABILITIES_LIST 0x10

// The class and revision dword (register 0x08): revision ID in bits 7:0, then
// the three Class Code bytes - programming interface in bits 15:8, sub-class
// in bits 23:16, base class in bits 31:24.
#define PCI_CLASS_CODE_MASK 0xFFFFFF00U
#define PCI_CLASS_PROGRAMMING_INTERFACE_SHIFT 8
#define PCI_CLASS_SUB_CLASS_SHIFT 16
#define PCI_CLASS_BASE_CLASS_SHIFT 24
// The class codes of a PCI-to-PCI bridge, as they stand in that dword: base
// class 0x06, sub-class 0x04, programming interface 0x00 (normal decode) or
// 0x01 (subtractive decode).
#define PCI_CLASS_CODE_BRIDGE_NORMAL_DECODE 0x06040000U
#define PCI_CLASS_CODE_BRIDGE_SUBTRACTIVE_DECODE 0x06040100U

// The standard list lives behind the 64-byte header, within the first 256
// bytes; the extended list from 0x100 to the end of the 4 KiB.
#define PCI_STANDARD_HEADER_SIZE 0x40
#define PCI_STANDARD_CONFIG_SIZE 0x100
#define PCIE_EXTENDED_CONFIG_START 0x100
#define PCIE_EXTENDED_CONFIG_END 0x1000

// Capability IDs.
#define PCI_CAPABILITY_ID_PCI_EXPRESS 0x10
#define PCIE_EXTENDED_CAPABILITY_ID_AER 0x0001

// Bytes of the field filled from the PCI Express Capability Structure, and of
// the AER extended capability copied into AER Info.
#define PCIE_CAPABILITY_FIELD_SIZE 60
#define PCIE_AER_COPY_SIZE 56
