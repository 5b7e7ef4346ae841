// GPIO pad services on the simulated chipset: pad validation against the group
// tables of both series and of an unsupported chipset, the pad configuration
// record both ways, and the RX-invert bit.
#include <gtest/gtest.h>

#include "support/PadServices.h"

using errlog::sim::Access;
using errlog::sim::GpioGroup;
using errlog::sim::GpioPad;
using errlog::sim::kNarrowSeriesLpcId;
using errlog::sim::kUnlistedLpcId;
using errlog::sim::kWideSeriesLpcId;
using namespace errlog::test;

namespace {

struct CaseName {
  template <typename T>
  std::string operator()(const ::testing::TestParamInfo<T> &row) const {
    return row.param.name;
  }
};

// --- Pad validation ---------------------------------------------------------

struct PadCase {
  const char *name;
  uint16_t lpcId;
  GPIO_PAD pad;
  uint64_t dw0; // address of the pad's DW0 when accepted, 0 when refused
};

void PrintTo(const PadCase &c, std::ostream *os) {
  *os << c.name;
}

class PadValidation : public ::testing::TestWithParam<PadCase> {};

TEST_P(PadValidation, RxInvertReadTouchesOnlyTheResolvedDw0) {
  const PadCase &c = GetParam();
  auto p = Loaded(c.lpcId);
  PadServices s(*p);
  UINT32 value = 0x12345678;
  const EFI_STATUS status = s.AccessRxInvert(c.pad, FALSE, &value);
  const auto gpio = Filter(p->Bus().Trace(), IsGpioAccess);
  if (c.dw0 == 0) {
    EXPECT_EQ(status, EFI_INVALID_PARAMETER);
    EXPECT_TRUE(gpio.empty()) << Texts(gpio).front();
    EXPECT_EQ(value, 0x12345678u);
  } else {
    EXPECT_EQ(status, EFI_SUCCESS);
    ASSERT_EQ(gpio.size(), 1u);
    EXPECT_FALSE(gpio[0].write);
    EXPECT_EQ(gpio[0].address, c.dw0);
    EXPECT_EQ(gpio[0].width, 32u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, PadValidation,
    ::testing::Values(
        PadCase{"WideSciPad", kWideSeriesLpcId, kGroup0Pad12, (PRIVATE_CONFIG_BASE | 0xAF0460)},
        PadCase{"WideGroup9LastPad", kWideSeriesLpcId, 0x0109000B,
                (PRIVATE_CONFIG_BASE | 0xAD0458)},
        PadCase{"WideGroup9PastEnd", kWideSeriesLpcId, 0x0109000C, 0},
        PadCase{"WideGroup10", kWideSeriesLpcId, 0x010A0000, 0},
        PadCase{"WideGroup4LastOf13", kWideSeriesLpcId, 0x0104000C,
                (PRIVATE_CONFIG_BASE | 0xAE05E0)},
        PadCase{"WideGroup4PastEnd", kWideSeriesLpcId, 0x0104000D, 0},
        PadCase{"WideGroup7", kWideSeriesLpcId, 0x01070001, (PRIVATE_CONFIG_BASE | 0xAE0770)},
        PadCase{"WideGroup8", kWideSeriesLpcId, 0x0108000A, (PRIVATE_CONFIG_BASE | 0xAC0450)},
        PadCase{"NarrowSciPad", kNarrowSeriesLpcId, kGroup0Pad12, (PRIVATE_CONFIG_BASE | 0xAF0460)},
        PadCase{"NarrowGroup7", kNarrowSeriesLpcId, 0x02070000, (PRIVATE_CONFIG_BASE | 0xAD0400)},
        PadCase{"NarrowGroup8", kNarrowSeriesLpcId, 0x02080000, 0},
        PadCase{"NarrowGroup6Pad7", kNarrowSeriesLpcId, 0x02060007,
                (PRIVATE_CONFIG_BASE | 0xAC04F8)},
        PadCase{"NarrowGroup6Pad8", kNarrowSeriesLpcId, 0x02060008, 0},
        PadCase{"NarrowGroup4", kNarrowSeriesLpcId, 0x02040017, (PRIVATE_CONFIG_BASE | 0xAE0638)},
        PadCase{"UnsupportedSciPad", kUnlistedLpcId, kGroup0Pad12, 0},
        PadCase{"UnsupportedGroup0Pad0", kUnlistedLpcId, 0x01000000, 0}),
    CaseName());

TEST(PadValidation, ConfigServicesRefuseAPadOfTheOtherSeries) {
  auto p = Loaded(kNarrowSeriesLpcId);
  PadServices s(*p);
  GPIO_PAD_CONFIG config{0xA5A5A5A5, 0x5A5A5A5A};
  EXPECT_EQ(s.ReadConfig(kGroup0Pad12, &config), EFI_INVALID_PARAMETER);
  EXPECT_EQ(config.Dword0, 0xA5A5A5A5u);
  EXPECT_EQ(config.Dword1, 0x5A5A5A5Au);
  EXPECT_EQ(s.WriteConfig(kGroup0Pad12, &config), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Filter(p->Bus().Trace(), IsGpioAccess).empty());

  // The same group and pad named as a narrow-series pad is accepted.
  EXPECT_EQ(s.ReadConfig(0x0200000C, &config), EFI_SUCCESS);
  EXPECT_EQ(Reads(p->Bus().Trace(), (PRIVATE_CONFIG_BASE | 0xAF0460)), 1u);
  EXPECT_EQ(Reads(p->Bus().Trace(), (PRIVATE_CONFIG_BASE | 0xAF00A0)), 1u); // narrow lock pair
  EXPECT_EQ(Reads(p->Bus().Trace(), (PRIVATE_CONFIG_BASE | 0xAF00A4)), 1u);
}

TEST(PadValidation, NullPointersAreRefusedBeforeAnyAccess) {
  auto p = Loaded(kWideSeriesLpcId);
  PadServices s(*p);
  p->Bus().ClearTrace();
  EXPECT_EQ(s.ReadConfig(kGroup0Pad12, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(s.WriteConfig(kGroup0Pad12, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(s.AccessRxInvert(kGroup0Pad12, FALSE, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(s.ReadLockRegister(PAD_LOCK_CONFIG, 0, 0, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(s.GpeNumber(kGroup0Pad12, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(s.GpeStatus(kGroup0Pad12, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(s.PmcBase(nullptr), EFI_INVALID_PARAMETER);
  UINT32 data = 0;
  UINT8 response = 0;
  EXPECT_EQ(s.Sideband(0xAF, 0x90, 0x13, nullptr, &response), EFI_INVALID_PARAMETER);
  EXPECT_EQ(s.Sideband(0xAF, 0x90, 0x13, &data, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(p->Bus().Trace().empty()) << Text(p->Bus().Trace().front());
}

// --- Configuration read -----------------------------------------------------

struct ReadCase {
  const char *name;
  uint32_t dw0, dw1, ownership, lock, lockTx;
  uint32_t dword1In;
  uint32_t dword0, dword1;
};

void PrintTo(const ReadCase &c, std::ostream *os) {
  *os << c.name;
}

class PadConfigRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(PadConfigRead, GathersEveryFieldWithItsMarker) {
  const ReadCase &c = GetParam();
  auto p = Loaded(kWideSeriesLpcId);
  GpioGroup &group = p->Chip().Group(0);
  group.pads[12].dw0 = c.dw0;
  group.pads[12].dw1 = c.dw1;
  group.hostOwnership = c.ownership;
  group.padConfigLock = c.lock;
  group.padConfigLockTx = c.lockTx;
  PadServices s(*p);
  GPIO_PAD_CONFIG config{0x13572468, c.dword1In};
  ASSERT_EQ(s.ReadConfig(kGroup0Pad12, &config), EFI_SUCCESS);
  EXPECT_EQ(config.Dword0, c.dword0);
  EXPECT_EQ(config.Dword1, c.dword1);
  const auto gpio = Filter(p->Bus().Trace(), IsGpioAccess);
  ASSERT_EQ(gpio.size(), 5u);
  const uint64_t order[] = {(PRIVATE_CONFIG_BASE | 0xAF0460), (PRIVATE_CONFIG_BASE | 0xAF0464),
                            (PRIVATE_CONFIG_BASE | 0xAF00D0), (PRIVATE_CONFIG_BASE | 0xAF0090),
                            (PRIVATE_CONFIG_BASE | 0xAF0094)};
  for (size_t i = 0; i < 5; i++) {
    EXPECT_FALSE(gpio[i].write);
    EXPECT_EQ(gpio[i].address, order[i]) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, PadConfigRead,
    ::testing::Values(ReadCase{"AllZero", 0, 0, 0, 0, 0, 0xFFFFFFFF, 0x42242A51, 0xFFFFFFE9},
                      ReadCase{"AllOnes", 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                               0xFFFFFFFF, 0, 0xFEFFFFFF, 0x0000001F},
                      // Reset config 1, RX event 2, both buffers off, 20k termination.
                      ReadCase{"UnusedPad", 0x44000300, 0x00003000, 0, 0, 0, 0, 0x72742BD1,
                               0x00000009},
                      ReadCase{"BothLocks", 0, 0, 0, 1u << 12, 1u << 12, 0, 0x42242A51, 0x0000000F},
                      ReadCase{"OtherPadsBitsOnly", 0, 0, ~(1u << 12), ~(1u << 12), ~(1u << 12), 0,
                               0x42242A51, 0x00000009},
                      ReadCase{"HostOwned", 0, 0, 1u << 12, 0, 0, 0, 0x42242A71, 0x00000009},
                      ReadCase{"RxRawOverride", 1u << 28, 0, 0, 0, 0, 0, 0x42242A51, 0x00000019}),
    CaseName());

// --- Configuration write ----------------------------------------------------

struct WriteCase {
  const char *name;
  uint32_t dword0, dword1;
  uint32_t dw0Before, dw1Before, ownBefore, enableBefore;
  uint32_t dw0After, dw1After, ownAfter, enableAfter;
};

void PrintTo(const WriteCase &c, std::ostream *os) {
  *os << c.name;
}

class PadConfigWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(PadConfigWrite, ChangesOnlyTheGivenSettings) {
  const WriteCase &c = GetParam();
  auto p = Loaded(kWideSeriesLpcId);
  GpioGroup &group = p->Chip().Group(0);
  group.pads[12].dw0 = c.dw0Before;
  group.pads[12].dw1 = c.dw1Before;
  group.hostOwnership = c.ownBefore;
  group.gpeEnable = c.enableBefore;
  PadServices s(*p);
  const GPIO_PAD_CONFIG config{c.dword0, c.dword1};
  ASSERT_EQ(s.WriteConfig(kGroup0Pad12, &config), EFI_SUCCESS);
  EXPECT_EQ(group.pads[12].dw0, c.dw0After);
  EXPECT_EQ(group.pads[12].dw1, c.dw1After);
  EXPECT_EQ(group.hostOwnership, c.ownAfter);
  EXPECT_EQ(group.gpeEnable, c.enableAfter);
  EXPECT_TRUE(p->Chip().Sideband().Messages().empty());

  // Every register is read once and written once, in order.
  const auto gpio = Filter(p->Bus().Trace(), IsGpioAccess);
  const uint64_t order[] = {(PRIVATE_CONFIG_BASE | 0xAF0460), (PRIVATE_CONFIG_BASE | 0xAF0464),
                            (PRIVATE_CONFIG_BASE | 0xAF00D0), (PRIVATE_CONFIG_BASE | 0xAF0160)};
  ASSERT_EQ(gpio.size(), 8u);
  for (size_t i = 0; i < 8; i++) {
    EXPECT_EQ(gpio[i].write, i % 2 == 1) << i;
    EXPECT_EQ(gpio[i].address, order[i / 2]) << i;
  }
}

constexpr uint32_t kAll = 0xFFFFFFFF;

INSTANTIATE_TEST_SUITE_P(
    Fields, PadConfigWrite,
    ::testing::Values(
        WriteCase{"ZerosWriteBack", 0, 0, 0x5A5A5A58, 0x1234, 0xF0F0, 0x0F0F, 0x5A5A5A58, 0x1234,
                  0xF0F0, 0x0F0F},
        WriteCase{"ModeWithoutMarker", 2, 0, 0, 0, 0, 0, 0x400, 0, 0, 0},
        WriteCase{"ModeMarkerOnly", 1, 0, 0x1C00, 0, 0, 0, 0, 0, 0, 0},
        WriteCase{"ModeNotGiven", 0, 0, 0x1C00, 0, 0, 0, 0x1C00, 0, 0, 0},
        WriteCase{"DirectionRxDisable", 5u << 6, 0, 0x100, 0, 0, 0, 0x200, 0, 0, 0},
        WriteCase{"Inversion", 3u << 9, 0, 0, 0, 0, 0, 0x00800000, 0, 0, 0},
        WriteCase{"OutputState", 3u << 11, 0, 0, 0, 0, 0, 0x1, 0, 0, 0},
        WriteCase{"NmiRouteWithoutMarker", 2u << 13, 0, 0, 0, 0, 0x1000, 0x20000, 0, 0, 0x1000},
        WriteCase{"NmiRouteWithMarker", 3u << 13, 0, 0, 0, 0, 0x1000, 0x20000, 0, 0, 0},
        WriteCase{"SciRouteSetsGpeEnable", 9u << 13, 0, 0, 0, 0, 0, 0x80000, 0, 0, 0x1000},
        WriteCase{"RxEvent", 7u << 18, 0, 0, 0, 0, 0, 0x06000000, 0, 0, 0},
        WriteCase{"ResetConfig", 5u << 21, 0, 0, 0, 0, 0, 0x80000000, 0, 0, 0},
        WriteCase{"Termination", 0x1Fu << 25, 0, 0, 0, 0, 0, 0, 0x3C00, 0, 0},
        WriteCase{"Tolerance", 3u << 30, 0, 0, 0, 0, 0, 0, 0x02000000, 0, 0},
        WriteCase{"RxRawOverride", 0, 3u << 3, 0, 0, 0, 0, 0x10000000, 0, 0, 0},
        WriteCase{"HostOwnershipSet", 3u << 4, 0, 0, 0, 0, 0, 0, 0, 0x1000, 0},
        WriteCase{"HostOwnershipClear", 1u << 4, 0, 0, 0, kAll, 0, 0, 0, 0xFFFFEFFF, 0},
        WriteCase{"UnusedBitsHaveNoEffect", 0x01000000, 0xFFFFFFE0, 0x44000300, 0x3000, 0x5, kAll,
                  0x44000300, 0x3000, 0x5, kAll},
        WriteCase{"MarkerOfAllFieldsClearsAll", 0x42242A51, 0x9, kAll & ~2u, kAll, kAll, kAll,
                  0x2961E0FC, 0xFDFFC3FF, 0xFFFFEFFF, 0xFFFFEFFF}),
    CaseName());

TEST(PadConfig, SciNotificationChangeOfAnUnusedPad) {
  auto p = Loaded(kWideSeriesLpcId);
  GpioGroup &group = p->Chip().Group(0);
  group.pads[12].dw0 = 0x44000300;
  group.pads[12].dw1 = 0x00003000;
  group.gpeEnable = kAll;
  PadServices s(*p);
  GPIO_PAD_CONFIG config{};
  ASSERT_EQ(s.ReadConfig(kGroup0Pad12, &config), EFI_SUCCESS);
  config.Dword0 = (config.Dword0 & ~0x100u) | 0x6C0u;
  ASSERT_EQ(s.WriteConfig(kGroup0Pad12, &config), EFI_SUCCESS);
  EXPECT_EQ(group.pads[12].dw0, 0x44800100u);
  EXPECT_EQ(group.pads[12].dw1, 0x00003000u);
  EXPECT_EQ(group.gpeEnable, 0xFFFFEFFFu);
  EXPECT_TRUE(p->Chip().Sideband().Messages().empty());
}

TEST(PadConfig, WritingBackAReadSetsGpeEnableFromTheSciRoute) {
  auto p = Loaded(kWideSeriesLpcId);
  GpioGroup &group = p->Chip().Group(0);
  group.pads[12].dw0 = 0x00080000;
  group.gpeEnable = 0;
  PadServices s(*p);
  GPIO_PAD_CONFIG config{};
  ASSERT_EQ(s.ReadConfig(kGroup0Pad12, &config), EFI_SUCCESS);
  ASSERT_EQ(s.WriteConfig(kGroup0Pad12, &config), EFI_SUCCESS);
  EXPECT_EQ(group.pads[12].dw0, 0x00080000u);
  EXPECT_EQ(group.gpeEnable, 0x1000u);
}

TEST(PadConfig, LockedPadReadsBothLocksAndReRequestsThemInOrder) {
  auto p = Loaded(kWideSeriesLpcId);
  GpioGroup &group = p->Chip().Group(0);
  group.padConfigLock = 0x00000003 | (1u << 12);
  group.padConfigLockTx = 0x00000400 | (1u << 12);
  PadServices s(*p);
  GPIO_PAD_CONFIG config{};
  ASSERT_EQ(s.ReadConfig(kGroup0Pad12, &config), EFI_SUCCESS);
  EXPECT_EQ(config.Dword1 & 0x1F, 0x0Fu);
  ASSERT_EQ(s.WriteConfig(kGroup0Pad12, &config), EFI_SUCCESS);
  const auto &messages = p->Chip().Sideband().Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].port, 0xAF);
  EXPECT_EQ(messages[0].offset, 0x90u);
  EXPECT_EQ(messages[0].data, 0x00001003u);
  EXPECT_EQ(messages[1].port, 0xAF);
  EXPECT_EQ(messages[1].offset, 0x94u);
  EXPECT_EQ(messages[1].data, 0x00001400u);
  EXPECT_EQ(group.padConfigLock, 0x00001003u);
  EXPECT_EQ(group.padConfigLockTx, 0x00001400u);
}

// --- RX invert --------------------------------------------------------------

TEST(PadRxInvert, ReadGivesTheBitInPlace) {
  auto p = Loaded(kWideSeriesLpcId);
  PadServices s(*p);
  p->Chip().Pad(0, 12).dw0 = 0x44880100;
  UINT32 value = 0;
  ASSERT_EQ(s.AccessRxInvert(kGroup0Pad12, FALSE, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 0x00800000u);
  p->Chip().Pad(0, 12).dw0 = 0xFF7FFFFD;
  ASSERT_EQ(s.AccessRxInvert(kGroup0Pad12, FALSE, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 0u);
  // A read writes nothing.
  for (const auto &a : Filter(p->Bus().Trace(), IsGpioAccess)) {
    EXPECT_FALSE(a.write);
  }
}

struct InvertCase {
  const char *name;
  bool viaSet; // PadSetRxInvert(value) rather than PadAccessRxInvert(write, &value)
  uint32_t value;
  uint32_t dw0Before, dw0After;
};

void PrintTo(const InvertCase &c, std::ostream *os) {
  *os << c.name;
}

class PadRxInvertWrite : public ::testing::TestWithParam<InvertCase> {};

TEST_P(PadRxInvertWrite, OnlyBit23Changes) {
  const InvertCase &c = GetParam();
  auto p = Loaded(kWideSeriesLpcId);
  PadServices s(*p);
  p->Chip().Pad(0, 12).dw0 = c.dw0Before;
  UINT32 value = c.value;
  if (c.viaSet) {
    ASSERT_EQ(s.SetRxInvert(kGroup0Pad12, c.value), EFI_SUCCESS);
  } else {
    ASSERT_EQ(s.AccessRxInvert(kGroup0Pad12, TRUE, &value), EFI_SUCCESS);
    EXPECT_EQ(value, c.value);
  }
  EXPECT_EQ(p->Chip().Pad(0, 12).dw0, c.dw0After);
  const auto gpio = Filter(p->Bus().Trace(), IsGpioAccess);
  ASSERT_EQ(gpio.size(), 2u);
  EXPECT_EQ(Text(gpio[0]).substr(0, 13), "R32 FDAF0460=");
  EXPECT_EQ(Text(gpio[1]).substr(0, 13), "W32 FDAF0460=");
}

INSTANTIATE_TEST_SUITE_P(
    Values, PadRxInvertWrite,
    ::testing::Values(InvertCase{"AllOnesSetsOnlyBit23", false, kAll, 0x5A5A5A58, 0x5ADA5A58},
                      InvertCase{"AllButBit23Clears", false, 0xFF7FFFFF, 0xFFFFFFFD, 0xFF7FFFFD},
                      InvertCase{"SetTwoClears", true, 2, 0x44880100, 0x44080100},
                      InvertCase{"SetThreeSets", true, 3, 0x44080100, 0x44880100},
                      InvertCase{"SetOneSets", true, 1, 0, 0x00800000}),
    CaseName());

TEST(PadRxInvert, WorksOnTheNarrowSeriesWhereConfigRefuses) {
  auto p = Loaded(kNarrowSeriesLpcId);
  PadServices s(*p);
  // Platform firmware left the board's SCI pad inverted there.
  ASSERT_EQ(s.SetRxInvert(SCI_GPIO_PAD, 0), EFI_SUCCESS);
  EXPECT_EQ(p->Chip().SciPad().dw0, errlog::sim::kSciPadDw0Configured & ~0x00800000u);
  UINT32 value = 0x00800000;
  ASSERT_EQ(s.AccessRxInvert(SCI_GPIO_PAD, FALSE, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 0u);
}

TEST(PadRxInvert, UnsupportedChipsetTouchesNoRegister) {
  auto p = Loaded(kUnlistedLpcId);
  PadServices s(*p);
  UINT32 value = 7;
  EXPECT_EQ(s.AccessRxInvert(kGroup0Pad12, FALSE, &value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(value, 7u);
  EXPECT_EQ(s.SetRxInvert(kGroup0Pad12, 1), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Filter(p->Bus().Trace(), IsGpioAccess).empty());
}

} // namespace
