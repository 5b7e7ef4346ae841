// Where the driver may write a status block: below the processor's address
// width, outside SMRAM, over neither cell, and wholly inside memory that the
// UEFI memory map reports as firmware-reserved - and how it reads the map and
// the width at start-up. Every refusal is shown end to end: the member
// returns EFI_ACCESS_DENIED and the bytes where the block would lie, and the
// real blocks, keep their sentinels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "driver/core/WritePolicy.h"
#include "support/DriverFixture.h"
#include "support/Records.h"

using errlog::sim::MemoryMapEdit;
using errlog::sim::MemoryType;
using errlog::sim::PlatformConfig;
using errlog::test::DriverTest;
using errlog::test::U32;

namespace {

constexpr uint8_t kSentinel = 0xA5;
constexpr uint64_t kBlockBytes = 4096;

// The default map: the registry's reserved MiB at 0x10000000 (cells at
// 0x10000000 and 0x10002000, blocks at 0x10001000 and 0x10003000), the pool
// from 0x10100000, ACPI NVS at 0x1FE00000, runtime-services data at
// 0x1FF00000 up to the end of RAM at 0x20000000.
struct Placement {
  const char *name;
  uint64_t block;
  bool allowed;
  std::vector<MemoryMapEdit> edits;
  std::optional<unsigned> addressBits = errlog::sim::kDefaultPhysicalAddressBits;
};

void PrintTo(const Placement &c, std::ostream *os) {
  *os << c.name;
}

class BlockPlacement : public DriverTest, public ::testing::WithParamInterface<Placement> {
protected:
  void Configure(PlatformConfig &config) override {
    config.memoryMap = GetParam().edits;
    config.physicalAddressBits = GetParam().addressBits;
  }

