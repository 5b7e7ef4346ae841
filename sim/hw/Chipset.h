// The chipset's blocks as the driver meets them:
//   - the LPC bridge (bus 0, device 31, function 0), whose device id names the
//     chipset and its series;
//   - the private register space at 0xFD000000 with the GPIO communities of
//     that series and the TCO base register;
//   - the sideband bridge (0:31.1), the only way into the GPIO lock registers;
//   - the power-management controller (0:31.2) with its GPE routing;
//   - the TCO block and the legacy NMI ports in I/O space, which the driver
//     reaches through the SMM CPU I/O service.
//
// The chipset also tells the OS model which interrupts it has raised.
#pragma once

#include <cstdint>
#include <memory>

#include "sim/hw/AddressSpace.h"
#include "sim/hw/GpioCommunity.h"
#include "sim/hw/PciConfigSpace.h"
#include "sim/hw/PowerManagement.h"
#include "sim/hw/PrivateRegisterSpace.h"
#include "sim/hw/SidebandBridge.h"
#include "sim/hw/Tco.h"

namespace errlog::sim {

constexpr uint16_t kWideSeriesLpcId = 0xA143;
constexpr uint16_t kNarrowSeriesLpcId = 0x9D48;
constexpr uint16_t kUnlistedLpcId = 0xA14C;

class Chipset {
public:
  Chipset(AddressSpace &bus, PciConfigSpace &pci, uint16_t lpcDeviceId);

  // Sets the LPC bridge's device id. A change of series rebuilds the GPIO
  // communities at their reset values.
  void SetLpcDeviceId(uint16_t id);
  PciFunction &Lpc() { return *lpc_; }
  ChipsetSeries Series() const { return series_; }

  PrivateRegisterSpace &Private() { return *private_; }
  // A group by the chipset's group number, and one of its pads. Throw
  // std::out_of_range for a group or pad the series does not have.
  GpioGroup &Group(unsigned groupIndex);
  GpioPad &Pad(unsigned groupIndex, unsigned padNumber);
  GpioPad &SciPad() { return Pad(kSciPadGroup, kSciPadNumber); }
  // Drives a pad's input from outside; a change of level is an event.
  void SetPadInput(unsigned groupIndex, unsigned padNumber, bool level);

  SidebandBridge &Sideband() { return *sideband_; }
  PowerManagement &Pmc() { return *pmc_; }
  Tco &TcoBlock() { return *tco_; }

  // Interrupts raised towards the processor since the last call: an SCI is
  // pending while a GPE status bit is set together with its enable bit; an NMI
  // once for every NMI the TCO block raised.
  bool SciAsserted() const;
  // What the platform's GPE method does after the OS has taken the SCI: the
  // enabled GPE status bits are written 1 to clear.
  void AcknowledgeSci();
  unsigned TakeNmis();

private:
  GpioCommunity &CommunityOf(unsigned groupIndex, unsigned *local);

  AddressSpace &bus_;
  PciConfigSpace &pci_;
  PciFunction *lpc_;
  ChipsetSeries series_;
  std::unique_ptr<Tco> tco_;
  std::unique_ptr<PrivateRegisterSpace> private_;
  SidebandBridge *sideband_;
  PowerManagement *pmc_;
};

} // namespace errlog::sim
