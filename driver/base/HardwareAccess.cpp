// Address arithmetic of the configuration window and the private register
// space, on top of the raw accesses of the binding.
#include "driver/base/HardwareAccess.h"

extern "C" {

static UINT64 PrivateRegisterAddress(UINT8 PortId, UINT32 RegisterOffset) {
  // Only the low 16 bits of the offset select a register of the port.
  return (UINT64)(PRIVATE_CONFIG_BASE | ((UINT32)PortId << PRIVATE_PORT_SHIFT) |
                  (RegisterOffset & PRIVATE_REGISTER_OFFSET_MASK));
}

UINT32 PrivateRead32(UINT8 PortId, UINT32 RegisterOffset) {
  return MmioRead32(PrivateRegisterAddress(PortId, RegisterOffset));
}

VOID PrivateWrite32(UINT8 PortId, UINT32 RegisterOffset, UINT32 WriteValue) {
  MmioWrite32(PrivateRegisterAddress(PortId, RegisterOffset), WriteValue);
}

UINT8 PcieConfigRead8(UINTN ConfigOffset) {
  return MmioRead8(PCIE_CONFIG_BASE + ConfigOffset);
}

UINT16 PcieConfigRead16(UINTN ConfigOffset) {
  return MmioRead16(PCIE_CONFIG_BASE + ConfigOffset);
}

UINT32 PcieConfigRead32(UINTN ConfigOffset) {
  return MmioRead32(PCIE_CONFIG_BASE + ConfigOffset);
}

} // extern "C"
