#include "sim/hw/Chipset.h"

namespace errlog::sim {

Chipset::Chipset(AddressSpace &bus, PciConfigSpace &pci, uint16_t lpcDeviceId)
    : bus_(bus), pci_(pci) {
  lpc_ = &pci_.AddFunction({0, 31, 0});
  lpc_->Set16(0x00, 0x8086);
  lpc_->Set16(0x02, lpcDeviceId);
  lpc_->Set32(0x08, 0x06010000); // ISA bridge
  (void)bus_;
}

void Chipset::SetLpcDeviceId(uint16_t id) {
  lpc_->Set16(0x02, id);
}

bool Chipset::SciAsserted() const {
  return false;
}

void Chipset::AcknowledgeSci() {}

unsigned Chipset::TakeNmis() {
  const unsigned n = nmisRaised_;
  nmisRaised_ = 0;
  return n;
}

} // namespace errlog::sim
