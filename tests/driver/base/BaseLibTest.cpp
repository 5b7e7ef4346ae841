// The byte routines of the driver's base layer, called by name on the loaded
// image: CopyMem must give what memmove gives for ranges that overlap in
// either direction, as the builders rely on when they move bytes within a
// block.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "driver/base/BaseLib.h"
#include "sim/Platform.h"

namespace {

struct Overlap {
  const char *name;
  size_t destination, source, length;
};

void PrintTo(const Overlap &c, std::ostream *os) {
  *os << c.name;
}

class CopyMemOverlap : public ::testing::TestWithParam<Overlap> {};

TEST_P(CopyMemOverlap, CopiesAsMemmove) {
  const Overlap &c = GetParam();
  errlog::sim::Platform p;
  ASSERT_EQ(p.Load(), EFI_SUCCESS);
  auto copy = p.Image().Function<decltype(&CopyMem)>("CopyMem");
  ASSERT_NE(copy, nullptr);
  std::vector<uint8_t> got(64), want(64);
  std::iota(got.begin(), got.end(), uint8_t(1));
  want = got;
  std::memmove(want.data() + c.destination, want.data() + c.source, c.length);
  EXPECT_EQ(copy(got.data() + c.destination, got.data() + c.source, c.length),
            got.data() + c.destination);
  EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(Directions, CopyMemOverlap,
                         ::testing::Values(Overlap{"DestinationAboveTheSource", 9, 3, 40},
                                           Overlap{"DestinationBelowTheSource", 3, 9, 40},
                                           Overlap{"OneByteApartUpwards", 1, 0, 63},
                                           Overlap{"OneByteApartDownwards", 0, 1, 63},
                                           Overlap{"Apart", 40, 0, 20}),
                         [](const auto &row) { return std::string(row.param.name); });

} // namespace
