// Byte routines of the driver. The firmware image has no C library, so the
// driver brings its own copy, fill and compare.
#pragma once

#include "driver/platform/Uefi.h"

#if defined(ERRORLOG_EDK2_BUILD)

// EDK2 modules have MdePkg's routines of the same names and meaning (and
// EFIAPI). The driver's own are not built there: the library instances the
// platform links would otherwise call the driver's under those names.
extern "C" {
#include <Library/BaseMemoryLib.h>
}

#else

extern "C" {

// Copies Length bytes from Source to Destination; the ranges may overlap. Moves
// eight bytes at a time, then single bytes; does nothing for a length of 0 or
// when both addresses are equal.
VOID *CopyMem(VOID *Destination, const VOID *Source, UINTN Length);

// Fills Length bytes at Buffer with zero.
VOID *ZeroMem(VOID *Buffer, UINTN Length);

// TRUE when both GUIDs hold the same 16 bytes.
BOOLEAN CompareGuid(const EFI_GUID *Guid1, const EFI_GUID *Guid2);

} // extern "C"

#endif
