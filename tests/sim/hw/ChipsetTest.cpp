// The chipset models' own register behaviour, through the address spaces as a
// driver would see it: reset values, read-only and write-1-to-clear bits, the
// hidden bridge, the locks, the GPE event and the NMI controls.
#include <gtest/gtest.h>

#include "sim/Platform.h"
#include "support/PadServices.h"

using namespace errlog::sim;

namespace {

// The board's SCI pad and the registers of its group.
const GpioGroupLayout kSciGroup = errlog::test::SciGroup();
const uint64_t kSciDw0 = errlog::test::SciDw0();
const uint64_t kSciHostOwnership = errlog::test::SciRegister(&GpioGroupLayout::hostOwnership);
const uint64_t kSciGroupStatus = errlog::test::SciRegister(&GpioGroupLayout::gpeStatus);
const uint64_t kSciGroupEnable = errlog::test::SciRegister(&GpioGroupLayout::gpeEnable);
const uint64_t kSciGroupLock = errlog::test::SciRegister(&GpioGroupLayout::padConfigLock);
using errlog::test::kSciBit;
constexpr uint64_t kBridge = (PCIE_CONFIG_BASE + 0xF9000);

PlatformConfig Config(uint16_t lpcId) {
  PlatformConfig config;
  config.lpcDeviceId = lpcId;
  return config;
}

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

TEST(ChipsetModel, WideLayoutOfPortAe) {
  Platform p;
  const unsigned configs[] = {0x400, 0x4C0, 0x580, 0x5E8, 0x6A8, 0x768};
  for (unsigned g = 2; g < 8; g++) {
    const auto &layout = p.Chip().Group(g).layout;
    EXPECT_EQ(layout.port, 0xAE);
    EXPECT_EQ(layout.padConfig, configs[g - 2]) << g;
    EXPECT_EQ(layout.hostOwnership, 0xD0 + 4 * (g - 2)) << g;
    EXPECT_EQ(layout.padConfigLock, 0x90 + 8 * (g - 2)) << g;
  }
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

// The GPE event logic of the SCI pad (input held high) against pad mode,
// receiver, inversion, RX event configuration, routing and ownership: a DW0
// written first, then the one that should or should not make an event.
struct EventCase {
  const char *name;
  uint32_t first, second;
  bool hostOwned;
  bool event;
};

void PrintTo(const EventCase &c, std::ostream *os) {
  *os << c.name;
}

class GpioEvents : public ::testing::TestWithParam<EventCase> {};

constexpr uint32_t kEdge = 1u << 25, kLevel = 0, kBothEdges = 3u << 25, kNoEvent = 2u << 25;
constexpr uint32_t kRxOn = 0x40080100; // reset config 1, SCI route, TX off, RX on; event bits 0

TEST_P(GpioEvents, StatusSetsOnlyWhenThePadIsConfiguredForIt) {
  const EventCase &c = GetParam();
  Platform p;
  p.Bus().Write(Space::Mmio, kSciHostOwnership, 32, c.hostOwned ? kSciBit : 0);
  p.Bus().Write(Space::Mmio, kSciDw0, 32, c.first);
  p.Bus().Write(Space::Mmio, kSciGroupStatus, 32, 0xFFFFFFFF); // whatever the first made
  p.Bus().Write(Space::Mmio, kSciDw0, 32, c.second);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kSciGroupStatus, 32), c.event ? kSciBit : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, GpioEvents,
    ::testing::Values(EventCase{"RisingEdgeOnUninverting", kRxOn | kEdge | kDw0RxInvert,
                                kRxOn | kEdge, false, true},
                      EventCase{"FallingEdgeIsNoEvent", kRxOn | kEdge, kRxOn | kEdge | kDw0RxInvert,
                                false, false},
                      EventCase{"EitherEdgeTakesFalling", kRxOn | kBothEdges,
                                kRxOn | kBothEdges | kDw0RxInvert, false, true},
                      EventCase{"LevelHighIsAnEvent", kRxOn | kLevel | kDw0RxInvert, kRxOn | kLevel,
                                false, true},
                      EventCase{"DriveZeroNeverEvents", kRxOn | kNoEvent | kDw0RxInvert,
                                kRxOn | kNoEvent, false, false},
                      EventCase{"ReceiverOff", (kRxOn | kEdge | kDw0RxInvert | kDw0RxDisable),
                                (kRxOn | kEdge | kDw0RxDisable), false, false},
                      EventCase{"ReceiverTurnedOnIsARisingEdge", kRxOn | kEdge | kDw0RxDisable,
                                kRxOn | kEdge, false, true},
                      EventCase{"NativeFunctionMode", kRxOn | kEdge | kDw0RxInvert | (1u << 10),
                                kRxOn | kEdge | (1u << 10), false, false},
                      EventCase{"NotRoutedToTheSci", (kRxOn | kEdge | kDw0RxInvert) & ~kDw0RouteSci,
                                (kRxOn | kEdge) & ~kDw0RouteSci, false, false},
                      EventCase{"OwnedByTheHostGpioDriver", kRxOn | kEdge | kDw0RxInvert,
                                kRxOn | kEdge, true, false},
                      EventCase{"ResetStateFlippedGivesNothing", kSciPadDw0Reset,
                                kSciPadDw0Reset | kDw0RxInvert, false, false}),
    [](const ::testing::TestParamInfo<EventCase> &row) { return std::string(row.param.name); });

TEST(ChipsetModel, LevelEventSetsAgainAfterAClearWhileItHolds) {
  Platform p;
  p.Bus().Write(Space::Mmio, kSciDw0, 32, kRxOn | kLevel);
  p.Bus().Write(Space::Mmio, kSciGroupStatus, 32, kSciBit);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kSciGroupStatus, 32), kSciBit);
  p.Chip().SetPadInput(kSciPadGroup, kSciPadNumber, false);
  p.Bus().Write(Space::Mmio, kSciGroupStatus, 32, kSciBit);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kSciGroupStatus, 32), 0u);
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

