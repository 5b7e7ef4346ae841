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
#include <set>
#include <vector>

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

  // The GPE a pad signals: the power-management controller's routing register
  // names up to three groups (fields of 4 bits, k = 0, 1, 2) whose pads have
  // GPEs of their own, 32 x k + pad number; every other pad shares GPE 111.
  unsigned GpeOf(unsigned groupIndex, unsigned padNumber) const;
  // The ACPI GPE enable that the OS sets for the GPEs it handles.
  void EnableGpe(unsigned gpe, bool on);
  bool GpeEnabled(unsigned gpe) const { return osGpes_.count(gpe) != 0; }

  // Interrupts raised towards the processor since the last call: an SCI is
  // pending while a pad's GPE status bit is set together with its GPE enable
  // bit and the OS has enabled the GPE it signals; an NMI once for every NMI
  // the TCO block raised.
  bool SciAsserted();
  // What the platform's GPE method does after the OS has taken the SCI: the
  // status bits behind the SCI are written 1 to clear.
  void AcknowledgeSci();
  unsigned TakeNmis();

private:
  GpioCommunity &CommunityOf(unsigned groupIndex, unsigned *local);
  void IndexGroups();
  // Per group index: the status bits behind an SCI now.
  uint32_t SciBits(unsigned groupIndex);

  AddressSpace &bus_;
  PciConfigSpace &pci_;
  PciFunction *lpc_;
  ChipsetSeries series_;
  std::unique_ptr<Tco> tco_;
  std::unique_ptr<PrivateRegisterSpace> private_;
  SidebandBridge *sideband_;
  PowerManagement *pmc_;
  std::set<unsigned> osGpes_;
  struct GroupPlace {
    GpioCommunity *community;
    unsigned local; // the group's number within its community
  };
  std::vector<GroupPlace> groups_; // by the chipset's group number
};

} // namespace errlog::sim
