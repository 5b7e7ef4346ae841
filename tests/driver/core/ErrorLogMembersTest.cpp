// The logging frame and the clear members: which source a type code picks,
// the pending marks, blocks missing or misplaced, and the checks that keep
// writes inside a block that lies outside SMRAM.
#include <gtest/gtest.h>

#include "support/DriverFixture.h"
#include "support/Records.h"

using errlog::sim::MemoryRange;
using errlog::sim::PlatformConfig;
using errlog::sim::RegistryMode;
using errlog::test::DriverTest;
using errlog::test::U32;

class Members : public DriverTest {};

TEST_F(Members, MemoryTypeCodePicksTheSourceAndItsMark) {
  struct Case {
    uint16_t type;
    bool corrected;
  };
  const Case cases[] = {{17, false}, {16, true}, {0, true}, {3, true}, {0xFFFF, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    SetUp();
    LoadAndOpen();
    MEMORY_ERROR_INFO record = Record();
    ASSERT_EQ(P().LogMemoryError(c.type, &record), EFI_SUCCESS);
    EXPECT_EQ(SciPending(), c.corrected);
    EXPECT_EQ(NmiPending(), !c.corrected);
    EXPECT_EQ(U32(c.corrected ? Corrected() : Uncorrected(), 12), 144u);
    EXPECT_EQ(U32(c.corrected ? Uncorrected() : Corrected(), 12), 0u);
  }
}

TEST_F(Members, ClearErrorBlockSelectorPicksTheBlockAndDropsBothMarks) {
  struct Case {
    uint8_t selector;
    bool corrected;
  };
  const Case cases[] = {{1, false}, {5, false}, {0x81, false}, {0, true},
                        {2, true},  {3, true},  {4, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(int(c.selector));
    SetUp();
    LoadAndOpen();
    MEMORY_ERROR_INFO record = Record();
    ASSERT_EQ(P().LogMemoryError(17, &record), EFI_SUCCESS);
    ASSERT_EQ(P().LogMemoryError(3, &record), EFI_SUCCESS);
    const auto kept = c.corrected ? Uncorrected() : Corrected();
    EXPECT_EQ(P().ClearErrorBlock(c.selector), EFI_SUCCESS);
    EXPECT_EQ(c.corrected ? Corrected() : Uncorrected(), std::vector<uint8_t>(4096, 0));
    EXPECT_EQ(c.corrected ? Uncorrected() : Corrected(), kept);
    EXPECT_FALSE(SciPending());
    EXPECT_FALSE(NmiPending());
  }
}

TEST_F(Members, ClearAllErrorsZeroFillsBothBlocksWholeAndDropsBothMarks) {
  LoadAndOpen();
  MEMORY_ERROR_INFO record = Record();
  ASSERT_EQ(P().LogMemoryError(17, &record), EFI_SUCCESS);
  ASSERT_EQ(P().LogMemoryError(3, &record), EFI_SUCCESS);
  PokeBlock32(true, 4092, 0xFFFFFFFF); // the last bytes of the block too
  EXPECT_EQ(P().ClearAllErrors(), EFI_SUCCESS);
  EXPECT_EQ(Corrected(), std::vector<uint8_t>(4096, 0));
  EXPECT_EQ(Uncorrected(), std::vector<uint8_t>(4096, 0));
  EXPECT_FALSE(SciPending());
  EXPECT_FALSE(NmiPending());
}

TEST_F(Members, NullThisChangesNothing) {
  LoadAndOpen();
  MEMORY_ERROR_INFO record = Record();
  EXPECT_EQ(P().LogMemoryError(17, &record, nullptr), EFI_SUCCESS);
  EXPECT_EQ(U32(Uncorrected(), 12), 144u);
  EXPECT_EQ(P().ClearErrorBlock(1, nullptr), EFI_SUCCESS);
  EXPECT_EQ(U32(Uncorrected(), 12), 0u);
}

TEST_F(Members, NullRecordIsRefusedAfterTheMarkIsSet) {
  LoadAndOpen();
  EXPECT_EQ(P().LogMemoryError(17, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(NmiPending());
  EXPECT_EQ(Uncorrected(), std::vector<uint8_t>(4096, 0));
}

TEST_F(Members, EntryThatWouldNotFitIsRefusedAndNothingIsWritten) {
  LoadAndOpen();
  MEMORY_ERROR_INFO record = Record(0x203);
  // 20 + DataLength + 64 + 80 must stay within 4096: 3932 fits exactly, 3933 not.
  struct Case {
    uint32_t dataLength;
    EFI_STATUS expected;
  };
  const Case cases[] = {{3933, EFI_OUT_OF_RESOURCES},
                        {0xFFFFFFF0, EFI_OUT_OF_RESOURCES},
                        {0xFFFFFFFF, EFI_OUT_OF_RESOURCES},
                        {3932, EFI_SUCCESS}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dataLength);
    P().ClearAllErrors();
    PokeBlock32(false, 0, 0x11); // an entry is there, so nothing restarts
    PokeBlock32(false, 12, c.dataLength);
    const auto before = Uncorrected();
    EXPECT_EQ(P().LogMemoryError(17, &record), c.expected);
    if (c.expected != EFI_SUCCESS) {
      EXPECT_EQ(Uncorrected(), before);
    } else {
      EXPECT_EQ(U32(Uncorrected(), 12), 3932u + 144u);
    }
  }
}

TEST_F(Members, CorruptDataLengthOnACorrectedRestartStillFits) {
  LoadAndOpen();
  // Bit 1 clear: the corrected memory entry restarts the block at offset 20,
  // whatever DataLength said.
  PokeBlock32(true, 12, 0xFFFFFF00);
  MEMORY_ERROR_INFO record = Record();
  EXPECT_EQ(P().LogMemoryError(3, &record), EFI_SUCCESS);
  EXPECT_EQ(U32(Corrected(), 12), 144u);
}

struct BlockMode {
  RegistryMode mode;
  const char *name;
};

void PrintTo(const BlockMode &c, std::ostream *os) {
  *os << c.name;
}

class MembersWithoutBlock : public DriverTest, public ::testing::WithParamInterface<BlockMode> {
  void Configure(PlatformConfig &config) override { config.registry = GetParam().mode; }
};

TEST_P(MembersWithoutBlock, LoggingAndClearingFindNothingButMarksChange) {
  LoadAndOpen();
  MEMORY_ERROR_INFO record = Record();
  EXPECT_EQ(P().LogMemoryError(3, &record), EFI_NOT_FOUND);
  EXPECT_TRUE(SciPending());
  EXPECT_EQ(P().LogMemoryError(17, &record), EFI_NOT_FOUND);
  EXPECT_TRUE(NmiPending());
  EXPECT_EQ(P().ClearErrorBlock(2), EFI_NOT_FOUND);
  EXPECT_FALSE(SciPending());
  EXPECT_FALSE(NmiPending());
  EXPECT_EQ(P().ClearAllErrors(), EFI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Modes, MembersWithoutBlock,
                         ::testing::Values(BlockMode{RegistryMode::NoAddress, "NoAddress"},
                                           BlockMode{RegistryMode::EmptyCell, "EmptyCell"}),
                         [](const auto &param) { return std::string(param.param.name); });

// The cell is memory the OS can write: it may point anywhere.
class HostileCell : public DriverTest {
protected:
  void Configure(PlatformConfig &config) override {
    config.smram = {MemoryRange{0x7F000000, 0x800000}, MemoryRange{0x1F000000, 0x100000}};
    // Firmware reserved the RAM on both sides of the second SMRAM range (the
    // map reports SMRAM itself as reserved, too), so that only the SMRAM check
    // stands between a block there and the store.
    config.memoryMap.push_back({0x1E000000, 0x2000000, errlog::sim::MemoryType::Reserved});
  }
  void PointCell(bool corrected, uint64_t address) {
    const auto *source = corrected ? P().Reg().Corrected() : P().Reg().Uncorrected();
    P().Memory().Write(source->cell, 64, address);
  }
};

TEST_F(HostileCell, BlockTouchingSmramOrWrappingIsRefusedUnwritten) {
  LoadAndOpen();
  struct Case {
    uint64_t block;
    const char *what;
  };
  const Case cases[] = {
      {0x7F000000, "at the start of SMRAM"},
      {0x7F000000 - 4095, "straddling the start (last byte inside)"},
      {0x7F7FFFFF, "straddling the end (first byte inside)"},
      {0x7F400000, "inside"},
      {0x1F000000 - 0x800, "straddling a second range"},
      {0xFFFFFFFFFFFFF800ULL, "wrapping around the address space"},
      {0xFFFFFFFFFFFFF001ULL, "ending one byte past the top"},
  };
  MEMORY_ERROR_INFO record = Record();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    PointCell(false, c.block);
    PointCell(true, c.block);
    EXPECT_EQ(P().LogMemoryError(17, &record), EFI_ACCESS_DENIED);
    EXPECT_TRUE(NmiPending());
    EXPECT_EQ(P().ClearErrorBlock(1), EFI_ACCESS_DENIED);
    EXPECT_EQ(P().ClearAllErrors(), EFI_SUCCESS); // passes both over
  }
  // Nothing in SMRAM was written by any of these calls.
  const auto smram = P().Memory().Bytes(0x7F000000 + 0x1000, 0x7FF000);
  EXPECT_EQ(std::count(smram.begin(), smram.end(), 0), ptrdiff_t(smram.size()));
}

TEST_F(HostileCell, BlockJustOutsideSmramIsWritten) {
  LoadAndOpen();
  MEMORY_ERROR_INFO record = Record();
  const uint64_t below = 0x1F000000 - 4096; // ends exactly where SMRAM begins
  PointCell(false, below);
  EXPECT_EQ(P().LogMemoryError(17, &record), EFI_SUCCESS);
  EXPECT_EQ(P().Memory().Read(below + 12, 32), 144u);
  const uint64_t above = 0x1F100000; // begins exactly where SMRAM ends
  PointCell(false, above);
  EXPECT_EQ(P().ClearErrorBlock(1), EFI_SUCCESS);
}

TEST_F(HostileCell, CellIsReadOncePerCall) {
  LoadAndOpen();
  MEMORY_ERROR_INFO record = Record();
  ASSERT_EQ(P().LogMemoryError(17, &record), EFI_SUCCESS);
  // The driver keeps no block address: a changed cell is followed on the next call.
  const uint64_t elsewhere = P().Allocator().AllocateReserved(4096, 4096);
  std::memset(P().Memory().Pointer(elsewhere), 0, 4096);
  PointCell(false, elsewhere);
  ASSERT_EQ(P().LogMemoryError(17, &record), EFI_SUCCESS);
  EXPECT_EQ(P().Memory().Read(elsewhere + 12, 32), 144u);
}

// A failed start-up releases the SMRAM map and withdraws the gate's handlers
// and the protocol. Where the firmware keeps the image, a caller that found the
// protocol before may still call it: the SMRAM check must not depend on the map.
class AfterFailedStartup : public DriverTest {
  void Configure(PlatformConfig &config) override {
    config.registry = RegistryMode::RefuseUncorrected;
  }
};

TEST_F(AfterFailedStartup, SmramCheckStillHolds) {
  ASSERT_EQ(P().Load(), EFI_OUT_OF_RESOURCES);
  ASSERT_EQ(P().SwSmi(LOGGING_ENABLE_SW_SMI), 0u);
  ASSERT_NE(P().Reg().Corrected(), nullptr);
  // The members as a caller that kept the interface reaches them.
  *P().Image().Variable<BOOLEAN>("mLoggingEnabled") = TRUE; // as the 0x9E handler would
  ERROR_LOG_PROTOCOL *protocol = P().Image().Variable<ERROR_LOG_PROTOCOL>("mErrorLogProtocol");
  MEMORY_ERROR_INFO record = Record();
  // The corrected source was registered and works.
  ASSERT_EQ(protocol->LogMemoryError(protocol, 3, &record), EFI_SUCCESS);
  P().Memory().Write(P().Reg().Corrected()->cell, 64, 0x7F000100);
  EXPECT_EQ(protocol->LogMemoryError(protocol, 3, &record), EFI_ACCESS_DENIED);
  EXPECT_EQ(protocol->ClearErrorBlock(protocol, 0), EFI_ACCESS_DENIED);
}
