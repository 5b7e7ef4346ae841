// The check of a caller's PCI_LOCATION and the window offset of the function
// it names.
//
// Runs in SMM on behalf of an error handler. A location is checked before any
// configuration register is read for it, so that every read of a builder lies
// within the located function's 4 KiB of the window.
#pragma once

#include "driver/platform/ErrorLogProtocol.h"

// Locations beyond the PCI limits.
#define PCI_MAX_DEVICE 31
#define PCI_MAX_FUNCTION 7

extern "C" {

// TRUE for a non-null location whose Device is 0 to 31 and Function 0 to 7:
// one whose function's 4 KiB lies wholly within the configuration window.
BOOLEAN PciLocationValid(const PCI_LOCATION *Location);

// Window offset of register 0 of the located function. Segment does not enter:
// every function this driver reaches lies in the one window. The location must
// have passed PciLocationValid.
UINTN PciFunctionConfigOffset(const PCI_LOCATION *Location);

} // extern "C"
