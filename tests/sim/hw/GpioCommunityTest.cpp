// The GPIO communities' registers: the group layout of a series, the GPE event
// logic of the SCI pad, its latency, and DW0's read-only bits and the lock.
#include <gtest/gtest.h>

#include "sim/Platform.h"
#include "tests/sim/hw/SciPadRegisters.h"

using namespace errlog::sim;
using namespace errlog::test::sci;

namespace {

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

} // namespace
