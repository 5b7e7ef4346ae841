// The builder of PCI device error entries (PciDeviceErrorEntry.cpp).
#pragma once

#include "driver/records/PciDeviceErrorSection.h"

extern "C" {

EFI_STATUS BuildPciDeviceErrorEntry(UINT16 ErrorType, PCI_LOCATION *Location,
                                    ERROR_STATUS_BLOCK *Block, UINT32 BlockLength);

} // extern "C"