TEST(ChipsetModel, GpeLatencyCountsStatusReads) {
  Platform p;
  p.Chip().SciPad().gpeLatency = 2;
  p.Bus().Write(Space::Mmio, kSciDw0, 32, kSciPadDw0Configured);
  p.Bus().Write(Space::Mmio, kSciDw0, 32, kSciPadDw0Configured & ~kDw0RxInvert);
  EXPECT_EQ(p.Bus().Peek(Space::Mmio, kSciGroupStatus, 32), 0u); // peeks do not count
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kSciGroupStatus, 32), 0u);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kSciGroupStatus, 32), 0u);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kSciGroupStatus, 32), kSciBit);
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

TEST(ChipsetModel, Dw0RxStateIsReadOnlyAndLocksFreezeTheConfiguration) {
  Platform p;
  p.Bus().Write(Space::Mmio, kSciDw0, 32, kSciPadDw0Configured);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kSciDw0, 32) & kDw0RxState, kDw0RxState); // the pull-up
  p.Chip().SetPadInput(kSciPadGroup, kSciPadNumber, false);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kSciDw0, 32) & kDw0RxState, 0u);
  p.Chip().SetPadInput(kSciPadGroup, kSciPadNumber, true);
  p.Bus().Write(Space::Mmio, kSciDw0, 32, 0);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kSciDw0, 32), kDw0RxState);
  // Host writes to the lock register are ignored...
  p.Bus().Write(Space::Mmio, kSciGroupLock, 32, kSciBit);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kSciGroupLock, 32), 0u);
  // ...a sideband message is not, and the lock then freezes DW0 but bit 0.
  p.Chip().Private().SidebandWrite(kSciGroup.port, kSciGroup.padConfigLock, kSciBit);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kSciGroupLock, 32), kSciBit);
  p.Bus().Write(Space::Mmio, kSciDw0, 32, 0xFFFFFFFF);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kSciDw0, 32), kDw0RxState | kDw0TxState);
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

TEST(ChipsetModel, SidebandBridgeHiddenReadsAllOnesAndTakesOnlyE1) {
  Platform p;
  p.Bus().Write(Space::Mmio, kBridge + 0xE1, 8, 1);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kBridge, 16), 0xFFFFu);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kBridge + 0xD8, 16), 0xFFFFu);
  p.Bus().Write(Space::Mmio, kBridge + 0xD0, 32, 0x12345678);
  p.Bus().Write(Space::Mmio, kBridge + 0xE1, 8, 0);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kBridge, 16), 0x8086u);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kBridge + 0xD0, 32), 0u);
}

