// Chipset identification from the LPC bridge's device id, and its two caches:
// how often the id is read, and what each test answers as the id changes.
#include <gtest/gtest.h>

#include <string>

#include "driver/chipset/ChipsetId.h"
#include "sim/Platform.h"

using errlog::sim::Platform;
using errlog::sim::Space;

namespace {

constexpr uint64_t kLpcDeviceIdAddress = (PCIE_CONFIG_BASE + 0xF8002);

class ChipsetRun {
public:
  explicit ChipsetRun(uint16_t id) {
    p_.Chip().SetLpcDeviceId(id);
    EXPECT_EQ(p_.Load(), EFI_SUCCESS);
    series_ = p_.Image().Function<decltype(&GetChipsetSeries)>("GetChipsetSeries");
    supported_ = p_.Image().Function<decltype(&IsChipsetSupported)>("IsChipsetSupported");
    EXPECT_NE(series_, nullptr);
    EXPECT_NE(supported_, nullptr);
  }
  Platform &P() { return p_; }
  uint64_t Reads() { return p_.Bus().Count(Space::Mmio, false, 16); }
  // Each call with the number of 16-bit reads it made.
  std::pair<CHIPSET_SERIES, uint64_t> Series() {
    const uint64_t before = Reads();
    const CHIPSET_SERIES s = series_();
    return {s, Reads() - before};
  }
  std::pair<bool, uint64_t> Supported() {
    const uint64_t before = Reads();
    const bool s = supported_() != FALSE;
    return {s, Reads() - before};
  }
  UINT32 SeriesCache() { return *p_.Image().Variable<UINT32>("mChipsetSeries"); }
  UINT32 SupportedCache() { return *p_.Image().Variable<UINT32>("mChipsetSupported"); }

private:
  Platform p_;
  decltype(&GetChipsetSeries) series_ = nullptr;
  decltype(&IsChipsetSupported) supported_ = nullptr;
};

using Call = std::pair<CHIPSET_SERIES, uint64_t>;
using Answer = std::pair<bool, uint64_t>;

} // namespace

struct ChipsetIdCase {
  uint16_t id;
  CHIPSET_SERIES series;
  bool supported;
};

void PrintTo(const ChipsetIdCase &c, std::ostream *os) {
  char name[8];
  std::snprintf(name, sizeof name, "Id%04X", c.id);
  *os << name;
}
class ChipsetIdLists : public ::testing::TestWithParam<ChipsetIdCase> {};

TEST_P(ChipsetIdLists, SeriesAndSupport) {
  const ChipsetIdCase &c = GetParam();
  ChipsetRun chip(c.id);
  EXPECT_EQ(chip.SeriesCache(), 3u) << "initial value at load";
  EXPECT_EQ(chip.SupportedCache(), 2u) << "initial value at load";
  EXPECT_EQ(chip.Series(), Call(c.series, 1));
  EXPECT_EQ(chip.Supported(), Answer(c.supported, 1));
  EXPECT_EQ(chip.SeriesCache(), c.series);
  EXPECT_EQ(chip.SupportedCache(), c.supported ? 1u : 2u);
}

INSTANTIATE_TEST_SUITE_P(ChipsetIdIds, ChipsetIdLists,
                         ::testing::Values(ChipsetIdCase{0xA140, CHIPSET_SERIES_WIDE, true},
                                           ChipsetIdCase{0xA14B, CHIPSET_SERIES_WIDE, true},
                                           ChipsetIdCase{0xA14C, CHIPSET_SERIES_UNLISTED, false},
                                           ChipsetIdCase{0xA14D, CHIPSET_SERIES_WIDE, true},
                                           ChipsetIdCase{0xA151, CHIPSET_SERIES_WIDE, true},
                                           ChipsetIdCase{0xA152, CHIPSET_SERIES_UNLISTED, false},
                                           ChipsetIdCase{0x9D40, CHIPSET_SERIES_NARROW, true},
                                           ChipsetIdCase{0x9D43, CHIPSET_SERIES_NARROW, true},
                                           ChipsetIdCase{0x9D44, CHIPSET_SERIES_UNLISTED, false},
                                           ChipsetIdCase{0x9D46, CHIPSET_SERIES_NARROW, true},
                                           ChipsetIdCase{0x9D47, CHIPSET_SERIES_UNLISTED, false},
                                           ChipsetIdCase{0x9D48, CHIPSET_SERIES_NARROW, true},
                                           ChipsetIdCase{0xFFFF, CHIPSET_SERIES_UNLISTED, false}),
                         [](const auto &row) {
                           char name[16];
                           std::snprintf(name, sizeof name, "Id%04X", row.param.id);
                           return std::string(name);
                         });

