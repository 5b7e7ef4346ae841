// Firmware binding of the hardware-access interface, built only into the
// image. In SMM, physical memory is identity-mapped and the configuration
// window and private register space are uncached, so each volatile access
// below is one bus cycle of exactly the width named, in program order.
#include "driver/chipset/HardwareAccess.h"

extern "C" {

UINT8 MmioRead8(UINT64 MmioAddress) {
  return *(volatile UINT8 *)(UINTN)MmioAddress;
}
UINT16 MmioRead16(UINT64 MmioAddress) {
  return *(volatile UINT16 *)(UINTN)MmioAddress;
}
UINT32 MmioRead32(UINT64 MmioAddress) {
  return *(volatile UINT32 *)(UINTN)MmioAddress;
}

VOID MmioWrite8(UINT64 MmioAddress, UINT8 WriteValue) {
  *(volatile UINT8 *)(UINTN)MmioAddress = WriteValue;
}
VOID MmioWrite16(UINT64 MmioAddress, UINT16 WriteValue) {
  *(volatile UINT16 *)(UINTN)MmioAddress = WriteValue;
}
VOID MmioWrite32(UINT64 MmioAddress, UINT32 WriteValue) {
  *(volatile UINT32 *)(UINTN)MmioAddress = WriteValue;
}

} // extern "C"
