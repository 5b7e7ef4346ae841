// Byte routines of the driver: an overlap-safe copy, a zero-fill and a GUID
// comparison. They are written as plain loops over volatile-free byte and
// quadword accesses; the firmware build compiles them with builtins disabled so
// that they cannot turn into calls to themselves.
#include "driver/base/BaseLib.h"

#if !defined(ERRORLOG_EDK2_BUILD)

extern "C" {

VOID *CopyMem(VOID *Destination, const VOID *Source, UINTN Length) {
  UINT8 *Dst = (UINT8 *)Destination;
  const UINT8 *Src = (const UINT8 *)Source;
  if (Length == 0 || Dst == Src) {
    return Destination;
  }

  if (Dst < Src || Dst >= Src + Length) {
    // Forward copy: the destination does not start inside the source.
    while (Length >= 8) {
      UINT64 Quad;
      __builtin_memcpy(&Quad, Src, 8);
      __builtin_memcpy(Dst, &Quad, 8);
      Dst += 8;
      Src += 8;
      Length -= 8;
    }
    while (Length > 0) {
      *Dst++ = *Src++;
      Length--;
    }
  } else {
    // Backward copy: the destination overlaps the tail of the source.
    Dst += Length;
    Src += Length;
    while (Length >= 8) {
      Dst -= 8;
      Src -= 8;
      UINT64 Quad;
      __builtin_memcpy(&Quad, Src, 8);
      __builtin_memcpy(Dst, &Quad, 8);
      Length -= 8;
    }
    while (Length > 0) {
      *--Dst = *--Src;
      Length--;
    }
  }
  return Destination;
}

VOID *ZeroMem(VOID *Buffer, UINTN Length) {
  UINT8 *Dst = (UINT8 *)Buffer;
  while (Length >= 8) {
    const UINT64 Zero = 0;
    __builtin_memcpy(Dst, &Zero, 8);
    Dst += 8;
    Length -= 8;
  }
  while (Length > 0) {
    *Dst++ = 0;
    Length--;
  }
  return Buffer;
}

BOOLEAN CompareGuid(const EFI_GUID *Guid1, const EFI_GUID *Guid2) {
  const UINT8 *A = (const UINT8 *)Guid1;
  const UINT8 *B = (const UINT8 *)Guid2;
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) {
    if (A[Index] != B[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

} // extern "C"

#endif
