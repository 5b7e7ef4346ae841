// The address arithmetic of the hardware-access interface, checked on the
// access trace: one access of the width named, at the address the window or
// the private register space puts the register.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "driver/base/HardwareAccess.h"
#include "sim/Platform.h"

using errlog::sim::DriverImage;
using errlog::sim::Platform;
using errlog::sim::Space;

struct HardwareAccessAccessCase {
  const char *name;
  std::function<uint64_t(DriverImage &)> call; // returns what a read returned
  bool write;
  uint64_t address;
  unsigned width;
  uint64_t value; // of a write; a read's value is compared with what it returned
};

void PrintTo(const HardwareAccessAccessCase &c, std::ostream *os) {
  *os << c.name;
}

class HardwareAccess : public ::testing::TestWithParam<HardwareAccessAccessCase> {};

TEST_P(HardwareAccess, OneAccessAtTheAddress) {
  const HardwareAccessAccessCase &c = GetParam();
  Platform p;
  ASSERT_EQ(p.Load(), EFI_SUCCESS);
  p.Bus().SetTracing(true);
  p.Bus().ClearTrace();
  const uint64_t returned = c.call(p.Image());
  ASSERT_EQ(p.Bus().Trace().size(), 1u);
  const auto &a = p.Bus().Trace()[0];
  EXPECT_EQ(a.space, Space::Mmio);
  EXPECT_EQ(a.write, c.write);
  EXPECT_EQ(a.address, c.address);
  EXPECT_EQ(a.width, c.width);
  EXPECT_EQ(a.value, c.write ? c.value : returned);
}

namespace {
template <typename F>
F Fn(DriverImage &image, const char *name) {
  F f = image.Function<F>(name);
  EXPECT_NE(f, nullptr) << name;
  return f;
}
} // namespace

INSTANTIATE_TEST_SUITE_P(
    HardwareAccessAccesses, HardwareAccess,
    ::testing::Values(
        HardwareAccessAccessCase{"LpcDeviceId16",
                                 [](DriverImage &i) {
                                   return uint64_t(Fn<decltype(&PcieConfigRead16)>(
                                       i, "PcieConfigRead16")(PCI_CONFIG_OFFSET(0, 31, 0, 2)));
                                 },
                                 false, (PCIE_CONFIG_BASE + 0xF8002), 16, 0},
        HardwareAccessAccessCase{
            "ConfigRead8",
            [](DriverImage &i) {
              return uint64_t(Fn<decltype(&PcieConfigRead8)>(i, "PcieConfigRead8")(
                  PCI_CONFIG_OFFSET(0x12, 3, 5, 0x3E)));
            },
            false, PCIE_CONFIG_BASE + (0x12u << 20) + (3u << 15) + (5u << 12) + 0x3E, 8, 0},
        HardwareAccessAccessCase{"ConfigRead32LastRegisterOfTheWindow",
                                 [](DriverImage &i) {
                                   return uint64_t(
                                       Fn<decltype(&PcieConfigRead32)>(i, "PcieConfigRead32")(
                                           PCI_CONFIG_OFFSET(0xFF, 31, 7, 0xFFC)));
                                 },
                                 false, PCIE_CONFIG_BASE + 0xFFFFFFC, 32, 0},
        HardwareAccessAccessCase{"PrivateRead32DropsOffsetBit16",
                                 [](DriverImage &i) {
                                   return uint64_t(Fn<decltype(&PrivateRead32)>(i, "PrivateRead32")(
                                       0xAF, 0x10460));
                                 },
                                 false, (PRIVATE_CONFIG_BASE | 0xAF0460), 32, 0},
        HardwareAccessAccessCase{"PrivateWrite32",
                                 [](DriverImage &i) {
                                   Fn<decltype(&PrivateWrite32)>(i, "PrivateWrite32")(
                                       0x6E, 0xFFFF0704, 0x12345678);
                                   return uint64_t(0);
                                 },
                                 true, (PRIVATE_CONFIG_BASE | 0x6E0704), 32, 0x12345678}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(HardwareAccessRead, LpcDeviceIdReadsTheModelledValue) {
  Platform p;
  p.Chip().SetLpcDeviceId(0x9D46);
  ASSERT_EQ(p.Load(), EFI_SUCCESS);
  auto read16 = p.Image().Function<decltype(&PcieConfigRead16)>("PcieConfigRead16");
  ASSERT_NE(read16, nullptr);
  EXPECT_EQ(read16(PCI_CONFIG_OFFSET(0, 31, 0, 2)), 0x9D46);
  EXPECT_EQ(read16(PCI_CONFIG_OFFSET(0, 31, 0, 0)), 0x8086);
  EXPECT_EQ(read16(PCI_CONFIG_OFFSET(0, 30, 0, 0)), 0xFFFF) << "an absent function reads all ones";
}
