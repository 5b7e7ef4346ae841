// The chipset's blocks as the driver meets them: the LPC bridge on bus 0,
// device 31, function 0, whose device id names the chipset.
//
// The chipset also tells the OS model which interrupts it has raised.
#pragma once

#include <cstdint>

#include "sim/hw/AddressSpace.h"
#include "sim/hw/PciConfigSpace.h"

namespace errlog::sim {

constexpr uint16_t kWideSeriesLpcId = 0xA143;
constexpr uint16_t kNarrowSeriesLpcId = 0x9D48;
constexpr uint16_t kUnlistedLpcId = 0xA14C;

class Chipset {
public:
  Chipset(AddressSpace &bus, PciConfigSpace &pci, uint16_t lpcDeviceId);

  void SetLpcDeviceId(uint16_t id);
  PciFunction &Lpc() { return *lpc_; }

  // Interrupts raised towards the processor since the last call: an SCI is
  // pending while a GPE status bit is set together with its enable bit; an NMI
  // once for every NMI the TCO block raised.
  bool SciAsserted() const;
  // What the platform's GPE method does after the OS has taken the SCI.
  void AcknowledgeSci();
  unsigned TakeNmis();

private:
  AddressSpace &bus_;
  PciConfigSpace &pci_;
  PciFunction *lpc_;
  unsigned nmisRaised_ = 0;
};

} // namespace errlog::sim