  // TRUE where simulated memory holds the byte.
  bool Backed(uint64_t address) { return P().Memory().Contains(address, 1); }
};

TEST_P(BlockPlacement, IsWrittenOnlyWherePolicyAllows) {
  const Placement &c = GetParam();
  LoadAndOpen();
  const uint64_t cells[2] = {P().Reg().Corrected()->cell, P().Reg().Uncorrected()->cell};
  P().Memory().Write(cells[0], 64, c.block);

  // Sentinels over every backed byte of the place the cell names, but the
  // cells themselves and SMRAM.
  for (uint64_t a = c.block; a - c.block < kBlockBytes; a++) {
    const bool isCell = std::any_of(std::begin(cells), std::end(cells),
                                    [&](uint64_t cell) { return a >= cell && a < cell + 8; });
    if (Backed(a) && !isCell && !P().Memory().InSmram(a)) {
      P().Memory().Write(a, 8, kSentinel);
    }
  }
  if (c.allowed) {
    std::memset(P().Memory().Pointer(c.block), 0, 20); // an empty header
  }
  auto snapshot = [&] {
    std::vector<uint8_t> bytes;
    for (uint64_t a = c.block; a - c.block < kBlockBytes; a++) {
      bytes.push_back(Backed(a) ? uint8_t(P().Memory().Read(a, 8)) : 0);
    }
    return bytes;
  };
  const std::vector<uint8_t> before = snapshot();

  MEMORY_ERROR_INFO record = Record();
  const EFI_STATUS logged = P().LogMemoryError(3, &record);
  if (c.allowed) {
    EXPECT_EQ(logged, EFI_SUCCESS);
    EXPECT_EQ(P().Memory().Read(c.block + 12, 32), 144u); // one memory entry
    EXPECT_EQ(P().ClearErrorBlock(0), EFI_SUCCESS);
    const auto after = P().Memory().Bytes(c.block, kBlockBytes);
    EXPECT_EQ(std::count(after.begin(), after.end(), 0), ptrdiff_t(kBlockBytes));
  } else {
    EXPECT_EQ(logged, EFI_ACCESS_DENIED);
    EXPECT_EQ(P().ClearErrorBlock(0), EFI_ACCESS_DENIED);
    EXPECT_EQ(snapshot(), before) << "a refused block was written";
    EXPECT_EQ(P().Memory().Read(cells[0], 64), c.block) << "the cell was rewritten";
    // ClearAllErrors passes the corrected source over and clears the
    // uncorrected block, wherever the refused place lies.
    P().Memory().Write(0x10003800, 32, 0xD0D0D0D0);
    EXPECT_EQ(P().ClearAllErrors(), EFI_SUCCESS);
    EXPECT_EQ(P().Memory().Read(0x10003800, 32), 0u);
    if (c.block + kBlockBytes <= 0x10003000 || c.block > 0x10003FFF) {
      EXPECT_EQ(snapshot(), before) << "ClearAllErrors wrote the refused block";
    }
  }
}

const uint64_t kNonCanonical = 0x0000800000000000ULL;
// The board's windows (0xFD000000 and 0xE0000000 by default).
constexpr uint64_t kPcr = PRIVATE_CONFIG_BASE;
constexpr uint64_t kCfg = PCIE_CONFIG_BASE;

INSTANTIATE_TEST_SUITE_P(
    Places, BlockPlacement,
    ::testing::Values(Placement{"RegistryReservedMemory", 0x10005000, true, {}},
                      Placement{"AcpiNvs", 0x1FE00000, true, {}},
                      Placement{"RuntimeServicesData", 0x1FF00000, true, {}},
                      Placement{"EndsOnTheLastByteOfRam", 0x1FFFF000, true, {}},
                      Placement{"AcrossReservedIntoAcpiNvs",
                                0x1FDFF800,
                                true,
                                {{0x1FD00000, 0x100000, MemoryType::Reserved}}},
                      Placement{"ConventionalMemory", 0x12000000, false, {}},
                      Placement{"PoolPagesOfBootServicesData", 0x10100000, false, {}},
                      Placement{"AcrossReservedIntoConventional", 0x100FF800, false, {}},
                      Placement{"AcpiReclaim",
                                0x13000000,
                                false,
                                {{0x13000000, 0x100000, MemoryType::AcpiReclaim}}},
                      Placement{"RuntimeServicesCode",
                                0x13000000,
                                false,
                                {{0x13000000, 0x100000, MemoryType::RuntimeServicesCode}}},
                      Placement{"OverItsOwnCell", 0x10000000, false, {}},
                      Placement{"EndsOnTheOtherCell", 0x10001001, false, {}},
                      Placement{"StartsOnTheOtherCellsLastByte", 0x10002007, false, {}},
                      Placement{"EndsOnTheLastByteBelowTheAddressWidth", 0x1FFFF000, true, {}, 29},
                      Placement{"RunsPastTheAddressWidth",
                                0x1FFFF800,
                                false,
                                {{0x20000000, 0x2000, MemoryType::Reserved}},
                                29},
                      Placement{"BeyondThirtySixBitsWhenUnreported",
                                1ULL << 36,
                                false,
                                {{1ULL << 36, 0x2000, MemoryType::Reserved}},
                                std::nullopt},
                      Placement{"NonCanonicalAtFiftyTwoPhysicalBits",
                                kNonCanonical,
                                false,
                                {{kNonCanonical, 0x2000, MemoryType::Reserved}},
                                52},
                      Placement{"ChipsetRegisterSpace", kPcr | 0xAF0000, false, {}},
                      Placement{"ConfigurationWindow", kCfg + 0xE0000, false, {}},
                      Placement{"SmramReportedAsReserved", 0x7F400000, false, {}}),
    [](const ::testing::TestParamInfo<Placement> &row) { return std::string(row.param.name); });

// The policy function itself at its boundaries, on a platform whose map has a
// reserved range right below a 39-bit address width.
class PolicyBounds : public DriverTest {
protected:
  void Configure(PlatformConfig &config) override {
    config.memoryMap.push_back({kTop - 0x4000, 0x4000, MemoryType::Reserved});
  }
  static constexpr uint64_t kTop = 1ULL << 39;
};

TEST_F(PolicyBounds, EveryTestHasItsEdge) {
  LoadAndOpen();
  auto writable = P().Image().Function<decltype(&IsBlockWritable)>("IsBlockWritable");
  ASSERT_NE(writable, nullptr);
  const uint64_t cell = P().Reg().Corrected()->cell;
  struct Case {
    uint64_t base;
    uint64_t length;
    bool allowed;
  };
  const Case cases[] = {
      {kTop - 0x4000, 0x4000, true},      // the whole range, up to the width
      {kTop - 0x4000, 0x4001, false},     // one byte past the width
      {kTop - 1, 1, true},                // the last addressable byte
      {kTop, 1, false},                   // the first one past it
      {kTop - 0x4001, 2, false},          // one byte below the range
      {0x10004000, 0, false},             // nothing to write
      {~0ULL - 10, 0x100, false},         // wraps around
      {cell + 8, 0x100, true},            // right behind the cell
      {cell + 7, 0x100, false},           // on its last byte
      {0x10002000 - 0x100, 0x100, true},  // ends right before the other cell
      {0x10002000 - 0x100, 0x101, false}, // ends on its first byte
      {0x100FFF00, 0x100, true},          // ends on the last reserved byte
      {0x100FFF00, 0x101, false},         // one past it
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.base << "+" << c.length);
    EXPECT_EQ(writable(c.base, c.length) != 0, c.allowed);
  }
}