TEST(ChipsetId, ReadsTheLpcDeviceIdAtItsWindowAddress) {
  ChipsetRun chip(0xA142);
  chip.P().Bus().SetTracing(true);
  EXPECT_EQ(chip.Series().first, CHIPSET_SERIES_WIDE);
  ASSERT_EQ(chip.P().Bus().Trace().size(), 1u);
  const auto &a = chip.P().Bus().Trace()[0];
  EXPECT_FALSE(a.write);
  EXPECT_EQ(a.address, kLpcDeviceIdAddress);
  EXPECT_EQ(a.width, 16u);
  EXPECT_EQ(a.value, 0xA142u);
}

TEST(ChipsetId, ListedSeriesIsFinalWhateverTheIdReadsLater) {
  ChipsetRun chip(0xA142);
  EXPECT_EQ(chip.Series(), Call(CHIPSET_SERIES_WIDE, 1));
  chip.P().Chip().SetLpcDeviceId(0x9D40);
  EXPECT_EQ(chip.Series(), Call(CHIPSET_SERIES_WIDE, 0));
  chip.P().Chip().SetLpcDeviceId(0xFFFF);
  EXPECT_EQ(chip.Series(), Call(CHIPSET_SERIES_WIDE, 0));
}

TEST(ChipsetId, UnlistedSeriesIsLookedAtAgainUntilListed) {
  ChipsetRun chip(0x9D47);
  EXPECT_EQ(chip.Series(), Call(CHIPSET_SERIES_UNLISTED, 1));
  EXPECT_EQ(chip.Series(), Call(CHIPSET_SERIES_UNLISTED, 1));
  chip.P().Chip().SetLpcDeviceId(0x9D40);
  EXPECT_EQ(chip.Series(), Call(CHIPSET_SERIES_NARROW, 1));
  EXPECT_EQ(chip.Series(), Call(CHIPSET_SERIES_NARROW, 0));
}

TEST(ChipsetId, SupportIsFinalOnceSeenAndTestedAgainUntilThen) {
  ChipsetRun chip(0xA14C);
  EXPECT_EQ(chip.Supported(), Answer(false, 1));
  EXPECT_EQ(chip.Supported(), Answer(false, 1));
  chip.P().Chip().SetLpcDeviceId(0xA151);
  EXPECT_EQ(chip.Supported(), Answer(true, 1));
  chip.P().Chip().SetLpcDeviceId(0xA14C);
  EXPECT_EQ(chip.Supported(), Answer(true, 0));
}

TEST(ChipsetId, TheTwoCachesAreIndependent) {
  ChipsetRun chip(0x9D48);
  EXPECT_EQ(chip.Series(), Call(CHIPSET_SERIES_NARROW, 1));
  EXPECT_EQ(chip.SupportedCache(), 2u) << "the series test does not fill the support cache";
  EXPECT_EQ(chip.Supported(), Answer(true, 1));
  EXPECT_EQ(chip.Series(), Call(CHIPSET_SERIES_NARROW, 0));
  EXPECT_EQ(chip.Supported(), Answer(true, 0));
}

TEST(ChipsetId, SupportFirstStillLeavesTheSeriesToBeRead) {
  ChipsetRun chip(0xA14E);
  EXPECT_EQ(chip.Supported(), Answer(true, 1));
  EXPECT_EQ(chip.SeriesCache(), 3u);
  EXPECT_EQ(chip.Series(), Call(CHIPSET_SERIES_WIDE, 1));
}
