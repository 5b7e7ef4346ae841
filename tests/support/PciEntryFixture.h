// A platform with the driver loaded and logging open, for the three PCI entry
// kinds: the configuration reads a logging call made, a call with its
// accesses traced, and the check of a refused call.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "driver/records/PcieErrorSection.h"
#include "sim/hw/AddressSpace.h"
#include "support/DriverFixture.h"

namespace errlog::test {

// The first byte of a function's 4 KiB in the configuration window at
// PCIE_CONFIG_BASE (PCI Express enhanced configuration access).
inline uint64_t ConfigBase(const PCI_LOCATION &loc) {
  return PCIE_CONFIG_BASE + (uint64_t(loc.Bus) << 20) + (uint64_t(loc.Device) << 15) +
         (uint64_t(loc.Function) << 12);
}

// One configuration read as (width, register offset within the function).
struct ConfigRead {
  unsigned width;
  uint32_t reg;
  bool operator==(const ConfigRead &o) const { return width == o.width && reg == o.reg; }
};
inline std::ostream &operator<<(std::ostream &os, const ConfigRead &r) {
  return os << r.width << "@0x" << std::hex << r.reg << std::dec;
}

// The accesses of a trace as reads of the function at loc. Every access must
// be a read whose bytes all lie within [base, base + limit).
inline std::vector<ConfigRead> ConfigReads(const std::vector<sim::Access> &trace,
                                           const PCI_LOCATION &loc, uint32_t limit) {
  const uint64_t base = ConfigBase(loc);
  std::vector<ConfigRead> reads;
  for (const sim::Access &a : trace) {
    EXPECT_EQ(a.space, sim::Space::Mmio);
    EXPECT_FALSE(a.write) << "configuration write at 0x" << std::hex << a.address;
    EXPECT_GE(a.address, base) << std::hex << "access at 0x" << a.address;
    EXPECT_LE(a.address + a.width / 8, base + limit) << std::hex << "access at 0x" << a.address;
    reads.push_back(ConfigRead{a.width, uint32_t(a.address - base)});
  }
  return reads;
}

// A call the entry must refuse: its error type, its location (or none), the
// status it returns, and the source the frame chose before the refusal.
struct PciRefusalCase {
  const char *name;
  uint16_t type;
  bool nullLocation;
  PCI_LOCATION location;
  EFI_STATUS status;
  bool corrected;
};

inline void PrintTo(const PciRefusalCase &c, std::ostream *os) {
  *os << c.name;
}

class PciEntryTest : public DriverTest {
protected:
  void SetUp() override {
    DriverTest::SetUp();
    LoadAndOpen();
  }

  // Runs log() with the bus traced from an empty trace.
  template <typename Log>
  EFI_STATUS Traced(Log log) {
    P().Bus().SetTracing(true);
    P().Bus().ClearTrace();
    const EFI_STATUS status = log();
    P().Bus().SetTracing(false);
    return status;
  }

  // A refused call, log(type, location): nothing read, nothing written in
  // either block, and the pending mark of the source the frame chose set.
  template <typename Log>
  void ExpectRefused(const PciRefusalCase &c, Log log) {
    const auto corrected = Corrected(), uncorrected = Uncorrected();
    *P().Image().Variable<BOOLEAN>("mSciPending") = FALSE;
    *P().Image().Variable<BOOLEAN>("mNmiPending") = FALSE;

    PCI_LOCATION loc = c.location;
    EXPECT_EQ(Traced([&] { return log(c.type, c.nullLocation ? nullptr : &loc); }), c.status);
    EXPECT_TRUE(P().Bus().Trace().empty()) << "no register read";
    EXPECT_EQ(Corrected(), corrected);
    EXPECT_EQ(Uncorrected(), uncorrected);
    EXPECT_EQ(SciPending(), c.corrected);
    EXPECT_EQ(NmiPending(), !c.corrected);
  }
};

} // namespace errlog::test
