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
  private_ = std::make_unique<PrivateRegisterSpace>(*tco_);
  private_->BuildGpio(series_);
  bus_.Map(Space::Mmio, kPrivateConfigBase, kPrivateConfigSize, private_.get());

  sideband_ = static_cast<SidebandBridge *>(
      &pci_.Install({0, 31, 1}, std::make_unique<SidebandBridge>(*private_)));
  pmc_ = static_cast<PowerManagement *>(
      &pci_.Install({0, 31, 2}, std::make_unique<PowerManagement>()));
  bus_.Map(Space::Mmio, kPmcBase, kPmcBlockSize, &pmc_->Block());
}

void Chipset::SetLpcDeviceId(uint16_t id) {
  lpc_->Set16(0x02, id);
  const ChipsetSeries series = SeriesOfLpcId(id);
  if (series != series_) {
    series_ = series;
    private_->BuildGpio(series_);
  }
}

GpioCommunity &Chipset::CommunityOf(unsigned groupIndex, unsigned *local) {
  const auto &layout = private_->Layout();
  if (groupIndex >= layout.size()) {
    throw std::out_of_range("no such GPIO group on this chipset");
  }
  GpioCommunity *community = private_->Community(layout[groupIndex].port);
  *local = 0;
  for (unsigned i = 0; i < groupIndex; i++) {
    if (layout[i].port == layout[groupIndex].port) {
      (*local)++;
    }
  }
  return *community;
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

bool Chipset::SciAsserted() const {
  return private_->SciAsserted();
}

void Chipset::AcknowledgeSci() {
  private_->AcknowledgeSci();
}

unsigned Chipset::TakeNmis() {
  return tco_->TakeNmis();
}

} // namespace errlog::sim
