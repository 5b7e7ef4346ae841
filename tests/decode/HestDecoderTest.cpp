// Tests of the OS-side decoder of the HEST table: a table of two generic
// error sources built by hand from the ACPI layout, its faults, and every
// truncation of it.
#include "decode/HestDecoder.h"
#include "decode/DecodedJson.h"
#include "decode/DecodedText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/decode/StatusBlocks.h"

namespace errlog::os {
namespace {

// The byte builders of the status blocks' tests.
using namespace blocks;

// A type 9 generic hardware error source of 64 bytes.
Bytes GenericSource(uint16_t sourceId, uint8_t notifyType, uint64_t statusAddress) {
  // Bytes not written below stay zero. Offsets count from the start of the source, so the fault
  // cases reach a field by adding the source's own offset in the table.
  Bytes s(64, 0);
  Put16(s, 0, 9);
  Put16(s, 2, sourceId);
  Put16(s, 4, 0xFFFF);  // Related Source Id: none
  Put8(s, 6, 0);        // Flags
  Put8(s, 7, 1);        // Enabled
  Put32(s, 8, 1);       // Number of Records To Pre-allocate
  Put32(s, 12, 1);      // Max Sections Per Record
  Put32(s, 16, 0x1000); // Max Raw Data Length
  // The address structure fills bytes 20 to 31: space id, bit width, bit offset, access size, then
  // the 64-bit address at 24. Access size 4 is the code for a qword.
  Put8(s, 20, 0);       // Error Status Address: system memory
  Put8(s, 21, 64);
  Put8(s, 22, 0);
  Put8(s, 23, 4);
  Put64(s, 24, statusAddress);
  Put8(s, 32, notifyType); // Notification Structure
  // The notification structure's length counts from offset 32, its type and length bytes included,
  // so it ends at 60, where the next field starts.
  Put8(s, 33, 28);
  Put32(s, 36, 0);
  Put32(s, 40, 0x51);   // Vector
  Put32(s, 60, 0x1000); // Error Status Block Length
  return s;
}

// Joins a 40-byte head (the 36-byte ACPI table header and the source count) and the sources.
// `count` is written as given, not checked against the vector.
Bytes Hest(const std::vector<Bytes> &sources, uint32_t count) {
  Bytes t(40, 0);
  std::memcpy(t.data(), "HEST", 4);
  Put8(t, 8, 1);
  std::memcpy(t.data() + 10, "ERRLOG", 6);
  std::memcpy(t.data() + 16, "SIMHEST ", 8);
  Put32(t, 24, 2);
  std::memcpy(t.data() + 28, "ELOG", 4);
  Put32(t, 32, 0x20240101);
  Put32(t, 36, count);
  for (const Bytes &s : sources) {
    t.insert(t.end(), s.begin(), s.end());
  }
  // Set after the sources are in, so that it covers them, and before the sum, which includes these
  // four bytes.
  Put32(t, 4, t.size());
  uint8_t sum = 0;
  for (uint8_t byte : t) {
    sum = static_cast<uint8_t>(sum + byte);
  }
  // Byte 9 is still zero while summed, so storing the negated sum makes the whole table add up to
  // zero modulo 256. A sum of 0x30 gives 0xD0; a sum of 0 gives 0x100, which the cast cuts to 0.
  t[9] = static_cast<uint8_t>(0x100 - sum);
  return t;
}

// 40 + 2 * 64 = 168 bytes, with the sources at offsets 40 and 104. The fault cases rely on these
// positions.
Bytes TwoSourceHest() {
  return Hest({GenericSource(0x10, 3, 0x7F000000), GenericSource(0x11, 4, 0x7F000008)}, 2);
}

TEST(CperDecoderHest, TwoGenericSources) {
  const Bytes table = TwoSourceHest();
  const DecodedHest h = DecodeHest(table.data(), table.size());
  ASSERT_TRUE(h.Acceptable()) << FormatHestText(h);
  EXPECT_TRUE(h.checksumValid);
  EXPECT_EQ(h.signature, "HEST");
  EXPECT_EQ(h.tableLength, 168u);
  EXPECT_EQ(h.revision, 1);
  EXPECT_EQ(h.oemId, "ERRLOG");
  EXPECT_EQ(h.oemTableId, "SIMHEST ");
  EXPECT_EQ(h.oemRevision, 2u);
  EXPECT_EQ(h.creatorId, "ELOG");
  EXPECT_EQ(h.creatorRevision, 0x20240101u);
  EXPECT_EQ(h.errorSourceCount, 2u);
  ASSERT_EQ(h.sources.size(), 2u);
  EXPECT_EQ(h.sources[0].offset, 40u);
  EXPECT_EQ(h.sources[1].offset, 104u);
  for (const DecodedHestSource &s : h.sources) {
    EXPECT_EQ(s.type, 9);
    EXPECT_EQ(s.typeName, "Generic Hardware Error Source");
    EXPECT_EQ(s.length, 64u);
  }
  const DecodedHestSource &sci = h.sources[0];
  EXPECT_EQ(sci.Find("Source Id")->value, "0x10");
  EXPECT_EQ(sci.Find("Related Source Id")->value, "0xffff (none)");
  EXPECT_EQ(sci.Find("Enabled")->value, "1");
  EXPECT_EQ(sci.Find("Number of Records To Pre-allocate")->value, "1");
  EXPECT_EQ(sci.Find("Max Raw Data Length")->value, "4096");
  EXPECT_EQ(sci.Find("Error Status Address Space Id")->value, "0 (System Memory)");
  EXPECT_EQ(sci.Find("Error Status Address Bit Width")->value, "64");
  EXPECT_EQ(sci.Find("Error Status Address Access Size")->value, "4 (qword)");
  EXPECT_EQ(sci.Find("Error Status Address")->value, "0x7f000000");
  EXPECT_EQ(sci.Find("Notification Type")->value, "3 (SCI)");
  EXPECT_EQ(sci.Find("Notification Length")->value, "28");
  EXPECT_EQ(sci.Find("Vector")->value, "0x51");
  EXPECT_EQ(sci.Find("Error Status Block Length")->value, "4096");
  EXPECT_EQ(h.sources[1].Find("Notification Type")->value, "4 (NMI)");
  EXPECT_EQ(h.sources[1].Find("Error Status Address")->value, "0x7f000008");

  const std::optional<Json> j = ParseJson(JsonText(HestToJson(h)));
  ASSERT_TRUE(j.has_value());
  EXPECT_TRUE(j->at("checksumValid").get<bool>());
  EXPECT_EQ(j->at("sources").at(1).at("fields").at("Source Id").get<std::string>(), "0x11");
  EXPECT_NE(FormatHestText(h).find("Notification Type: 4 (NMI)"), std::string::npos);
}

// Each case spoils one field of a fresh table. Most also move the checksum byte by the opposite
// amount, so that the reported fault comes from the field itself and not from a broken sum.
TEST(CperDecoderHest, FaultsAreReported) {
  struct Case {
    const char *name;
    std::function<void(Bytes &)> spoil;
    const char *message;
    bool checksumValid;
  };
  const Case cases[] = {
      {"bad checksum", [](Bytes &t) { t[9] ^= 1; }, "checksum", false},
      {"bad signature",
       [](Bytes &t) {
         // 'H' - 'X' is -16: the first byte grows by 16 and the checksum byte drops by 16, leaving
         // the sum at zero.
         t[0] = 'X';
         t[9] = static_cast<uint8_t>(t[9] + 'H' - 'X');
       },
       "not \"HEST\"", true},
      {"count too high",
       [](Bytes &t) {
         t[36] = 3;
         t[9] = static_cast<uint8_t>(t[9] - 1);
       },
       "Error Source Count is 3 but the table holds 2", true},
      {"count too low",
       [](Bytes &t) {
         // With one source counted, decoding ends at 104 and the second source's 64 bytes are left
         // over.
         t[36] = 1;
         t[9] = static_cast<uint8_t>(t[9] + 1);
       },
       "64 bytes follow the last counted error source", true},
      {"length past the bytes", [](Bytes &t) { Put32(t, 4, 200); }, "runs past the 168 bytes",
       false},
      {"notification length",
       [](Bytes &t) {
         // Length byte of the second source's notification structure, lowered from 28 to 27.
         t[104 + 33] = 27;
         t[9] = static_cast<uint8_t>(t[9] + 1);
       },
       "notification structure Length is 27", true},
      {"access size undefined",
       [](Bytes &t) {
         // Access size of the first source, lowered from 4 to 0, hence 4 added to the checksum.
         t[40 + 23] = 0;
         t[9] = static_cast<uint8_t>(t[9] + 4);
       },
       "Access Size is 0 (undefined); Linux rejects the source", true},
      {"access size reserved",
       [](Bytes &t) {
         t[104 + 23] = 5;
         t[9] = static_cast<uint8_t>(t[9] - 1);
       },
       "Access Size is 5 (reserved); Linux rejects the source", true},
      {"unknown type",
       [](Bytes &t) {
         // Low byte of the second source's type, changed from 9 to 3, hence 6 added to the
         // checksum.
         t[104] = 3;
         t[9] = static_cast<uint8_t>(t[9] + 6);
       },
       "no known length", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes table = TwoSourceHest();
    c.spoil(table);
    const DecodedHest h = DecodeHest(table.data(), table.size());
    EXPECT_EQ(h.checksumValid, c.checksumValid);
    // One problem containing the expected words is enough; a spoiled field may cause other
    // problems too.
    bool found = false;
    for (const std::string &p : h.problems) {
      found = found || p.find(c.message) != std::string::npos;
    }
    EXPECT_TRUE(found) << FormatHestText(h);
  }
}

// Covers lengths 0 to 167; the whole table is left out because it is acceptable.
TEST(CperDecoderHest, EveryTruncationIsSafeAndReported) {
  const Bytes table = TwoSourceHest();
  for (size_t n = 0; n < table.size(); ++n) {
    SCOPED_TRACE(n);
    // An allocation of exactly n bytes lets the address sanitizer catch a read past the cut.
    // Length 0 still gets one byte, so the pointer refers to real storage.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[n ? n : 1]);
    std::memcpy(copy.get(), table.data(), n);
    const DecodedHest h = DecodeHest(copy.get(), n);
    EXPECT_FALSE(h.Acceptable());
    // Must hold even at n = 0, where a plain sum over no bytes would be zero.
    EXPECT_FALSE(h.checksumValid);
    EXPECT_FALSE(FormatHestText(h).empty());
    EXPECT_TRUE(ParseJson(JsonText(HestToJson(h))).has_value());
  }
}

} // namespace
} // namespace errlog::os