// The board's own knowledge at its edges, on a platform whose memory map
// reports both hardware windows and every extra SMRAM range of the board, with
// a page on either side, as reserved write-back memory: only the board's
// values can refuse them.
class BoardPlaces : public DriverTest {
protected:
  void Configure(PlatformConfig &config) override {
    const uint64_t kWb = 0xF;
    config.memoryMap.push_back(
        {PCIE_CONFIG_BASE - 0x1000, PCIE_CONFIG_SIZE + 0x2000, MemoryType::Reserved, kWb});
    config.memoryMap.push_back(
        {PRIVATE_CONFIG_BASE - 0x1000, PRIVATE_CONFIG_SIZE + 0x2000, MemoryType::Reserved, kWb});
    for (const BOARD_SMRAM_RANGE &range : kBoardExtraSmram) {
      if (range.Size != 0) {
        config.memoryMap.push_back(
            {range.Base - 0x1000, range.Size + 0x2000, MemoryType::Reserved, kWb});
      }
    }
  }
};

TEST_F(BoardPlaces, TheWindowsAndTheBoardsSmramAreRefusedWhereTheBoardHasThem) {
  LoadAndOpen();
  auto writable = P().Image().Function<decltype(&IsBlockWritable)>("IsBlockWritable");
  ASSERT_NE(writable, nullptr);
  struct Range {
    const char *what;
    uint64_t base;
    uint64_t size;
  };
  std::vector<Range> ranges = {
      {"configuration window", PCIE_CONFIG_BASE, PCIE_CONFIG_SIZE},
      {"private register space", PRIVATE_CONFIG_BASE, PRIVATE_CONFIG_SIZE}};
  for (const BOARD_SMRAM_RANGE &range : kBoardExtraSmram) {
    if (range.Size != 0) {
      ranges.push_back({"the board's extra SMRAM", range.Base, range.Size});
    }
  }
  for (const Range &r : ranges) {
    SCOPED_TRACE(::testing::Message() << r.what << " at " << std::hex << r.base);
    EXPECT_TRUE(writable(r.base - 0x1000, 0x1000)); // the page before
    EXPECT_FALSE(writable(r.base - 0x800, 0x801));  // onto its first byte
    EXPECT_FALSE(writable(r.base, 0x1000));         // its first page
    EXPECT_FALSE(writable(r.base + r.size - 1, 1)); // its last byte
    EXPECT_TRUE(writable(r.base + r.size, 0x1000)); // the page after
  }
}

