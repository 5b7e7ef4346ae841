// The builder of short PCI Express error entries (PcieErrorEntryEx.cpp).
#pragma once

#include "driver/records/PcieErrorSection.h"

extern "C" {

EFI_STATUS BuildPcieErrorEntryEx(UINT16 ErrorType, PCI_LOCATION *Location,
                                 ERROR_STATUS_BLOCK *Block, UINT32 BlockLength, UINT32 Value);

} // extern "C"
