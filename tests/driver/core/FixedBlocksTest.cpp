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

#include "driver/chipset/Gpio.h"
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
// The board's windows (0xE0000000 and 0xFD000000 by default).
constexpr uint64_t kCfg = PCIE_CONFIG_BASE;
constexpr uint64_t kPcr = PRIVATE_CONFIG_BASE;
// Whether a place is open before the lock: SMRAM that the board the driver
// was built for names is not (q35's default SMBASE range on some boards).
constexpr bool OpenBeforeTheLock(uint64_t address) {
  for (const BOARD_SMRAM_RANGE &range : kBoardExtraSmram) {
    if (range.Size != 0 && range.Base <= address && address - range.Base < range.Size) {
      return false;
    }
  }
  return true;
}
constexpr bool kOpen = OpenBeforeTheLock(kDefaultSmbase);
constexpr bool kOpen8 = OpenBeforeTheLock(kDefaultSmbase + 0x8000);
// A block in the registry's reserved MiB that no source names.
constexpr uint64_t kSpareBlock = 0x10005000;
// Reserved memory that firmware describes as uncacheable.
constexpr uint64_t kReservedUc = 0x10080000;

void Q35Layout(PlatformConfig &config) {
  config.smram.push_back({kDefaultSmbase, kDefaultSmbaseSize});
  config.firmware.smramUnlisted.push_back(kDefaultSmbase);
  config.memoryMap.push_back({kCfg, 0x10000000, MemoryType::Reserved, 0x1});
  config.memoryMap.push_back({kReservedUc, 0x10000, MemoryType::Reserved, 0x1});
  // The private register space as reserved write-back memory: only the
  // driver's own knowledge of its hardware windows refuses it.
  config.memoryMap.push_back({kPcr, 0x1000000, MemoryType::Reserved, 0xF});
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
    ::testing::Values(Place{"TheRegisteredBlock", 0, true, true},
                      // Reserved memory firmware made before the lock and never registered:
                      // the tables allow it, the lock does not.
                      Place{"ASecondReservedBlockNeverRegistered", kSpareBlock, true, false},
                      // SMRAM that neither the SMRAM map nor the memory map tells of: before
                      // the lock only the board's own values can refuse it (only firmware
                      // runs then).
                      Place{"DefaultSmbaseContext", kDefaultSmbase, kOpen, false},
                      Place{"DefaultSmbaseFirstSmiHandler", kDefaultSmbase + 0x8000, kOpen8, false},
                      Place{"ConfigurationWindowReservedUncacheable", kCfg, false, false},
                      Place{"ReservedUncacheableMemory", kReservedUc, false, false},
                      Place{"PrivateRegisterSpaceReservedWriteBack", kPcr | 0xAF0000, false, false},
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

// The events by name, for test names.
std::string EventName(SmmEvent event) {
  switch (event) {
  case SmmEvent::EndOfDxe:
    return "EndOfDxe";
  case SmmEvent::ReadyToLock:
    return "ReadyToLock";
  case SmmEvent::ExitBootServices:
    return "ExitBootServices";
  case SmmEvent::LegacyBoot:
    return "LegacyBoot";
  }
  return "Unknown";
}

constexpr SmmEvent kEvents[] = {SmmEvent::EndOfDxe, SmmEvent::ReadyToLock,
                                SmmEvent::ExitBootServices, SmmEvent::LegacyBoot};

INSTANTIATE_TEST_SUITE_P(Events, LockBeforeTheDriver, ::testing::ValuesIn(kEvents),
                         [](const auto &row) { return EventName(row.param); });

// Each of the four deadlines, alone, fixes the blocks and says which it was.
class EachDeadline : public Lock, public ::testing::WithParamInterface<SmmEvent> {};

TEST_P(EachDeadline, AloneFixesTheBlocks) {
  LoadAndOpen();
  EXPECT_EQ(*P().Image().Variable<UINT8>("mBlocksFixedBy"), LOCK_NOT_YET);
  ASSERT_EQ(P().Signal(GetParam()), 1u);
  const UINT8 by[] = {LOCK_AT_END_OF_DXE, LOCK_AT_READY_TO_LOCK, LOCK_AT_EXIT_BOOT_SERVICES,
                      LOCK_AT_LEGACY_BOOT};
  EXPECT_EQ(*P().Image().Variable<UINT8>("mBlocksFixedBy"), by[size_t(GetParam())]);
  EXPECT_EQ(LogCorrected(), EFI_SUCCESS);
  PointCell(true, kSpareBlock);
  Plant(kSpareBlock);
  const std::vector<uint8_t> before = Bytes(kSpareBlock);
  EXPECT_EQ(LogCorrected(), EFI_ACCESS_DENIED);
  EXPECT_EQ(Bytes(kSpareBlock), before);
}

INSTANTIATE_TEST_SUITE_P(Events, EachDeadline, ::testing::ValuesIn(kEvents),
                         [](const auto &row) { return EventName(row.param); });

// A cell that names another block at the lock than the one the registry wrote
// (moved there before the lock by a device or code that ran early), or one
// the write policy refuses, fixes no block: the source is refused from then
// on, even once the cell names the registered block again.
struct HostileCell {
  const char *name;
  uint64_t block; // 1: the other source's cell
};

class HostileCellAtTheLock : public Lock, public ::testing::WithParamInterface<HostileCell> {};

TEST_P(HostileCellAtTheLock, FixesNoBlock) {
  const HostileCell &c = GetParam();
  LoadAndOpen();
  const uint64_t block = c.block == 1 ? Cell(false) : c.block;
  PointCell(true, block);
  ASSERT_EQ(P().Signal(SmmEvent::EndOfDxe), 1u);
  const FIXED_BLOCK *fixed = P().Image().Variable<FIXED_BLOCK>("mFixedBlocks");
  EXPECT_TRUE(fixed[0].Refused);
  EXPECT_EQ(fixed[0].Address, 0u);
  Plant(block);
  const std::vector<uint8_t> before = Bytes(block);
  EXPECT_EQ(LogCorrected(), EFI_ACCESS_DENIED);
  EXPECT_EQ(P().ClearErrorBlock(2), EFI_ACCESS_DENIED);
  EXPECT_EQ(Bytes(block), before) << "the hostile block was written";
  for (const uint64_t back : {RegisteredBlock(true), uint64_t(0)}) {
    PointCell(true, back);
    EXPECT_EQ(LogCorrected(), EFI_ACCESS_DENIED) << "the cell at " << back;
  }
  // The other source keeps its block.
  MEMORY_ERROR_INFO record = Record();
  EXPECT_EQ(P().LogMemoryError(17, &record), EFI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Q35, HostileCellAtTheLock,
                         ::testing::Values(
                             // SMRAM that no table lists: the write policy allows it, the
                             // registered value does not.
                             HostileCell{"DefaultSmbaseFirstSmiHandler", kDefaultSmbase + 0x8000},
                             HostileCell{"ASecondReservedBlockNeverRegistered", kSpareBlock},
                             HostileCell{"ListedSmram", errlog::sim::kDefaultSmramBase},
                             HostileCell{"ConfigurationWindow", 0xE0000000},
                             HostileCell{"PrivateRegisterSpace", 0xFDAF0000},
                             HostileCell{"TheOtherCell", 1}),
                         [](const ::testing::TestParamInfo<HostileCell> &row) {
                           return std::string(row.param.name);
                         });

// A registry that fills its cells later writes nothing at registration: the
// value at the lock is then taken if the write policy allows it, and refused
// (the source keeps none) where it does not.
class LateCellAtTheLock : public Lock, public ::testing::WithParamInterface<HostileCell> {
protected:
  void Configure(PlatformConfig &config) override {
    Lock::Configure(config);
    config.registry = RegistryMode::EmptyCell;
  }
};

TEST_P(LateCellAtTheLock, IsTakenOnlyWhereThePolicyAllows) {
  const HostileCell &c = GetParam();
  LoadAndOpen();
  const uint64_t block = c.block == 1 ? Cell(false) : c.block;
  const bool allowed = block == kSpareBlock;
  PointCell(true, block);
  ASSERT_EQ(P().Signal(SmmEvent::ReadyToLock), 1u);
  const FIXED_BLOCK *fixed = P().Image().Variable<FIXED_BLOCK>("mFixedBlocks");
  EXPECT_EQ(fixed[0].Refused, allowed ? FALSE : TRUE);
  EXPECT_EQ(fixed[0].Address, allowed ? block : 0u);
  if (allowed) {
    std::memset(P().Memory().Pointer(block), 0, 20);
  }
  EXPECT_EQ(LogCorrected(), allowed ? EFI_SUCCESS : EFI_ACCESS_DENIED);
}

INSTANTIATE_TEST_SUITE_P(
    Registry, LateCellAtTheLock,
    ::testing::Values(HostileCell{"ReservedBlock", kSpareBlock},
                      HostileCell{"ListedSmram", errlog::sim::kDefaultSmramBase},
                      HostileCell{"ConfigurationWindow", 0xE0000000},
                      HostileCell{"ReservedUncacheable", kReservedUc},
                      HostileCell{"TheOtherCell", 1}),
    [](const ::testing::TestParamInfo<HostileCell> &row) { return std::string(row.param.name); });

// Where the SMM core refuses the notifications the driver cannot tell when the
// OS starts: it fixes the blocks at the end of its entry, and says so.
class NoDeadline : public Lock {
protected:
  void Configure(PlatformConfig &config) override {
    Lock::Configure(config);
    config.firmware.smmNotifyRefused = true;
  }
};

TEST_F(NoDeadline, FixesTheBlocksAtTheEntry) {
  LoadAndOpen();
  EXPECT_TRUE(*P().Image().Variable<BOOLEAN>("mBlocksFixed"));
  EXPECT_EQ(*P().Image().Variable<UINT8>("mBlocksFixedBy"), LOCK_AT_DRIVER_ENTRY);
  EXPECT_TRUE(P().Fw().SmmNotifies().empty());
  EXPECT_EQ(LogCorrected(), EFI_SUCCESS);
  for (const uint64_t place : {kDefaultSmbase + 0x8000, kSpareBlock}) {
    PointCell(true, place);
    Plant(place);
    const std::vector<uint8_t> before = Bytes(place);
    EXPECT_EQ(P().ClearErrorBlock(2), EFI_ACCESS_DENIED);
    EXPECT_EQ(Bytes(place), before);
  }
  // An event that comes after all changes nothing.
  EXPECT_EQ(P().Signal(SmmEvent::ReadyToLock), 0u);
  EXPECT_EQ(*P().Image().Variable<UINT8>("mBlocksFixedBy"), LOCK_AT_DRIVER_ENTRY);
}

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
TEST(LockNotification, IsRegisteredForEveryEventAndWithdrawnByAFailedStart) {
  {
    errlog::sim::Platform p;
    ASSERT_EQ(p.Load(), EFI_SUCCESS);
    ASSERT_EQ(p.Fw().SmmNotifies().size(), 4u);
    std::vector<std::string> names;
    for (const auto &call : p.Services()) {
      if (call.service == "SmmRegisterProtocolNotify") {
        EXPECT_EQ(call.value, 1u) << "a function is registered";
        EXPECT_EQ(call.status, EFI_SUCCESS);
        names.push_back(call.protocol);
      }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"EFI_SMM_READY_TO_LOCK_PROTOCOL",
                                               "EFI_SMM_END_OF_DXE_PROTOCOL",
                                               "EDKII_SMM_EXIT_BOOT_SERVICES_PROTOCOL",
                                               "EDKII_SMM_LEGACY_BOOT_PROTOCOL"}));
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
  EXPECT_EQ(withdrawals, 4u);
  for (const SmmEvent event : {SmmEvent::ReadyToLock, SmmEvent::EndOfDxe,
                               SmmEvent::ExitBootServices, SmmEvent::LegacyBoot}) {
    EXPECT_EQ(p.Signal(event), 0u);
  }
}

// A platform that never signals either event: nothing is fixed, and the cell
// is followed through the write policy as before.
TEST_F(Lock, NeverSignalledLeavesTheCellToThePolicy) {
  LoadAndOpen();
  PointCell(true, kSpareBlock);
  std::memset(P().Memory().Pointer(kSpareBlock), 0, 20);
  EXPECT_EQ(LogCorrected(), EFI_SUCCESS);
  PointCell(true, kCfg);
  EXPECT_EQ(LogCorrected(), EFI_ACCESS_DENIED);
  EXPECT_FALSE(*P().Image().Variable<BOOLEAN>("mBlocksFixed"));
}

} // namespace

namespace {

// The chipset bases the notifications read through, moved by the OS before or
// after the lock (where the platform leaves their registers unlocked).
enum class Base { Pmc, Tco };

struct BaseMove {
  const char *name;
  Base base;
  bool beforeLock;    // firmware moved it before the lock; else the OS after it
  uint64_t to;        // the new base
  bool refused;       // the notification makes no access through the base
  bool refusedAtLock; // the lock itself refuses the base
};

void PrintTo(const BaseMove &c, std::ostream *os) {
  *os << c.name;
}

class MovedBase : public Lock, public ::testing::WithParamInterface<BaseMove> {
protected:
  void Move(const BaseMove &c) {
    if (c.base == Base::Pmc) {
      P().Pci().Find({0, 31, 2})->Poke(0x48, 32, c.to);
    } else {
      P().Bus().Poke(errlog::sim::Space::Mmio, 0xFDEF2778, 16, c.to);
    }
  }
};

TEST_P(MovedBase, IsNeverReadThroughAfterTheLock) {
  const BaseMove &c = GetParam();
  LoadAndOpen();
  if (c.beforeLock) {
    Move(c);
  }
  ASSERT_EQ(P().Signal(SmmEvent::ReadyToLock), 1u);
  const auto &pmc = *P().Image().Variable<PMC_BASE_RECORD>("mPmcBaseRecord");
  if (c.base == Base::Pmc) {
    EXPECT_EQ(pmc.Usable, c.refusedAtLock ? FALSE : TRUE);
  } else {
    EXPECT_EQ(*P().Image().Variable<UINT16>("mFixedTcoBase"),
              c.beforeLock ? c.to : errlog::sim::kTcoBaseReset);
  }
  if (!c.beforeLock) {
    Move(c);
  }
  MEMORY_ERROR_INFO record = Record();
  ASSERT_EQ(P().LogMemoryError(c.base == Base::Pmc ? 3 : 17, &record), EFI_SUCCESS);
  P().Bus().SetTracing(true);
  P().Bus().ClearTrace();
  const unsigned nmis = P().Os().Nmis();
  EXPECT_EQ(P().NotifyOs(), EFI_SUCCESS);
  P().Bus().SetTracing(false);

  const errlog::sim::Space space =
      c.base == Base::Pmc ? errlog::sim::Space::Mmio : errlog::sim::Space::Io;
  const uint64_t size = c.base == Base::Pmc ? 0x10000 : 0x20;
  size_t through = 0;
  for (const errlog::sim::Access &a : P().Bus().Trace()) {
    through += (a.space == space && a.address >= c.to && a.address < c.to + size) ? 1 : 0;
  }
  const UINT32 refusals =
      *P().Image().Variable<UINT32>(c.base == Base::Pmc ? "mPmcBaseRefusals" : "mTcoBaseRefusals");
  if (c.refused) {
    EXPECT_EQ(through, 0u) << "an access through the refused base";
    EXPECT_EQ(refusals, 1u);
  } else {
    EXPECT_EQ(refusals, 0u);
  }
  if (c.base == Base::Tco) {
    EXPECT_EQ(P().Os().Nmis() - nmis, c.refused ? 0u : 1u);
    // Three read-writes of TCO control, TCO status read, written, read again.
    EXPECT_EQ(through, c.refused ? 0u : 9u);
  } else {
    // The SCI is raised at the pad whatever the base: only the wait for its
    // GPE status, which needs the routing, is given up.
    EXPECT_EQ(P().Os().Scis(), 1u);
  }
}

constexpr uint64_t kTseg = errlog::sim::kDefaultSmramBase;

INSTANTIATE_TEST_SUITE_P(
    Bases, MovedBase,
    ::testing::Values(
        BaseMove{"ControllerOverTsegAfterTheLock", Base::Pmc, false, kTseg, true, false},
        BaseMove{"ControllerIntoRamAfterTheLock", Base::Pmc, false, 0x10040000, true, false},
        BaseMove{"ControllerElsewhereAfterTheLock", Base::Pmc, false, 0xFE100000, true, false},
        BaseMove{"ControllerOverTsegAtTheLock", Base::Pmc, true, kTseg, true, true},
        BaseMove{"ControllerInRamAtTheLock", Base::Pmc, true, 0x10040000, true, true},
        BaseMove{"ControllerOverDefaultSmbaseAtTheLock", Base::Pmc, true, kDefaultSmbase, true,
                 true},
        BaseMove{"TcoAfterTheLock", Base::Tco, false, 0x1800, true, false},
        BaseMove{"TcoByFirmwareBeforeTheLock", Base::Tco, true, 0x1800, false, false}),
    [](const ::testing::TestParamInfo<BaseMove> &row) { return std::string(row.param.name); });

} // namespace