TEST(ChipsetModel, SidebandMessageIsBusyForOneReadThenDelivers) {
  Platform p;
  p.Bus().Write(Space::Mmio, kBridge + 0xD0, 32, 0xAF000094);
  p.Bus().Write(Space::Mmio, kBridge + 0xDC, 32, 0);
  p.Bus().Write(Space::Mmio, kBridge + 0xD4, 32, 0x00001000);
  p.Bus().Write(Space::Mmio, kBridge + 0xDA, 16, 0xF000);
  p.Bus().Write(Space::Mmio, kBridge + 0xD8, 16, 0x1301);
  EXPECT_EQ(p.Chip().Group(0).padConfigLockTx, 0u); // in flight
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kBridge + 0xD8, 16), 0x1301u);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kBridge + 0xD8, 16), 0x1300u);
  EXPECT_EQ(p.Chip().Group(0).padConfigLockTx, 0x1000u);
  // The response field is read-only; a write of it changes nothing.
  p.Chip().Sideband().SetResponse(3);
  p.Bus().Write(Space::Mmio, kBridge + 0xD8, 16, 0x1301);
  p.Bus().Read(Space::Mmio, kBridge + 0xD8, 16);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kBridge + 0xD8, 16), 0x1306u);
  p.Bus().Write(Space::Mmio, kBridge + 0xD8, 16, 0x1300);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kBridge + 0xD8, 16), 0x1306u);
}

TEST(ChipsetModel, SidebandBridgeCarriesOnlyWhatItSupportsAndFlagsTheRest) {
  Platform p;
  auto send = [&](uint16_t routing, uint16_t control) {
    p.Bus().Write(Space::Mmio, kBridge + 0xD0, 32, 0xAF000090);
    p.Bus().Write(Space::Mmio, kBridge + 0xD4, 32, 0x00001000);
    p.Bus().Write(Space::Mmio, kBridge + 0xDA, 16, routing);
    p.Bus().Write(Space::Mmio, kBridge + 0xD8, 16, control);
    p.Bus().Read(Space::Mmio, kBridge + 0xD8, 16);
    return p.Bus().Read(Space::Mmio, kBridge + 0xD8, 16);
  };
  EXPECT_EQ(send(0x0000, 0x1301), 0x1302u); // another routing: response 1
  EXPECT_EQ(send(0xF000, 0x1201), 0x1202u); // another opcode
  EXPECT_EQ(send(0xF000, 0x1381), 0x1382u); // posted
  EXPECT_EQ(p.Chip().Group(0).padConfigLock, 0u);
  EXPECT_EQ(p.Bus().Faults().size(), 3u);
  for (const auto &m : p.Chip().Sideband().Messages()) {
    EXPECT_FALSE(m.supported);
    EXPECT_FALSE(m.delivered);
  }
  // A start while the bridge is busy is ignored and flagged.
  p.Chip().Sideband().SetBusy(5);
  p.Bus().Write(Space::Mmio, kBridge + 0xDA, 16, 0xF000);
  p.Bus().Write(Space::Mmio, kBridge + 0xD8, 16, 0x1301);
  EXPECT_EQ(p.Chip().Sideband().StartsWhileBusy(), 1u);
  EXPECT_EQ(p.Chip().Sideband().Messages().size(), 3u);
  ASSERT_EQ(p.Bus().Faults().size(), 4u);
  EXPECT_NE(std::string(p.Bus().Faults().back().fault).find("busy"), std::string::npos);
  // The supported message goes through.
  p.Chip().Sideband().SetBusy(0);
  EXPECT_EQ(send(0xF000, 0x1301), 0x1300u);
  EXPECT_EQ(p.Chip().Group(0).padConfigLock, 0x1000u);
}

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

TEST(ChipsetModel, TcoStatusAndNmiNow) {
  Platform p;
  Tco &tco = p.Chip().TcoBlock();
  tco.SetStatusBit0(true);
  tco.SetStatus(0x0104);
  p.Bus().Write(Space::Io, 0x404, 16, 0xFFFF);
  EXPECT_EQ(p.Bus().Read(Space::Io, 0x404, 16), 0x0001u); // bit 0 read-only, others cleared

  // Routed to SMI at reset: no NMI reaches the processor.
  p.Bus().Write(Space::Io, 0x409, 8, 0x03);
  EXPECT_EQ(p.Chip().TakeNmis(), 0u);
  EXPECT_EQ(tco.NmisToSmi(), 1u);
  p.Bus().Write(Space::Io, 0x409, 8, 0x01); // clears NMI now, and NMI-to-SMI
  EXPECT_EQ(p.Bus().Read(Space::Io, 0x409, 8), 0x00u);
  // Masked at port 0x70.
  p.Bus().Write(Space::Io, 0x70, 8, 0x80);
  p.Bus().Write(Space::Io, 0x409, 8, 0x01);
  EXPECT_EQ(p.Chip().TakeNmis(), 0u);
  EXPECT_EQ(tco.NmisMasked(), 1u);
  p.Bus().Write(Space::Io, 0x409, 8, 0x01); // re-armed
  p.Bus().Write(Space::Io, 0x70, 8, 0x0D);
  p.Bus().Write(Space::Io, 0x409, 8, 0x00); // a 0 leaves it clear
  EXPECT_EQ(p.Chip().TakeNmis(), 0u);
  p.Bus().Write(Space::Io, 0x409, 8, 0x01);
  EXPECT_EQ(p.Chip().TakeNmis(), 1u);
  p.Bus().Write(Space::Io, 0x409, 8, 0x01); // second write only clears it
  EXPECT_EQ(p.Chip().TakeNmis(), 0u);
}

