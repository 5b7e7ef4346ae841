// The error-source table and its two descriptors.
//
// The descriptors are writable module data: the registry writes the address of
// each source's 64-bit status-block cell into ErrorStatusAddress.Address when
// the source is registered, and may fill the cell later.
#include "driver/core/ErrorSources.h"

#include "driver/base/DebugLog.h"

extern "C" {

// Both sources: no related source, 4 KiB of raw data and of status block, the
// status address in system memory as a 64-bit register read with QWORD
// accesses (access size 4). An OS reads the cell through this address; Linux
// refuses a source whose access size is not 1 to 4, "undefined" (0) included.
GENERIC_ERROR_SOURCE_DATA mSciErrorSourceData = {
    0xFFFF, 0x1000, {0, 64, 0, 4, 0}, {ACPI_NOTIFICATION_TYPE_SCI, 28, 0, 0, 0, 0, 0, 0, 0}, 0x1000,
};

GENERIC_ERROR_SOURCE_DATA mNmiErrorSourceData = {
    0xFFFF, 0x1000, {0, 64, 0, 4, 0}, {ACPI_NOTIFICATION_TYPE_NMI, 28, 0, 0, 0, 0, 0, 0, 0}, 0x1000,
};

ERROR_SOURCE_ENTRY mErrorSources[ERROR_SOURCE_COUNT] = {
    {ERROR_SOURCE_KEY_CORRECTED, 0, 0, 1, 1, &mSciErrorSourceData},
    {ERROR_SOURCE_KEY_UNCORRECTED, 0, 0, 1, 1, &mNmiErrorSourceData},
};

EFI_STATUS FindErrorSource(UINT16 Key, ERROR_SOURCE_ENTRY **Entry) {
  *Entry = nullptr;
  for (UINTN Index = 0; Index < ERROR_SOURCE_COUNT; Index++) {
    if (mErrorSources[Index].Key == Key) {
      *Entry = &mErrorSources[Index];
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS RegisterErrorSources(ERROR_SOURCE_REGISTRY_PROTOCOL *Registry) {
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Index = 0; Index < ERROR_SOURCE_COUNT; Index++) {
    ERROR_SOURCE_ENTRY *Source = &mErrorSources[Index];
    // A refused corrected source does not stop the uncorrected one; only the
    // last registration decides the driver's result.
    Status = Registry->RegisterErrorSource(
        Registry, HEST_TYPE_GENERIC_HARDWARE_ERROR_SOURCE, Source->Flags, TRUE, &Source->SourceId,
        Source->NumberOfRecordsToPreAllocate, Source->MaxSectionsPerRecord, Source->SourceData);
    if (EFI_ERROR(Status)) {
      DRIVER_LOG_ERROR("ErrorLogSmm: the registry refused the %a source: %r\n",
                       Source->Key == ERROR_SOURCE_KEY_CORRECTED ? "corrected (SCI)"
                                                                 : "uncorrected (NMI)",
                       Status);
    }
  }
  return Status;
}

} // extern "C"
