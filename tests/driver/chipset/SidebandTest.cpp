// Sideband messages through the bridge at 0:31.1 and the pad locks they set:
// the register sequence, the hidden bridge, the busy waits and the response.
#include <gtest/gtest.h>

#include "support/PadServices.h"

using errlog::sim::kBusyForever;
using errlog::sim::kNarrowSeriesLpcId;
using errlog::sim::kUnlistedLpcId;
using errlog::sim::kWideSeriesLpcId;
using errlog::sim::Platform;
using errlog::sim::Space;
using namespace errlog::test;

namespace {

bool IsBridgeAccess(const errlog::sim::Access &a) {
  return a.space == Space::Mmio && a.address >= kSidebandBridge &&
         a.address < kSidebandBridge + 0x1000;
}

uint64_t MmioWrites(Platform &p) {
  return p.Bus().Count(Space::Mmio, true, 8) + p.Bus().Count(Space::Mmio, true, 16) +
         p.Bus().Count(Space::Mmio, true, 32);
}

TEST(Sideband, WriteMessageSequenceOnAVisibleBridge) {
  auto p = Loaded(kWideSeriesLpcId);
  PadServices s(*p);
  UINT32 data = 0xCAFE1234;
  UINT8 response = 0xEE;
  ASSERT_EQ(s.Sideband(0xAF, 0x90, 0x13, &data, &response), EFI_SUCCESS);
  EXPECT_EQ(response, 0);
  const std::vector<std::string> expected = {
      BridgeText("R16", 0x000, 0x8086),     // vendor id: visible, 0xE1 is left alone
      BridgeText("R16", 0x0D8, 0x0),        // idle
      BridgeText("W32", 0x0D0, 0xAF000090), // port and low offset
      BridgeText("W32", 0x0DC, 0x0),        // high offset
      BridgeText("R16", 0x0D8, 0x0),        // control
      BridgeText("W16", 0x0D8, 0x1300),     // opcode, posted clear
      BridgeText("W16", 0x0DA, 0xF000),     // routing
      BridgeText("W32", 0x0D4, 0xCAFE1234), // data
      BridgeText("R16", 0x0D8, 0x1300),     // start
      BridgeText("W16", 0x0D8, 0x1301),     BridgeText("R16", 0x0D8, 0x1301), // in flight
      BridgeText("R16", 0x0D8, 0x1300), // complete, response 0
  };
  EXPECT_EQ(Texts(Filter(p->Bus().Trace(), IsBridgeAccess)), expected);
  ASSERT_EQ(p->Chip().Sideband().Messages().size(), 1u);
  EXPECT_TRUE(p->Chip().Sideband().Messages()[0].delivered);
  // The lock register took the data, which no host write could have done.
  EXPECT_EQ(p->Chip().Group(0).padConfigLock, 0xCAFE1234u);
}

TEST(Sideband, ControlKeepsBits6To0AndClearsPosted) {
  auto p = Loaded(kWideSeriesLpcId);
  p->Chip().Sideband().Set8(0xD8, 0xF8); // posted and four stray bits set
  PadServices s(*p);
  UINT32 data = 0;
  UINT8 response = 0;
  ASSERT_EQ(s.Sideband(0xAF, 0x94, 0x13, &data, &response), EFI_SUCCESS);
  const auto bridge = Texts(Filter(p->Bus().Trace(), IsBridgeAccess));
  ASSERT_GE(bridge.size(), 6u);
  EXPECT_EQ(bridge[4], BridgeText("R16", 0x0D8, 0xF8));
  EXPECT_EQ(bridge[5], BridgeText("W16", 0x0D8, 0x1378));
}

TEST(Sideband, OffsetAbove16BitsIsSplit) {
  auto p = Loaded(kWideSeriesLpcId);
  PadServices s(*p);
  UINT32 data = 1;
  UINT8 response = 0;
  ASSERT_EQ(s.Sideband(0xAE, 0x00012345, 0x13, &data, &response), EFI_SUCCESS);
  const auto bridge = Texts(Filter(p->Bus().Trace(), IsBridgeAccess));
  ASSERT_GE(bridge.size(), 4u);
  EXPECT_EQ(bridge[2], BridgeText("W32", 0x0D0, 0xAE002345));
  EXPECT_EQ(bridge[3], BridgeText("W32", 0x0DC, 0x1));
  EXPECT_EQ(p->Chip().Sideband().Messages().at(0).offset, 0x12345u);
}

TEST(Sideband, HiddenBridgeIsShownForTheMessageAndHiddenAgain) {
  auto p = Loaded(kWideSeriesLpcId);
  p->Chip().Sideband().SetHidden(true);
  PadServices s(*p);
  UINT32 data = 5;
  UINT8 response = 0;
  ASSERT_EQ(s.Sideband(0xAF, 0x90, 0x13, &data, &response), EFI_SUCCESS);
  const auto bridge = Texts(Filter(p->Bus().Trace(), IsBridgeAccess));
  ASSERT_GE(bridge.size(), 3u);
  EXPECT_EQ(bridge[0], BridgeText("R16", 0x000, 0xFFFF));
  EXPECT_EQ(bridge[1], BridgeText("W8", 0x0E1, 0x0));
  EXPECT_EQ(bridge.back(), BridgeText("W8", 0x0E1, 0x1));
  EXPECT_TRUE(p->Chip().Sideband().Hidden());
  EXPECT_EQ(p->Chip().Group(0).padConfigLock, 5u);
}

TEST(Sideband, ResponseTwoIsADeviceErrorAndWritesNothing) {
  auto p = Loaded(kWideSeriesLpcId);
  p->Chip().Sideband().SetResponse(2);
  PadServices s(*p);
  UINT32 data = 0x1000;
  UINT8 response = 0;
  EXPECT_EQ(s.Sideband(0xAF, 0x90, 0x13, &data, &response), EFI_DEVICE_ERROR);
  EXPECT_EQ(response, 2);
  EXPECT_EQ(p->Chip().Group(0).padConfigLock, 0u);
}

TEST(Sideband, BusyForAWhileBeforeTheMessageIsWaitedOut) {
  auto p = Loaded(kWideSeriesLpcId);
  p->Chip().Sideband().SetBusy(1000);
  PadServices s(*p);
  UINT32 data = 0x1000;
  UINT8 response = 9;
  EXPECT_EQ(s.Sideband(0xAF, 0x90, 0x13, &data, &response), EFI_SUCCESS);
  EXPECT_EQ(response, 0);
  // 1000 busy reads and the idle one, the control and start reads, then two
  // for the flight.
  EXPECT_EQ(p->Chip().Sideband().StatusReads(), 1000u + 1 + 2 + 2);
}

// The two unbounded-hardware cases: each wait gives up after 0x0FFFFFFF
// reads. Not traced, so that the run takes seconds.
TEST(SidebandTimeout, BridgeBusyForeverBeforeTheMessage) {
  auto p = Loaded(kWideSeriesLpcId, false);
  p->Chip().Sideband().SetHidden(true);
  p->Chip().Sideband().SetBusy(kBusyForever);
  PadServices s(*p);
  UINT32 data = 0x1000;
  UINT8 response = 0x55;
  const uint64_t writesBefore = MmioWrites(*p);
  EXPECT_EQ(s.Sideband(0xAF, 0x90, 0x13, &data, &response), EFI_DEVICE_ERROR);
  EXPECT_EQ(p->Chip().Sideband().StatusReads(), 0x0FFFFFFFu);
  EXPECT_EQ(response, 0x55); // not written: nothing was sent
  // Only the two writes of the hide control: 0xD0 to 0xDC untouched.
  EXPECT_EQ(MmioWrites(*p) - writesBefore, 2u);
  EXPECT_TRUE(p->Chip().Sideband().Messages().empty());
  EXPECT_TRUE(p->Chip().Sideband().Hidden());
}

TEST(SidebandTimeout, MessageThatNeverCompletes) {
  auto p = Loaded(kWideSeriesLpcId, false);
  p->Chip().Sideband().SetCompletionReads(kBusyForever);
  PadServices s(*p);
  UINT32 data = 0x1000;
  UINT8 response = 0;
  EXPECT_EQ(s.Sideband(0xAF, 0x90, 0x13, &data, &response), EFI_DEVICE_ERROR);
  EXPECT_EQ(response, 4); // started, no completion seen
  EXPECT_EQ(p->Chip().Sideband().StatusReads(), 3u + 0x0FFFFFFFu);
  EXPECT_EQ(p->Chip().Group(0).padConfigLock, 0u);
}

// --- Locks ------------------------------------------------------------------

struct LockCase {
  const char *name;
  uint16_t lpcId;
  GPIO_PAD pad;
  uint32_t kind;
  uint8_t port;
  uint16_t offset;
};

void PrintTo(const LockCase &c, std::ostream *os) {
  *os << c.name;
}

class PadLock : public ::testing::TestWithParam<LockCase> {};

TEST_P(PadLock, ReadsTheLockDwordAndSendsItWithThePadsBit) {
  const LockCase &c = GetParam();
  auto p = Loaded(c.lpcId);
  // Another pad of the group is locked already; its bit goes back as read.
  auto &group = p->Chip().Group((c.pad >> 16) & 0xFF);
  const uint32_t n = c.pad & 0xFFFF;
  uint32_t &lock = c.kind == PAD_LOCK_CONFIG ? group.padConfigLock : group.padConfigLockTx;
  lock = 1u << ((n + 1) % group.layout.padCount);
  const uint32_t before = lock;
  PadServices s(*p);
  ASSERT_EQ(s.SetLock(c.kind, c.pad), EFI_SUCCESS);
  EXPECT_EQ(Reads(p->Bus().Trace(), PrivateAddress(c.port, c.offset)), 1u);
  const auto &messages = p->Chip().Sideband().Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].port, c.port);
  EXPECT_EQ(messages[0].offset, c.offset);
  EXPECT_EQ(messages[0].opcode, 0x13);
  EXPECT_EQ(messages[0].data, before | (1u << n));
  EXPECT_EQ(lock, before | (1u << n));
}

