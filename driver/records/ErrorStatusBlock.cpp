// The append procedure shared by the entry builders.
#include "driver/records/ErrorStatusBlock.h"

#include "driver/base/BaseLib.h"

extern "C" {

BOOLEAN EntryFits(UINT32 DataLength, UINT32 SectionLength, UINT32 BlockLength) {
  // 64-bit sums: DataLength may hold any value that something other than the
  // driver wrote into the block.
  const UINT64 End = (UINT64)ERROR_STATUS_BLOCK_HEADER_SIZE + DataLength +
                     ERROR_DATA_ENTRY_HEADER_SIZE + SectionLength;
  return End <= BlockLength ? TRUE : FALSE;
}

UINT32 BlockStatusCountOneMore(UINT32 BlockStatus) {
  const UINT32 Count =
      (((BlockStatus & BLOCK_STATUS_ENTRY_COUNT_MASK) >> BLOCK_STATUS_ENTRY_COUNT_SHIFT) + 1) &
      0x3FF;
  return (BlockStatus & ~BLOCK_STATUS_ENTRY_COUNT_MASK) | (Count << BLOCK_STATUS_ENTRY_COUNT_SHIFT);
}

UINT32 BlockStatusMarkError(UINT32 BlockStatus, BOOLEAN Corrected) {
  if (Corrected) {
    return BlockStatus |
           ((BlockStatus & BLOCK_STATUS_CORRECTABLE) != 0 ? BLOCK_STATUS_MULTIPLE_CORRECTABLE
                                                          : BLOCK_STATUS_CORRECTABLE);
  }
  return BlockStatus |
         ((BlockStatus & BLOCK_STATUS_UNCORRECTABLE) != 0 ? BLOCK_STATUS_MULTIPLE_UNCORRECTABLE
                                                          : BLOCK_STATUS_UNCORRECTABLE);
}

EFI_STATUS AppendErrorDataEntry(ERROR_STATUS_BLOCK *Block, UINT32 BlockLength, BOOLEAN Corrected,
                                UINT32 Severity, const EFI_GUID *SectionType, UINT32 SectionLength,
                                ERROR_DATA_ENTRY **Entry) {
  // The block is shared with the operating system: take each header field once
  // and work on the copies, so the fit check and the writes agree.
  const UINT32 BlockStatus = ReadBlockStatus(Block);
  const UINT32 DataLength = ReadDataLength(Block);
  if (!EntryFits(DataLength, SectionLength, BlockLength)) {
    return EFI_OUT_OF_RESOURCES;
  }

  ERROR_DATA_ENTRY *NewEntry =
      (ERROR_DATA_ENTRY *)((UINT8 *)Block + ERROR_STATUS_BLOCK_HEADER_SIZE + DataLength);

  Block->RawDataOffset = 0;
  Block->RawDataLength = 0;
  Block->DataLength = DataLength + ERROR_DATA_ENTRY_HEADER_SIZE + SectionLength;
  Block->BlockStatus = BlockStatusMarkError(BlockStatusCountOneMore(BlockStatus), Corrected);
  Block->ErrorSeverity = Severity;

  NewEntry->ErrorSeverity = Severity;
  NewEntry->Revision = ERROR_DATA_ENTRY_REVISION;
  NewEntry->Flags |= ERROR_DATA_ENTRY_FLAG_PRIMARY;
  NewEntry->ErrorDataLength = SectionLength;
  CopyMem(&NewEntry->SectionType, SectionType, sizeof(EFI_GUID));

  *Entry = NewEntry;
  return EFI_SUCCESS;
}

} // extern "C"
