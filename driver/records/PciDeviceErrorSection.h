// The UEFI CPER PCI/PCI-X Device Error section, in its form without register
// data pairs (40 bytes).
#pragma once

#include "driver/records/PcieErrorSection.h"

#pragma pack(push, 1)

// Lays out the record that BuildPciDeviceErrorEntry fills in place inside the caller's status
// block, with the section GUID, length, validity bits and type codes that go with it. Every field
// already falls on its natural boundary, so packing moves nothing; it lowers the alignment to 1,
// letting a section start at any byte.
struct PCI_DEVICE_ERROR_SECTION {
  UINT64 ValidationBits;
  UINT64 ErrorStatus;
  UINT16 VendorId;
  UINT16 DeviceId;
  UINT8 ClassCode[3];
  UINT8 FunctionNumber;
  UINT8 DeviceNumber;
  UINT8 BusNumber;
  UINT8 SegmentNumber;
  UINT8 Reserved[5];
  // The builder stores neither this count nor IoNumber yet marks both valid, so their 0 must
  // already be in the section PciEntryAppend returns.
  UINT32 MemoryNumber;
  UINT32 IoNumber;
};
static_assert(sizeof(PCI_DEVICE_ERROR_SECTION) == 40, "PCI_DEVICE_ERROR_SECTION size");
static_assert(offsetof(PCI_DEVICE_ERROR_SECTION, VendorId) == 16, "Vendor ID offset");
static_assert(offsetof(PCI_DEVICE_ERROR_SECTION, ClassCode) == 20, "Class Code offset");
static_assert(offsetof(PCI_DEVICE_ERROR_SECTION, FunctionNumber) == 23, "Function offset");
static_assert(offsetof(PCI_DEVICE_ERROR_SECTION, SegmentNumber) == 26, "Segment offset");
static_assert(offsetof(PCI_DEVICE_ERROR_SECTION, MemoryNumber) == 32, "Memory Number offset");
static_assert(offsetof(PCI_DEVICE_ERROR_SECTION, IoNumber) == 36, "IO Number offset");

#pragma pack(pop)

// CPER PCI/PCI-X Device Error section: EB5E4685-CA66-4769-B6A2-26068B001326
inline constexpr EFI_GUID gPciDeviceErrorSectionGuid = {
    0xEB5E4685, 0xCA66, 0x4769, {0xB6, 0xA2, 0x26, 0x06, 0x8B, 0x00, 0x13, 0x26}};

#define PCI_DEVICE_ERROR_SECTION_LENGTH ((UINT32)sizeof(PCI_DEVICE_ERROR_SECTION))

// Validation Bits of the section.
#define PCI_DEVICE_VALID_ERROR_STATUS 0x01ULL
#define PCI_DEVICE_VALID_ID_INFO 0x02ULL
#define PCI_DEVICE_VALID_MEMORY_NUMBER 0x04ULL
#define PCI_DEVICE_VALID_IO_NUMBER 0x08ULL
#define PCI_DEVICE_VALID_REGISTER_DATA_PAIR 0x10ULL

// The type codes of the PCI device entry (ERROR_TYPE_PCI_DEVICE_*) are
// declared with the protocol.