INSTANTIATE_TEST_SUITE_P(
    Registers, PadLock,
    ::testing::Values(
        LockCase{"WideSciConfig", kWideSeriesLpcId, kGroup0Pad12, PAD_LOCK_CONFIG, 0xAF, 0x90},
        LockCase{"WideSciTx", kWideSeriesLpcId, kGroup0Pad12, PAD_LOCK_TX, 0xAF, 0x94},
        LockCase{"NarrowSciConfig", kNarrowSeriesLpcId, kGroup0Pad12, PAD_LOCK_CONFIG, 0xAF, 0xA0},
        LockCase{"NarrowSciTx", kNarrowSeriesLpcId, kGroup0Pad12, PAD_LOCK_TX, 0xAF, 0xA4},
        LockCase{"WideGroup7Pad23", kWideSeriesLpcId, 0x01070017, PAD_LOCK_TX, 0xAE, 0xBC},
        LockCase{"WideGroup9Pad11", kWideSeriesLpcId, 0x0109000B, PAD_LOCK_CONFIG, 0xAD, 0x90},
        LockCase{"NarrowGroup6Pad7", kNarrowSeriesLpcId, 0x02060007, PAD_LOCK_CONFIG, 0xAC, 0xA8}),
    [](const ::testing::TestParamInfo<LockCase> &row) { return std::string(row.param.name); });

