// Memory error entries and the block header they maintain, byte for byte.
#include <gtest/gtest.h>

#include "support/DriverFixture.h"
#include "support/Records.h"

using errlog::test::DriverTest;
using errlog::test::U16;
using errlog::test::U32;
using errlog::test::U64;

namespace {
// Block header fields.
constexpr size_t kBlockStatus = 0, kRawOffset = 4, kRawLength = 8, kDataLength = 12, kSeverity = 16;
// Entry header fields, relative to the entry.
constexpr size_t kSeverityE = 16, kRevision = 20, kValidation = 22, kFlags = 23, kDataLengthE = 24,
                 kFruText = 44;
} // namespace

class MemoryEntry : public DriverTest {
protected:
  void SetUp() override {
    DriverTest::SetUp();
    LoadAndOpen();
  }
  EFI_STATUS Log(uint16_t type, MEMORY_ERROR_INFO record) {
    return P().LogMemoryError(type, &record);
  }
};

TEST_F(MemoryEntry, ShortFormOnAZeroBlock) {
  MEMORY_ERROR_INFO record = Record(0x201);
  ASSERT_EQ(Log(3, record), EFI_SUCCESS);
  const auto b = Corrected();
  EXPECT_EQ(U32(b, kBlockStatus), 0x12u); // correctable, one entry
  EXPECT_EQ(U32(b, kDataLength), 144u);   // the 80-byte section of UEFI
  EXPECT_EQ(U32(b, kSeverity), 2u);

  const size_t e = 20, s = e + 64;
  const uint8_t guid[16] = {0x14, 0x11, 0xBC, 0xA5, 0x64, 0x6F, 0xDE, 0x4E,
                            0xB8, 0x63, 0x3E, 0x83, 0xED, 0x7C, 0x83, 0xB1};
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + e, b.begin() + e + 16),
            std::vector<uint8_t>(guid, guid + 16));
  EXPECT_EQ(U32(b, e + kSeverityE), 2u);
  EXPECT_EQ(U16(b, e + kRevision), 0x201);
  EXPECT_EQ(b[e + kValidation], 0x02); // FRU text valid, no FRU id
  EXPECT_EQ(b[e + kFlags], 0x01);      // primary
  EXPECT_EQ(U32(b, e + kDataLengthE), 80u);

  EXPECT_EQ(U64(b, s + 0), 9u);     // error status and node valid
  EXPECT_EQ(U64(b, s + 8), 0x400u); // error type 4: memory error
  EXPECT_EQ(U64(b, s + 16), 0x123456789u);
  EXPECT_EQ(U16(b, s + 32), 1);      // node
  EXPECT_EQ(U16(b, s + 34), 0);      // card
  EXPECT_EQ(U16(b, s + 36), 0x1A5);  // module, all 16 bits
  EXPECT_EQ(U16(b, s + 38), 5);      // bank
  EXPECT_EQ(U16(b, s + 40), 2);      // device
  EXPECT_EQ(U16(b, s + 42), 0x1234); // row
  EXPECT_EQ(U16(b, s + 44), 0x56);   // column
  EXPECT_EQ(b[s + 72], 3);           // memory error type
  for (size_t i = 74; i < 80; i++) {
    EXPECT_EQ(b[s + i], 0) << "short form leaves rank and handles zero, byte " << i;
  }
}

TEST_F(MemoryEntry, LongFormFillsRankAndHandles) {
  MEMORY_ERROR_INFO record = Record(0x203);
  record.ValidationBits = 0x4000; // Memory Error Type
  ASSERT_EQ(Log(17, record), EFI_SUCCESS);
  const auto b = Uncorrected();
  EXPECT_EQ(U32(b, kBlockStatus), 0x11u);
  EXPECT_EQ(U32(b, kDataLength), 144u);
  EXPECT_EQ(U32(b, kSeverity), 1u);
  const size_t e = 20, s = e + 64;
  EXPECT_EQ(U16(b, e + kRevision), 0x203);
  EXPECT_EQ(U32(b, e + kDataLengthE), 80u);
  EXPECT_EQ(U64(b, s + 0), 0x4001u);
  EXPECT_EQ(U16(b, s + 74), 0xA5); // rank: low byte of Module
  EXPECT_EQ(U16(b, s + 76), 0xCA);
  EXPECT_EQ(U16(b, s + 78), 0xDD);
}

TEST_F(MemoryEntry, RevisionOtherThan203IsShort) {
  for (uint16_t revision : {0x000, 0x201, 0x204, 0x0302}) {
    SCOPED_TRACE(revision);
    P().ClearAllErrors();
    ASSERT_EQ(Log(3, Record(revision)), EFI_SUCCESS);
    EXPECT_EQ(U16(Corrected(), 20 + kRevision), 0x201);
    EXPECT_EQ(U32(Corrected(), 20 + kDataLengthE), 80u);
    EXPECT_EQ(U32(Corrected(), kDataLength), 144u);
  }
}

TEST_F(MemoryEntry, SeverityFollowsTheTypeCode) {
  struct Case {
    uint16_t type;
    bool corrected;
    uint32_t severity;
  };
  for (const Case &c : {Case{17, false, 1}, Case{16, true, 0}, Case{3, true, 2}}) {
    SCOPED_TRACE(c.type);
    P().ClearAllErrors();
    ASSERT_EQ(Log(c.type, Record()), EFI_SUCCESS);
    const auto b = c.corrected ? Corrected() : Uncorrected();
    EXPECT_EQ(U32(b, kSeverity), c.severity);
    EXPECT_EQ(U32(b, 20 + kSeverityE), c.severity);
    EXPECT_EQ(U32(b, kBlockStatus) & 0xF, c.corrected ? 0x2u : 0x1u);
  }
}

