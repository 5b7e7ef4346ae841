// The driver's two ACPI generic hardware error sources (HEST type 9): a
// corrected-error source announced by an SCI and an uncorrected-error source
// announced by an NMI, and their registration with the platform's registry.
#pragma once

#include "driver/platform/ErrorSourceRegistry.h"

#define ERROR_SOURCE_KEY_UNCORRECTED ((UINT16)1)
#define ERROR_SOURCE_KEY_CORRECTED ((UINT16)2)

#define ERROR_SOURCE_COUNT 2

struct ERROR_SOURCE_ENTRY {
  UINT16 Key;
  UINT16 SourceId;
  UINT32 Flags;
  UINT32 NumberOfRecordsToPreAllocate;
  UINT32 MaxSectionsPerRecord;
  GENERIC_ERROR_SOURCE_DATA *SourceData;
};

extern "C" {

// Corrected source first, uncorrected second: registration, lookup and
// ClearAllErrors all walk the table in this order.
extern ERROR_SOURCE_ENTRY mErrorSources[ERROR_SOURCE_COUNT];
extern GENERIC_ERROR_SOURCE_DATA mSciErrorSourceData;
extern GENERIC_ERROR_SOURCE_DATA mNmiErrorSourceData;

EFI_STATUS FindErrorSource(UINT16 Key, ERROR_SOURCE_ENTRY **Entry);

// The bytes from a block's start that a call may touch: the larger of the
// raw-data and the block length (what a clear zero-fills).
inline UINT32 SourceClearLength(const GENERIC_ERROR_SOURCE_DATA *Data) {
  const UINT32 BlockLength = Data->ErrorStatusBlockLength;
  const UINT32 RawLength = Data->MaxRawDataLength;
  return RawLength > BlockLength ? RawLength : BlockLength;
}

// Registers both sources, in table order, whatever the first call returns;
// returns the status of the last registration.
EFI_STATUS RegisterErrorSources(ERROR_SOURCE_REGISTRY_PROTOCOL *Registry);

} // extern "C"
