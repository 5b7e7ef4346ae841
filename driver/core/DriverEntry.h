// Start-up and teardown: the image entry point, the finding of the platform
// services the driver keeps, and the SMRAM map.
#pragma once

#include "driver/base/PlatformServices.h"

// The driver keeps its own copy of at most this many SMRAM ranges, so that the
// check of a status block against SMRAM never depends on the pool buffer of the
// map (which a failed start-up releases). Platforms describe SMRAM in a handful
// of ranges; a longer map makes the driver refuse every block.
#define SMRAM_RANGE_COPY_MAX 16

extern "C" {

extern EFI_STATUS mEntryStatus;
extern EFI_SMRAM_DESCRIPTOR *mSmramMap;
extern UINTN mSmramMapCount;

EFI_STATUS EFIAPI ImageEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
VOID InitializePlatformServices(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS InitializeErrorLog(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
BOOLEAN IsInSmramRange(UINT64 Address);

// TRUE when the Length bytes from Base neither wrap around the address space
// nor touch any SMRAM range known at start-up. FALSE as well when the SMRAM map
// could not be read at start-up: memory that cannot be told apart from SMRAM is
// never written.
BOOLEAN IsOutsideSmram(UINT64 Base, UINT64 Length);

} // extern "C"
