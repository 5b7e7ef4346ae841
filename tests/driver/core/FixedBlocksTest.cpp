// Blocks fixed when the platform locks SMM, and the write policy that real
// firmware's tables cannot fool: the same places tried before and after the
// lock on a platform laid out as q35 with OVMF lays it out - the default
// SMBASE range locked as SMRAM but missing from the SMRAM map and reported as
// reserved memory, the configuration window as reserved uncacheable memory,
// and a second reserved block that firmware made but never registered.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/core/FixedBlocks.h"
#include "support/DriverFixture.h"
#include "support/Records.h"

using errlog::sim::MemoryType;
using errlog::sim::PlatformConfig;
using errlog::sim::RegistryMode;
using errlog::sim::SmmEvent;
using errlog::test::DriverTest;

namespace {

constexpr uint8_t kSentinel = 0xA5;
constexpr uint64_t kBlockBytes = 4096;

// q35's default SMBASE range: the context at 0x30000, the first-SMI handler
// of a hot-added processor at 0x38000.
constexpr uint64_t kDefaultSmbase = 0x30000;
constexpr uint64_t kDefaultSmbaseSize = 0x20000;
// Whether the board the driver was built for names this address as SMRAM.
constexpr bool BoardSmram(uint64_t address) {
  for (const BOARD_SMRAM_RANGE &range : kBoardExtraSmram) {
    if (range.Size != 0 && range.Base <= address && address - range.Base < range.Size) {
      return true;
    }
  }
  return false;
}
// A block in the registry's reserved MiB that no source names.
constexpr uint64_t kSpareBlock = 0x10005000;
// Reserved memory that firmware describes as uncacheable.
constexpr uint64_t kReservedUc = 0x10080000;

void Q35Layout(PlatformConfig &config) {
  config.smram.push_back({kDefaultSmbase, kDefaultSmbaseSize});
  config.firmware.smramUnlisted.push_back(kDefaultSmbase);
  config.memoryMap.push_back({PCIE_CONFIG_BASE, 0x10000000, MemoryType::Reserved, 0x1});
  config.memoryMap.push_back({kReservedUc, 0x10000, MemoryType::Reserved, 0x1});
  // The private register space as reserved write-back memory: only the
  // driver's own knowledge of its hardware windows refuses it.
  config.memoryMap.push_back({PRIVATE_CONFIG_BASE, 0x1000000, MemoryType::Reserved, 0xF});
}

class Lock : public DriverTest {
protected:
  void Configure(PlatformConfig &config) override { Q35Layout(config); }

