// Tests of the JSON form of decoded status blocks: it reads back as the value
// written and carries the decoded fields.
#include "decode/DecodedJson.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/Records.h"
#include "tests/decode/StatusBlocks.h"

namespace errlog::os {
namespace {

using namespace blocks;
using test::U32;

TEST(CperDecoderOutput, JsonRoundTripsAndCarriesTheFields) {
  EntryContent unknown;
  unknown.guid = kUnknownGuid;
  unknown.section = {1, 2, 3};
  // The entries take 272 (64 + 208) and 67 (64 + 3) bytes, so with the 20-byte block header 359 of
  // the 600 bytes are used. DataLength starts at 339; raising it to 349 claims ten zero bytes
  // after the last entry yet stays inside the padding.
  Bytes block = BuildBlock(0x2, 2, {PcieEntry(), unknown}, 600);
  Put32(block, 12, U32(block, 12) + 10); // leave a problem to report
  const DecodedBlock d = Decode(block);
  const Json j = BlockToJson(d);
  // Comparing the parsed text with the tree it came from catches any value the text form alters.
  // The checks below read the parsed copy, so they cover both steps.
  const std::optional<Json> parsed = ParseJson(JsonText(j));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_TRUE(*parsed == j);

  EXPECT_EQ(parsed->at("length").get<uint64_t>(), 600u);
  // The 0x2 passed in, joined with the entry count 2 shifted into bits 4 and up (0x20).
  EXPECT_EQ(parsed->at("blockStatus").get<std::string>(), "0x22");
  EXPECT_FALSE(parsed->at("acceptable").get<bool>());
  const Json &entries = parsed->at("entries");
  ASSERT_EQ(entries.size(), 2u);
  const Json &pcie = entries.at(0);
  EXPECT_EQ(pcie.at("sectionType").get<std::string>(), kPcieErrorSectionGuid);
  EXPECT_EQ(pcie.at("errorSeverityName").get<std::string>(), "corrected");
  const Json &fields = pcie.at("section").at("fields");
  EXPECT_EQ(fields.at("Vendor ID").get<std::string>(), "0x8086");
  EXPECT_EQ(fields.at("Port Type").get<std::string>(), "4 (Root Port)");
  EXPECT_EQ(entries.at(1).at("section").at("raw").get<std::string>(), "010203");
  EXPECT_EQ(entries.at(1).at("section").at("kind").get<std::string>(), "unknown");
  ASSERT_EQ(parsed->at("problems").size(), d.problems.size());
  EXPECT_EQ(parsed->at("problems").at(0).get<std::string>(), d.problems[0]);
}

} // namespace
} // namespace errlog::os