TEST_F(MemoryEntry, SlotText) {
  struct Case {
    uint16_t group, subgroup, device;
    const char *text;
  };
  const Case cases[] = {
      {0, 1, 1, "Slot 09"},
      {1, 1, 2, "Slot 02"},
      {0, 0, 20, "Slot 20"},
      {1, 1, 0, "Slot 00"},
      {0, 0, 3, "Slot 0F"},
      {2, 0, 0, "Slot FC"}, // (3 - 4) * 4 wraps to 252
      // Digits of exactly 0xA, low and high: the first letter, not the
      // character after '9'.
      {0, 1, 2, "Slot 0A"},
      {0, 0, 148, "Slot A0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    P().ClearAllErrors();
    MEMORY_ERROR_INFO record = Record();
    record.SlotGroup = c.group;
    record.SlotSubgroup = c.subgroup;
    record.Device = c.device;
    ASSERT_EQ(Log(3, record), EFI_SUCCESS);
    const auto b = Corrected();
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[20 + kFruText]), 8),
              std::string(c.text, 8));  // seven characters and the terminating zero
    EXPECT_EQ(b[20 + kFruText + 8], 0); // the rest of the field is not written
  }
}

TEST_F(MemoryEntry, SecondEntriesAppendBehindAndSetMultipleBits) {
  ASSERT_EQ(Log(3, Record()), EFI_SUCCESS);
  ASSERT_EQ(Log(16, Record(0x203)), EFI_SUCCESS);
  auto b = Corrected();
  EXPECT_EQ(U32(b, kBlockStatus), 0x2Au); // correctable, multiple, count 2
  EXPECT_EQ(U32(b, kDataLength), 144u + 144u);
  EXPECT_EQ(U16(b, 20 + 144 + kRevision), 0x203);
  EXPECT_EQ(U32(b, kSeverity), 0u); // recoverable outranks corrected

  ASSERT_EQ(Log(17, Record()), EFI_SUCCESS);
  ASSERT_EQ(Log(17, Record()), EFI_SUCCESS);
  b = Uncorrected();
  EXPECT_EQ(U32(b, kBlockStatus), 0x25u);
}

TEST_F(MemoryEntry, CorrectedEntryRestartsABlockWhoseCorrectableBitIsClear) {
  // Bit 0 set, bit 1 clear, count 3, DataLength 816.
  PokeBlock32(true, kBlockStatus, 0x31);
  PokeBlock32(true, kDataLength, 816);
  ASSERT_EQ(Log(3, Record()), EFI_SUCCESS);
  const auto b = Corrected();
  EXPECT_EQ(U32(b, kBlockStatus), 0x13u); // count 1, bits 0 and 1
  EXPECT_EQ(U32(b, kDataLength), 144u);
  EXPECT_EQ(U32(b, 20 + kDataLengthE), 80u); // the entry lies at offset 20
}

TEST_F(MemoryEntry, UncorrectedEntryDoesNotRestartABlockHoldingEntries) {
  // Bit 0 clear, but a correctable entry is marked: the block holds entries.
  PokeBlock32(false, kBlockStatus, 0x12);
  PokeBlock32(false, kDataLength, 300);
  ASSERT_EQ(Log(17, Record()), EFI_SUCCESS);
  const auto b = Uncorrected();
  EXPECT_EQ(U32(b, kDataLength), 444u);
  EXPECT_EQ(U32(b, 320 + kDataLengthE), 80u);
  EXPECT_EQ(U32(b, kBlockStatus), 0x23u);
}

TEST_F(MemoryEntry, ReservedStatusBitsAreKeptAndStaleSectionBitsAreNot) {
  // Reserved BlockStatus bits, stale raw-data fields and stale section bits.
  PokeBlock32(false, kBlockStatus, 0xFFFFC001);
  PokeBlock32(false, kRawOffset, 0x55);
  PokeBlock32(false, kRawLength, 0x66);
  PokeBlock32(false, 20 + 64 + 8, 0x007F0000); // Error Status bits 16-22
  ASSERT_EQ(Log(17, Record()), EFI_SUCCESS);
  const auto b = Uncorrected();
  EXPECT_EQ(U32(b, kBlockStatus), 0xFFFFC015u);
  EXPECT_EQ(U32(b, kRawOffset), 0u);
  EXPECT_EQ(U32(b, kRawLength), 0u);
  EXPECT_EQ(U64(b, 20 + 64 + 8), 0x0400u); // the error type alone
}

TEST_F(MemoryEntry, EntryCountWrapsAt1024) {
  PokeBlock32(false, kBlockStatus, (1023u << 4) | 0x1);
  ASSERT_EQ(Log(17, Record()), EFI_SUCCESS);
  EXPECT_EQ(U32(Uncorrected(), kBlockStatus), 0x5u);
}

TEST_F(MemoryEntry, CardIsZeroAndFruIdNeverClaimed) {
  // Stale bytes where the new entry's card and FRU id go.
  PokeBlock32(true, 20 + 28, 0xDEADBEEF);
  PokeBlock32(true, 20 + 64 + 34, 0xFFFF);
  ASSERT_EQ(Log(3, Record()), EFI_SUCCESS);
  const auto b = Corrected();
  EXPECT_EQ(U16(b, 20 + 64 + 34), 0);
  EXPECT_EQ(U32(b, 20 + 28), 0u);
  EXPECT_EQ(b[20 + kValidation] & 0x01, 0);
}
