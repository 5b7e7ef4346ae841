// Every GPIO group of both series, at its first and its last pad, through the
// driver's pad services, checked against the simulator's layout of the
// chipset (which the simulator builds from the hardware's rules: the groups of
// each port, their pad counts and the register blocks of a port), and every
// LPC bridge device id through chipset identification, checked against the
// simulator's lists. A wrong entry anywhere in the driver's tables makes one
// of these cases touch another register than the hardware has there.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "driver/chipset/ChipsetId.h"
#include "driver/chipset/GpioGroups.h"
#include "driver/platform/BoardDefaults.h"
#include "support/PadServices.h"

using errlog::sim::ChipsetSeries;
using errlog::sim::GpioGroup;
using errlog::sim::GpioGroupLayout;
using errlog::sim::Platform;
using namespace errlog::test;

namespace {

struct PadCase {
  uint16_t lpcId;
  uint32_t series; // the pad's series field
  GpioGroupLayout group;
  unsigned pad;
};

std::vector<PadCase> EveryGroupEdge() {
  std::vector<PadCase> cases;
  const std::pair<uint16_t, ChipsetSeries> chips[] = {
      {errlog::sim::kWideSeriesLpcId, ChipsetSeries::Wide},
      {errlog::sim::kNarrowSeriesLpcId, ChipsetSeries::Narrow}};
  for (const auto &[id, series] : chips) {
    for (const GpioGroupLayout &g : errlog::sim::GpioLayout(series)) {
      for (unsigned pad : {0u, g.padCount - 1}) {
        cases.push_back({id, series == ChipsetSeries::Wide ? 1u : 2u, g, pad});
      }
    }
  }
  return cases;
}

std::string CaseName(const ::testing::TestParamInfo<PadCase> &row) {
  const PadCase &c = row.param;
  return std::string(c.series == 1 ? "Wide" : "Narrow") + "Group" + std::to_string(c.group.index) +
         "Pad" + std::to_string(c.pad);
}

void PrintTo(const PadCase &c, std::ostream *os) {
  *os << CaseName(::testing::TestParamInfo<PadCase>(c, 0));
}

class GroupEdges : public ::testing::TestWithParam<PadCase> {
protected:
  void SetUp() override {
    const PadCase &c = GetParam();
    p_ = Loaded(c.lpcId);
    s_ = std::make_unique<PadServices>(*p_);
    pad_ = (c.series << 24) | (c.group.index << 16) | c.pad;
    bit_ = 1u << c.pad;
  }
  const GpioGroupLayout &L() { return GetParam().group; }
  GpioGroup &G() { return p_->Chip().Group(GetParam().group.index); }
  uint64_t At(uint16_t offset) { return PrivateAddress(L().port, offset); }
  uint16_t Dw0() { return uint16_t(L().padConfig + 8 * GetParam().pad); }
  std::vector<uint64_t> GpioAddresses() {
    std::vector<uint64_t> addresses;
    for (const auto &a : Filter(p_->Bus().Trace(), IsGpioAccess)) {
      addresses.push_back(a.address);
    }
    p_->Bus().ClearTrace();
    return addresses;
  }

  std::unique_ptr<Platform> p_;
  std::unique_ptr<PadServices> s_;
  GPIO_PAD pad_ = 0;
  uint32_t bit_ = 0;
};

TEST_P(GroupEdges, ConfigurationReadAndWriteReachThePadsRegisters) {
  GpioGroup &g = G();
  auto &pad = g.pads.at(GetParam().pad);
  pad.dw0 = 0x44000300;
  pad.dw1 = 0x00003000;
  g.hostOwnership = bit_;
  g.gpeEnable = 0;
  GPIO_PAD_CONFIG config{};
  ASSERT_EQ(s_->ReadConfig(pad_, &config), EFI_SUCCESS);
  EXPECT_EQ(GpioAddresses(),
            (std::vector<uint64_t>{At(Dw0()), At(Dw0() + 4), At(L().hostOwnership),
                                   At(L().padConfigLock), At(L().padConfigLockTx)}));
  EXPECT_EQ((config.Dword0 >> 4) & 3, 3u) << "host owned";
  EXPECT_EQ(config.Dword1 & 7, 1u) << "no lock";

  // Native mode 1, the SCI route, given up by the host, both locks asked for.
  config.Dword0 = (3u << 0) | (1u << 4) | ((1u << 16 | 1u << 13));
  config.Dword1 = 7;
  ASSERT_EQ(s_->WriteConfig(pad_, &config), EFI_SUCCESS);
  EXPECT_EQ(pad.dw0 & 0x00001C00, 1u << 10);
  EXPECT_EQ(pad.dw0 & 0x001E0000, 1u << 19);
  EXPECT_EQ(g.gpeEnable, bit_);
  EXPECT_EQ(g.hostOwnership, 0u);
  EXPECT_EQ(g.padConfigLock, bit_);
  EXPECT_EQ(g.padConfigLockTx, bit_);
  const auto &messages = p_->Chip().Sideband().Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].port, L().port);
  EXPECT_EQ(messages[0].offset, L().padConfigLock);
  EXPECT_EQ(messages[1].offset, L().padConfigLockTx);
  EXPECT_TRUE(p_->Bus().Faults().empty());
}

