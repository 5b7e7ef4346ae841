// Tests of the OS-side decoder of Generic Error Status Blocks and of the HEST
// table. Blocks and tables are built by hand here, from the ACPI and UEFI
// layouts, with small byte builders: nothing in these tests comes from the
// firmware's record builders, so that the decoder stays an independent check
// of them.
#include "decode/CperDecoder.h"
#include "decode/DecodedJson.h"
#include "decode/DecodedText.h"
#include "decode/HestDecoder.h"
#include "sim/util/Text.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/Records.h"

namespace errlog::os {
namespace {

// ---------------------------------------------------------------------------
// Byte builders
// ---------------------------------------------------------------------------

using Bytes = std::vector<uint8_t>;
using test::Problems;
using test::Put16;
using test::Put32;
using test::Put64;
using test::Put8;
using test::U32;

// EFI_GUID bytes of a GUID in registry form: Data1, Data2, Data3 little-endian,
// Data4 in order.
std::array<uint8_t, 16> GuidBytes(std::string_view text) {
  // With the dashes dropped, byte i of the registry form is the two digits at 2 * i. The text has
  // to hold at least 32 hex digits: on a shorter one std::stoul meets an empty string and throws,
  // which fails the calling test.
  std::string hex;
  for (char c : text) {
    if (c != '-') {
      hex.push_back(c);
    }
  }
  std::array<uint8_t, 16> v{};
  for (size_t i = 0; i < 16; ++i) {
    v[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  }
  std::array<uint8_t, 16> g = v;
  // order[i] is the place in the text of the byte that belongs at place i in memory, so the first
  // eight bytes are reversed within groups of 4, 2 and 2. For A5BC1114-6F64-4EDE the bytes A5 BC
  // 11 14 6F 64 4E DE become 14 11 BC A5 64 6F DE 4E. The last eight keep the order in which they
  // were copied from v.
  const int order[8] = {3, 2, 1, 0, 5, 4, 7, 6};
  for (int i = 0; i < 8; ++i) {
    g[i] = v[order[i]];
  }
  return g;
}

// A well-formed GUID that matches none of the three section types these tests build, so the
// decoder has to fall back to its unknown kind.
const char *const kUnknownGuid = "01234567-89AB-CDEF-0123-456789ABCDEF";

// What a test wants in one data entry, before BuildEntry lays it out as bytes. The defaults give a
// corrected, primary entry of revision 2.1 with no FRU field marked valid, so a test sets just
// what it is about. The guid has no default that works: GuidBytes throws on an empty one.
struct EntryContent {
  std::string guid;
  uint32_t severity = 2;
  // The high byte is the major revision. It also picks the header size in BuildEntry, so changing
  // it to 0x300 moves the section 8 bytes further on.
  uint16_t revision = 0x201;
  // Bit 0 marks fruId valid, bit 1 fruText and, with a 72-byte header, bit 2 the timestamp.
  // BuildEntry writes these bits as they stand, whether or not the matching content is set, so a
  // test can mark an absent field valid or leave a present one unmarked.
  uint8_t validationBits = 0;
  uint8_t flags = 1;
  Bytes section;
  std::string fruText;
  std::string fruId;      // registry form, empty for all zero
  uint64_t timestamp = 0; // revision 0x300 and above only
};

// Lays out the entry header, then appends the section directly behind it, without alignment.
// Header places: GUID 0, severity 16, revision 20, validation bits 22, flags 23, section length
// 24, FRU id 28, FRU text 44 and, in the long header, timestamp 64.
Bytes BuildEntry(const EntryContent &content) {
  const size_t header = content.revision >= 0x300 ? 72 : 64;
  Bytes e(header, 0);
  const auto guid = GuidBytes(content.guid);
  std::memcpy(e.data(), guid.data(), 16);
  Put32(e, 16, content.severity);
  Put16(e, 20, content.revision);
  Put8(e, 22, content.validationBits);
  Put8(e, 23, content.flags);
  // The length counts the section alone, not the header. The next entry therefore starts at this
  // entry's offset + header + length, for example 20 + 64 + 80 = 164 for a first entry with an
  // 80-byte memory section.
  Put32(e, 24, content.section.size());
  if (!content.fruId.empty()) {
    const auto id = GuidBytes(content.fruId);
    std::memcpy(e.data() + 28, id.data(), 16);
  }
  // The field is 20 bytes and the rest of it stays zero, so a text of up to 19 characters ends
  // with a zero. One of 20 or more fills the field and leaves no terminator, which the FRU text
  // test uses on purpose.
  std::memcpy(e.data() + 44, content.fruText.data(), std::min<size_t>(content.fruText.size(), 20));
  if (header == 72) {
    Put64(e, 64, content.timestamp);
  }
  e.insert(e.end(), content.section.begin(), content.section.end());
  return e;
}

// A block with the given entries; BlockStatus, DataLength and ErrorSeverity as
// given, the entry count (bits 4-13) set to the number of entries, and the
// block padded with zeros to `blockLength` when that is larger.
Bytes BuildBlock(uint32_t statusBits, uint32_t severity, const std::vector<EntryContent> &entries,
                 size_t blockLength = 0) {
  // The 20-byte block header comes first and is filled in last, since the entry count and
  // DataLength follow from the entries. RawDataOffset at 4 and RawDataLength at 8 stay zero,
  // meaning no raw data, until a test overwrites them.
  Bytes b(20, 0);
  for (const EntryContent &content : entries) {
    const Bytes e = BuildEntry(content);
    b.insert(b.end(), e.begin(), e.end());
  }
  // The shift binds tighter than the |, so two entries with status bits 0x2 give 0x2 | 0x20 =
  // 0x22. Callers pass just bits 0-3 in statusBits; anything in bits 4-13 would mix with the
  // count.
  Put32(b, 0, statusBits | static_cast<uint32_t>(entries.size()) << 4);
  // DataLength is taken before the padding below, so it covers the entries and nothing else.
  // Computed after the resize, it would claim the zero padding as entry data.
  Put32(b, 12, b.size() - 20);
  Put32(b, 16, severity);
  if (b.size() < blockLength) {
    b.resize(blockLength, 0);
  }
  return b;
}

// Platform memory error section with distinct values in every field.
Bytes MemorySection(size_t length = 80) {
  Bytes s(80, 0);
  // 0x3FFFF is bits 0-17. Bits 18-21, which also claim Extended and Bank, stay clear, so the
  // Extended byte at 73 is written but not claimed.
  Put64(s, 0, 0x3FFFF);          // every field up to Module Handle valid
  // The error type sits in bits 8-15 and the address flag is bit 16: 4 << 8 is 0x400, and with 1
  // << 16 the value is 0x10400, which the decoder is expected to show as type 4 with "address".
  Put64(s, 8, 0x400 | 1u << 16); // ERR_MEM, address
  Put64(s, 16, 0x123456789A);    // Physical Address
  Put64(s, 24, 0xFFFFFFFFFFC0);  // Physical Address Mask
  Put16(s, 32, 1);               // Node
  Put16(s, 34, 2);               // Card
  Put16(s, 36, 0x1A5);           // Module
  Put16(s, 38, 4);               // Bank
  Put16(s, 40, 5);               // Device
  Put16(s, 42, 0x1F);            // Row
  Put16(s, 44, 0x2E);            // Column
  Put16(s, 46, 7);               // Bit Position
  Put64(s, 48, 0xAA);            // Requestor ID
  Put64(s, 56, 0xBB);            // Responder ID
  Put64(s, 64, 0xCC);            // Target ID
  Put8(s, 72, 3);                // Multi-bit ECC
  Put8(s, 73, 0);                // Extended
  Put16(s, 74, 0xA5);            // Rank Number
  Put16(s, 76, 0x11);            // Card Handle
  Put16(s, 78, 0x22);            // Module Handle
  // 0x7FFF is bits 0-14, up to Memory Error Type at offset 72, the last byte of the short layout.
  // Bits 15-17 would claim fields that begin at 74, behind the end of a 73-byte section.
  if (length == 73) {
    Put64(s, 0, 0x7FFF); // the UEFI 2.1 layout's bits
  }
  // The full 80-byte layout is built first and then cut or zero-extended. At 77 bytes, for
  // instance, the validation bits still claim Module Handle at 78 although the bytes are gone,
  // which is the situation the length test needs.
  s.resize(length);
  return s;
}

// PCI Express error section of a root port with an AER capability.
Bytes PcieSection(size_t length = 208) {
  // The layout is fixed at 208 bytes: fields up to 51, then 60 bytes of capability structure at 52
  // and 96 bytes of AER data at 112.
  Bytes s(208, 0);
  // 0xCF sets bits 0-3, 6 and 7. Bit 4 (serial number) and bit 5 (bridge control and status) are
  // clear although those fields are filled below, so a test can see that unclaimed values are
  // still decoded.
  Put64(s, 0, 0xCF);
  Put32(s, 8, 4);       // Root Port
  Put32(s, 12, 0x110);  // version 1.10
  Put16(s, 16, 0x0547); // Command
  Put16(s, 18, 0x4010); // Status
  Put16(s, 24, 0x8086); // Vendor ID
  Put16(s, 26, 0x1234); // Device ID
  Put8(s, 28, 0x00);    // Class Code: interface, sub-class, base class
  Put8(s, 29, 0x04);
  Put8(s, 30, 0x06);
  Put8(s, 31, 2);       // Function
  Put8(s, 32, 0x1C);    // Device
  // Segment starts at the odd offset 33, and Slot below at 37: the section is packed, so the
  // decoder can't rely on natural alignment of its 16-bit fields.
  Put16(s, 33, 3);      // Segment
  Put8(s, 35, 0x3A);    // Primary/Device Bus
  Put8(s, 36, 0x3B);    // Secondary Bus
  // The slot number starts at bit 3 of the word, so slot 5 is stored as 5 << 3 = 0x28. The decoder
  // is expected to show both the raw 0x28 and the number 5.
  Put16(s, 37, 5 << 3); // Slot 5
  Put64(s, 40, 0x0011223344556677);
  Put32(s, 48, 0x00120034); // bridge control 0x12, secondary status 0x34
  // The capability structure counts up from 0x00 and the AER data from 0x80, so that a dump
  // starting at the wrong offset or taken from the wrong field shows at once in its first digits.
  // The AER bytes end at 0x80 + 95 = 0xDF.
  for (size_t i = 0; i < 60; ++i) {
    s[52 + i] = static_cast<uint8_t>(i);
  }
  for (size_t i = 0; i < 96; ++i) {
    s[112 + i] = static_cast<uint8_t>(0x80 + i);
  }
  s.resize(length);
  return s;
}

// A 40-byte fixed part followed by 16-byte register pairs, the memory pairs first and the IO pairs
// behind them. With (2, 1) the section has to come to 40 + 3 * 16 = 88 bytes. There is no resize
// here, so the length depends on Put64 extending the vector when it writes behind the end.
Bytes PciDeviceSection(uint32_t memoryPairs = 0, uint32_t ioPairs = 0) {
  Bytes s(40, 0);
  // 0x1E is bits 1-4. Bit 0, which claims Error Status, is clear although the field is filled in
  // on the next line.
  Put64(s, 0, 0x1E);
  Put64(s, 8, 0x1000); // ERR_BUS
  Put16(s, 16, 0x10DE);
  Put16(s, 18, 0x2204);
  Put8(s, 20, 0x00);
  Put8(s, 21, 0x00);
  Put8(s, 22, 0x03);
  Put8(s, 23, 4); // Function Number
  Put8(s, 24, 3); // Device Number
  Put8(s, 25, 2); // Bus Number
  Put8(s, 26, 1); // Segment Number
  Put32(s, 32, memoryPairs);
  Put32(s, 36, ioPairs);
  for (uint32_t i = 0; i < memoryPairs + ioPairs; ++i) {
    // One running index covers both groups, so each pair has its own address and data. With (2, 1)
    // the first IO pair is i = 2 and holds 0xF0000002 and 0x102, which shows whether the decoder
    // starts the IO pairs after the last memory pair.
    Put64(s, 40 + 16 * i, 0xF0000000 + i);
    Put64(s, 48 + 16 * i, 0x100 + i);
  }
  return s;
}

// An entry with a FRU text marked valid (bit 1) and no FRU id. Every length other than 80 gets
// revision 0x201, including the odd lengths the tests try; the major revision is 2 either way, so
// the header stays at 64 bytes.
EntryContent MemoryEntry(size_t length = 80) {
  EntryContent e;
  e.guid = std::string(kMemoryErrorSectionGuid);
  e.revision = length == 80 ? 0x203 : 0x201;
  e.validationBits = 0x02;
  e.fruText = "Slot 09";
  e.section = MemorySection(length);
  return e;
}
EntryContent PcieEntry() {
  EntryContent e;
  e.guid = std::string(kPcieErrorSectionGuid);
  e.section = PcieSection();
  return e;
}
// Severity 1 is fatal, unlike the corrected default of the other two entry builders. Blocks
// holding such an entry are mostly built with block severity 1 to go with it.
EntryContent PciDeviceEntry(uint32_t memoryPairs = 0, uint32_t ioPairs = 0) {
  EntryContent e;
  e.guid = std::string(kPciDeviceErrorSectionGuid);
  e.severity = 1;
  e.section = PciDeviceSection(memoryPairs, ioPairs);
  return e;
}

// Decodes a copy of exactly `length` bytes on the heap, so that the address
// sanitizer sees any read past the end.
DecodedBlock DecodeExact(const Bytes &bytes, size_t length) {
  // `length` must not exceed bytes.size(), since the memcpy reads that many bytes. For length 0
  // the pointer is still not null; the null pointer is tried on its own in
  // EveryTruncationIsSafeAndReported. The copy is freed on return, so the DecodedBlock has to own
  // all it shows, or a test reading it would touch freed memory.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[length ? length : 1]);
  std::memcpy(copy.get(), bytes.data(), length);
  return DecodeStatusBlock(copy.get(), length);
}
DecodedBlock Decode(const Bytes &bytes) {
  return DecodeExact(bytes, bytes.size());
}

// Turns a missing field into the text "<absent>" instead of a null pointer, so a comparison fails
// with a readable message. Tests also compare with "<absent>" to require that a field is not
// there.
std::string Field(const DecodedSection &s, std::string_view name) {
  const DecodedField *f = s.Find(name);
  return f ? f->value : "<absent>";
}

// ---------------------------------------------------------------------------
// Good blocks
// ---------------------------------------------------------------------------

TEST(CperDecoderGood, AllZeroBlockIsNoError) {
  // All status bits and DataLength are zero, which is the idle state of a status block:
  // acceptable, empty and without entries, as opposed to a block that can't be read.
  const Bytes block(4096, 0);
  const DecodedBlock d = Decode(block);
  EXPECT_TRUE(d.Acceptable()) << Problems(d);
  EXPECT_TRUE(d.Empty());
  EXPECT_TRUE(d.entries.empty());
  EXPECT_NE(FormatBlockText(d).find("no error"), std::string::npos);
}

TEST(CperDecoderGood, GuidIsRenderedInRegistryForm) {
  // The memory error section GUID as the 16 bytes of an EFI_GUID.
  const uint8_t bytes[16] = {0x14, 0x11, 0xBC, 0xA5, 0x64, 0x6F, 0xDE, 0x4E,
                             0xB8, 0x63, 0x3E, 0x83, 0xED, 0x7C, 0x83, 0xB1};
  EXPECT_EQ(FormatGuid(bytes), "A5BC1114-6F64-4EDE-B863-3E83ED7C83B1");
  // The builder is checked against the same literal bytes as FormatGuid. Checking one against the
  // other alone would let the same byte-order mistake in both go unnoticed.
  const auto built = GuidBytes(kMemoryErrorSectionGuid);
  EXPECT_EQ(0, std::memcmp(built.data(), bytes, 16));
}

TEST(CperDecoderGood, MemoryEntryLongForm) {
  EntryContent content = MemoryEntry(80);
  // Bits 0 and 1: both the FRU id and the FRU text are marked valid, where MemoryEntry marks just
  // the text.
  content.validationBits = 0x03;
  content.fruId = "11111111-2222-3333-4444-555555555555";
  const DecodedBlock d = Decode(BuildBlock(0x2, 2, {content}, 4096));
  ASSERT_TRUE(d.Acceptable()) << Problems(d);
  EXPECT_FALSE(d.Empty());
  EXPECT_EQ(d.entryCount, 1u);
  // 144 is the 64-byte header plus the 80-byte section. The block is 4096 bytes long, but the
  // padding isn't part of DataLength.
  EXPECT_EQ(d.dataLength, 144u);
  ASSERT_EQ(d.entries.size(), 1u);
  const DecodedEntry &e = d.entries[0];
  EXPECT_EQ(e.offset, 20u);
  // Block header 20 + entry header 64 = 84. Problems within the section are reported relative to
  // the block too, which is why 84 returns in the messages of the memory tests.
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
  // rfind with start position 0 can match at the beginning only, so comparing with 0 is a
  // starts-with test. The list of names that follows is long, and just its beginning is pinned
  // here.
  EXPECT_EQ(Field(s, "Validation Bits").rfind("0x3ffff (Error Status, Physical Address", 0), 0u);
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
  // The raw bytes are kept next to the decoded fields, so a reader can still get at the exact
  // section.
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
  for (const Case &c :
       {Case{73, true, {}}, Case{80, true, {}}, Case{77, false, Concern::LinuxReadsOtherwise},
        Case{76, false, Concern::LinuxReadsOtherwise}, Case{81, false, Concern::LayoutOnly}}) {
    SCOPED_TRACE(c.length);
    EntryContent content = MemoryEntry(c.length);
    // The block is not padded, so the section is the last thing in the buffer and the sanitizer
    // can catch a decoder that reads an 80-byte layout out of a shorter section.
    const DecodedBlock d = Decode(BuildBlock(0x2, 2, {content}));
    EXPECT_EQ(d.Acceptable(), c.acceptable) << Problems(d);
    ASSERT_EQ(d.entries.size(), 1u);
    const DecodedSection &s = d.entries[0].section;
    EXPECT_EQ(d.entries[0].errorDataLength, c.length);
    EXPECT_EQ(s.raw.size(), c.length);
    EXPECT_EQ(Field(s, "Memory Error Type"), "3 (Multi-bit ECC)");
    // Module Handle occupies bytes 78 and 79, so it is there from 80 bytes on. At 76 and 77 bytes
    // it is claimed by bit 17 yet must be absent, rather than made up from bytes outside the
    // section.
    EXPECT_EQ(Field(s, "Module Handle"), c.length >= 80 ? "0x22" : "<absent>");
    if (!c.acceptable) {
      // Exactly one finding: the claimed but missing fields of a 76- or 77-byte section must not
      // add findings of their own to the one about the length.
      ASSERT_EQ(d.findings.size(), 1u) << Problems(d);
      EXPECT_EQ(d.findings[0].problem, "offset 84: memory error section has " +
                                           std::to_string(c.length) +
                                           " bytes; the layout has 73 (UEFI 2.1) or 80");
      // At 76 and 77 bytes the 80-byte reading goes past the section, hence LinuxReadsOtherwise.
      // At 81 bytes that reading fits inside it, so the odd length departs from the layout alone.
      EXPECT_EQ(d.findings[0].concern, c.concern) << d.findings[0].reading;
    } else if (c.length == 73) {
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
    // Overwrites the bits MemorySection chose; the rest of the section stays as built, so the
    // claim is the single difference between the cases.
    Put64(content.section, 0, c.bits);
    const DecodedBlock d = Decode(BuildBlock(0x2, 2, {content}));
    // An empty string stands for a case without a problem; there is no finding to look at then, so
    // the rest of the loop body is skipped.
    if (*c.problem == 0) {
      EXPECT_TRUE(d.Acceptable()) << Problems(d);
      continue;
    }
    ASSERT_EQ(d.findings.size(), 1u) << Problems(d);
    EXPECT_NE(d.findings[0].problem.find(c.problem), std::string::npos) << Problems(d);
    EXPECT_EQ(d.findings[0].concern, Concern::LinuxReadsOtherwise);
    // The reading holds the phrase "hands the error on to no one" just when the error is lost. The
    // left side is true when the phrase is absent, so it has to equal c.handled.
    EXPECT_EQ(d.findings[0].reading.find("hands the error on to no one") == std::string::npos,
              c.handled)
        << d.findings[0].reading;
    EXPECT_FALSE(d.LinuxRefuses());
  }
}

// Bit 2 of the header's validation bits is the time stamp's only in a header
// that has one.
TEST(CperDecoderGood, TimestampBitIsNamedOnlyWhereThereIsATimestamp) {
  EntryContent content = PcieEntry();
  content.validationBits = 0x04;
  const std::string short64 = FormatBlockText(Decode(BuildBlock(0x2, 2, {content})));
  EXPECT_NE(short64.find("Validation Bits: 0x4 (bit 2)"), std::string::npos) << short64;
  EXPECT_EQ(short64.find("Timestamp"), std::string::npos) << short64;
  // Going to 0x300 makes BuildEntry write the 72-byte header, while the validation bits stay 0x04.
  // The same bit now has a field to refer to, and its value of zero doesn't matter for the name.
  content.revision = 0x300;
  const std::string long72 = FormatBlockText(Decode(BuildBlock(0x2, 2, {content})));
  EXPECT_NE(long72.find("Validation Bits: 0x4 (Timestamp valid)"), std::string::npos) << long72;
}

TEST(CperDecoderGood, PcieEntry) {
  const DecodedBlock d = Decode(BuildBlock(0x2, 2, {PcieEntry()}, 4096));
  ASSERT_TRUE(d.Acceptable()) << Problems(d);
  ASSERT_EQ(d.entries.size(), 1u);
  const DecodedSection &s = d.entries[0].section;
  EXPECT_EQ(s.kind, DecodedSection::Kind::Pcie);
  EXPECT_EQ(s.name, "PCI Express Error");
  EXPECT_EQ(Field(s, "Validation Bits"),
            "0xcf (Port Type, Version, Command Status, Device ID, Capability Structure, AER Info)");
  EXPECT_EQ(Field(s, "Port Type"), "4 (Root Port)");
  EXPECT_EQ(Field(s, "Version"), "0x110 (1.10)");
  EXPECT_EQ(Field(s, "Command"), "0x547");
  EXPECT_EQ(Field(s, "Status"), "0x4010");
  EXPECT_EQ(Field(s, "Vendor ID"), "0x8086");
  EXPECT_EQ(Field(s, "Device ID"), "0x1234");
  // The bytes at 28, 29 and 30 are 00, 04, 06, and the text puts the base class first, so it reads
  // 0x060400 with its leading zero kept.
  EXPECT_EQ(Field(s, "Class Code"), "0x060400");
  EXPECT_EQ(Field(s, "Function"), "0x2");
  EXPECT_EQ(Field(s, "Device"), "0x1c");
  EXPECT_EQ(Field(s, "Segment"), "0x3");
  EXPECT_EQ(Field(s, "Primary/Device Bus"), "0x3a");
  EXPECT_EQ(Field(s, "Secondary Bus"), "0x3b");
  EXPECT_EQ(Field(s, "Slot"), "0x28 (slot number 5)");
  // Shown although bit 4 of 0xCF doesn't claim it, as are the two bridge fields below without bit
  // 5: decoding doesn't drop unclaimed fields, it marks them.
  EXPECT_EQ(Field(s, "Device Serial Number"), "0x11223344556677");
  EXPECT_EQ(Field(s, "Bridge Secondary Status"), "0x34");
  EXPECT_EQ(Field(s, "Bridge Control"), "0x12");
  const std::string cap = Field(s, "Capability Structure");
  // Two hex digits for each of the 60 bytes; the AER data below likewise gives 96 * 2 = 192
  // digits, whose last three bytes start at 186.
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
    // Port Type is the 32-bit word at offset 8 of the section. The cases take both ends of the
    // list and the gap: 3 has no port type of its own and must be named Reserved.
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
    // Validation Bits and the ten fields above. With both pair counts zero no register pair field
    // may appear.
    EXPECT_EQ(s.fields.size(), 11u);
  }
  {
    const DecodedBlock d = Decode(BuildBlock(0x1, 1, {PciDeviceEntry(2, 1)}));
    ASSERT_TRUE(d.Acceptable()) << Problems(d);
    const DecodedSection &s = d.entries[0].section;
    // 40 fixed bytes plus three pairs of 16 bytes.
    EXPECT_EQ(d.entries[0].errorDataLength, 88u);
    EXPECT_EQ(Field(s, "Memory Register Data Pair 0"), "address 0xf0000000, data 0x100");
    EXPECT_EQ(Field(s, "Memory Register Data Pair 1"), "address 0xf0000001, data 0x101");
    EXPECT_EQ(Field(s, "IO Register Data Pair 0"), "address 0xf0000002, data 0x102");
  }
}

TEST(CperDecoderGood, SeveralEntriesBackToBack) {
  // The 73-byte section makes the first entry 137 bytes long, so the second starts at 157, an odd
  // offset. All later entries are misaligned as well, and the decoder has to find them by adding
  // lengths, without rounding up.
  const std::vector<EntryContent> contents = {MemoryEntry(73), PcieEntry(), PciDeviceEntry(),
                                              MemoryEntry(80), PcieEntry()};
  // Bit 3 (multiple correctable errors) is set along with bit 1, since on its own it is reported
  // as a problem; see "multiple without single" below.
  const Bytes block = BuildBlock(0x1 | 0x2 | 0x8, 1, contents, 4096);
  const DecodedBlock d = Decode(block);
  ASSERT_TRUE(d.Acceptable()) << Problems(d);
  ASSERT_EQ(d.entries.size(), contents.size());
  EXPECT_EQ(d.entryCount, contents.size());
  const size_t expected[] = {20, 20 + 137, 20 + 137 + 272, 20 + 137 + 272 + 104,
                             20 + 137 + 272 + 104 + 144};
  const DecodedSection::Kind kinds[] = {DecodedSection::Kind::Memory, DecodedSection::Kind::Pcie,
                                        DecodedSection::Kind::PciDevice,
                                        DecodedSection::Kind::Memory, DecodedSection::Kind::Pcie};
  for (size_t i = 0; i < contents.size(); ++i) {
    EXPECT_EQ(d.entries[i].offset, expected[i]) << i;
    EXPECT_EQ(d.entries[i].section.kind, kinds[i]) << i;
  }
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
  // 64 header bytes and 5 section bytes: an unknown type doesn't stop the walk, because the
  // entry's length alone says where the next one begins.
  EXPECT_EQ(d.entries[1].offset, 20u + 64 + 5);
  const std::string text = FormatBlockText(d);
  EXPECT_NE(text.find("0000: de ad be ef 01"), std::string::npos) << text;
}

TEST(CperDecoderGood, Revision3HeaderCarriesTimestamp) {
  EntryContent content = PcieEntry();
  content.revision = 0x300;
  // Bit 2, the timestamp's, alone. Without it the time would be in the header but not marked
  // valid.
  content.validationBits = 0x04;
  // 2024-03-15 12:34:56, precise: seconds, minutes, hours, flags, day, month,
  // year, century, in BCD.
  content.timestamp = 0x2024031501123456;
  const DecodedBlock d = Decode(BuildBlock(0x2, 2, {content, MemoryEntry(80)}));
  ASSERT_TRUE(d.Acceptable()) << Problems(d);
  ASSERT_EQ(d.entries.size(), 2u);
  const DecodedEntry &e = d.entries[0];
  EXPECT_EQ(e.headerLength, 72u);
  EXPECT_EQ(e.sectionOffset, 92u);
  EXPECT_TRUE(e.hasTimestamp);
  EXPECT_TRUE(e.timestampValid);
  EXPECT_EQ(e.timestampText, "2024-03-15 12:34:56 (precise)");
  EXPECT_EQ(Field(e.section, "Vendor ID"), "0x8086");
  // The long header shifts what follows: 20 + 72 + 208 = 300. The second entry has the short
  // header again, so the header size has to be chosen for each entry from its own revision.
  EXPECT_EQ(d.entries[1].offset, 20u + 72 + 208);
}

TEST(CperDecoderGood, RawDataBehindTheEntries) {
  // The PCIe entry ends at 20 + 64 + 208 = 292, so raw data at 300 lies behind the entries and
  // inside the 400-byte block. An offset below 292 would overlap the entry and be a problem.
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
  // The text form escapes non-printing bytes as \xNN and doubles the backslash itself, so a
  // literal backslash can't be mistaken for the start of an escape.
  EXPECT_EQ(d.entries[0].fruText, "A\\x01\\\\B\\x7f");
  // The JSON carries the bytes, one character a byte: escaped once, by JSON.
  EXPECT_EQ(d.entries[0].fruTextBytes, std::string("A\x01\\B\x7f", 5));
  const Json entry = BlockToJson(d).at("entries").at(0);
  EXPECT_EQ(entry.at("fruText").get<std::string>(), std::string("A\x01\\B\x7f", 5));
  EXPECT_NE(JsonText(entry).find(R"("fruText": "A\u0001\\B)"), std::string::npos)
      << JsonText(entry);
  // Byte 0xE9 alone is not valid UTF-8, whereas C3 A9 is the encoding of one character. Both are
  // treated alike, byte by byte: E9, C3 and A9 become U+00E9, U+00C3 and U+00A9, written as C3 A9,
  // C3 83 and C2 A9.
  content.fruText = "\xe9\xc3\xa9";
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
  // BuildEntry cuts the 26 letters to 20, which fill the field. The offset 64 expected below is
  // the field's place in the block: 20 + 44.
  const DecodedBlock full = Decode(BuildBlock(0x2, 2, {content}));
  EXPECT_EQ(full.entries[0].fruText, "");
  EXPECT_FALSE(full.entries[0].fruTextTerminated);
  EXPECT_NE(Problems(full).find("offset 64: FRU Text is marked valid but has no terminating zero"),
            std::string::npos)
      << Problems(full);
  const std::string text = FormatBlockText(full);
  EXPECT_NE(text.find("FRU Text: (no terminating zero)"), std::string::npos) << text;
  EXPECT_EQ(text.find("ABCDEFGHIJKLMNOPQRST"), std::string::npos) << text;
  // Clears the bit that marks the text valid. The unterminated bytes are still in the header, but
  // nothing claims them any more.
  content.validationBits = 0;
  EXPECT_TRUE(Decode(BuildBlock(0x2, 2, {content})).Acceptable()) << "not valid: not a problem";
}

TEST(CperDecoderGood, SeverityNames) {
  EXPECT_EQ(SeverityName(0), "recoverable");
  EXPECT_EQ(SeverityName(1), "fatal");
  EXPECT_EQ(SeverityName(2), "corrected");
  EXPECT_EQ(SeverityName(3), "informational");
  // The first value behind the defined severities 0-3: the number has to stay visible in the name.
  // The memory error types below are tried at their limit in the same way, with 15 the last named
  // and 16 reserved.
  EXPECT_EQ(SeverityName(4), "unknown (4)");
  EXPECT_EQ(MemoryErrorTypeName(2), "Single-bit ECC");
  EXPECT_EQ(MemoryErrorTypeName(15), "Physical Memory Map-out event");
  EXPECT_EQ(MemoryErrorTypeName(16), "Reserved");
}

// ---------------------------------------------------------------------------
// Output forms
// ---------------------------------------------------------------------------

TEST(CperDecoderOutput, TextNamesBitsSeveritiesFieldsAndProblems) {
  // Status bits 0x2 | 0x8 and two entries give 0xA | 0x20 = 0x2a, the value looked for below. The
  // second entry starts at 20 + 144 = 164.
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
    // `at` is the start of a line. The walk ends when the last newline is also the last character,
    // so that `at` becomes text.size(); the text has to end in a newline for that.
    EXPECT_EQ(text.compare(at, 2, "> "), 0) << text.substr(at, 40);
  }

  // Offset 16 is the block's ErrorSeverity, and 9 is outside the defined 0-3. The text must give
  // both the problem and the value as found.
  Put32(block, 16, 9);
  const std::string bad = FormatBlockText(Decode(block));
  EXPECT_NE(bad.find("Problems:\n"), std::string::npos);
  EXPECT_NE(bad.find("- offset 16: block ErrorSeverity 9"), std::string::npos) << bad;
  EXPECT_NE(bad.find("Error Severity: 9 (unknown (9))"), std::string::npos) << bad;
}

TEST(CperDecoderOutput, JsonRoundTripsAndCarriesTheFields) {
  EntryContent unknown;
  unknown.guid = kUnknownGuid;
  unknown.section = {1, 2, 3};
  Bytes block = BuildBlock(0x2, 2, {PcieEntry(), unknown}, 600);
  // The entries take 272 + 67 = 339 bytes and DataLength now says 349. The 10 surplus bytes are
  // too few for an entry header, while both entries still decode, so the JSON has fields and a
  // problem to carry.
  Put32(block, 12, U32(block, 12) + 10); // leave a problem to report
  const DecodedBlock d = Decode(block);
  const Json j = BlockToJson(d);
  const std::optional<Json> parsed = ParseJson(JsonText(j));
  ASSERT_TRUE(parsed.has_value());
  // Compares the parsed document with the one it was printed from, so a value that JsonText loses
  // or alters shows up here, whichever field it is in.
  EXPECT_TRUE(*parsed == j);

  EXPECT_EQ(parsed->at("length").get<uint64_t>(), 600u);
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
  // An unknown section is carried as plain hex digits without separators, unlike the spaced dump
  // of the text form.
  EXPECT_EQ(entries.at(1).at("section").at("raw").get<std::string>(), "010203");
  EXPECT_EQ(entries.at(1).at("section").at("kind").get<std::string>(), "unknown");
  // The count comes from the decoded block, so this checks that the JSON leaves none out, however
  // many problems the longer DataLength causes.
  ASSERT_EQ(parsed->at("problems").size(), d.problems.size());
  EXPECT_EQ(parsed->at("problems").at(0).get<std::string>(), d.problems[0]);
}

// The fields of each section that a Validation Bit names, and the bits that
// claim each (UEFI CPER, the three section tables): any one of them set makes
// the field valid.
struct ClaimCase {
  DecodedSection::Kind kind;
  const char *field;
  // A mask rather than a bit number, because some fields can be claimed by more than one bit.
  uint64_t bits;
};

// Bank and Extended are the rows with several bits: Bank has 6, 19 and 20, a mask of 0x180040. In
// the PCIe and PCI device sections one bit claims a whole group of fields instead. A field that
// gains a validity in the decoder needs a row here, since
// FieldsNoValidationBitNamesCarryNoValidity compares the table with the decoder's field list.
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

// The PCI device entry gets one memory and one IO pair, because the table has rows for pair 0 of
// each, and these fields exist only if the pairs do. Any kind other than Memory and Pcie ends up
// there too.
EntryContent EntryOfKind(DecodedSection::Kind kind, uint64_t validationBits) {
  EntryContent e = kind == DecodedSection::Kind::Memory ? MemoryEntry()
                   : kind == DecodedSection::Kind::Pcie ? PcieEntry()
                                                        : PciDeviceEntry(1, 1);
  // All three section layouts keep their 64-bit Validation Bits in the first 8 bytes, so one write
  // serves them all.
  Put64(e.section, 0, validationBits);
  return e;
}

// A field's validity in each form an OS reader meets: the decoded field, its
// text line and the section's "valid" object of the JSON form.
void ExpectClaimed(const ClaimCase &c, uint64_t validationBits, bool claimed) {
  const std::string what =
      std::string(c.field) + " under Validation Bits " + std::to_string(validationBits);
  // Acceptability isn't checked here: odd combinations of bits can be problems in their own right,
  // such as Extended Row claimed without Row, and validity has to be right in spite of them.
  const DecodedBlock d = Decode(BuildBlock(0x2, 2, {EntryOfKind(c.kind, validationBits)}));
  ASSERT_EQ(d.entries.size(), 1u) << what;
  const DecodedField *f = d.entries[0].section.Find(c.field);
  ASSERT_NE(f, nullptr) << what;
  // `valid` has three states. Comparing with a filled optional makes an unset value fail even
  // where false is expected, so "not claimed" and "no bit for this field" stay apart.
  EXPECT_EQ(f->valid, std::optional<bool>(claimed)) << what;

  const std::string line = "      " + f->name + ": " + f->value;
  const std::string text = FormatBlockText(d);
  // The newline right after the value matters for a claimed field: without it the search would
  // also accept a line that goes on with " (not valid)".
  EXPECT_NE(text.find(line + (claimed ? "\n" : " (not valid)\n")), std::string::npos)
      << what << "\n"
      << text;

  const Json j = BlockToJson(d);
  const Json &section = j.at("entries").at(0).at("section");
  // The validity is kept in an object beside "fields", under the same field names, and the value
  // itself stays the same whether it is claimed or not.
  EXPECT_EQ(section.at("valid").at(c.field).get<bool>(), claimed) << what;
  EXPECT_EQ(section.at("fields").at(c.field).get<std::string>(), f->value) << what;
}

TEST(CperDecoderOutput, EveryFieldAValidationBitNamesSaysWhetherTheBitClaimsIt) {
  // The masks are 64 bits wide, so ~c.bits sets the unassigned high bits as well: for bit 0 it is
  // 0xFFFFFFFFFFFFFFFE. A decoder that tests a neighbouring bit or just asks for nonzero bits
  // fails on this run.
  for (const ClaimCase &c : kClaims) {
    // Every other bit set, none of the field's: shown, but not valid.
    ExpectClaimed(c, ~c.bits, false);
    // Any one of its bits alone claims it.
    for (int bit = 0; bit < 64; bit++) {
      if ((c.bits >> bit) & 1) {
        // Bank gets three runs, with bit 6, bit 19 and bit 20 each set alone, which tells "any of
        // them" from "all of them".
        ExpectClaimed(c, 1ULL << bit, true);
      }
    }
  }
}

TEST(CperDecoderOutput, FieldsNoValidationBitNamesCarryNoValidity) {
  for (const DecodedSection::Kind kind : {DecodedSection::Kind::Memory, DecodedSection::Kind::Pcie,
                                          DecodedSection::Kind::PciDevice}) {
    // With no bit set at all, the named fields must still have a validity, namely false, and
    // has_value() is what the loop checks.
    const DecodedBlock d = Decode(BuildBlock(0x2, 2, {EntryOfKind(kind, 0)}));
    ASSERT_EQ(d.entries.size(), 1u);
    const DecodedSection &s = d.entries[0].section;
    size_t named = 0;
    for (const DecodedField &f : s.fields) {
      // The kind has to match as well as the name: "Error Status", "Vendor ID" and "Device ID"
      // stand in the table for more than one kind of section.
      const bool inTable = std::any_of(std::begin(kClaims), std::end(kClaims), [&](const auto &c) {
        return c.kind == kind && f.name == c.field;
      });
      EXPECT_EQ(f.valid.has_value(), inTable) << f.name;
      named += inTable ? 1 : 0;
    }
    // Ties the table to the decoder from the other side: a decoded field without a row makes the
    // count fall short. Validation Bits is the single field expected to have none, as nothing
    // claims the bits themselves.
    EXPECT_EQ(named + 1, s.fields.size()) << "all but Validation Bits itself";
    EXPECT_FALSE(s.Find("Validation Bits")->valid.has_value());
  }
  // An unknown section has no fields, and its JSON an empty "valid".
  EntryContent unknown;
  unknown.guid = kUnknownGuid;
  unknown.section = Bytes(16, 0xFF);
  const DecodedBlock d = Decode(BuildBlock(0x2, 2, {unknown}));
  EXPECT_TRUE(BlockToJson(d).at("entries").at(0).at("section").at("valid").empty());
}

// ---------------------------------------------------------------------------
// Bad blocks
// ---------------------------------------------------------------------------

struct BadCase {
  // Shown by SCOPED_TRACE when a case fails.
  const char *name;
  std::function<void(Bytes &)> spoil; // applied to the good block below
  size_t offset;                      // where the problem is reported
  const char *message;                // a part of the problem's text
  Concern concern;                    // whom the problem concerns
};

// Memory entry (80) at 20, PCIe entry at 164, PCI device entry at 436; block
// of 600 bytes, DataLength 520.
Bytes GoodBlock() {
  // The sizes are 20 + 144 = 164, + 272 = 436 and + 104 = 540, so DataLength is 520 and 60 bytes
  // of padding follow. The cases below write to these offsets as plain numbers; changing an entry
  // here means changing them too.
  return BuildBlock(0x2 | 0x8 | 0x1, 1, {MemoryEntry(80), PcieEntry(), PciDeviceEntry()}, 600);
}

TEST(CperDecoderBad, EachFaultIsReportedWithItsOffset) {
  // Several cases sit one past a limit: DataLength 581 where 600 - 20 = 580 would fit, and a
  // section of 41 bytes where 40 reaches the end of the data. The count cases keep bits 0-3 with &
  // 0xF and replace the count alone. An offset such as 436 + 24 is an entry's start plus the place
  // of its length field.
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
         // Count 1 with bits 0-3 clear and no data. With DataLength left at 520 the block would
         // fall under the two cases above instead.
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
         // Bytes 8-11 lie within the header.
         Put32(b, 4, 8);
         Put32(b, 8, 4);
       },
       4, "overlaps the 20-byte block header", Concern::LinuxRefuses},
      {"raw data over the entries",
       [](Bytes &b) {
         // Bytes 500-503 belong to the PCI device section, well before the entries end at 540.
         Put32(b, 4, 500);
         Put32(b, 8, 4);
       },
       4, "overlaps the data entries, which end at 540", Concern::LinuxRefuses},
      {"raw data past the end",
       [](Bytes &b) {
         // 560 is behind the entries, so the start is fine and only the end is wrong: 560 + 41 =
         // 601, one byte past the block.
         Put32(b, 4, 560);
         Put32(b, 8, 41);
       },
       8, "runs past the end of the 600-byte block", Concern::LayoutOnly},
      {"raw data offset wraps",
       [](Bytes &b) {
         // In 32 bits 0xFFFFFFFF + 2 wraps round to 1, which would look like a place inside the
         // block. The case passes only if the end is worked out without that wrap.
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
  // If the good block had a problem of its own, a case below could pass on it rather than on its
  // spoiled field. The offset of the third entry is pinned as well, since the cases are written
  // around it.
  ASSERT_TRUE(good.Acceptable()) << Problems(good);
  ASSERT_EQ(good.entries.size(), 3u);
  ASSERT_EQ(good.entries[2].offset, 436u);

  for (const BadCase &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes block = GoodBlock();
    c.spoil(block);
    const DecodedBlock d = Decode(block);
    EXPECT_FALSE(d.Acceptable());
    const std::string prefix = "offset " + std::to_string(c.offset) + ": ";
    // Each problem has its finding beside it, which says whom it concerns.
    ASSERT_EQ(d.findings.size(), d.problems.size());
    // One spoiled field can lead to several problems, for instance when the walk goes wrong after
    // a bad length, so the expected one is searched for among them. Other problems are allowed.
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
    // Compared by name, so that a failure prints the concerns in words.
    EXPECT_STREQ(ConcernName(found->concern), ConcernName(c.concern)) << found->reading;
    EXPECT_EQ(found->reading.rfind("Linux 6.1 ", 0), 0u) << found->reading;
  }
}

TEST(CperDecoderBad, EntryRunningPastDataLengthIsStillDecodedAsFarAsItGoes) {
  Bytes block = GoodBlock();
  Put32(block, 164 + 24, 1000); // PCIe section claims 1000 bytes
  const DecodedBlock d = Decode(block);
  ASSERT_EQ(d.entries.size(), 2u); // the walk stops: the next entry cannot be found
  // What is left of the data behind the section's start: the data ends at 540 and the section
  // starts at 228, so 312 of the claimed 1000 bytes are kept. The bytes of the third entry are
  // among them, as the wrong length swallows it.
  EXPECT_EQ(d.entries[1].section.raw.size(), 520u + 20 - 228);
  EXPECT_EQ(Field(d.entries[1].section, "Vendor ID"), "0x8086");
}

TEST(CperDecoderBad, EveryTruncationIsSafeAndReported) {
  const Bytes block = BuildBlock(0x3, 1, {MemoryEntry(73), PcieEntry(), PciDeviceEntry(1, 1)});
  const size_t dataEnd = 20 + U32(block, 12);
  // The block must have no padding: then each n below the full size cuts into the data, and the
  // loop can expect a problem for all of them and none for the whole block.
  ASSERT_EQ(dataEnd, block.size());
  for (size_t n = 0; n <= block.size(); ++n) {
    SCOPED_TRACE(n);
    const DecodedBlock d = DecodeExact(block, n);
    EXPECT_EQ(d.length, n);
    if (n < dataEnd) {
      EXPECT_FALSE(d.problems.empty());
      // A cut block must not look like an idle one. This matters most for the shortest lengths,
      // where there is not even a full header to read a status from.
      EXPECT_FALSE(d.Empty());
    } else {
      EXPECT_TRUE(d.Acceptable()) << Problems(d);
    }
    for (const DecodedEntry &e : d.entries) {
      EXPECT_LE(e.sectionOffset + e.section.raw.size(), n);
    }
    // Output forms must cope with whatever the decoder produced.
    EXPECT_FALSE(FormatBlockText(d).empty());
    EXPECT_TRUE(ParseJson(JsonText(BlockToJson(d))).has_value());
  }
  // A null pointer with length 0 is reported like any other block too short for its header;
  // DecodeExact always passes a real pointer, so this case stands apart.
  EXPECT_FALSE(DecodeStatusBlock(nullptr, 0).Acceptable());
}

TEST(CperDecoderBad, RandomCorruptionStaysInBounds) {
  // Deterministic corruption of a good block: single bytes and whole header
  // words replaced by random values. Every decode must stay within the bytes
  // given (checked by the sanitizers) and describe only bytes that exist.
  const Bytes good = GoodBlock();
  // The fixed seed repeats the same rounds on each run, so a failure can be reproduced. The
  // numbers are taken from the engine with % because its sequence is laid down by the standard,
  // while the results of the distribution classes may differ between libraries.
  std::mt19937 random(12345);
  for (int round = 0; round < 3000; ++round) {
    Bytes block = good;
    const int changes = 1 + static_cast<int>(random() % 4);
    for (int k = 0; k < changes; ++k) {
      if (random() % 2) {
        block[random() % block.size()] = static_cast<uint8_t>(random());
      } else {
        // A length or count field of the block or of an entry header.
        const size_t fields[] = {0, 4, 8, 12, 20 + 24, 164 + 20, 164 + 24, 436 + 24, 500 + 32};
        // The 32-bit write at 164 + 20 covers the revision, validation bits and flags of the PCIe
        // entry at once, so it can also switch that entry between the 64- and 72-byte header. The
        // one at 500 + 32 makes the memory pair count huge, where count * 16 could overflow a
        // narrow sum.
        Put32(block, fields[random() % std::size(fields)], random());
      }
    }
    // The + 1 makes the full length possible too, so some rounds test corruption without a cut. A
    // length of 0 can come up as well.
    const size_t length = random() % (block.size() + 1);
    const DecodedBlock d = DecodeExact(block, length);
    for (const DecodedEntry &e : d.entries) {
      // An entry may be listed only if its whole header is there; its section may be cut short,
      // but what is kept has to end within the given bytes.
      ASSERT_LE(e.offset + e.headerLength, length);
      ASSERT_LE(e.sectionOffset + e.section.raw.size(), length);
    }
    ASSERT_LE(d.rawData.size(), length);
    if (d.Acceptable() && !d.Empty()) {
      // A block accepted as carrying errors must hold every counted entry.
      ASSERT_EQ(d.entries.size(), d.entryCount);
    }
  }
}

// ---------------------------------------------------------------------------
// HEST
// ---------------------------------------------------------------------------

// A type 9 generic hardware error source of 64 bytes.
Bytes GenericSource(uint16_t sourceId, uint8_t notifyType, uint64_t statusAddress) {
  Bytes s(64, 0);
  Put16(s, 0, 9);
  Put16(s, 2, sourceId);
  Put16(s, 4, 0xFFFF);  // Related Source Id: none
  Put8(s, 6, 0);        // Flags
  Put8(s, 7, 1);        // Enabled
  Put32(s, 8, 1);       // Number of Records To Pre-allocate
  Put32(s, 12, 1);      // Max Sections Per Record
  Put32(s, 16, 0x1000); // Max Raw Data Length
  // The register's address structure takes 12 bytes: space id at 20, bit width at 21, bit offset
  // at 22, access size at 23 and the 64-bit address at 24. Access size 4 means qword and fits the
  // width of 64 bits.
  Put8(s, 20, 0);       // Error Status Address: system memory
  Put8(s, 21, 64);
  Put8(s, 22, 0);
  Put8(s, 23, 4);
  Put64(s, 24, statusAddress);
  Put8(s, 32, notifyType); // Notification Structure
  // The notification structure is 28 bytes long, from 32 to 59, which is why the status block
  // length follows at 60.
  Put8(s, 33, 28);
  Put32(s, 36, 0);
  Put32(s, 40, 0x51);   // Vector
  Put32(s, 60, 0x1000); // Error Status Block Length
  return s;
}

Bytes Hest(const std::vector<Bytes> &sources, uint32_t count) {
  // The standard 36-byte table header plus the 32-bit source count. `count` is passed apart from
  // the sources, so a caller can make the two disagree.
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
  // The length has to be in place before the sum is taken, as it is covered by the checksum; so
  // has every other byte of the table.
  Put32(t, 4, t.size());
  uint8_t sum = 0;
  for (uint8_t byte : t) {
    sum = static_cast<uint8_t>(sum + byte);
  }
  // Byte 9 was zero during the sum, so this value brings the total of all bytes to 0 modulo 256: a
  // sum of 0x3C gives 0xC4. For a sum of 0 the cast turns 0x100 into 0.
  t[9] = static_cast<uint8_t>(0x100 - sum);
  return t;
}

Bytes TwoSourceHest() {
  // The first source is notified by SCI (3), the second by NMI (4). They start at 40 and 104 and
  // the table is 40 + 2 * 64 = 168 bytes long; the fault cases below use these numbers.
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
  // 0xFFFF is the value for no related source, and the decoder has to say so rather than show a
  // bare id.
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

TEST(CperDecoderHest, FaultsAreReported) {
  struct Case {
    const char *name;
    std::function<void(Bytes &)> spoil;
    const char *message;
    // What the checksum check should say after the change. It is true for the cases that correct
    // byte 9 along with the field, which shows that the reported problem comes from the field and
    // not from a broken sum.
    bool checksumValid;
  };
  const Case cases[] = {
      {"bad checksum", [](Bytes &t) { t[9] ^= 1; }, "checksum", false},
      {"bad signature",
       [](Bytes &t) {
         t[0] = 'X';
         // Adds what the first byte lost: replacing 'H' by 'X' raises the sum by 16, so the
         // checksum goes down by 16. The cases below balance byte 9 in the same way.
         t[9] = static_cast<uint8_t>(t[9] + 'H' - 'X');
       },
       "not \"HEST\"", true},
      {"count too high",
       [](Bytes &t) {
         t[36] = 3;
         // The count went from 2 to 3, so the checksum gives up 1. Both counted sources still have
         // to be found before the table runs out.
         t[9] = static_cast<uint8_t>(t[9] - 1);
       },
       "Error Source Count is 3 but the table holds 2", true},
      {"count too low",
       [](Bytes &t) {
         t[36] = 1;
         // With a count of 1 the second source isn't decoded, and its 64 bytes are what the
         // message calls left over.
         t[9] = static_cast<uint8_t>(t[9] + 1);
       },
       "64 bytes follow the last counted error source", true},
      {"length past the bytes", [](Bytes &t) { Put32(t, 4, 200); }, "runs past the 168 bytes",
       false},
      {"notification length",
       [](Bytes &t) {
         // The Length byte of the second source's notification structure: the source starts at 104
         // and the field is at 33. 27 is one less than the required 28.
         t[104 + 33] = 27;
         t[9] = static_cast<uint8_t>(t[9] + 1);
       },
       "notification structure Length is 27", true},
      {"access size undefined",
       [](Bytes &t) {
         t[40 + 23] = 0;
         // Access size 4 became 0 in the first source, so 4 goes back into the checksum. The next
         // case goes from 4 to 5 in the second source, the nearest value above the defined ones.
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
         t[104] = 3;
         // Type 9 became 3, six less. A source of unknown length leaves no way to tell where the
         // next would begin, so the decoder has to report it.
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
    bool found = false;
    for (const std::string &p : h.problems) {
      // Keeps an earlier match while the loop goes on; further problems next to the expected one
      // are allowed.
      found = found || p.find(c.message) != std::string::npos;
    }
    EXPECT_TRUE(found) << FormatHestText(h);
  }
}

TEST(CperDecoderHest, EveryTruncationIsSafeAndReported) {
  const Bytes table = TwoSourceHest();
  for (size_t n = 0; n < table.size(); ++n) {
    SCOPED_TRACE(n);
    // The same exact-size heap copy as in DecodeExact, so that the sanitizer catches a read behind
    // byte n.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[n ? n : 1]);
    std::memcpy(copy.get(), table.data(), n);
    const DecodedHest h = DecodeHest(copy.get(), n);
    EXPECT_FALSE(h.Acceptable());
    // A cut table can't pass its checksum even if the bytes present happen to add up to zero,
    // because the sum has to run over the full stated length of 168 bytes.
    EXPECT_FALSE(h.checksumValid);
    EXPECT_FALSE(FormatHestText(h).empty());
    EXPECT_TRUE(ParseJson(JsonText(HestToJson(h))).has_value());
  }
}

} // namespace
} // namespace errlog::os
