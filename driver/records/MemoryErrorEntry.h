// The builder of memory error entries (MemoryErrorEntry.cpp).
#pragma once

#include "driver/records/MemoryErrorSection.h"

extern "C" {

EFI_STATUS BuildMemoryErrorEntry(UINT16 ErrorType, MEMORY_ERROR_INFO *Record,
                                 ERROR_STATUS_BLOCK *Block, UINT32 BlockLength);

// Writes "Slot " and the two-character slot number, then a zero, into the
// 20-byte FruText.
VOID WriteSlotText(const MEMORY_ERROR_INFO *Record, UINT8 *FruText);

} // extern "C"
