// The location check and the window offset of a located function.
#include "driver/records/PciLocation.h"

#include "driver/base/HardwareAccess.h"

extern "C" {

BOOLEAN PciLocationValid(const PCI_LOCATION *Location) {
  if (Location == nullptr) {
    return FALSE;
  }
  // Device and Function are 5- and 3-bit fields of the window address; larger
  // values would carry into the next bus or beyond the window's 256 MiB.
  return (Location->Device <= PCI_MAX_DEVICE && Location->Function <= PCI_MAX_FUNCTION) ? TRUE
                                                                                        : FALSE;
}

UINTN PciFunctionConfigOffset(const PCI_LOCATION *Location) {
  return PCI_CONFIG_OFFSET(Location->Bus, Location->Device, Location->Function, 0);
}

} // extern "C"
