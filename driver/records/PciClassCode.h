// The class and revision dword (register 0x08) as the PCI entry builders read
// it. Reads no register: the builders pass the dword they read.
#pragma once

#include "driver/platform/Uefi.h"

extern "C" {

// TRUE when the class and revision dword (register 0x08) names a PCI-to-PCI
// bridge: base class 0x06, sub-class 0x04, programming interface 0x00 (normal
// decode) or 0x01 (subtractive decode).
BOOLEAN PciIsBridge(UINT32 ClassRevision);

// The three Class Code bytes of a CPER section, in configuration-space order
// (programming interface, sub-class, base class), from the class and revision
// dword (register 0x08). Reads nothing.
VOID PciStoreClassCode(UINT32 ClassRevision, UINT8 *ClassCode);

} // extern "C"
