// The opening that the full and the short PCI Express entry builders share.
//
// Runs in SMM on behalf of an error handler, called by the two builders only.
#pragma once

#include "driver/records/PciEntryOpening.h"
#include "driver/records/PcieErrorSection.h"

extern "C" {

// A PCI Express entry as PcieEntryOpen leaves it: the section, the location
// the builder checked and reads through, and the Validation Bits written so
// far. A builder decides what it writes from these and from configuration
// space, never from what lies in the block, which the OS may change.
struct PCIE_ENTRY_OPENED {
  PCIE_ERROR_SECTION *Section;
  PCI_LOCATION Location;
  UINT64 ValidationBits;
};

// What the full and the short PCI Express entry share: PciEntryAppend of the
// kind, then the section's Version, Command/Status and Device ID (all three
// marked valid), the bridge registers where the function is a bridge, and
// nothing else. The registers are read in this order: Command, Status, Vendor
// ID, Device ID, the class and revision dword (class code and bridge test in
// one read); then for a bridge primary bus, secondary bus, secondary status,
// bridge control. On success *Opened describes the new entry.
EFI_STATUS PcieEntryOpen(const PCI_ENTRY_KIND *Kind, UINT16 ErrorType, const PCI_LOCATION *Location,
                         ERROR_STATUS_BLOCK *Block, UINT32 BlockLength, PCIE_ENTRY_OPENED *Opened);

} // extern "C"
