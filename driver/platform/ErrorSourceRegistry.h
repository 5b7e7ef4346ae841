// ERROR_SOURCE_REGISTRY_PROTOCOL: the platform component that owns the ACPI HEST
// and the error status blocks. A driver registers each generic hardware error
// source (HEST type 9) with it; the registry gives the source its status block
// and publishes it to the operating system.
//
// GENERIC_ERROR_SOURCE_DATA is handed over byte for byte: it is the tail of a
// HEST generic hardware error source entry, packed, with the ACPI Generic
// Address Structure and Hardware Error Notification Structure embedded.
#pragma once

#include "driver/platform/Uefi.h"

#pragma pack(push, 1)

// ACPI Generic Address Structure (12 bytes).
struct ACPI_GENERIC_ADDRESS {
  UINT8 AddressSpaceId;
  UINT8 RegisterBitWidth;
  UINT8 RegisterBitOffset;
  UINT8 AccessSize;
  UINT64 Address;
};
static_assert(sizeof(ACPI_GENERIC_ADDRESS) == 12, "ACPI GAS size");
static_assert(offsetof(ACPI_GENERIC_ADDRESS, Address) == 4, "GAS Address offset");

// ACPI Hardware Error Notification Structure (28 bytes).
struct ACPI_HARDWARE_ERROR_NOTIFICATION {
  UINT8 Type;
  UINT8 Length;
  UINT16 ConfigurationWriteEnable;
  UINT32 PollInterval;
  UINT32 Vector;
  UINT32 SwitchToPollingThresholdValue;
  UINT32 SwitchToPollingThresholdWindow;
  UINT32 ErrorThresholdValue;
  UINT32 ErrorThresholdWindow;
};
static_assert(sizeof(ACPI_HARDWARE_ERROR_NOTIFICATION) == 28, "notification structure size");

#define ACPI_NOTIFICATION_TYPE_SCI 3
#define ACPI_NOTIFICATION_TYPE_NMI 4

struct GENERIC_ERROR_SOURCE_DATA {
  UINT16 RelatedSourceId;
  UINT32 MaxRawDataLength;
  ACPI_GENERIC_ADDRESS ErrorStatusAddress;
  ACPI_HARDWARE_ERROR_NOTIFICATION Notification;
  UINT32 ErrorStatusBlockLength;
};
static_assert(sizeof(GENERIC_ERROR_SOURCE_DATA) == 50, "GENERIC_ERROR_SOURCE_DATA size");
static_assert(offsetof(GENERIC_ERROR_SOURCE_DATA, MaxRawDataLength) == 2, "MaxRawDataLength");
static_assert(offsetof(GENERIC_ERROR_SOURCE_DATA, ErrorStatusAddress) == 6, "ErrorStatusAddress");
static_assert(offsetof(GENERIC_ERROR_SOURCE_DATA, ErrorStatusAddress) +
                      offsetof(ACPI_GENERIC_ADDRESS, Address) ==
                  10,
              "ErrorStatusAddress.Address lies at byte 10");
static_assert(offsetof(GENERIC_ERROR_SOURCE_DATA, Notification) == 18, "Notification offset");
static_assert(offsetof(GENERIC_ERROR_SOURCE_DATA, ErrorStatusBlockLength) == 46,
              "ErrorStatusBlockLength offset");

#pragma pack(pop)

// ACPI HEST error source type of a generic hardware error source.
#define HEST_TYPE_GENERIC_HARDWARE_ERROR_SOURCE 9

struct ERROR_SOURCE_REGISTRY_PROTOCOL;

typedef EFI_STATUS(EFIAPI *ERROR_SOURCE_REGISTER)(ERROR_SOURCE_REGISTRY_PROTOCOL *This, UINT16 Type,
                                                  UINT32 Flags, BOOLEAN Enabled, UINT16 *SourceId,
                                                  UINT32 NumberOfRecordsToPreAllocate,
                                                  UINT32 MaxSectionsPerRecord,
                                                  GENERIC_ERROR_SOURCE_DATA *SourceData);

// Only the first member is called by this driver; the registry may have more.
struct ERROR_SOURCE_REGISTRY_PROTOCOL {
  ERROR_SOURCE_REGISTER RegisterErrorSource;
};
