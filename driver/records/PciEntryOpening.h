// The opening that every PCI entry builder shares: the refusals, the checked
// copy of the caller's location and the appended entry.
//
// Runs in SMM on behalf of an error handler, called by the builders only.
#pragma once

#include "driver/platform/ErrorLogProtocol.h"
#include "driver/records/ErrorStatusBlock.h"
#include "driver/records/PciEntryKind.h"

extern "C" {

// The opening of every PCI builder, in this order: a type code of another kind
// is refused with EFI_NOT_FOUND; a null block with EFI_NOT_FOUND where the kind
// says so; a null location with EFI_INVALID_PARAMETER; then the location is
// read once into *Copy, and a copy that fails PciLocationValid is refused with
// EFI_INVALID_PARAMETER; then AppendErrorDataEntry, severity corrected or
// fatal, revision 0x201, whose status is returned when it fails. No
// configuration register is read here. The caller's location may lie in
// memory that changes while the builder runs; from here on only *Copy, the
// location that was checked, is used. On success *Section is the section
// behind the new entry header.
EFI_STATUS PciEntryAppend(const PCI_ENTRY_KIND *Kind, UINT16 ErrorType,
                          const PCI_LOCATION *Location, ERROR_STATUS_BLOCK *Block,
                          UINT32 BlockLength, PCI_LOCATION *Copy, VOID **Section);

} // extern "C"
