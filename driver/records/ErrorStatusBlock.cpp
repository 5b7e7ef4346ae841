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

// Rank of a severity for MoreSevere: higher is more severe, 0 for a value
// that is not one of the three.
static UINT32 SeverityRank(UINT32 Severity) {
  switch (Severity) {
  case ERROR_SEVERITY_FATAL:
    return 3;
  case ERROR_SEVERITY_RECOVERABLE:
    return 2;
  case ERROR_SEVERITY_CORRECTED:
    return 1;
  default:
    return 0;
  }
}

UINT32 MoreSevere(UINT32 A, UINT32 B) {
  return SeverityRank(B) > SeverityRank(A) ? B : A;
}

EFI_STATUS AppendErrorDataEntry(ERROR_STATUS_BLOCK *Block, UINT32 BlockLength,
                                const ERROR_ENTRY_DESCRIPTION *Description,
                                ERROR_DATA_ENTRY **Entry) {
  // The block is shared with the operating system: take each header field once
  // and work on the copies, so the fit check and the writes agree.
  const UINT32 BlockStatus = ReadBlockStatus(Block);
  const UINT32 DataLength = ReadDataLength(Block);
  const UINT32 BlockSeverity = ReadErrorSeverity(Block);

  // An OS hands a block back by writing 0 to BlockStatus and leaves the old
  // entries and DataLength where they are; it walks the entries by DataLength,
  // so appending behind them would report them again.
  const UINT32 ValidBits = BLOCK_STATUS_UNCORRECTABLE | BLOCK_STATUS_CORRECTABLE;
  const BOOLEAN Restart =
      (BlockStatus & ValidBits) == 0 ||
      (Description->RestartWithoutCorrectable && (BlockStatus & BLOCK_STATUS_CORRECTABLE) == 0);
  UINT32 Status = BlockStatus;
  UINT32 Length = DataLength;
  if (Restart) {
    // The count starts again. A block without any valid bit keeps nothing of
    // bits 0-13; the memory rule keeps bits 0 and 2 of the uncorrectable
    // entries it writes over.
    Status &= (BlockStatus & ValidBits) == 0 ? ~0x3FFFU : ~BLOCK_STATUS_ENTRY_COUNT_MASK;
    Length = 0;
  }
  if (!EntryFits(Length, Description->SectionLength, BlockLength)) {
    return EFI_OUT_OF_RESOURCES;
  }

  ERROR_DATA_ENTRY *NewEntry =
      (ERROR_DATA_ENTRY *)((UINT8 *)Block + ERROR_STATUS_BLOCK_HEADER_SIZE + Length);

  Block->RawDataOffset = 0;
  Block->RawDataLength = 0;
  Block->DataLength = Length + ERROR_DATA_ENTRY_HEADER_SIZE + Description->SectionLength;
  Block->BlockStatus =
      BlockStatusMarkError(BlockStatusCountOneMore(Status), Description->Corrected);
  Block->ErrorSeverity =
      Restart ? Description->Severity : MoreSevere(BlockSeverity, Description->Severity);

  // Every byte of the entry is written: what an older entry (or anything
  // else) left there must not read as a FRU id, a flag or a section field.
  ZeroMem(NewEntry, ERROR_DATA_ENTRY_HEADER_SIZE + Description->SectionLength);
  CopyMem(&NewEntry->SectionType, Description->SectionType, sizeof(EFI_GUID));
  NewEntry->ErrorSeverity = Description->Severity;
  NewEntry->Revision = Description->Revision;
  NewEntry->Flags = ERROR_DATA_ENTRY_FLAG_PRIMARY;
  NewEntry->ErrorDataLength = Description->SectionLength;

  *Entry = NewEntry;
  return EFI_SUCCESS;
}

} // extern "C"
