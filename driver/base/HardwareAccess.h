// The hardware-access interface: the one seam between the driver and the
// hardware.
//
// MmioRead* and MmioWrite* are the raw accesses. Each call is one uncached access
// of exactly the width named, made in program order and never combined, cached
// or skipped: the polling loops of the sideband and GPE waits read the same
// register again and again and must see every new value. Two bindings provide
// them, chosen at link time: the firmware binding (plain volatile accesses of
// physical memory, built only into the image) and the simulator binding (each
// access handed to the simulator's device models).
//
// Everything above the raw accesses - address arithmetic of the PCI Express
// configuration window and of the chipset's private register space - is driver
// code, built on the raw accesses, in HardwareAccess.cpp. Legacy I/O ports are
// not reached here but through the SMM CPU I/O service of the SMST.
//
// CpuidRead is the one processor instruction behind the seam: the driver asks
// the processor its physical address width, and the simulator answers for the
// processor it models.
#pragma once

#include "driver/platform/BoardConfig.h"
#include "driver/platform/Uefi.h"

// The physical bases of the memory-mapped PCI Express configuration window
// (PCIE_CONFIG_BASE, PCIE_CONFIG_SIZE) and of the chipset's private register
// space (PRIVATE_CONFIG_BASE, PRIVATE_CONFIG_SIZE: port id in bits 23:16,
// register offset in bits 15:0) are the board's (BoardConfig.h).
#define PRIVATE_PORT_SHIFT 16
#define PRIVATE_REGISTER_OFFSET_MASK 0xFFFF

// Offset in the configuration window of register R of bus B, device D, function F:
// 4 KiB of configuration space a function, 8 functions a device, 32 devices a bus.
#define PCI_CONFIG_BUS_SHIFT 20
#define PCI_CONFIG_DEVICE_SHIFT 15
#define PCI_CONFIG_FUNCTION_SHIFT 12
#define PCI_CONFIG_OFFSET(Bus, Dev, Func, Reg)                                                     \
  ((((UINTN)(Bus)) << PCI_CONFIG_BUS_SHIFT) + (((UINTN)(Dev)) << PCI_CONFIG_DEVICE_SHIFT) +        \
   (((UINTN)(Func)) << PCI_CONFIG_FUNCTION_SHIFT) + (UINTN)(Reg))

#if defined(ERRORLOG_EDK2_BUILD)
// MdePkg's IoLib has functions of these names, EFIAPI and with other return
// types, and an EDK2 module links it whenever a library instance the platform
// chose uses it. The driver keeps its own accessors there, with their fixed
// instruction forms (FirmwareMmio.cpp), under names of their own.
#define MmioRead8 ErrorLogMmioRead8
#define MmioRead16 ErrorLogMmioRead16
#define MmioRead32 ErrorLogMmioRead32
#define MmioWrite8 ErrorLogMmioWrite8
#define MmioWrite16 ErrorLogMmioWrite16
#define MmioWrite32 ErrorLogMmioWrite32
#endif

extern "C" {

// Raw accesses, provided by a binding.
UINT8 MmioRead8(UINT64 MmioAddress);
UINT16 MmioRead16(UINT64 MmioAddress);
UINT32 MmioRead32(UINT64 MmioAddress);
VOID MmioWrite8(UINT64 MmioAddress, UINT8 WriteValue);
VOID MmioWrite16(UINT64 MmioAddress, UINT16 WriteValue);
VOID MmioWrite32(UINT64 MmioAddress, UINT32 WriteValue);

// CPUID of Leaf and Subleaf: EAX, EBX, ECX and EDX as the processor returns
// them. Provided by a binding.
VOID CpuidRead(UINT32 Leaf, UINT32 Subleaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx);

// Private register space: one 32-bit access at
// PRIVATE_CONFIG_BASE | (PortId << 16) | (RegisterOffset & 0xFFFF).
UINT32 PrivateRead32(UINT8 PortId, UINT32 RegisterOffset);
VOID PrivateWrite32(UINT8 PortId, UINT32 RegisterOffset, UINT32 WriteValue);

// Configuration window: one access at PCIE_CONFIG_BASE + ConfigOffset, where the
// caller forms ConfigOffset with PCI_CONFIG_OFFSET. No range check is made here.
UINT8 PcieConfigRead8(UINTN ConfigOffset);
UINT16 PcieConfigRead16(UINTN ConfigOffset);
UINT32 PcieConfigRead32(UINTN ConfigOffset);

} // extern "C"