// A processor with 52 physical address bits and the 48-bit linear width:
// identity-mapped addresses are canonical below 2^47, so a block that ends on
// the last byte below it is written and one byte more is not.
class PolicyBoundsAtTheCanonicalTop : public DriverTest {
protected:
  void Configure(PlatformConfig &config) override {
    config.physicalAddressBits = 52;
    config.memoryMap.push_back({kTop - 0x4000, 0x8000, MemoryType::Reserved});
  }
  static constexpr uint64_t kTop = 1ULL << 47;
};

TEST_F(PolicyBoundsAtTheCanonicalTop, EndsOnTheLastCanonicalByte) {
  LoadAndOpen();
  auto writable = P().Image().Function<decltype(&IsBlockWritable)>("IsBlockWritable");
  ASSERT_NE(writable, nullptr);
  EXPECT_TRUE(writable(kTop - 0x1000, 0x1000));
  EXPECT_TRUE(writable(kTop - 1, 1));
  EXPECT_FALSE(writable(kTop - 0x1000, 0x1001));
  EXPECT_FALSE(writable(kTop, 1));
}

// The SMRAM map is copied whole up to the copy's size: a map of exactly that
// many ranges is kept (and blocks outside it written), one more is not.
class SmramMapLength : public DriverTest, public ::testing::WithParamInterface<size_t> {
protected:
  void Configure(PlatformConfig &config) override {
    config.smram.clear();
    for (size_t i = 0; i < GetParam(); i++) {
      config.smram.push_back({errlog::sim::kDefaultSmramBase + i * 0x10000, 0x8000});
    }
  }
};

TEST_P(SmramMapLength, IsKeptUpToTheCopysSize) {
  LoadAndOpen();
  const bool kept = GetParam() <= SMRAM_RANGE_COPY_MAX;
  MEMORY_ERROR_INFO record = Record();
  EXPECT_EQ(P().LogMemoryError(3, &record), kept ? EFI_SUCCESS : EFI_ACCESS_DENIED);
  auto outside = P().Image().Function<decltype(&IsOutsideSmram)>("IsOutsideSmram");
  ASSERT_NE(outside, nullptr);
  EXPECT_EQ(outside(0x10001000, 0x1000) != 0, kept);
  // The last range of a kept map counts as much as the first.
  const uint64_t last = errlog::sim::kDefaultSmramBase + (GetParam() - 1) * 0x10000;
  EXPECT_FALSE(outside(last + 0x7FFF, 1));
}

INSTANTIATE_TEST_SUITE_P(Ranges, SmramMapLength,
                         ::testing::Values(SMRAM_RANGE_COPY_MAX, SMRAM_RANGE_COPY_MAX + 1));

// How the map and the width are read, and what a map the driver cannot use
// does: every block is refused, the registry's own included, and
// ClearAllErrors passes both over.
struct MapCase {
  const char *name;
  bool fails = false;
  uint64_t descriptorSize = 48;
  uint64_t growth = 0;
  size_t extraReservedDescriptors = 0; // reserved pages apart from each other
  bool allowed = true;
};

void PrintTo(const MapCase &c, std::ostream *os) {
  *os << c.name;
}

class MapReading : public DriverTest, public ::testing::WithParamInterface<MapCase> {
protected:
  void Configure(PlatformConfig &config) override {
    const MapCase &c = GetParam();
    config.firmware.memoryMapFails = c.fails;
    config.firmware.memoryDescriptorSize = c.descriptorSize;
    config.firmware.memoryMapGrowth = c.growth;
    for (size_t i = 0; i < c.extraReservedDescriptors; i++) {
      config.memoryMap.push_back({0x14000000 + i * 0x2000, 0x1000, MemoryType::Reserved});
    }
  }
};

