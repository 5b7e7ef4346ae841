// Memory error entries: a CPER Platform Memory Error section built from the
// caller's MEMORY_ERROR_INFO, with the memory slot named in the FRU text.
//
// Memory entries differ from the PCI entries in two ways: their header revision
// follows the caller's record revision, and the first corrected memory entry
// after the correctable bit was cleared restarts the block at offset 20.
// Both forms carry the 80-byte section of UEFI; the short one leaves the three
// fields that only the long record supplies zero and not valid.
#include "driver/records/MemoryErrorEntry.h"

#include "driver/base/BaseLib.h"
#include "driver/platform/ErrorLogProtocol.h"

extern "C" {

// The slot number is shown as two hexadecimal digits of its low byte.
#define SLOT_NUMBER_MASK 0xFF
#define SLOT_DIGIT_BITS 4
#define SLOT_DIGIT_MASK 0xF
// The section's Rank Number is the caller's Module's low byte.
#define RANK_NUMBER_MASK 0xFF

// One hexadecimal digit of the slot number. Slots above 9 occur on boards with
// more than ten slots and are shown as the letters A to F.
static UINT8 SlotDigit(UINT32 Nibble) {
  return (UINT8)(Nibble < 10 ? '0' + Nibble : 'A' + (Nibble - 10));
}

// Writes "Slot " and the two-character slot number, then a zero, into the
// first 8 bytes of the 20-byte FruText. It cannot fail: every record names a
// slot, even one beyond the board's sixteen.
VOID WriteSlotText(const MEMORY_ERROR_INFO *Record, UINT8 *FruText) {
  // Slots are numbered from the highest group down: pair (1, 1) holds slots 0
  // to 3 and pair (0, 0) slots 12 to 15, four devices to a pair.
  const UINT16 Slot16 =
      (UINT16)((UINT16)(3 - 2 * Record->SlotGroup - Record->SlotSubgroup) * 4 + Record->Device);
  const UINT32 Slot = Slot16 & SLOT_NUMBER_MASK;

  static const UINT8 Prefix[5] = {'S', 'l', 'o', 't', ' '};
  for (UINTN Index = 0; Index < sizeof(Prefix); Index++) {
    FruText[Index] = Prefix[Index];
  }
  FruText[5] = SlotDigit(Slot >> SLOT_DIGIT_BITS);
  FruText[6] = SlotDigit(Slot & SLOT_DIGIT_MASK);
  FruText[7] = 0;
}

// The section fields the entry fills from the record, by Validation Bits bit:
// Error Status (0), Physical Address (1), Node (3), Module (5), Bank (6),
// Device (7), Row (8), Column (9), Memory Error Type (14), and the Bank Group
// and Bank Address halves of Bank (19, 20). The long form adds Rank Number
// (15), Card Handle (16) and Module Handle (17). Every other field (Physical
// Address Mask, Card, Bit Position, the three IDs, Extended) stays zero, and
// a caller's bit for it would only make the section assert that zero.
#define MEMORY_VALID_FILLED 0x001843EBULL
#define MEMORY_VALID_FILLED_LONG (MEMORY_VALID_FILLED | 0x00038000ULL)
// Error Status and Node, for a caller that names no bits of its own.
#define MEMORY_VALID_DEFAULT 0x9ULL

EFI_STATUS BuildMemoryErrorEntry(UINT16 ErrorType, MEMORY_ERROR_INFO *Record,
                                 ERROR_STATUS_BLOCK *Block, UINT32 BlockLength) {
  if (Block == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  const BOOLEAN LongForm = Record->Revision == MEMORY_ERROR_INFO_REVISION_LONG;
  ERROR_ENTRY_DESCRIPTION Description = {};
  Description.Corrected = ErrorType != ERROR_TYPE_MEMORY_UNCORRECTED ? TRUE : FALSE;
  Description.Severity = ERROR_SEVERITY_CORRECTED;
  if (ErrorType == ERROR_TYPE_MEMORY_UNCORRECTED) {
    Description.Severity = ERROR_SEVERITY_FATAL;
  } else if (ErrorType == ERROR_TYPE_MEMORY_RECOVERABLE) {
    Description.Severity = ERROR_SEVERITY_RECOVERABLE;
  }
  Description.Revision =
      LongForm ? (UINT16)MEMORY_ERROR_INFO_REVISION_LONG : (UINT16)ERROR_DATA_ENTRY_REVISION;
  // A corrected entry that finds the correctable bit clear starts the block
  // over, at offset 20 and with the count from 0. Uncorrected entries never
  // do, unless the block holds no valid bit at all.
  Description.RestartWithoutCorrectable = Description.Corrected;
  Description.SectionType = &gMemoryErrorSectionGuid;
  Description.SectionLength = MEMORY_ERROR_SECTION_LENGTH;

  ERROR_DATA_ENTRY *Entry;
  const EFI_STATUS Status = AppendErrorDataEntry(Block, BlockLength, &Description, &Entry);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  MEMORY_ERROR_SECTION *Section = (MEMORY_ERROR_SECTION *)EntrySection(Entry);

  // No FRU id is known for a memory slot: the header's FruId stays zero and
  // bit 0 clear. The slot text always begins with "S", so bit 1 is set. The
  // text is made here and then copied: whether it is valid is decided from
  // this copy, never from the block, which the OS may write meanwhile.
  UINT8 FruText[sizeof(Entry->FruText)] = {};
  WriteSlotText(Record, FruText);
  CopyMem(Entry->FruText, FruText, sizeof(FruText));
  // The slot is the whole location: no card is named.
  Section->Card = 0;
  if (FruText[0] != 0) {
    Entry->ValidationBits = 0x02;
  }

  const UINT64 Filled = LongForm ? MEMORY_VALID_FILLED_LONG : MEMORY_VALID_FILLED;
  Section->ValidationBits =
      Record->ValidationBits != 0 ? ((Record->ValidationBits & Filled) | 1) : MEMORY_VALID_DEFAULT;
  // Error Status bits 15:8 hold the error type: 4, memory error.
  Section->ErrorStatus = 0x0400ULL;
  Section->PhysicalAddress = Record->PhysicalAddress;
  Section->Node = Record->Node;
  Section->Module = Record->Module;
  Section->Device = Record->Device;
  Section->Bank = Record->Bank;
  Section->Row = Record->Row;
  Section->Column = Record->Column;
  Section->MemoryErrorType = Record->MemoryErrorType;
  if (LongForm) {
    Section->RankNumber = (UINT16)(Record->Module & RANK_NUMBER_MASK);
    Section->CardHandle = Record->CardHandle;
    Section->ModuleHandle = Record->ModuleHandle;
  }
  return EFI_SUCCESS;
}

} // extern "C"
