// Tests of the text form of decoded status blocks: what each line names, the
// indent every line carries, and header bits named for the entry's revision.
#include "decode/DecodedText.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/decode/StatusBlocks.h"

namespace errlog::os {
namespace {

using namespace blocks;

// Bit 2 of the header's validation bits is the time stamp's only in a header
// that has one.
TEST(CperDecoderGood, TimestampBitIsNamedOnlyWhereThereIsATimestamp) {
  EntryContent content = PcieEntry();
  content.validationBits = 0x04;
  const std::string short64 = FormatBlockText(Decode(BuildBlock(0x2, 2, {content})));
  EXPECT_NE(short64.find("Validation Bits: 0x4 (bit 2)"), std::string::npos) << short64;
  EXPECT_EQ(short64.find("Timestamp"), std::string::npos) << short64;
  content.revision = 0x300;
  const std::string long72 = FormatBlockText(Decode(BuildBlock(0x2, 2, {content})));
  EXPECT_NE(long72.find("Validation Bits: 0x4 (Timestamp valid)"), std::string::npos) << long72;
}

TEST(CperDecoderOutput, TextNamesBitsSeveritiesFieldsAndProblems) {
  Bytes block = BuildBlock(0x2 | 0x8, 2, {MemoryEntry(80), PcieEntry()}, 1024);
  const DecodedBlock good = Decode(block);
  const std::string text = FormatBlockText(good, "> ");
  for (const char *expected :
       {"> Generic Error Status Block (1024 bytes)\n",
        "Block Status: 0x2a (correctable error valid, multiple correctable errors, entry count 2)",
        "Error Severity: 2 (corrected)", "Entry 1 at offset 164: PCI Express Error",
        "FRU Text: \"Slot 09\"", "Memory Error Type: 3 (Multi-bit ECC)", "Port Type: 4 (Root Port)",
        "Flags: 0x1 (primary)"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
  EXPECT_EQ(text.find("Problems"), std::string::npos);
  // Every line carries the indent.
  for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
    EXPECT_EQ(text.compare(at, 2, "> "), 0) << text.substr(at, 40);
  }

  Put32(block, 16, 9);
  const std::string bad = FormatBlockText(Decode(block));
  EXPECT_NE(bad.find("Problems:\n"), std::string::npos);
  EXPECT_NE(bad.find("- offset 16: block ErrorSeverity 9"), std::string::npos) << bad;
  EXPECT_NE(bad.find("Error Severity: 9 (unknown (9))"), std::string::npos) << bad;
}

} // namespace
} // namespace errlog::os
