// The memory routines a C++ compiler may call on its own, built only into the
// firmware image.
//
// The image links against no C library, yet the compiler lowers large
// structure copies and zero-initialised aggregates into calls to memcpy and
// memset, and may emit memmove and memcmp as well. This file provides them on
// top of the driver's own byte routines (CopyMem, ZeroMem), which are plain
// loops. The image is built with builtins disabled, so neither these routines
// nor CopyMem and ZeroMem can be recognised as a memory idiom and compiled back
// into a call to themselves; the image build checks the object code for that.
//
// The host build leaves this file out: there the C library provides the same
// functions and a second definition would clash with it.
#include "driver/base/BaseLib.h"

extern "C" {

void *memcpy(void *Destination, const void *Source, size_t Length) {
  return CopyMem(Destination, Source, Length);
}

void *memmove(void *Destination, const void *Source, size_t Length) {
  // CopyMem is safe for overlapping ranges.
  return CopyMem(Destination, Source, Length);
}

void *memset(void *Buffer, int Value, size_t Length) {
  if ((UINT8)Value == 0) {
    return ZeroMem(Buffer, Length);
  }
  // Filling with anything but zero is rare (the compiler emits it only for
  // initialisers of repeated bytes); a byte loop serves. Its stores are
  // volatile so that no optimiser, whatever the flags, turns the loop back
  // into a call to memset.
  volatile UINT8 *Dst = (volatile UINT8 *)Buffer;
  for (size_t Index = 0; Index < Length; Index++) {
    Dst[Index] = (UINT8)Value;
  }
  return Buffer;
}

int memcmp(const void *Buffer1, const void *Buffer2, size_t Length) {
  const UINT8 *A = (const UINT8 *)Buffer1;
  const UINT8 *B = (const UINT8 *)Buffer2;
  for (size_t Index = 0; Index < Length; Index++) {
    if (A[Index] != B[Index]) {
      return (int)A[Index] - (int)B[Index];
    }
  }
  return 0;
}

} // extern "C"
