// The builder of full PCI Express error entries and its two walks of the
// function's capabilities (PcieErrorEntry.cpp).
#pragma once

#include "driver/records/PcieErrorSection.h"

extern "C" {

EFI_STATUS BuildPcieErrorEntry(UINT16 ErrorType, PCI_LOCATION *Location, ERROR_STATUS_BLOCK *Block,
                               UINT32 BlockLength);
EFI_STATUS FillCapabilityStructure(UINT8 *Field, PCI_LOCATION *Location);
EFI_STATUS CopyAerCapability(UINT8 *Field, PCI_LOCATION *Location);

} // extern "C"
