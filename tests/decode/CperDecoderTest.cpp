// Tests of the OS-side decoder of Generic Error Status Blocks: the sections it
// knows, field by field, which fields each section's Validation Bits claim,
// and the faults it reports in a spoilt or cut block. Blocks are built by
// hand (StatusBlocks.h).
#include "decode/CperDecoder.h"
#include "decode/DecodedJson.h"
#include "decode/DecodedText.h"
#include "sim/util/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/Records.h"
#include "tests/decode/StatusBlocks.h"

namespace errlog::os {
namespace {

using namespace blocks;
using test::Problems;
using test::U32;

// ---------------------------------------------------------------------------
// Good blocks
// ---------------------------------------------------------------------------

TEST(CperDecoderGood, AllZeroBlockIsNoError) {
  // With status, lengths and severity all zero the block is acceptable and empty at once. The two
  // answers are separate: the blocks with entries below are acceptable but not empty.
  const Bytes block(4096, 0);
  const DecodedBlock d = Decode(block);
  EXPECT_TRUE(d.Acceptable()) << Problems(d);
  EXPECT_TRUE(d.Empty());
  EXPECT_TRUE(d.entries.empty());
  EXPECT_NE(FormatBlockText(d).find("no error"), std::string::npos);
}

// The first three groups are little-endian, so 14 11 BC A5 reads A5BC1114, while B8 63 and the six
// bytes after them keep their order. The second half goes the other way: GuidBytes must turn the
// constant into the same 16 bytes.
TEST(CperDecoderGood, GuidIsRenderedInRegistryForm) {
  // The memory error section GUID as the 16 bytes of an EFI_GUID.
  const uint8_t bytes[16] = {0x14, 0x11, 0xBC, 0xA5, 0x64, 0x6F, 0xDE, 0x4E,
                             0xB8, 0x63, 0x3E, 0x83, 0xED, 0x7C, 0x83, 0xB1};
  EXPECT_EQ(FormatGuid(bytes), "A5BC1114-6F64-4EDE-B863-3E83ED7C83B1");
  const auto built = GuidBytes(kMemoryErrorSectionGuid);
  EXPECT_EQ(0, std::memcmp(built.data(), bytes, 16));
}

TEST(CperDecoderGood, MemoryEntryLongForm) {
  EntryContent content = MemoryEntry(80);
  // Bits 0 and 1 claim FRU Id and FRU Text, which is why both Valid flags are expected below. Bit
  // 2, the timestamp's, stays clear.
  content.validationBits = 0x03;
  content.fruId = "11111111-2222-3333-4444-555555555555";
  const DecodedBlock d = Decode(BuildBlock(0x2, 2, {content}, 4096));
  ASSERT_TRUE(d.Acceptable()) << Problems(d);
  EXPECT_FALSE(d.Empty());
  EXPECT_EQ(d.entryCount, 1u);
  // 144 is the 64-byte entry header plus the 80-byte section. The entry follows the 20-byte block
  // header, so its section starts at 20 + 64 = 84. The rest of the 4096-byte block does not count
  // towards DataLength.
  EXPECT_EQ(d.dataLength, 144u);
  ASSERT_EQ(d.entries.size(), 1u);
  const DecodedEntry &e = d.entries[0];
  EXPECT_EQ(e.offset, 20u);
  EXPECT_EQ(e.sectionOffset, 84u);
  EXPECT_EQ(e.sectionType, kMemoryErrorSectionGuid);
  EXPECT_EQ(e.sectionName, "Platform Memory Error");
  EXPECT_EQ(e.revision, 0x203);
  EXPECT_EQ(e.errorSeverity, 2u);
  EXPECT_EQ(e.errorDataLength, 80u);
  EXPECT_EQ(e.flags, 1);
  EXPECT_EQ(e.fruText, "Slot 09");
  EXPECT_TRUE(e.fruTextValid);
  EXPECT_EQ(e.fruId, "11111111-2222-3333-4444-555555555555");
  EXPECT_TRUE(e.fruIdValid);
  EXPECT_FALSE(e.hasTimestamp);

  const DecodedSection &s = e.section;
  EXPECT_EQ(s.kind, DecodedSection::Kind::Memory);
  EXPECT_TRUE(s.notes.empty());
  // 0x3ffff sets bits 0 to 17, the last being Module Handle. rfind at position 0 compares the
  // beginning only, so the rest of the list of names is left open. Extended, which bits 18 and 21
  // claim, is still expected below with its value.
  EXPECT_EQ(Field(s, "Validation Bits").rfind("0x3ffff (Error Status, Physical Address", 0), 0u);
  // The error type sits in bits 8 to 15 and the address flag is bit 16, so 0x10400 is 4 << 8 plus
  // 0x10000.
  EXPECT_EQ(Field(s, "Error Status"), "0x10400 (error type 4 ERR_MEM, address)");
  EXPECT_EQ(Field(s, "Physical Address"), "0x123456789a");
  EXPECT_EQ(Field(s, "Physical Address Mask"), "0xffffffffffc0");
  EXPECT_EQ(Field(s, "Node"), "0x1");
  EXPECT_EQ(Field(s, "Card"), "0x2");
  EXPECT_EQ(Field(s, "Module"), "0x1a5");
  EXPECT_EQ(Field(s, "Bank"), "0x4");
  EXPECT_EQ(Field(s, "Device"), "0x5");
  EXPECT_EQ(Field(s, "Row"), "0x1f");
  EXPECT_EQ(Field(s, "Column"), "0x2e");
  EXPECT_EQ(Field(s, "Bit Position"), "0x7");
  EXPECT_EQ(Field(s, "Requestor ID"), "0xaa");
  EXPECT_EQ(Field(s, "Responder ID"), "0xbb");
  EXPECT_EQ(Field(s, "Target ID"), "0xcc");
  EXPECT_EQ(Field(s, "Memory Error Type"), "3 (Multi-bit ECC)");
  EXPECT_EQ(Field(s, "Extended"), "0x0");
  EXPECT_EQ(Field(s, "Rank Number"), "0xa5");
  EXPECT_EQ(Field(s, "Card Handle"), "0x11");
  EXPECT_EQ(Field(s, "Module Handle"), "0x22");
  EXPECT_EQ(s.raw, MemorySection(80));
}

TEST(CperDecoderGood, MemoryLengthsAnOsReads) {
  // 73 bytes is the UEFI 2.1 layout, 80 the standard one; Linux reads any
  // other length from 73 on as the 80-byte layout, past the section. The
  // sections of 74 bytes and more claim Rank Number and both handles.
  struct Case {
    size_t length;
    bool acceptable;
    Concern concern; // of the length's problem
  };
  // A read of 80 bytes goes 3 bytes past a 77-byte section and 4 past a 76-byte one, hence
  // LinuxReadsOtherwise. With 81 bytes the same read stays inside, so the length breaks only the
  // layout. The empty concern in the first two rows is not compared, because those rows expect no
  // finding.
  for (const Case &c :
       {Case{73, true, {}}, Case{80, true, {}}, Case{77, false, Concern::LinuxReadsOtherwise},
        Case{76, false, Concern::LinuxReadsOtherwise}, Case{81, false, Concern::LayoutOnly}}) {
    SCOPED_TRACE(c.length);
    EntryContent content = MemoryEntry(c.length);
    const DecodedBlock d = Decode(BuildBlock(0x2, 2, {content}));
    EXPECT_EQ(d.Acceptable(), c.acceptable) << Problems(d);
    ASSERT_EQ(d.entries.size(), 1u);
    const DecodedSection &s = d.entries[0].section;
    EXPECT_EQ(d.entries[0].errorDataLength, c.length);
    EXPECT_EQ(s.raw.size(), c.length);
    EXPECT_EQ(Field(s, "Memory Error Type"), "3 (Multi-bit ECC)");
    // Module Handle takes bytes 78 and 79, so the sections of 76 and 77 bytes cannot hold it
    // although they claim it. Memory Error Type is byte 72, the last one of the short layout, and
    // so it is present at each length tried here.
    EXPECT_EQ(Field(s, "Module Handle"), c.length >= 80 ? "0x22" : "<absent>");
    if (!c.acceptable) {
      ASSERT_EQ(d.findings.size(), 1u) << Problems(d);
      EXPECT_EQ(d.findings[0].problem, "offset 84: memory error section has " +
                                           std::to_string(c.length) +
                                           " bytes; the layout has 73 (UEFI 2.1) or 80");
      EXPECT_EQ(d.findings[0].concern, c.concern) << d.findings[0].reading;
    } else if (c.length == 73) {
      // The short layout is a valid one, so it is told in a note and not as a finding, and the
      // block stays acceptable.
      ASSERT_EQ(s.notes.size(), 1u);
      EXPECT_EQ(s.notes[0].rfind("73-byte section (the UEFI 2.1 layout)", 0), 0u) << s.notes[0];
    } else {
      EXPECT_TRUE(s.notes.empty());
    }
  }
}

// What Linux reads otherwise than the layout in a memory section it prints:
// the 73-byte layout claiming a field from bit 15 on, and Extended Row
// claimed without Row.
TEST(CperDecoderGood, MemoryClaimsThatLinuxReadsOtherwise) {
  struct Case {
    size_t length;
    uint64_t bits;
    const char *problem; // empty: none
    bool handled;        // whether Linux still hands the error on
  };
  // 0x7FFF is bits 0 to 14, the claims a 73-byte section can back. Shifts bind tighter than |, so
  // the second row adds bit 19 (0x80000) and the third bit 15 (0x8000), and the problem names just
  // that extra bit. In the last two rows Extended Row is a problem on its own and none once bit 8
  // claims Row as well.
  const Case cases[] = {
      {73, 0x7FFF, "", true},
      {73, 0x7FFF | 1u << 19, "sets Validation Bits 0x80000", true},
      {73, 0x7FFF | 1u << 15, "sets Validation Bits 0x8000", false},
      {80, 0x1u << 18, "claim Extended Row (bit 18) but not Row (bit 8)", true},
      {80, 0x1u << 18 | 1u << 8, "", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " bytes, bits " + std::to_string(c.bits));
    EntryContent content = MemoryEntry(c.length);
    // Validation Bits are the first eight bytes of the section, so this replaces the claims the
    // builder made and leaves the fields behind them as they were.
    Put64(content.section, 0, c.bits);
    const DecodedBlock d = Decode(BuildBlock(0x2, 2, {content}));
    if (*c.problem == 0) {
      EXPECT_TRUE(d.Acceptable()) << Problems(d);
      continue;
    }
    ASSERT_EQ(d.findings.size(), 1u) << Problems(d);
    EXPECT_NE(d.findings[0].problem.find(c.problem), std::string::npos) << Problems(d);
    EXPECT_EQ(d.findings[0].concern, Concern::LinuxReadsOtherwise);
    // The phrase must be missing when handled is true and present when it is false. Comparing the
    // two booleans checks both directions.
    EXPECT_EQ(d.findings[0].reading.find("hands the error on to no one") == std::string::npos,
              c.handled)
        << d.findings[0].reading;
    // Reading otherwise is weaker than refusing: even in the bit 15 row, where the error is handed
    // on to no one, LinuxRefuses stays false.
    EXPECT_FALSE(d.LinuxRefuses());
  }
}

TEST(CperDecoderGood, PcieEntry) {
  const DecodedBlock d = Decode(BuildBlock(0x2, 2, {PcieEntry()}, 4096));
  ASSERT_TRUE(d.Acceptable()) << Problems(d);
  ASSERT_EQ(d.entries.size(), 1u);
  const DecodedSection &s = d.entries[0].section;
  EXPECT_EQ(s.kind, DecodedSection::Kind::Pcie);
  EXPECT_EQ(s.name, "PCI Express Error");
  // 0xcf is bits 0 to 3, 6 and 7. Bits 4 and 5 are clear, so the serial number and the two bridge
  // fields are not claimed, yet they are expected below with their values: a missing claim does
  // not hide a field.
  EXPECT_EQ(Field(s, "Validation Bits"),
            "0xcf (Port Type, Version, Command Status, Device ID, Capability Structure, AER Info)");
  EXPECT_EQ(Field(s, "Port Type"), "4 (Root Port)");
  EXPECT_EQ(Field(s, "Version"), "0x110 (1.10)");
  EXPECT_EQ(Field(s, "Command"), "0x547");
  EXPECT_EQ(Field(s, "Status"), "0x4010");
  EXPECT_EQ(Field(s, "Vendor ID"), "0x8086");
  EXPECT_EQ(Field(s, "Device ID"), "0x1234");
  // The class code is three bytes and is written with all six digits, so its leading zero stays,
  // unlike in the plain numbers around it.
  EXPECT_EQ(Field(s, "Class Code"), "0x060400");
  EXPECT_EQ(Field(s, "Function"), "0x2");
  EXPECT_EQ(Field(s, "Device"), "0x1c");
  EXPECT_EQ(Field(s, "Segment"), "0x3");
  EXPECT_EQ(Field(s, "Primary/Device Bus"), "0x3a");
  EXPECT_EQ(Field(s, "Secondary Bus"), "0x3b");
  // The slot number starts at bit 3 of the field: 0x28 >> 3 is 5.
  EXPECT_EQ(Field(s, "Slot"), "0x28 (slot number 5)");
  EXPECT_EQ(Field(s, "Device Serial Number"), "0x11223344556677");
  EXPECT_EQ(Field(s, "Bridge Secondary Status"), "0x34");
  EXPECT_EQ(Field(s, "Bridge Control"), "0x12");
  const std::string cap = Field(s, "Capability Structure");
  // At two digits a byte, the capability structure's 60 bytes give 120 digits and the AER info's
  // 96 bytes give 192. The AER bytes count up from 0x80, so the last is 0x80 + 95 = 0xdf, and the
  // six digits from position 186 are the last three bytes.
  ASSERT_EQ(cap.size(), 120u);
  EXPECT_EQ(cap.substr(0, 8), "00010203");
  const std::string aer = Field(s, "AER Info");
  ASSERT_EQ(aer.size(), 192u);
  EXPECT_EQ(aer.substr(0, 6), "808182");
  EXPECT_EQ(aer.substr(186), "dddedf");
}

TEST(CperDecoderGood, PortTypeNames) {
  const std::pair<uint32_t, const char *> cases[] = {{0, "0 (PCI Express End Point)"},
                                                     {1, "1 (Legacy PCI End Point Device)"},
                                                     {6, "6 (Downstream Switch Port)"},
                                                     {10, "10 (Root Complex Event Collector)"},
                                                     {3, "3 (Reserved)"}};
  for (const auto &[type, text] : cases) {
    EntryContent content = PcieEntry();
    // Port Type is the 32-bit value right behind the eight bytes of Validation Bits. Type 3 has no
    // name of its own and must still come out as text, with its number.
    Put32(content.section, 8, type);
    const DecodedBlock d = Decode(BuildBlock(0x2, 2, {content}));
    ASSERT_EQ(d.entries.size(), 1u);
    EXPECT_EQ(Field(d.entries[0].section, "Port Type"), text);
  }
}

TEST(CperDecoderGood, PciDeviceEntryWithAndWithoutRegisterPairs) {
  {
    const DecodedBlock d = Decode(BuildBlock(0x1, 1, {PciDeviceEntry()}));
    ASSERT_TRUE(d.Acceptable()) << Problems(d);
    ASSERT_EQ(d.entries.size(), 1u);
    const DecodedSection &s = d.entries[0].section;
    EXPECT_EQ(s.kind, DecodedSection::Kind::PciDevice);
    EXPECT_EQ(d.entries[0].errorDataLength, 40u);
    EXPECT_EQ(Field(s, "Validation Bits"),
              "0x1e (Id Info, Memory Number, IO Number, Register Data Pair)");
    // The type is again in bits 8 to 15: 0x1000 >> 8 is 16. Validation Bits 0x1e leave bit 0
    // clear, so this field is shown without being claimed.
    EXPECT_EQ(Field(s, "Error Status"), "0x1000 (error type 16 ERR_BUS)");
    EXPECT_EQ(Field(s, "Vendor ID"), "0x10de");
    EXPECT_EQ(Field(s, "Device ID"), "0x2204");
    EXPECT_EQ(Field(s, "Class Code"), "0x030000");
    EXPECT_EQ(Field(s, "Function Number"), "0x4");
    EXPECT_EQ(Field(s, "Device Number"), "0x3");
    EXPECT_EQ(Field(s, "Bus Number"), "0x2");
    EXPECT_EQ(Field(s, "Segment Number"), "0x1");
    EXPECT_EQ(Field(s, "Memory Number"), "0");
    EXPECT_EQ(Field(s, "IO Number"), "0");
    // The eleven fields are the ones checked above, Validation Bits included. With both pair
    // counts at zero no register pair may be listed, even though bit 4 claims them.
    EXPECT_EQ(s.fields.size(), 11u);
  }
  {
    const DecodedBlock d = Decode(BuildBlock(0x1, 1, {PciDeviceEntry(2, 1)}));
    ASSERT_TRUE(d.Acceptable()) << Problems(d);
    const DecodedSection &s = d.entries[0].section;
    // 40 fixed bytes and three pairs of 16 bytes make 88. The IO pairs follow the memory pairs, so
    // the third pair in the section is IO pair 0 and carries the third address and data.
    EXPECT_EQ(d.entries[0].errorDataLength, 88u);
    EXPECT_EQ(Field(s, "Memory Register Data Pair 0"), "address 0xf0000000, data 0x100");
    EXPECT_EQ(Field(s, "Memory Register Data Pair 1"), "address 0xf0000001, data 0x101");
    EXPECT_EQ(Field(s, "IO Register Data Pair 0"), "address 0xf0000002, data 0x102");
  }
}

TEST(CperDecoderGood, SeveralEntriesBackToBack) {
  const std::vector<EntryContent> contents = {MemoryEntry(73), PcieEntry(), PciDeviceEntry(),
                                              MemoryEntry(80), PcieEntry()};
  const Bytes block = BuildBlock(0x1 | 0x2 | 0x8, 1, contents, 4096);
  const DecodedBlock d = Decode(block);
  ASSERT_TRUE(d.Acceptable()) << Problems(d);
  ASSERT_EQ(d.entries.size(), contents.size());
  EXPECT_EQ(d.entryCount, contents.size());
  // Each step is a 64-byte header plus the section: 137 for 73 bytes, 272 for 208, 104 for 40 and
  // 144 for 80. The offsets are 20, 157, 429, 533 and 677. Entries follow each other without
  // padding, so those behind the 73-byte section start at odd offsets.
  const size_t expected[] = {20, 20 + 137, 20 + 137 + 272, 20 + 137 + 272 + 104,
                             20 + 137 + 272 + 104 + 144};
  const DecodedSection::Kind kinds[] = {DecodedSection::Kind::Memory, DecodedSection::Kind::Pcie,
                                        DecodedSection::Kind::PciDevice,
                                        DecodedSection::Kind::Memory, DecodedSection::Kind::Pcie};
  for (size_t i = 0; i < contents.size(); ++i) {
    EXPECT_EQ(d.entries[i].offset, expected[i]) << i;
    EXPECT_EQ(d.entries[i].section.kind, kinds[i]) << i;
  }
  // Looking into the last two entries shows that their sections are read from the right place too,
  // after four steps of the walk.
  EXPECT_EQ(Field(d.entries[3].section, "Module Handle"), "0x22");
  EXPECT_EQ(Field(d.entries[4].section, "Vendor ID"), "0x8086");
}

TEST(CperDecoderGood, UnknownSectionIsShownAsHex) {
  EntryContent content;
  content.guid = kUnknownGuid;
  content.section = {0xDE, 0xAD, 0xBE, 0xEF, 0x01};
  const DecodedBlock d = Decode(BuildBlock(0x2, 2, {content, PcieEntry()}));
  ASSERT_TRUE(d.Acceptable()) << Problems(d);
  ASSERT_EQ(d.entries.size(), 2u);
  EXPECT_EQ(d.entries[0].section.kind, DecodedSection::Kind::Unknown);
  EXPECT_EQ(d.entries[0].sectionType, kUnknownGuid);
  EXPECT_EQ(d.entries[0].section.raw, content.section);
  EXPECT_TRUE(d.entries[0].section.fields.empty());
  // A type the decoder does not know must not stop the walk. The length in the entry header is
  // enough to find the next entry, here at 20 + 64 + 5 = 89.
  EXPECT_EQ(d.entries[1].offset, 20u + 64 + 5);
  const std::string text = FormatBlockText(d);
  EXPECT_NE(text.find("0000: de ad be ef 01"), std::string::npos) << text;
}

TEST(CperDecoderGood, Revision3HeaderCarriesTimestamp) {
  EntryContent content = PcieEntry();
  content.revision = 0x300;
  // Bit 2 claims the timestamp. The number below is stored little-endian, so its lowest byte,
  // 0x56, comes first as the seconds and 0x20, the century, comes last. The 01 between day and
  // hour is the flags byte that reads as precise.
  content.validationBits = 0x04;
  // 2024-03-15 12:34:56, precise: seconds, minutes, hours, flags, day, month,
  // year, century, in BCD.
  content.timestamp = 0x2024031501123456;
  const DecodedBlock d = Decode(BuildBlock(0x2, 2, {content, MemoryEntry(80)}));
  ASSERT_TRUE(d.Acceptable()) << Problems(d);
  ASSERT_EQ(d.entries.size(), 2u);
  const DecodedEntry &e = d.entries[0];
  // The 8-byte timestamp makes the header 72 bytes instead of 64, which moves the section to 20 +
  // 72 = 92. The header length belongs to each entry's own revision, and the next entry starts at
  // 20 + 72 + 208 = 300.
  EXPECT_EQ(e.headerLength, 72u);
  EXPECT_EQ(e.sectionOffset, 92u);
  EXPECT_TRUE(e.hasTimestamp);
  EXPECT_TRUE(e.timestampValid);
  EXPECT_EQ(e.timestampText, "2024-03-15 12:34:56 (precise)");
  EXPECT_EQ(Field(e.section, "Vendor ID"), "0x8086");
  EXPECT_EQ(d.entries[1].offset, 20u + 72 + 208);
}

TEST(CperDecoderGood, RawDataBehindTheEntries) {
  // The one entry ends at 20 + 64 + 208 = 292, so raw data in bytes 300 to 302 overlaps nothing
  // and lies within the 400 bytes. The unused bytes between the two are no problem.
  Bytes block = BuildBlock(0x2, 2, {PcieEntry()}, 400);
  Put32(block, 4, 300); // RawDataOffset
  Put32(block, 8, 3);   // RawDataLength
  block[300] = 0xAB;
  block[301] = 0xCD;
  block[302] = 0xEF;
  const DecodedBlock d = Decode(block);
  ASSERT_TRUE(d.Acceptable()) << Problems(d);
  EXPECT_EQ(d.rawData, (Bytes{0xAB, 0xCD, 0xEF}));
}

TEST(CperDecoderGood, FruTextShowsOnlyPrintableAscii) {
  EntryContent content = MemoryEntry(80);
  content.fruText = std::string("A\x01\\B\x7f", 5);
  const DecodedBlock d = Decode(BuildBlock(0x2, 2, {content}));
  ASSERT_EQ(d.entries.size(), 1u);
  // The text form turns the control byte and 0x7f into four characters each and doubles the
  // backslash, so five bytes are shown as twelve characters.
  EXPECT_EQ(d.entries[0].fruText, "A\\x01\\\\B\\x7f");
  // The JSON carries the bytes, one character a byte: escaped once, by JSON.
  EXPECT_EQ(d.entries[0].fruTextBytes, std::string("A\x01\\B\x7f", 5));
  const Json entry = BlockToJson(d).at("entries").at(0);
  EXPECT_EQ(entry.at("fruText").get<std::string>(), std::string("A\x01\\B\x7f", 5));
  // JsonText indents by default, hence the space after the colon. Taking the already escaped
  // fruText for the JSON would show here as four backslashes before the B instead of two.
  EXPECT_NE(JsonText(entry).find(R"("fruText": "A\u0001\\B)"), std::string::npos)
      << JsonText(entry);
  content.fruText = "\xe9\xc3\xa9";
  // 0xE9 becomes C3 A9, 0xC3 becomes C3 83 and 0xA9 becomes C2 A9. The last two input bytes happen
  // to form a valid UTF-8 character, but joining them would lose the rule that one character
  // stands for one byte.
  EXPECT_EQ(BlockToJson(Decode(BuildBlock(0x2, 2, {content})))
                .at("entries")
                .at(0)
                .at("fruText")
                .get<std::string>(),
            "\xc3\xa9\xc3\x83\xc2\xa9")
      << "each byte the character of its value, valid UTF-8 or not";
  // Twenty characters with no terminator are no text: a problem when the
  // text is marked valid, and nothing shown.
  content.fruText = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const DecodedBlock full = Decode(BuildBlock(0x2, 2, {content}));
  EXPECT_EQ(full.entries[0].fruText, "");
  EXPECT_FALSE(full.entries[0].fruTextTerminated);
  // FRU Text starts 44 bytes into the entry header, so the entry at 20 has it at 64. The field
  // holds 20 bytes, which the letters A to T fill completely; that is the string the text form
  // must not contain below.
  EXPECT_NE(Problems(full).find("offset 64: FRU Text is marked valid but has no terminating zero"),
            std::string::npos)
      << Problems(full);
  const std::string text = FormatBlockText(full);
  EXPECT_NE(text.find("FRU Text: (no terminating zero)"), std::string::npos) << text;
  EXPECT_EQ(text.find("ABCDEFGHIJKLMNOPQRST"), std::string::npos) << text;
  content.validationBits = 0;
  EXPECT_TRUE(Decode(BuildBlock(0x2, 2, {content})).Acceptable()) << "not valid: not a problem";
}

TEST(CperDecoderGood, SeverityNames) {
  EXPECT_EQ(SeverityName(0), "recoverable");
  EXPECT_EQ(SeverityName(1), "fatal");
  EXPECT_EQ(SeverityName(2), "corrected");
  EXPECT_EQ(SeverityName(3), "informational");
  // A severity outside 0 to 3 keeps its number in the name, while a memory error type without a
  // name is plain Reserved. Types 15 and 16 lie on either side of the end of the named ones.
  EXPECT_EQ(SeverityName(4), "unknown (4)");
  EXPECT_EQ(MemoryErrorTypeName(2), "Single-bit ECC");
  EXPECT_EQ(MemoryErrorTypeName(15), "Physical Memory Map-out event");
  EXPECT_EQ(MemoryErrorTypeName(16), "Reserved");
}

// ---------------------------------------------------------------------------
// Validation Bits
// ---------------------------------------------------------------------------

// The fields of each section that a Validation Bit names, and the bits that
// claim each (UEFI CPER, the three section tables): any one of them set makes
// the field valid.
struct ClaimCase {
  DecodedSection::Kind kind;
  const char *field;
  uint64_t bits;
};

// Most rows have one bit, but Bank and Extended have several, and one bit can claim many fields,
// as bit 3 does for the PCI Express device identity. The table is read both ways: a listed field
// must carry a validity and an unlisted one must not, so a new decoded field that a bit names
// needs a row here. Names must match the decoder's exactly. Only pair 0 is listed because
// EntryOfKind builds one register pair of each sort.
const ClaimCase kClaims[] = {
    {DecodedSection::Kind::Memory, "Error Status", 1u << 0},
    {DecodedSection::Kind::Memory, "Physical Address", 1u << 1},
    {DecodedSection::Kind::Memory, "Physical Address Mask", 1u << 2},
    {DecodedSection::Kind::Memory, "Node", 1u << 3},
    {DecodedSection::Kind::Memory, "Card", 1u << 4},
    {DecodedSection::Kind::Memory, "Module", 1u << 5},
    {DecodedSection::Kind::Memory, "Bank", 1u << 6 | 1u << 19 | 1u << 20},
    {DecodedSection::Kind::Memory, "Device", 1u << 7},
    {DecodedSection::Kind::Memory, "Row", 1u << 8},
    {DecodedSection::Kind::Memory, "Column", 1u << 9},
    {DecodedSection::Kind::Memory, "Bit Position", 1u << 10},
    {DecodedSection::Kind::Memory, "Requestor ID", 1u << 11},
    {DecodedSection::Kind::Memory, "Responder ID", 1u << 12},
    {DecodedSection::Kind::Memory, "Target ID", 1u << 13},
    {DecodedSection::Kind::Memory, "Memory Error Type", 1u << 14},
    {DecodedSection::Kind::Memory, "Rank Number", 1u << 15},
    {DecodedSection::Kind::Memory, "Card Handle", 1u << 16},
    {DecodedSection::Kind::Memory, "Module Handle", 1u << 17},
    {DecodedSection::Kind::Memory, "Extended", 1u << 18 | 1u << 21},
    {DecodedSection::Kind::Pcie, "Port Type", 1u << 0},
    {DecodedSection::Kind::Pcie, "Version", 1u << 1},
    {DecodedSection::Kind::Pcie, "Command", 1u << 2},
    {DecodedSection::Kind::Pcie, "Status", 1u << 2},
    {DecodedSection::Kind::Pcie, "Vendor ID", 1u << 3},
    {DecodedSection::Kind::Pcie, "Device ID", 1u << 3},
    {DecodedSection::Kind::Pcie, "Class Code", 1u << 3},
    {DecodedSection::Kind::Pcie, "Function", 1u << 3},
    {DecodedSection::Kind::Pcie, "Device", 1u << 3},
    {DecodedSection::Kind::Pcie, "Segment", 1u << 3},
    {DecodedSection::Kind::Pcie, "Primary/Device Bus", 1u << 3},
    {DecodedSection::Kind::Pcie, "Secondary Bus", 1u << 3},
    {DecodedSection::Kind::Pcie, "Slot", 1u << 3},
    {DecodedSection::Kind::Pcie, "Device Serial Number", 1u << 4},
    {DecodedSection::Kind::Pcie, "Bridge Secondary Status", 1u << 5},
    {DecodedSection::Kind::Pcie, "Bridge Control", 1u << 5},
    {DecodedSection::Kind::Pcie, "Capability Structure", 1u << 6},
    {DecodedSection::Kind::Pcie, "AER Info", 1u << 7},
    {DecodedSection::Kind::PciDevice, "Error Status", 1u << 0},
    {DecodedSection::Kind::PciDevice, "Vendor ID", 1u << 1},
    {DecodedSection::Kind::PciDevice, "Device ID", 1u << 1},
    {DecodedSection::Kind::PciDevice, "Class Code", 1u << 1},
    {DecodedSection::Kind::PciDevice, "Function Number", 1u << 1},
    {DecodedSection::Kind::PciDevice, "Device Number", 1u << 1},
    {DecodedSection::Kind::PciDevice, "Bus Number", 1u << 1},
    {DecodedSection::Kind::PciDevice, "Segment Number", 1u << 1},
    {DecodedSection::Kind::PciDevice, "Memory Number", 1u << 2},
    {DecodedSection::Kind::PciDevice, "IO Number", 1u << 3},
    {DecodedSection::Kind::PciDevice, "Memory Register Data Pair 0", 1u << 4},
    {DecodedSection::Kind::PciDevice, "IO Register Data Pair 0", 1u << 4},
};

EntryContent EntryOfKind(DecodedSection::Kind kind, uint64_t validationBits) {
  // A kind that is neither Memory nor Pcie falls through to the PCI device entry, so an added kind
  // needs its own branch. One memory pair and one IO pair are asked for because both pair rows of
  // kClaims must find a field.
  EntryContent e = kind == DecodedSection::Kind::Memory ? MemoryEntry()
                   : kind == DecodedSection::Kind::Pcie ? PcieEntry()
                                                        : PciDeviceEntry(1, 1);
  Put64(e.section, 0, validationBits);
  return e;
}

// A field's validity in each form an OS reader meets: the decoded field, its
// text line and the section's "valid" object of the JSON form.
void ExpectClaimed(const ClaimCase &c, uint64_t validationBits, bool claimed) {
  const std::string what =
      std::string(c.field) + " under Validation Bits " + std::to_string(validationBits);
  // Acceptable is not asserted, because some of these claims are findings in themselves: bit 18
  // alone claims Extended Row without Row. The field's validity must be right all the same.
  const DecodedBlock d = Decode(BuildBlock(0x2, 2, {EntryOfKind(c.kind, validationBits)}));
  ASSERT_EQ(d.entries.size(), 1u) << what;
  const DecodedField *f = d.entries[0].section.Find(c.field);
  ASSERT_NE(f, nullptr) << what;
  // The comparison is with a filled optional, so a field with no validity at all fails here
  // whether claimed is true or false.
  EXPECT_EQ(f->valid, std::optional<bool>(claimed)) << what;

  const std::string line = "      " + f->name + ": " + f->value;
  const std::string text = FormatBlockText(d);
  // The newline belongs to the searched text. Without it the line of a field wrongly marked " (not
  // valid)" would still match when the field is claimed.
  EXPECT_NE(text.find(line + (claimed ? "\n" : " (not valid)\n")), std::string::npos)
      << what << "\n"
      << text;

  const Json j = BlockToJson(d);
  const Json &section = j.at("entries").at(0).at("section");
  // The lookup uses the name from the table, and at() throws when the member is missing, so a
  // field left out of the "valid" object fails the test instead of passing as false.
  EXPECT_EQ(section.at("valid").at(c.field).get<bool>(), claimed) << what;
  EXPECT_EQ(section.at("fields").at(c.field).get<std::string>(), f->value) << what;
}

TEST(CperDecoderOutput, EveryFieldAValidationBitNamesSaysWhetherTheBitClaimsIt) {
  // Bank shows why both halves are needed. With bits 6, 19 and 20 all clear it must be invalid
  // whatever else is set, and then each of the three bits alone must make it valid.
  for (const ClaimCase &c : kClaims) {
    // Every other bit set, none of the field's: shown, but not valid.
    ExpectClaimed(c, ~c.bits, false);
    // Any one of its bits alone claims it.
    for (int bit = 0; bit < 64; bit++) {
      // Walks the row's mask bit by bit, so a field with three bits gets three separate decodes,
      // each with a single bit set in the whole word.
      if ((c.bits >> bit) & 1) {
        ExpectClaimed(c, 1ULL << bit, true);
      }
    }
  }
}

TEST(CperDecoderOutput, FieldsNoValidationBitNamesCarryNoValidity) {
  for (const DecodedSection::Kind kind : {DecodedSection::Kind::Memory, DecodedSection::Kind::Pcie,
                                          DecodedSection::Kind::PciDevice}) {
    // Validation Bits of zero still give each named field a validity, namely false. That is
    // different from having none, which is what has_value tells apart below.
    const DecodedBlock d = Decode(BuildBlock(0x2, 2, {EntryOfKind(kind, 0)}));
    ASSERT_EQ(d.entries.size(), 1u);
    const DecodedSection &s = d.entries[0].section;
    size_t named = 0;
    for (const DecodedField &f : s.fields) {
      // The kind has to match as well as the name, since names such as Error Status, Vendor ID and
      // Device occur under more than one kind or mean different fields there.
      const bool inTable = std::any_of(std::begin(kClaims), std::end(kClaims), [&](const auto &c) {
        return c.kind == kind && f.name == c.field;
      });
      EXPECT_EQ(f.valid.has_value(), inTable) << f.name;
      named += inTable ? 1 : 0;
    }
    // Counting catches what the loop cannot: a decoded field that has neither a validity nor a row
    // passes the check above but breaks this sum. Validation Bits is the one field that claims
    // others and is claimed by none.
    EXPECT_EQ(named + 1, s.fields.size()) << "all but Validation Bits itself";
    EXPECT_FALSE(s.Find("Validation Bits")->valid.has_value());
  }
  // An unknown section has no fields, and its JSON an empty "valid".
  EntryContent unknown;
  unknown.guid = kUnknownGuid;
  // The bytes are all ones, so if the first eight were taken for Validation Bits the "valid"
  // object would not stay empty.
  unknown.section = Bytes(16, 0xFF);
  const DecodedBlock d = Decode(BuildBlock(0x2, 2, {unknown}));
  EXPECT_TRUE(BlockToJson(d).at("entries").at(0).at("section").at("valid").empty());
}

// ---------------------------------------------------------------------------
// Bad blocks
// ---------------------------------------------------------------------------

struct BadCase {
  const char *name;
  std::function<void(Bytes &)> spoil; // applied to the good block below
  size_t offset;                      // where the problem is reported
  const char *message;                // a part of the problem's text
  Concern concern;                    // whom the problem concerns
};

// Memory entry (80) at 20, PCIe entry at 164, PCI device entry at 436; block
// of 600 bytes, DataLength 520.
Bytes GoodBlock() {
  // The entries take 144, 272 and 104 bytes, which makes 520, so they end at 540. The 60 spare
  // bytes behind them give the raw data cases a place that touches no entry. Changing an entry
  // here moves the fixed offsets used in the cases.
  return BuildBlock(0x2 | 0x8 | 0x1, 1, {MemoryEntry(80), PcieEntry(), PciDeviceEntry()}, 600);
}

TEST(CperDecoderBad, EachFaultIsReportedWithItsOffset) {
  // An entry header has its severity at 16, its revision at 20 and its data length at 24, so 436 +
  // 24 = 460 is the third entry's length. Values sit just over a limit where there is one:
  // DataLength 581 ends at 601 in a block of 600, and a section of 41 bytes at 500 ends at 541,
  // not 540. The status word holds the flags in bits 0 to 3 and the count above them, which is why
  // some cases keep its low four bits and shift the new count by 4.
  const BadCase cases[] = {
      {"data length past the end", [](Bytes &b) { Put32(b, 12, 581); }, 12, "runs past the end",
       Concern::LinuxRefuses},
      {"entry past data length", [](Bytes &b) { Put32(b, 436 + 24, 41); }, 460,
       "runs past DataLength", Concern::LinuxRefuses},
      {"count too high", [](Bytes &b) { Put32(b, 0, (U32(b, 0) & 0xF) | 4 << 4); }, 0,
       "entry count is 4 but 3 entries", Concern::LayoutOnly},
      {"count too low", [](Bytes &b) { Put32(b, 0, (U32(b, 0) & 0xF) | 1 << 4); }, 0,
       "entry count is 1 but 3 entries", Concern::LayoutOnly},
      {"revision major 1", [](Bytes &b) { Put16(b, 164 + 20, 0x101); }, 184, "major revision 1",
       Concern::LayoutOnly},
      {"revision major 4", [](Bytes &b) { Put16(b, 20 + 20, 0x400); }, 40, "major revision 4",
       Concern::LayoutOnly},
      {"entry severity 4", [](Bytes &b) { Put32(b, 164 + 16, 4); }, 180, "entry ErrorSeverity 4",
       Concern::LayoutOnly},
      {"block severity 7", [](Bytes &b) { Put32(b, 16, 7); }, 16, "block ErrorSeverity 7",
       Concern::LinuxReadsOtherwise},
      {"status clear with data", [](Bytes &b) { Put32(b, 0, U32(b, 0) & ~0xFu); }, 0,
       "marks no error valid (bits 0-3 clear) but DataLength is 520", Concern::LayoutOnly},
      {"status zero with data", [](Bytes &b) { Put32(b, 0, 0); }, 0,
       "marks no error valid (bits 0-3 clear) but DataLength is 520", Concern::LinuxReadsOtherwise},
      {"status clear with count only",
       [](Bytes &b) {
         // Only the count is left in the status word, with the four flags clear. DataLength goes
         // to zero too, as otherwise the problem would be the data without a valid error, which
         // the two cases above cover.
         Put32(b, 0, 1 << 4);
         Put32(b, 12, 0);
       },
       0, "but its entry count is 1", Concern::LayoutOnly},
      {"status set without data", [](Bytes &b) { Put32(b, 12, 0); }, 0,
       "marks errors valid but DataLength is 0", Concern::LayoutOnly},
      {"multiple without single", [](Bytes &b) { Put32(b, 0, U32(b, 0) & ~0x2u); }, 0,
       "multiple correctable errors (bit 3) without correctable error valid", Concern::LayoutOnly},
      {"raw data over the header",
       [](Bytes &b) {
         // Bytes 8 to 11 are inside the block header and before the first entry at 20, so the
         // overlap with the header is what gets reported.
         Put32(b, 4, 8);
         Put32(b, 8, 4);
       },
       4, "overlaps the 20-byte block header", Concern::LinuxRefuses},
      {"raw data over the entries",
       [](Bytes &b) {
         // Bytes 500 to 503 are the start of the PCI device section, clear of the block header but
         // within the entries.
         Put32(b, 4, 500);
         Put32(b, 8, 4);
       },
       4, "overlaps the data entries, which end at 540", Concern::LinuxRefuses},
      {"raw data past the end",
       [](Bytes &b) {
         // The start at 560 is past the entries and in the block. Only the end is wrong, by one
         // byte: 560 + 41 = 601.
         Put32(b, 4, 560);
         Put32(b, 8, 41);
       },
       8, "runs past the end of the 600-byte block", Concern::LayoutOnly},
      {"raw data offset wraps",
       [](Bytes &b) {
         // In 32 bits 0xFFFFFFFF + 2 is 1, which would look like an end well inside the block. The
         // bounds check must not depend on a sum that wraps.
         Put32(b, 4, 0xFFFFFFFF);
         Put32(b, 8, 2);
       },
       8, "runs past the end", Concern::LayoutOnly},
      {"bytes after the last entry", [](Bytes &b) { Put32(b, 12, 520 + 30); }, 540,
       "30 bytes left within DataLength, too few for a 64-byte entry header",
       Concern::LinuxRefuses},
      {"memory section too short",
       // The walk then looks for the next entry inside the old section;
       // what it finds there is not the point of this case.
       [](Bytes &b) { Put32(b, 20 + 24, 60); }, 84,
       "memory error section has 60 bytes; the layout has 73 (UEFI 2.1) or 80",
       Concern::LinuxReadsOtherwise},
      {"pcie section too short", [](Bytes &b) { Put32(b, 164 + 24, 100); }, 228,
       "PCI Express error section has 100 bytes; the section is 208 bytes",
       Concern::LinuxReadsOtherwise},
      {"pci device pairs missing", [](Bytes &b) { Put32(b, 500 + 32, 1); }, 500,
       "Memory Number 1 and IO Number 0 need 56", Concern::LayoutOnly},
  };
  // The good block itself has no problem.
  const DecodedBlock good = Decode(GoodBlock());
  // These assertions come first because the cases mean nothing unless the unspoilt block is free
  // of problems and its last entry is where their offsets expect it.
  ASSERT_TRUE(good.Acceptable()) << Problems(good);
  ASSERT_EQ(good.entries.size(), 3u);
  ASSERT_EQ(good.entries[2].offset, 436u);

  for (const BadCase &c : cases) {
    SCOPED_TRACE(c.name);
    // spoil edits the block in place, so each case starts from a new one and faults do not add up.
    Bytes block = GoodBlock();
    c.spoil(block);
    const DecodedBlock d = Decode(block);
    EXPECT_FALSE(d.Acceptable());
    // The colon and space end the number, so that offset 4 is not found in a problem at offset 40.
    const std::string prefix = "offset " + std::to_string(c.offset) + ": ";
    // Each problem has its finding beside it, which says whom it concerns.
    ASSERT_EQ(d.findings.size(), d.problems.size());
    // One spoilt field can cause several problems, for instance when the walk goes on at a wrong
    // place. The case therefore looks for its own problem among them and accepts others beside it.
    const Finding *found = nullptr;
    for (size_t i = 0; i < d.problems.size(); ++i) {
      const std::string &p = d.problems[i];
      EXPECT_EQ(d.findings[i].problem, p);
      if (p.rfind(prefix, 0) == 0 && p.find(c.message) != std::string::npos) {
        found = &d.findings[i];
      }
    }
    ASSERT_NE(found, nullptr) << "expected \"" << prefix << "..." << c.message << "\" among\n"
                              << Problems(d);
    EXPECT_EQ(found->offset, c.offset);
    // Comparing the names instead of the values makes a failure print which concern was expected
    // and which was given.
    EXPECT_STREQ(ConcernName(found->concern), ConcernName(c.concern)) << found->reading;
    EXPECT_EQ(found->reading.rfind("Linux 6.1 ", 0), 0u) << found->reading;
  }
}

TEST(CperDecoderBad, EntryRunningPastDataLengthIsStillDecodedAsFarAsItGoes) {
  Bytes block = GoodBlock();
  Put32(block, 164 + 24, 1000); // PCIe section claims 1000 bytes
  const DecodedBlock d = Decode(block);
  ASSERT_EQ(d.entries.size(), 2u); // the walk stops: the next entry cannot be found
  // DataLength ends the entries at 20 + 520 = 540 and this section starts at 228, so 312 of the
  // claimed 1000 bytes are kept. That is more than the 208 bytes of the layout, so the fields can
  // still be read.
  EXPECT_EQ(d.entries[1].section.raw.size(), 520u + 20 - 228);
  EXPECT_EQ(Field(d.entries[1].section, "Vendor ID"), "0x8086");
}

TEST(CperDecoderBad, EveryTruncationIsSafeAndReported) {
  // The sections have 73, 208 and 72 bytes, so with three headers DataLength is 545 and the data
  // ends at 565. No size is passed to BuildBlock, and the assertion below makes sure that nothing
  // follows the data: each shorter length must cut into it.
  const Bytes block = BuildBlock(0x3, 1, {MemoryEntry(73), PcieEntry(), PciDeviceEntry(1, 1)});
  const size_t dataEnd = 20 + U32(block, 12);
  ASSERT_EQ(dataEnd, block.size());
  // The loop includes length 0 and the full size, so the cuts fall in the block header, in each
  // entry header and in each section, and the last round is the whole block.
  for (size_t n = 0; n <= block.size(); ++n) {
    SCOPED_TRACE(n);
    const DecodedBlock d = DecodeExact(block, n);
    EXPECT_EQ(d.length, n);
    if (n < dataEnd) {
      EXPECT_FALSE(d.problems.empty());
      // A cut block must not be mistaken for one that reports no error, not even when no byte of
      // it is left.
      EXPECT_FALSE(d.Empty());
    } else {
      EXPECT_TRUE(d.Acceptable()) << Problems(d);
    }
    for (const DecodedEntry &e : d.entries) {
      EXPECT_LE(e.sectionOffset + e.section.raw.size(), n);
    }
    // Output forms must cope with whatever the decoder produced.
    EXPECT_FALSE(FormatBlockText(d).empty());
    // ParseJson also refuses invalid UTF-8 and a member named twice, so this checks more than that
    // some text was written.
    EXPECT_TRUE(ParseJson(JsonText(BlockToJson(d))).has_value());
  }
  // A null pointer with length 0 must give a problem like any other block that is too short.
  EXPECT_FALSE(DecodeStatusBlock(nullptr, 0).Acceptable());
}

TEST(CperDecoderBad, RandomCorruptionStaysInBounds) {
  // Deterministic corruption of a good block: single bytes and whole header
  // words replaced by random values. Every decode must stay within the bytes
  // given (checked by the sanitizers) and describe only bytes that exist.
  const Bytes good = GoodBlock();
  // The fixed seed gives the same sequence of numbers in each run.
  std::mt19937 random(12345);
  for (int round = 0; round < 3000; ++round) {
    Bytes block = good;
    const int changes = 1 + static_cast<int>(random() % 4);
    for (int k = 0; k < changes; ++k) {
      // About half of the changes hit any byte. The others aim at the fields that steer the walk,
      // which a random byte in a block of 600 would seldom reach.
      if (random() % 2) {
        block[random() % block.size()] = static_cast<uint8_t>(random());
      } else {
        // A length or count field of the block or of an entry header.
        const size_t fields[] = {0, 4, 8, 12, 20 + 24, 164 + 20, 164 + 24, 436 + 24, 500 + 32};
        // A 32-bit write at the PCI Express entry's revision, 164 + 20, also covers the validation
        // bits and flags behind it. The revision matters because it decides the header length; 500
        // + 32 is the Memory Number, which sets how many register pairs are expected.
        Put32(block, fields[random() % std::size(fields)], random());
      }
    }
    // The + 1 lets the full length occur as well as 0, so corruption is tried with and without a
    // cut.
    const size_t length = random() % (block.size() + 1);
    const DecodedBlock d = DecodeExact(block, length);
    for (const DecodedEntry &e : d.entries) {
      // The whole header of a listed entry must be in the bytes given; an entry whose header is
      // cut may not be listed. The section may be shorter than its header claims, so its real size
      // is checked next.
      ASSERT_LE(e.offset + e.headerLength, length);
      ASSERT_LE(e.sectionOffset + e.section.raw.size(), length);
    }
    ASSERT_LE(d.rawData.size(), length);
    // Most rounds end with problems, and for those only the bounds above are required. An empty
    // block is left out because it has no entries to count.
    if (d.Acceptable() && !d.Empty()) {
      // A block accepted as carrying errors must hold every counted entry.
      ASSERT_EQ(d.entries.size(), d.entryCount);
    }
  }
}

} // namespace
} // namespace errlog::os