struct LockRefusal {
  const char *name;
  uint16_t lpcId;
  uint32_t kind;
  uint8_t group;
  uint32_t dwordIndex; // for PadReadLockRegister
  uint32_t pad;        // for PadSetLock
};

void PrintTo(const LockRefusal &c, std::ostream *os) {
  *os << c.name;
}

class PadLockRefusal : public ::testing::TestWithParam<LockRefusal> {};

TEST_P(PadLockRefusal, TouchesNoRegister) {
  const LockRefusal &c = GetParam();
  auto p = Loaded(c.lpcId);
  PadServices s(*p);
  UINT32 value = 0xABCD;
  EXPECT_EQ(s.ReadLockRegister(c.kind, c.group, c.dwordIndex, &value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(value, 0xABCDu);
  EXPECT_EQ(s.SetLock(c.kind, (uint32_t(c.group) << 16) | c.pad), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Filter(p->Bus().Trace(), IsGpioAccess).empty());
  EXPECT_TRUE(Filter(p->Bus().Trace(), IsBridgeAccess).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PadLockRefusal,
    ::testing::Values(LockRefusal{"OtherKind", kWideSeriesLpcId, 6, 0, 1, 24},
                      LockRefusal{"KindZero", kWideSeriesLpcId, 0, 0, 1, 24},
                      LockRefusal{"GroupBeyondWide", kWideSeriesLpcId, PAD_LOCK_CONFIG, 10, 0, 0},
                      LockRefusal{"GroupBeyondNarrow", kNarrowSeriesLpcId, PAD_LOCK_TX, 8, 0, 0},
                      LockRefusal{"DwordBeyondPads", kWideSeriesLpcId, PAD_LOCK_CONFIG, 0, 1, 24},
                      LockRefusal{"Unsupported", kUnlistedLpcId, PAD_LOCK_CONFIG, 0, 1, 12}),
    [](const ::testing::TestParamInfo<LockRefusal> &row) { return std::string(row.param.name); });

TEST(PadLockRead, ValidDwordIsReadAtItsOffset) {
  auto p = Loaded(kWideSeriesLpcId);
  p->Chip().Group(5).padConfigLockTx = 0x00800001;
  PadServices s(*p);
  UINT32 value = 0;
  ASSERT_EQ(s.ReadLockRegister(PAD_LOCK_TX, 5, 0, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 0x00800001u);
  EXPECT_EQ(Reads(p->Bus().Trace(), 0xFDAE00AC), 1u);
}

TEST(PadLockSet, FailingMessageIsReported) {
  auto p = Loaded(kWideSeriesLpcId);
  p->Chip().Sideband().SetResponse(1);
  PadServices s(*p);
  EXPECT_EQ(s.SetLock(PAD_LOCK_CONFIG, kGroup0Pad12), EFI_DEVICE_ERROR);
  EXPECT_EQ(p->Chip().Group(0).padConfigLock, 0u);
}

} // namespace
