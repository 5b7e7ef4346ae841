// The private register space: the SCI pad as platform firmware leaves it in
// each series, the access widths its registers take, and the plain registers
// and the TCO base register.
#include <gtest/gtest.h>

#include "sim/Platform.h"
#include "tests/sim/hw/SciPadRegisters.h"

using namespace errlog::sim;
using namespace errlog::test::sci;

namespace {

PlatformConfig Config(uint16_t lpcId) {
  PlatformConfig config;
  config.lpcDeviceId = lpcId;
  return config;
}

TEST(ChipsetModel, SciPadStartsAsPlatformFirmwareLeavesIt) {
  {
    // Wide series: routed to the SCI, but receiver off and GPE enable clear;
    // the driver's configuration write completes it.
    Platform p;
    EXPECT_EQ(p.Bus().Read(Space::Mmio, kSciDw0, 32), kSciPadDw0Reset); // no RX state while off
    EXPECT_EQ(p.Bus().Read(Space::Mmio, kSciGroupEnable, 32), 0u);
    EXPECT_EQ(p.Bus().Read(Space::Mmio, kSciGroupStatus, 32), 0u);
    EXPECT_EQ(p.Bus().Read(Space::Mmio, kSciGroupLock, 32), 0u);
    // Every other pad is unused.
    EXPECT_EQ(p.Bus().Read(Space::Mmio, (PRIVATE_CONFIG_BASE | 0xAF0400), 32), kUnusedPadDw0);
    EXPECT_EQ(p.Bus().Read(Space::Mmio, (PRIVATE_CONFIG_BASE | 0xAD0458), 32), kUnusedPadDw0);
  }
  {
    // The narrow series: the same pad in that series' layout.
    using errlog::test::SciRegister;
    constexpr ChipsetSeries kNarrow = ChipsetSeries::Narrow;
    Platform p(Config(kNarrowSeriesLpcId));
    EXPECT_EQ(p.Bus().Read(Space::Mmio, errlog::test::SciDw0(kNarrow), 32),
              kSciPadDw0Configured | kDw0RxState);
    EXPECT_EQ(p.Bus().Read(Space::Mmio, SciRegister(&GpioGroupLayout::gpeEnable, kNarrow), 32),
              kSciBit);
    EXPECT_EQ(p.Bus().Read(Space::Mmio, SciRegister(&GpioGroupLayout::padConfigLock, kNarrow), 32),
              0u);
  }
}

TEST(ChipsetModel, GpioRegistersRefuseWidthsOtherThan32Bits) {
  Platform p;
  p.Bus().Write(Space::Mmio, kSciDw0, 32, kSciPadDw0Configured);
  p.Bus().Write(Space::Mmio, kSciDw0, 32, kSciPadDw0Configured & ~kDw0RxInvert);
  ASSERT_EQ(p.Bus().Read(Space::Mmio, kSciGroupStatus, 32), kSciBit);
  ASSERT_TRUE(p.Bus().Faults().empty());
  // The byte of the pad's status bit: dropped.
  p.Bus().Write(Space::Mmio, kSciGroupStatus + kSciPadNumber / 8, 8, 1u << (kSciPadNumber % 8));
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kSciDw0, 16), 0xFFFFu); // floats high
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kSciGroupStatus, 32), kSciBit);
  const auto &faults = p.Bus().Faults();
  ASSERT_EQ(faults.size(), 2u);
  EXPECT_EQ(faults[0].address, kSciGroupStatus + kSciPadNumber / 8);
  EXPECT_TRUE(faults[0].write);
  EXPECT_NE(std::string(faults[1].fault).find("width"), std::string::npos);
  // Plain registers and the TCO base register take their widths.
  EXPECT_EQ(p.Bus().Read(Space::Mmio, (PRIVATE_CONFIG_BASE | 0xEF2778), 16), kTcoBaseReset);
  p.Bus().Read(Space::Mmio, (PRIVATE_CONFIG_BASE | 0x123452), 16);
  EXPECT_EQ(faults.size(), 2u);
  // A poke reaches the state at any width.
  p.Bus().Poke(Space::Mmio, kSciGroupStatus + kSciPadNumber / 8, 8, 0x00);
  EXPECT_EQ(p.Chip().Group(kSciPadGroup).gpeStatus, 0u);
}

TEST(ChipsetModel, PlainPrivateRegistersAndTheTcoBase) {
  Platform p;
  EXPECT_EQ(p.Bus().Read(Space::Mmio, (PRIVATE_CONFIG_BASE | 0x123450), 32), 0u);
  p.Bus().Write(Space::Mmio, (PRIVATE_CONFIG_BASE | 0x123450), 32, 0xDEADBEEF);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, (PRIVATE_CONFIG_BASE | 0x123450), 32), 0xDEADBEEFu);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, (PRIVATE_CONFIG_BASE | 0x123452), 16), 0xDEADu);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, (PRIVATE_CONFIG_BASE | 0xEF2778), 16), kTcoBaseReset);
  p.Bus().Write(Space::Mmio, (PRIVATE_CONFIG_BASE | 0xEF2778), 16, 0x041F);
  EXPECT_EQ(p.Chip().TcoBlock().BaseRegister(), 0x041F);
}

} // namespace