TEST_P(GroupEdges, GpeNumberAndStatusFollowTheRoutingOfItsGroup) {
  // Not routed: GPE 111, and the status is the pad's bit of its group's
  // status register.
  p_->Chip().Pmc().SetGpeRouting(0x00000FFF);
  UINT32 gpe = 0;
  ASSERT_EQ(s_->GpeNumber(pad_, &gpe), EFI_SUCCESS);
  EXPECT_EQ(gpe, 111u);
  G().gpeStatus = bit_;
  UINT32 status = 0;
  ASSERT_EQ(s_->GpeStatus(pad_, &status), EFI_SUCCESS);
  EXPECT_EQ(status, 1u);
  G().gpeStatus = ~bit_;
  p_->Bus().ClearTrace();
  ASSERT_EQ(s_->GpeStatus(pad_, &status), EFI_SUCCESS);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(GpioAddresses(), std::vector<uint64_t>{At(L().gpeStatus)});

  // Named by each field in turn: the GPE the chipset gives the pad.
  for (unsigned field = 0; field < 3; field++) {
    const uint32_t routing = (0xFFFu & ~(0xFu << (4 * field))) | (L().index << (4 * field));
    p_->Chip().Pmc().SetGpeRouting(routing);
    ASSERT_EQ(s_->GpeNumber(pad_, &gpe), EFI_SUCCESS);
    EXPECT_EQ(gpe, p_->Chip().GpeOf(L().index, GetParam().pad)) << field;
    EXPECT_EQ(s_->GpeStatus(pad_, &status), EFI_INVALID_PARAMETER);
  }
}

