// The chipset as a whole, through the address spaces as a driver would see
// it: the series its LPC id names, the SCI it raises from the pad's GPE, and
// pokes that set the state of every block.
#include <gtest/gtest.h>

#include "sim/Platform.h"
#include "tests/sim/hw/SciPadRegisters.h"

using namespace errlog::sim;
using namespace errlog::test::sci;

namespace {

TEST(ChipsetModel, SeriesFollowsTheLpcId) {
  Platform p;
  EXPECT_EQ(p.Chip().Series(), ChipsetSeries::Wide);
  EXPECT_EQ(p.Chip().Private().Layout().size(), 10u);
  p.Chip().SetLpcDeviceId(kNarrowSeriesLpcId);
  EXPECT_EQ(p.Chip().Series(), ChipsetSeries::Narrow);
  EXPECT_EQ(p.Chip().Private().Layout().size(), 8u);
  EXPECT_EQ(p.Chip().Group(6).layout.padConfig, 0x4C0);
  EXPECT_EQ(p.Chip().Group(6).layout.padConfigLock, 0xA8);
  p.Chip().SetLpcDeviceId(kUnlistedLpcId);
  EXPECT_EQ(p.Chip().Series(), ChipsetSeries::Unlisted);
  EXPECT_THROW(p.Chip().Group(0), std::out_of_range);
}

TEST(ChipsetModel, SciNeedsGpeEnableAndTheGpeTheOsHandles) {
  Platform p;
  EXPECT_EQ(p.Os().HandledGpe(), 111u);
  EXPECT_TRUE(p.Chip().GpeEnabled(111));
  p.Bus().Write(Space::Mmio, kSciDw0, 32, kSciPadDw0Configured);
  p.Bus().Write(Space::Mmio, kSciDw0, 32, kSciPadDw0Configured & ~kDw0RxInvert);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kSciGroupStatus, 32), kSciBit);
  EXPECT_FALSE(p.Chip().SciAsserted()) << "GPE enable still clear";
  p.Bus().Write(Space::Mmio, kSciGroupEnable, 32, kSciBit);
  EXPECT_TRUE(p.Chip().SciAsserted());
  // The pad's group (group 0 by default) routed to GPEs of its own in the
  // first field: the pad signals the GPE of its number (GPE 12 for pad 12),
  // which the OS does not handle.
  p.Chip().Pmc().SetGpeRouting(0x00000430 | kSciPadGroup);
  EXPECT_EQ(p.Chip().GpeOf(kSciPadGroup, kSciPadNumber), kSciPadNumber);
  EXPECT_EQ(p.Chip().GpeOf(3, 5), 32u + 5);
  EXPECT_EQ(p.Chip().GpeOf(1, 12), 111u);
  EXPECT_FALSE(p.Chip().SciAsserted());
  p.Os().HandleGpe(kSciPadNumber);
  EXPECT_TRUE(p.Chip().SciAsserted());
  p.Chip().AcknowledgeSci();
  EXPECT_FALSE(p.Chip().SciAsserted());
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kSciGroupStatus, 32), 0u);
}

TEST(ChipsetModel, PokesSetHardwareStateThatWritesCannot) {
  Platform p;
  Tco &tco = p.Chip().TcoBlock();
  p.Bus().Poke(Space::Io, 0x404, 16, 0x0001); // read-only status bit 0
  EXPECT_EQ(tco.Status(), 0x0001);
  p.Bus().Poke(Space::Io, 0x404, 16, 0x0000);
  EXPECT_EQ(tco.Status(), 0x0000);
  p.Bus().Poke(Space::Io, 0x61, 8, 0x8B); // read-only SERR status
  EXPECT_EQ(tco.NmiStatusControl(), 0x8B);
  p.Bus().Poke(Space::Io, 0x409, 8, 0x01); // NMI now set, no NMI raised
  EXPECT_EQ(tco.Control(), 0x01);
  EXPECT_EQ(p.Chip().TakeNmis() + tco.NmisToSmi() + tco.NmisMasked(), 0u);
  p.Bus().Poke(Space::Io, 0x70, 8, 0x8D);
  EXPECT_EQ(tco.RtcIndex(), 0x8D);
  // The TCO base register through the private register space moves the block.
  p.Bus().Poke(Space::Mmio, (PRIVATE_CONFIG_BASE | 0xEF2778), 16, 0x0820);
  EXPECT_EQ(tco.DecodedBase(), 0x0820);
  // Configuration space: the read-only ids.
  p.Bus().Poke(Space::Mmio, (PCIE_CONFIG_BASE + 0xFA000), 16, 0x1234);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, (PCIE_CONFIG_BASE + 0xFA000), 16), 0x1234u);
  // The sideband bridge's busy bit and response field.
  p.Bus().Poke(Space::Mmio, kBridge + 0xD8, 16, 0x0005);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kBridge + 0xD8, 16) & 7, 5u);
  // GPIO: DW0's RX state is the level at the pad; status and locks as given.
  p.Bus().Poke(Space::Mmio, kSciDw0, 32, kSciPadDw0Configured); // RX state 0: driven low
  EXPECT_FALSE(p.Chip().SciPad().input);
  p.Bus().Poke(Space::Mmio, kSciGroupStatus, 32, 1u << 3);
  p.Bus().Poke(Space::Mmio, kSciGroupLock, 32, kSciBit);
  EXPECT_EQ(p.Chip().Group(kSciPadGroup).gpeStatus, 1u << 3);
  EXPECT_EQ(p.Chip().Group(kSciPadGroup).padConfigLock, kSciBit);
  EXPECT_EQ(p.Bus().AccessCount(), 2u) << "pokes are not driver accesses";
}

} // namespace
