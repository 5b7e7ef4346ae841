// Short PCI Express entries: the builder behind LogPcieErrorEx. The section is
// the full 208-byte CPER PCI Express Error section, filled with identification,
// command and status and the bridge registers only, and with the caller's
// 32-bit value in the reserved dword at section offset 20. Capability
// Structure and AER Info (bytes 52 to 207) are not written and not marked
// valid.
//
// Runs in SMM, called by the logging frame of ERROR_LOG_PROTOCOL.
#include "driver/records/PcieErrorEntryEx.h"

#include "driver/records/PcieEntryOpening.h"

extern "C" {

// The block comes from the logging frame, which never passes a null one: the
// short builder makes no null-block test of its own.
const PCI_ENTRY_KIND mPcieExEntryKind = {
    .CorrectedType = ERROR_TYPE_PCIE_EX_CORRECTED,
    .CorrectedOtherType = ERROR_TYPE_PCIE_EX_CORRECTED_OTHER,
    .UncorrectedType = ERROR_TYPE_PCIE_EX_UNCORRECTED,
    .RefusesNullBlock = FALSE,
    .SectionType = &gPcieErrorSectionGuid,
    .SectionLength = PCIE_ERROR_SECTION_LENGTH,
};

EFI_STATUS BuildPcieErrorEntryEx(UINT16 ErrorType, PCI_LOCATION *Location,
                                 ERROR_STATUS_BLOCK *Block, UINT32 BlockLength, UINT32 Value) {
  PCIE_ENTRY_OPENED Opened;
  const EFI_STATUS Status =
      PcieEntryOpen(&mPcieExEntryKind, ErrorType, Location, Block, BlockLength, &Opened);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // No capability is read, so nothing says what kind of port this is: Port
  // Type stays 0 and not valid. The caller's value goes where the section
  // keeps a reserved dword.
  Opened.Section->Reserved = Value;
  return EFI_SUCCESS;
}

} // extern "C"
