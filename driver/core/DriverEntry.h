// Start-up and teardown: the image entry point, the finding of the platform
// services the driver keeps, and the SMRAM map.
#pragma once

#include "driver/platform/SmmServices.h"

extern "C" {

extern EFI_STATUS mEntryStatus;
extern EFI_SMRAM_DESCRIPTOR *mSmramMap;
extern UINTN mSmramMapCount;

EFI_STATUS EFIAPI ImageEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
VOID InitializePlatformServices(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS InitializeErrorLog(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// TRUE when Address lies in a range of the SMRAM map as the processor
// addresses it (CpuStart). The teardown's test of where the map came from; the
// write policy's test of where a store may go is IsOutsideSmram.
BOOLEAN IsInSmramRange(UINT64 Address);

} // extern "C"