TEST(ChipsetModel, TcoBlockFollowsItsBaseRegister) {
  Platform p;
  Tco &tco = p.Chip().TcoBlock();
  tco.SetStatusBit0(true);
  // Moved through the register, as platform firmware programs it.
  p.Bus().Write(Space::Mmio, (PRIVATE_CONFIG_BASE | 0xEF2778), 16,
                0x0560 | 0x1F); // bits 4:0 do not count
  EXPECT_EQ(tco.DecodedBase(), 0x0560);
  EXPECT_EQ(p.Bus().Read(Space::Io, 0x564, 16), 0x0001u);
  EXPECT_EQ(p.Bus().Read(Space::Io, 0x404, 16), 0xFFFFu); // nothing there now
  p.Bus().Write(Space::Io, 0x569, 8, 0x00);               // NMI-to-SMI cleared
  p.Bus().Write(Space::Io, 0x569, 8, 0x01);
  EXPECT_EQ(p.Chip().TakeNmis(), 1u);
  // A base of 0, or a block over the legacy ports, decodes nowhere.
  for (uint16_t base : {uint16_t(0x0000), uint16_t(0x0060)}) {
    tco.SetBaseRegister(base);
    EXPECT_FALSE(tco.Decoded()) << base;
    EXPECT_EQ(p.Bus().Read(Space::Io, base + 4, 16), 0xFFFFu) << base;
  }
  EXPECT_EQ(p.Bus().Read(Space::Io, 0x61, 8), 0x00u); // the legacy ports stay
  tco.SetBaseRegister(0xFFFF);
  EXPECT_EQ(p.Bus().Read(Space::Io, 0xFFE4, 16), 0x0001u);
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

TEST(AddressSpace, BoundedTraceKeepsTheFirstAndTheLastAccesses) {
  Platform p;
  p.Bus().SetTraceLimit(5); // 3 first, 2 last
  p.Bus().ClearTrace();
  p.Bus().SetTracing(true);
  for (uint64_t i = 0; i < 10; i++) {
    p.Bus().Write(Space::Mmio, (PRIVATE_CONFIG_BASE | 0x123450), 32, i);
  }
  ASSERT_EQ(p.Bus().Trace().size(), 3u);
  EXPECT_EQ(p.Bus().Trace()[2].value, 2u);
  const auto tail = p.Bus().TraceTail();
  ASSERT_EQ(tail.size(), 2u);
  EXPECT_EQ(tail[0].value, 8u);
  EXPECT_EQ(tail[1].value, 9u);
  EXPECT_EQ(p.Bus().TraceOmitted(), 5u);
  EXPECT_EQ(p.Bus().AccessCount(), 10u);
  p.Bus().ClearTrace();
  EXPECT_TRUE(p.Bus().Trace().empty());
  EXPECT_TRUE(p.Bus().TraceTail().empty());
  EXPECT_EQ(p.Bus().TraceOmitted(), 0u);
}

TEST(ChipsetModel, LegacyNmiPorts) {
  Platform p;
  p.Bus().Write(Space::Io, 0x70, 8, 0x8D);
  EXPECT_EQ(p.Bus().Read(Space::Io, 0x70, 8), 0xFFu); // write-only
  EXPECT_EQ(p.Bus().Read(Space::Io, 0x74, 8), 0x8Du);
  p.Bus().Write(Space::Io, 0x74, 8, 0x0C);
  EXPECT_EQ(p.Bus().Read(Space::Io, 0x74, 8), 0x0Cu);

  p.Chip().TcoBlock().SetSerrNmiStatus(true);
  p.Bus().Write(Space::Io, 0x61, 8, 0xF3); // status bits are not written
  EXPECT_EQ(p.Bus().Read(Space::Io, 0x61, 8), 0x83u);
  p.Bus().Write(Space::Io, 0x61, 8, 0x07); // SERR NMI disabled: status cleared
  EXPECT_EQ(p.Bus().Read(Space::Io, 0x61, 8), 0x07u);
}

} // namespace
