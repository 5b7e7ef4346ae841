// Memory error entries: a CPER Platform Memory Error section built from the
// caller's MEMORY_ERROR_INFO, with the memory slot named in the FRU text.
//
// Memory entries differ from the PCI entries in two ways: their header revision
// and section length follow the caller's record revision, and the first
// corrected memory entry after the correctable bit was cleared restarts the
// block at offset 20.
#include "driver/records/MemoryErrorSection.h"

#include "driver/base/BaseLib.h"
#include "driver/platform/ErrorLogProtocol.h"

extern "C" {

// One hexadecimal digit of the slot number. Slots above 9 occur on boards with
// more than ten slots and are shown as the letters A to F.
static UINT8 SlotDigit(UINT32 Nibble) {
  return (UINT8)(Nibble < 10 ? '0' + Nibble : 'A' + (Nibble - 10));
}

EFI_STATUS BuildSlotText(const MEMORY_ERROR_INFO *Record, UINT8 *FruText, UINT16 *Card) {
  // Slots are numbered from the highest group down: pair (1, 1) holds slots 0
  // to 3 and pair (0, 0) slots 12 to 15, four devices to a pair.
  const UINT16 Slot16 =
      (UINT16)((UINT16)(3 - 2 * Record->SlotGroup - Record->SlotSubgroup) * 4 + Record->Device);
  const UINT32 Slot = Slot16 & 0xFF;

  static const UINT8 Prefix[5] = {'S', 'l', 'o', 't', ' '};
  for (UINTN Index = 0; Index < sizeof(Prefix); Index++) {
    FruText[Index] = Prefix[Index];
  }
  FruText[5] = SlotDigit(Slot >> 4);
  FruText[6] = SlotDigit(Slot & 0xF);
  FruText[7] = 0;

  *Card = 0;
  return EFI_SUCCESS;
}

EFI_STATUS BuildMemoryErrorEntry(UINT16 ErrorType, MEMORY_ERROR_INFO *Record,
                                 ERROR_STATUS_BLOCK *Block, UINT32 BlockLength) {
  if (Block == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  const BOOLEAN LongForm = Record->Revision == MEMORY_ERROR_INFO_REVISION_LONG;
  const UINT32 SectionLength =
      LongForm ? MEMORY_ERROR_SECTION_LENGTH_LONG : MEMORY_ERROR_SECTION_LENGTH_SHORT;

  // Status bits first. A corrected entry that finds the correctable bit clear
  // starts the block over: count and DataLength go back to 0, and the entry is
  // written at offset 20 over whatever was there.
  UINT32 BlockStatus = ReadBlockStatus(Block);
  UINT32 DataLength = ReadDataLength(Block);
  if (ErrorType == ERROR_TYPE_MEMORY_UNCORRECTED) {
    BlockStatus = BlockStatusMarkError(BlockStatus, FALSE);
  } else if ((BlockStatus & BLOCK_STATUS_CORRECTABLE) != 0) {
    BlockStatus |= BLOCK_STATUS_MULTIPLE_CORRECTABLE;
  } else {
    BlockStatus = (BlockStatus | BLOCK_STATUS_CORRECTABLE) & ~BLOCK_STATUS_ENTRY_COUNT_MASK;
    DataLength = 0;
  }

  // Nothing is written unless the whole entry ends within the block.
  if (!EntryFits(DataLength, SectionLength, BlockLength)) {
    return EFI_OUT_OF_RESOURCES;
  }

  ERROR_DATA_ENTRY *Entry =
      (ERROR_DATA_ENTRY *)((UINT8 *)Block + ERROR_STATUS_BLOCK_HEADER_SIZE + DataLength);
  MEMORY_ERROR_SECTION *Section = (MEMORY_ERROR_SECTION *)EntrySection(Entry);

  Block->RawDataOffset = 0;
  Block->RawDataLength = 0;
  Block->BlockStatus = BlockStatusCountOneMore(BlockStatus);
  Block->DataLength = DataLength + ERROR_DATA_ENTRY_HEADER_SIZE + SectionLength;

  CopyMem(&Entry->SectionType, &gMemoryErrorSectionGuid, sizeof(EFI_GUID));
  Entry->Revision = LongForm ? MEMORY_ERROR_INFO_REVISION_LONG : ERROR_DATA_ENTRY_REVISION;

  UINT32 Severity = ERROR_SEVERITY_CORRECTED;
  if (ErrorType == ERROR_TYPE_MEMORY_UNCORRECTED) {
    Severity = ERROR_SEVERITY_FATAL;
  } else if (ErrorType == ERROR_TYPE_MEMORY_RECOVERABLE) {
    Severity = ERROR_SEVERITY_RECOVERABLE;
  }
  Block->ErrorSeverity = Severity;
  Entry->ErrorSeverity = Severity;

  UINT16 Card;
  BuildSlotText(Record, Entry->FruText, &Card);
  Section->Card = Card;

  // No FRU id is known for a memory slot. The field is cleared so that bytes of
  // an older entry left behind by a restart never claim one.
  ZeroMem(&Entry->FruId, sizeof(EFI_GUID));
  static const EFI_GUID ZeroGuid = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
  if (!CompareGuid(&Entry->FruId, &ZeroGuid)) {
    Entry->ValidationBits |= 0x01;
  }
  if (Entry->FruText[0] != 0) {
    Entry->ValidationBits |= 0x02;
  }
  Entry->Flags |= ERROR_DATA_ENTRY_FLAG_PRIMARY;
  Entry->ErrorDataLength = SectionLength;

  // Error status valid (bit 0) and node valid (bit 3) when the caller names no
  // validation bits of its own; otherwise the caller's bits plus error status.
  Section->ValidationBits = Record->ValidationBits != 0 ? (Record->ValidationBits | 1) : 9;
  // Error Status bits 15:8 hold the error type: 4, memory error.
  Section->ErrorStatus = (Section->ErrorStatus & ~0xFF00ULL) | 0x0400ULL;
  Section->PhysicalAddress = Record->PhysicalAddress;
  Section->Node = Record->Node;
  Section->Module = Record->Module;
  Section->Device = Record->Device;
  Section->Bank = Record->Bank;
  Section->Row = Record->Row;
  Section->Column = Record->Column;
  Section->MemoryErrorType = Record->MemoryErrorType;
  if (LongForm) {
    Section->RankNumber = (UINT16)(Record->Module & 0xFF);
    Section->CardHandle = Record->CardHandle;
    Section->ModuleHandle = Record->ModuleHandle;
  }
  return EFI_SUCCESS;
}

} // extern "C"
