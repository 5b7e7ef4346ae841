// GPE routing through the power-management controller and the SCI pad's GPE
// status, on both chipset series.
#include <gtest/gtest.h>

#include "support/PadServices.h"

using errlog::sim::kNarrowSeriesLpcId;
using errlog::sim::kUnlistedLpcId;
using errlog::sim::kWideSeriesLpcId;
using namespace errlog::test;

namespace {

constexpr uint64_t kSciGpeStatus = (PRIVATE_CONFIG_BASE | 0xAF0140);

struct RoutingCase {
  const char *name;
  uint16_t lpcId;
  uint32_t routing;
  uint32_t gpe;
};

void PrintTo(const RoutingCase &c, std::ostream *os) {
  *os << c.name;
}

class GpeRouting : public ::testing::TestWithParam<RoutingCase> {};

TEST_P(GpeRouting, SciPadGpeNumberAndStatus) {
  const RoutingCase &c = GetParam();
  auto p = Loaded(c.lpcId);
  p->Chip().Pmc().SetGpeRouting(c.routing);
  p->Chip().Group(0).gpeStatus = 1u << 12;
  PadServices s(*p);
  UINT32 gpe = 0;
  ASSERT_EQ(s.GpeNumber(kGroup0Pad12, &gpe), EFI_SUCCESS);
  EXPECT_EQ(gpe, c.gpe);
  EXPECT_EQ(Reads(p->Bus().Trace(), 0xFE000120), 1u);

  p->Bus().ClearTrace();
  UINT32 status = 0;
  if (c.gpe == 111) {
    EXPECT_EQ(s.GpeStatus(kGroup0Pad12, &status), EFI_SUCCESS);
    EXPECT_EQ(status, 1u);
    EXPECT_EQ(Reads(p->Bus().Trace(), kSciGpeStatus), 1u);
  } else {
    // A group on a GPE of its own: its status is not read here.
    EXPECT_EQ(s.GpeStatus(kGroup0Pad12, &status), EFI_INVALID_PARAMETER);
    EXPECT_EQ(status, 0xFFFFFFFFu);
    EXPECT_EQ(Reads(p->Bus().Trace(), kSciGpeStatus), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, GpeRouting,
    ::testing::Values(
        RoutingCase{"WideFirstField", kWideSeriesLpcId, 0x750, 12},
        RoutingCase{"WideSecondWinsOverThird", kWideSeriesLpcId, 0x003, 44},
        RoutingCase{"WideThird", kWideSeriesLpcId, 0x043, 76},
        RoutingCase{"WideNone", kWideSeriesLpcId, 0x543, 111},
        RoutingCase{"WideHighBitsIgnored", kWideSeriesLpcId, 0xFFFFF543, 111},
        RoutingCase{"WideHighBitsIgnoredFirst", kWideSeriesLpcId, 0xFFFFF000, 12},
        RoutingCase{"WideReset", kWideSeriesLpcId, errlog::sim::kPmcGpeRoutingReset, 111},
        RoutingCase{"NarrowAllZero", kNarrowSeriesLpcId, 0x000, 111},
        RoutingCase{"NarrowAnything", kNarrowSeriesLpcId, 0x210, 111},
        RoutingCase{"NarrowReset", kNarrowSeriesLpcId, errlog::sim::kPmcGpeRoutingReset, 111}),
    [](const ::testing::TestParamInfo<RoutingCase> &row) { return std::string(row.param.name); });

TEST(GpeStatus, OnlyThePadsBitCounts) {
  auto p = Loaded(kWideSeriesLpcId);
  PadServices s(*p);
  UINT32 status = 7;
  p->Chip().Group(0).gpeStatus = 0x00001000;
  ASSERT_EQ(s.GpeStatus(kGroup0Pad12, &status), EFI_SUCCESS);
  EXPECT_EQ(status, 1u);
  p->Chip().Group(0).gpeStatus = ~0x00001000u;
  ASSERT_EQ(s.GpeStatus(kGroup0Pad12, &status), EFI_SUCCESS);
  EXPECT_EQ(status, 0u);
}

TEST(GpeRouting, PmcBaseDropsTheLow16Bits) {
  auto p = Loaded(kWideSeriesLpcId);
  p->Chip().Pmc().SetBaseRegister(0xFE00ABCD);
  PadServices s(*p);
  UINT32 base = 0;
  ASSERT_EQ(s.PmcBase(&base), EFI_SUCCESS);
  EXPECT_EQ(base, 0xFE000000u);
  UINT32 gpe = 0;
  ASSERT_EQ(s.GpeNumber(kGroup0Pad12, &gpe), EFI_SUCCESS);
  EXPECT_EQ(Reads(p->Bus().Trace(), 0xFE000120), 1u);
}

TEST(GpeRouting, AbsentControllerIsUnsupportedAndStatusRefused) {
  auto p = Loaded(kWideSeriesLpcId);
  p->Chip().Pmc().SetPresent(false);
  PadServices s(*p);
  UINT32 base = 0x1234;
  EXPECT_EQ(s.PmcBase(&base), EFI_UNSUPPORTED);
  EXPECT_EQ(base, 0x1234u);
  UINT32 gpe = 0x55;
  EXPECT_EQ(s.GpeNumber(kGroup0Pad12, &gpe), EFI_UNSUPPORTED);
  EXPECT_EQ(gpe, 0x55u);
  UINT32 status = 0;
  EXPECT_EQ(s.GpeStatus(kGroup0Pad12, &status), EFI_INVALID_PARAMETER);
  EXPECT_EQ(status, 0xFFFFFFFFu);
  EXPECT_EQ(Reads(p->Bus().Trace(), kSciGpeStatus), 0u);
  EXPECT_EQ(Reads(p->Bus().Trace(), 0xFE000120), 0u);
}

TEST(GpeRouting, UnsupportedChipsetRefusesBeforeAnyRegister) {
  auto p = Loaded(kUnlistedLpcId);
  PadServices s(*p);
  UINT32 gpe = 0x55;
  EXPECT_EQ(s.GpeNumber(kGroup0Pad12, &gpe), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gpe, 0x55u);
  UINT32 status = 0;
  EXPECT_EQ(s.GpeStatus(kGroup0Pad12, &status), EFI_INVALID_PARAMETER);
  EXPECT_EQ(status, 0xFFFFFFFFu);
  for (const auto &a : p->Bus().Trace()) {
    EXPECT_EQ(a.address, kLpcDeviceId) << Text(a); // only the identification
  }
}

TEST(GpeRouting, DirectGroupGpeFollowsThePadNumber) {
  // A pad of a directly routed group signals GPE 32 * field + its pad number.
  auto p = Loaded(kWideSeriesLpcId);
  p->Chip().Pmc().SetGpeRouting(0x00000530); // second field names group 3
  PadServices s(*p);
  UINT32 gpe = 0;
  ASSERT_EQ(s.GpeNumber(0x01030005, &gpe), EFI_SUCCESS);
  EXPECT_EQ(gpe, 32u + 5u);
  ASSERT_EQ(s.GpeNumber(0x01050005, &gpe), EFI_SUCCESS); // third field, group 5
  EXPECT_EQ(gpe, 64u + 5u);
  ASSERT_EQ(s.GpeNumber(0x01040005, &gpe), EFI_SUCCESS);
  EXPECT_EQ(gpe, 111u);
}

} // namespace
