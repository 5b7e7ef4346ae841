// PCI_LOCATION, by which callers name a PCI function, and the UEFI CPER PCI
// Express Error section that the full and the short PCI Express entries fill.
#pragma once

#include "driver/platform/ErrorLogProtocol.h"
#include "driver/records/ErrorStatusBlock.h"

#pragma pack(push, 1)

// PCI_LOCATION is declared with the protocol.

// UEFI CPER PCI Express Error section (208 bytes).
struct PCIE_ERROR_SECTION {
  UINT64 ValidationBits;
  UINT32 PortType;
  UINT32 Version;
  UINT16 Command;
  UINT16 Status;
  UINT32 Reserved;
  UINT16 VendorId;
  UINT16 DeviceId;
  UINT8 ClassCode[3];
  UINT8 Function;
  UINT8 Device;
  UINT16 Segment;
  UINT8 PrimaryBus;
  UINT8 SecondaryBus;
  UINT16 Slot;
  UINT8 Reserved2;
  UINT64 DeviceSerialNumber;
  UINT16 BridgeSecondaryStatus;
  UINT16 BridgeControl;
  UINT8 CapabilityStructure[60];
  UINT8 AerInfo[96];
};
static_assert(sizeof(PCIE_ERROR_SECTION) == 208, "PCIE_ERROR_SECTION size");
static_assert(offsetof(PCIE_ERROR_SECTION, PortType) == 8, "Port Type offset");
static_assert(offsetof(PCIE_ERROR_SECTION, Command) == 16, "Command offset");
static_assert(offsetof(PCIE_ERROR_SECTION, Status) == 18, "Status offset");
static_assert(offsetof(PCIE_ERROR_SECTION, Reserved) == 20, "Reserved dword offset");
static_assert(offsetof(PCIE_ERROR_SECTION, VendorId) == 24, "Vendor ID offset");
static_assert(offsetof(PCIE_ERROR_SECTION, ClassCode) == 28, "Class Code offset");
static_assert(offsetof(PCIE_ERROR_SECTION, Function) == 31, "Function offset");
static_assert(offsetof(PCIE_ERROR_SECTION, Segment) == 33, "Segment offset");
static_assert(offsetof(PCIE_ERROR_SECTION, PrimaryBus) == 35, "Primary bus offset");
static_assert(offsetof(PCIE_ERROR_SECTION, SecondaryBus) == 36, "Secondary bus offset");
static_assert(offsetof(PCIE_ERROR_SECTION, Slot) == 37, "Slot offset");
static_assert(offsetof(PCIE_ERROR_SECTION, DeviceSerialNumber) == 40, "Serial number offset");
static_assert(offsetof(PCIE_ERROR_SECTION, BridgeSecondaryStatus) == 48, "Bridge status offset");
static_assert(offsetof(PCIE_ERROR_SECTION, CapabilityStructure) == 52, "Capability offset");
static_assert(offsetof(PCIE_ERROR_SECTION, AerInfo) == 112, "AER Info offset");

#pragma pack(pop)

// CPER PCI Express Error section: D995E954-BBC1-430F-AD91-B44DCB3C6F35
inline constexpr EFI_GUID gPcieErrorSectionGuid = {
    0xD995E954, 0xBBC1, 0x430F, {0xAD, 0x91, 0xB4, 0x4D, 0xCB, 0x3C, 0x6F, 0x35}};

#define PCIE_ERROR_SECTION_LENGTH ((UINT32)sizeof(PCIE_ERROR_SECTION))

// Validation Bits of the section.
#define PCIE_VALID_PORT_TYPE 0x01ULL
#define PCIE_VALID_VERSION 0x02ULL
#define PCIE_VALID_COMMAND_STATUS 0x04ULL
#define PCIE_VALID_DEVICE_ID 0x08ULL
#define PCIE_VALID_BRIDGE_CONTROL_STATUS 0x20ULL
#define PCIE_VALID_CAPABILITY_STRUCTURE 0x40ULL
#define PCIE_VALID_AER_INFO 0x80ULL

// The PCI Express Capabilities register's offset in the capability: its bits
// 7:4 give the Device/Port Type, which the section's Port Type field takes
// (the two use the same values).
#define PCIE_CAPABILITIES_REGISTER_OFFSET 2
// Bit 8 of the PCI Express Capabilities register, Slot Implemented: the port
// is connected to a slot, and its Slot Capabilities register (capability
// offset 0x14) holds the Physical Slot Number in bits 31:19.
#define PCIE_CAPABILITIES_SLOT_IMPLEMENTED 0x0100U
#define PCIE_SLOT_CAPABILITIES_OFFSET 0x14
// Device/Port Types (PCI Express Capabilities bits 7:4) of the ports below
// which a slot can lie: Slot Implemented is defined for these only, and is
// reserved for every other type.
#define PCIE_PORT_TYPE_ROOT_PORT 4
#define PCIE_PORT_TYPE_DOWNSTREAM_SWITCH_PORT 6
#define PCIE_PORT_TYPE_PCI_TO_PCIE_BRIDGE 8
#define PCIE_SLOT_CAPABILITIES_SLOT_SHIFT 19
// The section's Slot field keeps bits 2:0 reserved and the slot number in
// bits 15:3.
#define PCIE_SECTION_SLOT_SHIFT 3

// Version 1.10 of the section: major revision in bits 15:8, minor in 7:0.
#define PCIE_ERROR_SECTION_VERSION 0x110U

// The type codes of the full and the short PCI Express entries
// (ERROR_TYPE_PCIE_*) are declared with the protocol.
