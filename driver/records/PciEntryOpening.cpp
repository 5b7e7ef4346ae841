// The opening that every PCI entry builder shares: type code, block and
// location refused or taken, and the entry appended.
#include "driver/records/PciEntryOpening.h"

#include "driver/records/PciLocation.h"

extern "C" {

// Defined here, beside its first caller: every builder's opening begins with
// the type test.
BOOLEAN PciEntryCorrected(const PCI_ENTRY_KIND *Kind, UINT16 ErrorType) {
  return (ErrorType == Kind->CorrectedType || ErrorType == Kind->CorrectedOtherType) ? TRUE : FALSE;
}

// One read of each byte of the caller's location: the caller may pass memory
// that something else writes (outside SMRAM, say), and a location checked and
// then read again could name a function the check never saw.
static VOID ReadLocationOnce(const PCI_LOCATION *Location, PCI_LOCATION *Copy) {
  const volatile PCI_LOCATION *Shared = Location;
  Copy->Segment = Shared->Segment;
  Copy->Bus = Shared->Bus;
  Copy->Device = Shared->Device;
  Copy->Function = Shared->Function;
}

EFI_STATUS PciEntryAppend(const PCI_ENTRY_KIND *Kind, UINT16 ErrorType,
                          const PCI_LOCATION *Location, ERROR_STATUS_BLOCK *Block,
                          UINT32 BlockLength, PCI_LOCATION *Copy, VOID **Section) {
  const BOOLEAN Corrected = PciEntryCorrected(Kind, ErrorType);
  if (!Corrected && ErrorType != Kind->UncorrectedType) {
    return EFI_NOT_FOUND;
  }
  if (Kind->RefusesNullBlock && Block == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Checked before any register is read: every read of the builder lies within
  // the located function's 4 KiB.
  if (Location == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ReadLocationOnce(Location, Copy);
  if (!PciLocationValid(Copy)) {
    return EFI_INVALID_PARAMETER;
  }

  ERROR_ENTRY_DESCRIPTION Description = {};
  Description.Corrected = Corrected;
  Description.Severity = Corrected ? ERROR_SEVERITY_CORRECTED : ERROR_SEVERITY_FATAL;
  Description.Revision = ERROR_DATA_ENTRY_REVISION;
  Description.RestartWithoutCorrectable = FALSE;
  Description.SectionType = Kind->SectionType;
  Description.SectionLength = Kind->SectionLength;
  ERROR_DATA_ENTRY *Entry;
  const EFI_STATUS Status = AppendErrorDataEntry(Block, BlockLength, &Description, &Entry);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Section = EntrySection(Entry);
  return EFI_SUCCESS;
}

} // extern "C"
