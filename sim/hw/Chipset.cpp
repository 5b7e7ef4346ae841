/*
 * Builds the chipset's blocks, places them on the bus and in PCI configuration space, and works
 * out which GPIO events reach the OS. A status bit set in a community passes its GPE enable, is
 * turned into a GPE number by the routing register, and counts as an SCI if the OS has enabled
 * that number. Group numbers are resolved through an index that has to be rebuilt whenever the
 * GPIO layout is.
 */
#include "sim/hw/Chipset.h"

#include <stdexcept>

namespace errlog::sim {

Chipset::Chipset(AddressSpace &bus, PciConfigSpace &pci, uint16_t lpcDeviceId)
    : bus_(bus), pci_(pci), series_(SeriesOfLpcId(lpcDeviceId)) {
  lpc_ = &pci_.AddFunction({0, 31, 0});
  lpc_->Set16(0x00, 0x8086);
  lpc_->Set16(0x02, lpcDeviceId);
  lpc_->Set32(0x08, 0x06010000); // ISA bridge

  tco_ = std::make_unique<Tco>();
  tco_->Map(bus_);
  // Order matters here: the private space is built on the TCO block, and the sideband bridge below
  // on the private space.
  private_ = std::make_unique<PrivateRegisterSpace>(*tco_);
  private_->BuildGpio(series_);
  IndexGroups();
  bus_.Map(Space::Mmio, kPrivateConfigBase, kPrivateConfigSize, private_.get());

  // The PCI space takes ownership; the pointer kept here is only a typed view of the installed
  // function.
  sideband_ = static_cast<SidebandBridge *>(
      &pci_.Install({0, 31, 1}, std::make_unique<SidebandBridge>(*private_)));
  pmc_ = static_cast<PowerManagement *>(
      &pci_.Install({0, 31, 2}, std::make_unique<PowerManagement>()));
  pmc_->Attach(bus_);
}

void Chipset::SetLpcDeviceId(uint16_t id) {
  lpc_->Set16(0x02, id);
  const ChipsetSeries series = SeriesOfLpcId(id);
  // An id of the same series, such as 0xA144 after 0xA143, leaves the pads and their state alone.
  if (series != series_) {
    series_ = series;
    private_->BuildGpio(series_);
    IndexGroups();
  }
}

GpioCommunity &Chipset::CommunityOf(unsigned groupIndex, unsigned *local) {
  if (groupIndex >= groups_.size()) {
    throw std::out_of_range("no such GPIO group on this chipset");
  }
  *local = groups_[groupIndex].local;
  return *groups_[groupIndex].community;
}

void Chipset::IndexGroups() {
  // The OS model asks after every SMI for every group: where each group lies
  // is worked out once a layout.
  const auto &layout = private_->Layout();
  groups_.clear();
  for (unsigned g = 0; g < layout.size(); g++) {
    unsigned local = 0;
    // Counts earlier groups on the same port, which matches the order in which a community stores
    // them: wide group 4, the third on port 0xAE, gets local number 2.
    for (unsigned i = 0; i < g; i++) {
      local += layout[i].port == layout[g].port ? 1 : 0;
    }
    groups_.push_back({private_->Community(layout[g].port), local});
  }
}

GpioGroup &Chipset::Group(unsigned groupIndex) {
  unsigned local = 0;
  return CommunityOf(groupIndex, &local).Groups()[local];
}

GpioPad &Chipset::Pad(unsigned groupIndex, unsigned padNumber) {
  return Group(groupIndex).pads.at(padNumber);
}

void Chipset::SetPadInput(unsigned groupIndex, unsigned padNumber, bool level) {
  unsigned local = 0;
  CommunityOf(groupIndex, &local).SetInput(local, padNumber, level);
}

unsigned Chipset::GpeOf(unsigned groupIndex, unsigned padNumber) const {
  const uint32_t routing = pmc_->GpeRouting();
  for (unsigned k = 0; k < 3; k++) {
    // With routing 0x210, pad 5 of group 1 matches k = 1 and gives GPE 37. If two fields name the
    // same group, the lower one wins.
    if (((routing >> (4 * k)) & 0xF) == groupIndex) {
      return 32 * k + padNumber;
    }
  }
  return 111;
}

void Chipset::EnableGpe(unsigned gpe, bool on) {
  if (on) {
    osGpes_.insert(gpe);
  } else {
    osGpes_.erase(gpe);
  }
}

uint32_t Chipset::SciBits(unsigned groupIndex) {
  unsigned local = 0;
  GpioCommunity &community = CommunityOf(groupIndex, &local);
  const uint32_t pending = community.Pending(local);
  uint32_t bits = 0;
  for (unsigned n = 0; n < 32; n++) {
    // Pads of unrouted groups share one GPE, so the OS enabling 111 lets all of their pending bits
    // through.
    if (((pending >> n) & 1) != 0 && GpeEnabled(GpeOf(groupIndex, n))) {
      bits |= 1u << n;
    }
  }
  return bits;
}

// Nothing is latched: the answer stays true until the status bits are cleared or an enable goes
// off.
bool Chipset::SciAsserted() {
  for (unsigned g = 0; g < private_->Layout().size(); g++) {
    if (SciBits(g) != 0) {
      return true;
    }
  }
  return false;
}

void Chipset::AcknowledgeSci() {
  for (unsigned g = 0; g < private_->Layout().size(); g++) {
    // Status bits that are not behind an SCI stay set. A level event that still holds may assert
    // the SCI again straight after the clear.
    const uint32_t bits = SciBits(g);
    if (bits != 0) {
      unsigned local = 0;
      CommunityOf(g, &local).ClearStatus(local, bits);
    }
  }
}

unsigned Chipset::TakeNmis() {
  return tco_->TakeNmis();
}

} // namespace errlog::sim