TEST_P(GroupEdges, BothLocksAreReadAndSetInTheGroupsLockRegisters) {
  const uint8_t index = uint8_t(L().index);
  G().padConfigLock = 0x00A00000;
  G().padConfigLockTx = 0x00050000;
  UINT32 value = 0;
  ASSERT_EQ(s_->ReadLockRegister(PAD_LOCK_CONFIG, index, 0, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 0x00A00000u);
  ASSERT_EQ(s_->ReadLockRegister(PAD_LOCK_TX, index, 0, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 0x00050000u);
  ASSERT_EQ(s_->SetLock(PAD_LOCK_CONFIG, pad_), EFI_SUCCESS);
  ASSERT_EQ(s_->SetLock(PAD_LOCK_TX, pad_), EFI_SUCCESS);
  EXPECT_EQ(G().padConfigLock, 0x00A00000u | bit_);
  EXPECT_EQ(G().padConfigLockTx, 0x00050000u | bit_);
  EXPECT_EQ(GpioAddresses(),
            (std::vector<uint64_t>{At(L().padConfigLock), At(L().padConfigLockTx),
                                   At(L().padConfigLock), At(L().padConfigLockTx)}));
}

TEST_P(GroupEdges, RxInvertAndThePadPastTheLast) {
  ASSERT_EQ(s_->SetRxInvert(pad_, 1), EFI_SUCCESS);
  EXPECT_EQ(G().pads.at(GetParam().pad).dw0 & 0x00800000u, 0x00800000u);
  EXPECT_EQ(GpioAddresses(), (std::vector<uint64_t>{At(Dw0()), At(Dw0())}));
  // The pad after the last one of the group does not exist.
  if (GetParam().pad + 1 == L().padCount) {
    const GPIO_PAD past = pad_ + 1;
    UINT32 value = 0;
    GPIO_PAD_CONFIG config{};
    EXPECT_EQ(s_->AccessRxInvert(past, FALSE, &value), EFI_INVALID_PARAMETER);
    EXPECT_EQ(s_->ReadConfig(past, &config), EFI_INVALID_PARAMETER);
    EXPECT_EQ(s_->GpeNumber(past, &value), EFI_INVALID_PARAMETER);
    EXPECT_EQ(s_->SetLock(PAD_LOCK_CONFIG, past), EFI_INVALID_PARAMETER);
    EXPECT_TRUE(GpioAddresses().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(EveryGroup, GroupEdges, ::testing::ValuesIn(EveryGroupEdge()), CaseName);

// The group past the last of each series does not exist.
TEST(GroupTables, TheGroupPastTheLastIsRefused) {
  for (const auto &[id, series, count] : {std::tuple{errlog::sim::kWideSeriesLpcId, 1u, 10u},
                                          std::tuple{errlog::sim::kNarrowSeriesLpcId, 2u, 8u}}) {
    auto p = Loaded(id);
    ASSERT_EQ(p->Chip().Private().Layout().size(), count);
    PadServices s(*p);
    UINT32 value = 0;
    EXPECT_EQ(s.AccessRxInvert((series << 24) | (count << 16), FALSE, &value),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(s.ReadLockRegister(PAD_LOCK_CONFIG, uint8_t(count), 0, &value),
              EFI_INVALID_PARAMETER);
    EXPECT_TRUE(Filter(p->Bus().Trace(), IsGpioAccess).empty());
  }
}

// The board header's check of the SCI pad knows every group's pad count of
// both tables; the two must agree, or a pad the driver refuses would build.
TEST(GroupTables, TheBoardHeaderKnowsEveryGroupsPadCount) {
  auto p = Loaded(errlog::sim::kWideSeriesLpcId, false);
  const auto *wide = p->Image().Variable<GPIO_GROUP_DESCRIPTOR>("mGpioGroupsWide");
  const auto *narrow = p->Image().Variable<GPIO_GROUP_DESCRIPTOR>("mGpioGroupsNarrow");
  ASSERT_NE(wide, nullptr);
  ASSERT_NE(narrow, nullptr);
  ASSERT_EQ(std::size(kBoardWidePadCounts), size_t(GPIO_GROUPS_WIDE_COUNT));
  ASSERT_EQ(std::size(kBoardNarrowPadCounts), size_t(GPIO_GROUPS_NARROW_COUNT));
  for (size_t g = 0; g < GPIO_GROUPS_WIDE_COUNT; g++) {
    EXPECT_EQ(kBoardWidePadCounts[g], wide[g].PadCount) << "wide group " << g;
    EXPECT_TRUE(BoardPadIsListed(0x01000000 | (g << 16) | (wide[g].PadCount - 1)));
    EXPECT_FALSE(BoardPadIsListed(0x01000000 | (g << 16) | wide[g].PadCount));
  }
  for (size_t g = 0; g < GPIO_GROUPS_NARROW_COUNT; g++) {
    EXPECT_EQ(kBoardNarrowPadCounts[g], narrow[g].PadCount) << "narrow group " << g;
  }
}

// The package's SSDT clears the default board's SCI pad's GPE status at the
// address and with the bit that BoardDefaults.h gives it (as does the board
// file the firmware build writes for the tests): they must be the register
// and the bit through which the driver reads that pad's status.
TEST(GroupTables, TheSsdtsDefaultGpeStatusIsTheOneTheDriverReads) {
  auto p = Loaded(errlog::sim::kWideSeriesLpcId);
  PadServices s(*p);
  // Not routed to a GPE of its own: the pad's status is readable (GPE 111).
  p->Chip().Pmc().SetGpeRouting(0x00000FFF);
  const uint64_t address =
      ERRORLOG_DEFAULT_SCI_GPE_STATUS - ERRORLOG_DEFAULT_PRIVATE_CONFIG_BASE + PRIVATE_CONFIG_BASE;
  const GPIO_PAD pad = ERRORLOG_DEFAULT_SCI_GPIO_PAD;
  GpioGroup &group = p->Chip().Group(GPIO_PAD_GROUP_INDEX(pad));
  for (const bool set : {true, false}) {
    SCOPED_TRACE(set);
    group.gpeStatus =
        set ? uint32_t(ERRORLOG_DEFAULT_SCI_GPE_BIT) : ~uint32_t(ERRORLOG_DEFAULT_SCI_GPE_BIT);
    p->Bus().ClearTrace();
    UINT32 status = 2;
    ASSERT_EQ(s.GpeStatus(pad, &status), EFI_SUCCESS);
    EXPECT_EQ(status, set ? 1u : 0u);
    const auto gpio = Filter(p->Bus().Trace(), IsGpioAccess);
    ASSERT_EQ(gpio.size(), 1u);
    EXPECT_EQ(gpio[0].address, address);
    EXPECT_EQ(gpio[0].width, 32u);
  }
}

// On an unsupported chipset the pad services refuse after the support test
// alone: one read of the device id a call, no group table taken.
TEST(GroupTables, UnsupportedChipsetIsRefusedBeforeTheTableIsTaken) {
  auto p = Loaded(errlog::sim::kUnlistedLpcId);
  PadServices s(*p);
  UINT32 value = 0;
  GPIO_PAD_CONFIG config{};
  const auto calls = {
      +[](PadServices &v, UINT32 *x, GPIO_PAD_CONFIG *) {
        return v.AccessRxInvert(kGroup0Pad12, FALSE, x);
      },
      +[](PadServices &v, UINT32 *, GPIO_PAD_CONFIG *c) { return v.ReadConfig(kGroup0Pad12, c); },
      +[](PadServices &v, UINT32 *x, GPIO_PAD_CONFIG *) { return v.GpeNumber(kGroup0Pad12, x); },
      +[](PadServices &v, UINT32 *x, GPIO_PAD_CONFIG *) { return v.GpeStatus(kGroup0Pad12, x); },
      +[](PadServices &v, UINT32 *, GPIO_PAD_CONFIG *) {
        return v.SetLock(PAD_LOCK_TX, kGroup0Pad12);
      },
  };
  for (auto call : calls) {
    p->Bus().ClearTrace();
    EXPECT_EQ(call(s, &value, &config), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Reads(p->Bus().Trace(), kLpcDeviceId), 1u);
    EXPECT_EQ(p->Bus().Trace().size(), 1u);
  }
}

// Every 16-bit device id: the driver's series and support against the
// simulator's lists. The caches are put back to their load-time values before
// each id, so that each id is looked at afresh.
TEST(ChipsetIdTables, EveryDeviceIdAgreesWithTheChipsetsLists) {
  Platform p;
  ASSERT_EQ(p.Load(), EFI_SUCCESS);
  auto series = p.Image().Function<decltype(&GetChipsetSeries)>("GetChipsetSeries");
  auto supported = p.Image().Function<decltype(&IsChipsetSupported)>("IsChipsetSupported");
  UINT32 *seriesCache = p.Image().Variable<UINT32>("mChipsetSeries");
  UINT32 *supportedCache = p.Image().Variable<UINT32>("mChipsetSupported");
  unsigned wide = 0, narrow = 0;
  for (uint32_t id = 0; id <= 0xFFFF; id++) {
    p.Pci().Find({0, 31, 0})->Set16(0x02, uint16_t(id));
    *seriesCache = CHIPSET_SERIES_UNLISTED;
    *supportedCache = CHIPSET_NOT_SUPPORTED;
    const ChipsetSeries expected = errlog::sim::SeriesOfLpcId(uint16_t(id));
    const CHIPSET_SERIES want = expected == ChipsetSeries::Wide     ? CHIPSET_SERIES_WIDE
                                : expected == ChipsetSeries::Narrow ? CHIPSET_SERIES_NARROW
                                                                    : CHIPSET_SERIES_UNLISTED;
    ASSERT_EQ(series(), want) << std::hex << id;
    ASSERT_EQ(supported() != FALSE, want != CHIPSET_SERIES_UNLISTED) << std::hex << id;
    wide += want == CHIPSET_SERIES_WIDE ? 1 : 0;
    narrow += want == CHIPSET_SERIES_NARROW ? 1 : 0;
  }
  EXPECT_EQ(wide, 17u);
  EXPECT_EQ(narrow, 6u);
}

} // namespace