// Reserved, ACPI NVS, runtime-services data and SMRAM: the default map's
// firmware-reserved descriptors.
constexpr size_t kDefaultReservedDescriptors = 4;

TEST_P(MapReading, KeepsTheMapOrRefusesEveryBlock) {
  const MapCase &c = GetParam();
  LoadAndOpen();
  PokeBlock32(true, 0x800, 0xC0C0C0C0);
  PokeBlock32(false, 0x800, 0xD0D0D0D0);
  MEMORY_ERROR_INFO record = Record();
  const EFI_STATUS expected = c.allowed ? EFI_SUCCESS : EFI_ACCESS_DENIED;
  EXPECT_EQ(P().LogMemoryError(3, &record), expected);
  EXPECT_EQ(P().LogMemoryError(17, &record), expected);
  EXPECT_EQ(P().ClearAllErrors(), EFI_SUCCESS);
  EXPECT_EQ(U32(Corrected(), 0x800), c.allowed ? 0u : 0xC0C0C0C0u);
  EXPECT_EQ(U32(Uncorrected(), 0x800), c.allowed ? 0u : 0xD0D0D0D0u);

  // Every buffer the reading took was given back.
  for (const auto &allocation : P().Fw().Allocations()) {
    if (!allocation.smm) {
      EXPECT_TRUE(allocation.freed) << std::hex << allocation.address;
    }
  }
  size_t reads = 0;
  for (const auto &call : P().Services()) {
    reads += call.service == "GetMemoryMap" ? 1 : 0;
  }
  EXPECT_GE(reads, 1u);
  EXPECT_LE(reads, 4u) << "the map is asked for a bounded number of times";
}

INSTANTIATE_TEST_SUITE_P(
    Maps, MapReading,
    ::testing::Values(MapCase{"DescriptorsOfTheUefiSize", false, 40},
                      MapCase{"DescriptorsLargerThanTheLayout", false, 64},
                      MapCase{"DescriptorsSmallerThanTheLayout", false, 32, 0, 0, false},
                      // Short by the Attribute's upper half only: every field the
                      // policy reads, the write-back bit included, would still be
                      // found where it belongs, so only the size check refuses.
                      MapCase{"DescriptorsCutInsideTheAttribute", false, 36, 0, 0, false},
                      MapCase{"NoMap", true, 48, 0, 0, false},
                      MapCase{"GrowsALittleWhileRead", false, 48, 2},
                      MapCase{"OutgrowsEveryBuffer", false, 48, 64, 0, false},
                      MapCase{"AsManyReservedDescriptorsAsKept", false, 48, 0,
                              RESERVED_RANGE_COPY_MAX - kDefaultReservedDescriptors},
                      MapCase{"OneReservedDescriptorTooMany", false, 48, 0,
                              RESERVED_RANGE_COPY_MAX - kDefaultReservedDescriptors + 1, false}),
    [](const ::testing::TestParamInfo<MapCase> &row) { return std::string(row.param.name); });

// The map is the one of start-up: memory reserved later is not written, and
// memory that stops being reserved later still is (the snapshot is what the
// driver trusts).
class LaterMapChanges : public DriverTest {};

TEST_F(LaterMapChanges, DoNotMoveThePolicy) {
  LoadAndOpen();
  P().Fw().Map().Set(0x12000000, 0x100000, MemoryType::Reserved);
  std::memset(P().Memory().Pointer(0x12000000), kSentinel, kBlockBytes);
  P().Memory().Write(P().Reg().Corrected()->cell, 64, 0x12000000);
  MEMORY_ERROR_INFO record = Record();
  EXPECT_EQ(P().LogMemoryError(3, &record), EFI_ACCESS_DENIED);
  EXPECT_EQ(P().Memory().Read(0x12000000, 64), 0xA5A5A5A5A5A5A5A5ULL);
}

} // namespace
