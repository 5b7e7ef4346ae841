// The type codes of each kind of PCI entry: which codes a builder takes, and
// which error source - corrected or uncorrected - an entry of each code goes
// to. Constant tables, one a kind, each defined beside the kind's builder; the
// logging frame asks them for the source, the builders' shared opening
// (PciEntryOpening.cpp, where the test below is defined) for the code check.
#pragma once

#include "driver/platform/Uefi.h"

// One kind of PCI entry: its three type codes, whether its builder refuses a
// null block, and the section its entries carry.
struct PCI_ENTRY_KIND {
  UINT16 CorrectedType;
  UINT16 CorrectedOtherType;
  UINT16 UncorrectedType;
  BOOLEAN RefusesNullBlock; // EFI_NOT_FOUND for a null block, after the type test
  const EFI_GUID *SectionType;
  UINT32 SectionLength;
};

extern "C" {

// TRUE for the two corrected type codes of the kind. Any other code, the
// uncorrected one and unknown ones alike, goes to the uncorrected source.
BOOLEAN PciEntryCorrected(const PCI_ENTRY_KIND *Kind, UINT16 ErrorType);

// The three PCI entry kinds: full and short PCI Express entries, PCI/PCI-X
// device entries. The logging frame asks them which source an entry goes to.
extern const PCI_ENTRY_KIND mPcieEntryKind;
extern const PCI_ENTRY_KIND mPcieExEntryKind;
extern const PCI_ENTRY_KIND mPciDeviceEntryKind;

} // extern "C"