  uint64_t Cell(bool corrected) {
    return corrected ? P().Reg().Corrected()->cell : P().Reg().Uncorrected()->cell;
  }
  void PointCell(bool corrected, uint64_t block) { P().Memory().Write(Cell(corrected), 64, block); }
  uint64_t RegisteredBlock(bool corrected) {
    return corrected ? P().Reg().Corrected()->block : P().Reg().Uncorrected()->block;
  }
  // Sentinels over the backed bytes of the place, but the cells.
  void Plant(uint64_t at) {
    for (uint64_t a = at; a - at < kBlockBytes; a++) {
      const bool cell =
          (a >= Cell(true) && a < Cell(true) + 8) || (a >= Cell(false) && a < Cell(false) + 8);
      if (P().Memory().Contains(a, 1) && !cell) {
        P().Memory().Write(a, 8, kSentinel);
      }
    }
  }
  std::vector<uint8_t> Bytes(uint64_t at) {
    std::vector<uint8_t> bytes;
    for (uint64_t a = at; a - at < kBlockBytes; a++) {
      bytes.push_back(P().Memory().Contains(a, 1) ? uint8_t(P().Memory().Read(a, 8)) : 0);
    }
    return bytes;
  }
  EFI_STATUS LogCorrected() {
    MEMORY_ERROR_INFO record = Record();
    return P().LogMemoryError(3, &record);
  }
};

struct Place {
  const char *name;
  uint64_t block; // 0: the corrected source's own block; 1: the other cell
  bool beforeLock;
  bool afterLock;
};

class LockedPlaces : public Lock, public ::testing::WithParamInterface<Place> {};

// Each place is tried twice on one platform: before the lock and after it,
// by a logging member and a clear; a refusal writes nothing there.
TEST_P(LockedPlaces, AreWrittenOnlyWhereTheLockAndThePolicyAllow) {
  const Place &c = GetParam();
  LoadAndOpen();
  const uint64_t block = c.block == 0   ? RegisteredBlock(true)
                         : c.block == 1 ? Cell(false)
                                        : c.block;
  for (const bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "after the lock" : "before the lock");
    if (locked) {
      PointCell(true, RegisteredBlock(true));
      ASSERT_EQ(P().Signal(SmmEvent::ReadyToLock), 1u);
    }
    PointCell(true, block);
    Plant(block);
    const bool allowed = locked ? c.afterLock : c.beforeLock;
    if (allowed) {
      std::memset(P().Memory().Pointer(block), 0, 20);
    }
    const std::vector<uint8_t> before = Bytes(block);
    EXPECT_EQ(LogCorrected(), allowed ? EFI_SUCCESS : EFI_ACCESS_DENIED);
    EXPECT_EQ(P().ClearErrorBlock(2), allowed ? EFI_SUCCESS : EFI_ACCESS_DENIED);
    if (allowed) {
      EXPECT_EQ(P().Memory().Read(block, 32), 0u);
    } else {
      EXPECT_EQ(Bytes(block), before) << "a refused place was written";
      // ClearAllErrors passes the corrected source over, and clears the other.
      P().Memory().Write(RegisteredBlock(false) + 0x800, 32, 0xD0D0D0D0);
      EXPECT_EQ(P().ClearAllErrors(), EFI_SUCCESS);
      EXPECT_EQ(P().Memory().Read(RegisteredBlock(false) + 0x800, 32), 0u);
      EXPECT_EQ(Bytes(block), before) << "ClearAllErrors wrote a refused place";
    }
    EXPECT_EQ(P().Memory().Read(Cell(true), 64), block) << "the cell was rewritten";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Q35, LockedPlaces,
    ::testing::Values(
        Place{"TheRegisteredBlock", 0, true, true},
        // Reserved memory firmware made before the lock and never registered:
        // the tables allow it, the lock does not.
        Place{"ASecondReservedBlockNeverRegistered", kSpareBlock, true, false},
        // SMRAM that neither the SMRAM map nor the memory map tells of: before
        // the lock only the board's own list of it can refuse it (only
        // firmware runs then).
        Place{"DefaultSmbaseContext", kDefaultSmbase, !BoardSmram(kDefaultSmbase), false},
        Place{"DefaultSmbaseFirstSmiHandler", kDefaultSmbase + 0x8000,
              !BoardSmram(kDefaultSmbase + 0x8000), false},
        Place{"ConfigurationWindowReservedUncacheable", PCIE_CONFIG_BASE, false, false},
        Place{"ReservedUncacheableMemory", kReservedUc, false, false},
        Place{"PrivateRegisterSpaceReservedWriteBack", (PRIVATE_CONFIG_BASE | 0xAF0000), false,
              false},
        Place{"ListedSmram", errlog::sim::kDefaultSmramBase, false, false},
        Place{"TheOtherCell", 1, false, false}),
    [](const ::testing::TestParamInfo<Place> &row) { return std::string(row.param.name); });

// The first of the two events fixes the blocks; the cell put back is written
// again; a later event, or the first one again, records nothing new.
TEST_F(Lock, TheFirstEventFixesTheBlocksForGood) {
  LoadAndOpen();
  EXPECT_FALSE(*P().Image().Variable<BOOLEAN>("mBlocksFixed"));
  ASSERT_EQ(P().Signal(SmmEvent::EndOfDxe), 1u);
  EXPECT_TRUE(*P().Image().Variable<BOOLEAN>("mBlocksFixed"));
  const FIXED_BLOCK *fixed = P().Image().Variable<FIXED_BLOCK>("mFixedBlocks");
  EXPECT_EQ(fixed[0].Address, RegisteredBlock(true));
  EXPECT_EQ(fixed[1].Address, RegisteredBlock(false));
  EXPECT_EQ(fixed[0].Length, kBlockBytes);

  PointCell(true, kSpareBlock);
  EXPECT_EQ(P().Signal(SmmEvent::ReadyToLock), 1u);
  EXPECT_EQ(P().Signal(SmmEvent::EndOfDxe), 1u);
  EXPECT_EQ(fixed[0].Address, RegisteredBlock(true));
  EXPECT_EQ(LogCorrected(), EFI_ACCESS_DENIED);

  // A cell that the OS emptied is no block of its own choosing either.
  PointCell(true, 0);
  EXPECT_EQ(LogCorrected(), EFI_ACCESS_DENIED);

  PointCell(true, RegisteredBlock(true));
  EXPECT_EQ(LogCorrected(), EFI_SUCCESS);
  EXPECT_EQ(P().Memory().Read(RegisteredBlock(true) + 12, 32), 144u);
  // The uncorrected source was never moved.
  MEMORY_ERROR_INFO record = Record();
  EXPECT_EQ(P().LogMemoryError(17, &record), EFI_SUCCESS);
}

// The recorded length is part of the block: a descriptor whose lengths were
// changed after the lock (the registry could write them) names another range.
TEST_F(Lock, TheRecordedLengthIsPartOfTheBlock) {
  LoadAndOpen();
  ASSERT_EQ(P().Signal(SmmEvent::ReadyToLock), 1u);
  auto *descriptor = P().Image().Variable<GENERIC_ERROR_SOURCE_DATA>("mSciErrorSourceData");
  descriptor->MaxRawDataLength = 0x800;
  descriptor->ErrorStatusBlockLength = 0x800;
  EXPECT_EQ(LogCorrected(), EFI_ACCESS_DENIED);
  descriptor->MaxRawDataLength = 0x1000;
  descriptor->ErrorStatusBlockLength = 0x1000;
  EXPECT_EQ(LogCorrected(), EFI_SUCCESS);
}

// An event the platform signalled before the driver started: a notification
// would never come, so the entry finds the protocol and fixes the blocks at
// once, after the registry has placed them.
class LockBeforeTheDriver : public Lock, public ::testing::WithParamInterface<SmmEvent> {};

TEST_P(LockBeforeTheDriver, FixesTheBlocksAtTheEntry) {
  EXPECT_EQ(P().Signal(GetParam()), 0u) << "no notification before the driver registers one";
  LoadAndOpen();
  EXPECT_TRUE(*P().Image().Variable<BOOLEAN>("mBlocksFixed"));
  EXPECT_EQ(LogCorrected(), EFI_SUCCESS);
  PointCell(true, kSpareBlock);
  EXPECT_EQ(LogCorrected(), EFI_ACCESS_DENIED);
}

INSTANTIATE_TEST_SUITE_P(Events, LockBeforeTheDriver,
                         ::testing::Values(SmmEvent::EndOfDxe, SmmEvent::ReadyToLock),
                         [](const auto &row) {
                           return std::string(row.param == SmmEvent::EndOfDxe ? "EndOfDxe"
                                                                              : "ReadyToLock");
                         });

// A registry that fills its cells only after the lock: the source found no
// block at the lock, and keeps none. Before the lock, filling later is fine.
class LateCells : public DriverTest {
protected:
  void Configure(PlatformConfig &config) override { config.registry = RegistryMode::EmptyCell; }
};

TEST_F(LateCells, AreFollowedBeforeTheLockAndRefusedAfterIt) {
  LoadAndOpen();
  const uint64_t cell = P().Reg().Corrected()->cell;
  ASSERT_EQ(P().Memory().Read(cell, 64), 0u);
  MEMORY_ERROR_INFO record = Record();
  EXPECT_EQ(P().LogMemoryError(3, &record), EFI_NOT_FOUND);
  P().Memory().Write(cell, 64, 0x10005000);
  EXPECT_EQ(P().LogMemoryError(3, &record), EFI_SUCCESS);

  P().Memory().Write(cell, 64, 0);
  ASSERT_EQ(P().Signal(SmmEvent::ReadyToLock), 1u);
  EXPECT_EQ(P().LogMemoryError(3, &record), EFI_NOT_FOUND) << "no block then, none now";
  P().Memory().Write(cell, 64, 0x10005000);
  P().Memory().Write(0x10005000 + 12, 32, 0x5A5A5A5A);
  EXPECT_EQ(P().LogMemoryError(3, &record), EFI_ACCESS_DENIED);
  EXPECT_EQ(P().Memory().Read(0x10005000 + 12, 32), 0x5A5A5A5Au);
}

// The notifications are asked for during the entry, once the sources are
// registered; a failed start-up withdraws them with the rest, so that no
// event runs the freed image.
TEST(LockNotification, IsRegisteredForBothEventsAndWithdrawnByAFailedStart) {
  {
    errlog::sim::Platform p;
    ASSERT_EQ(p.Load(), EFI_SUCCESS);
    ASSERT_EQ(p.Fw().SmmNotifies().size(), 2u);
    std::vector<std::string> names;
    for (const auto &call : p.Services()) {
      if (call.service == "SmmRegisterProtocolNotify") {
        EXPECT_EQ(call.value, 1u) << "a function is registered";
        EXPECT_EQ(call.status, EFI_SUCCESS);
        names.push_back(call.protocol);
      }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"EFI_SMM_READY_TO_LOCK_PROTOCOL",
                                               "EFI_SMM_END_OF_DXE_PROTOCOL"}));
  }
  PlatformConfig config;
  config.registry = RegistryMode::RefuseUncorrected;
  errlog::sim::Platform p(config);
  EXPECT_EQ(p.Load(), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(p.Fw().SmmNotifies().empty());
  size_t withdrawals = 0;
  for (const auto &call : p.Services()) {
    if (call.service == "SmmRegisterProtocolNotify" && call.value == 0u) {
      EXPECT_EQ(call.status, EFI_SUCCESS) << call.protocol;
      withdrawals++;
    }
  }
  EXPECT_EQ(withdrawals, 2u);
  EXPECT_EQ(p.Signal(SmmEvent::ReadyToLock), 0u);
  EXPECT_EQ(p.Signal(SmmEvent::EndOfDxe), 0u);
}

// A platform that never signals either event: nothing is fixed, and the cell
// is followed through the write policy as before.
TEST_F(Lock, NeverSignalledLeavesTheCellToThePolicy) {
  LoadAndOpen();
  PointCell(true, kSpareBlock);
  std::memset(P().Memory().Pointer(kSpareBlock), 0, 20);
  EXPECT_EQ(LogCorrected(), EFI_SUCCESS);
  PointCell(true, PCIE_CONFIG_BASE);
  EXPECT_EQ(LogCorrected(), EFI_ACCESS_DENIED);
  EXPECT_FALSE(*P().Image().Variable<BOOLEAN>("mBlocksFixed"));
}

} // namespace
