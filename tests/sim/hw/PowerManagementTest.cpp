// The power-management controller (0:31.2): present or absent, and its
// register block following its BAR.
#include <gtest/gtest.h>

#include "sim/Platform.h"
#include "tests/sim/hw/SciPadRegisters.h"

using namespace errlog::sim;
using namespace errlog::test::sci;

namespace {

TEST(ChipsetModel, PmcPresentAndAbsent) {
  Platform p;
  constexpr uint64_t kPmc = (PCIE_CONFIG_BASE + 0xFA000);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kPmc, 16), 0x8086u);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kPmc + 0x48, 32), kPmcBase);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kPmcBase + kPmcGpeRouting, 32), kPmcGpeRoutingReset);
  p.Chip().Pmc().SetPresent(false);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kPmc, 16), 0xFFFFu);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kPmc + 0x48, 32), 0xFFFFFFFFu);
}

TEST(ChipsetModel, PmcBlockFollowsItsBar) {
  Platform p;
  constexpr uint64_t kPmcBar = (PCIE_CONFIG_BASE + 0xFA048);
  p.Bus().Write(Space::Mmio, kPmcBar, 32, 0xFE41ABCD); // low 16 bits do not count
  EXPECT_EQ(p.Chip().Pmc().DecodedBase(), 0xFE410000u);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, 0xFE410000 + kPmcGpeRouting, 32), kPmcGpeRoutingReset);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kPmcBase + kPmcGpeRouting, 32), 0xFFFFFFFFu);
  // Over the private register space: the space keeps its addresses.
  p.Bus().Write(Space::Mmio, kPmcBar, 32, (PRIVATE_CONFIG_BASE | 0xAF0000));
  EXPECT_EQ(p.Chip().Pmc().DecodedBase(), 0u);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kSciDw0, 32), kSciPadDw0Reset);
  p.Bus().Write(Space::Mmio, kPmcBar, 32, 0);
  EXPECT_EQ(p.Chip().Pmc().DecodedBase(), 0u);
  // Absent, it decodes nothing either.
  p.Chip().Pmc().SetBaseRegister(kPmcBase);
  p.Chip().Pmc().SetPresent(false);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kPmcBase + kPmcGpeRouting, 32), 0xFFFFFFFFu);
}

} // namespace
