// PCI/PCI-X device entries: the 40-byte section byte for byte, the type codes,
// and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "decode/CperDecoder.h"
#include "driver/records/PciDeviceErrorEntry.h"
#include "sim/hw/PciFunctions.h"
#include "support/PciEntryFixture.h"
#include "support/Records.h"

using errlog::sim::PciFunction;
using errlog::test::ConfigRead;
using errlog::test::ConfigReads;
using errlog::test::PciEntryTest;
using errlog::test::PciRefusalCase;
using errlog::test::Problems;
using errlog::test::Slice;
using errlog::test::U16;
using errlog::test::U32;
using errlog::test::U64;
namespace sim = errlog::sim;

namespace {

// Logs PCI device errors through the driver against a simulated bus, then reads the resulting
// error status block back by byte offset. Component puts a function on the bus, LogPciDeviceError
// appends one entry to the corrected or the uncorrected block, and the tests compare the bytes,
// the pending interrupt and the decoder's view. Offsets follow from a 20-byte block header: the
// first entry starts at 20, its section at 84, and a second entry at 20 + 64 + 40 = 124. Tests
// that look at the configuration reads must log through LogTraced.
constexpr size_t kEntry = 20, kSection = kEntry + 64, kLength = 40;
constexpr uint8_t kFill = 0xEE;

} // namespace

class PciDeviceEntry : public PciEntryTest {
protected:
  // Must run before the log call in tests that expect real register values. Segment takes no part
  // in placing the function; only bus, device and function do.
  PciFunction &Component(const PCI_LOCATION &loc) {
    PciFunction &f = P().Pci().AddFunction({loc.Bus, loc.Device, loc.Function});
    sim::EndpointSpec spec;
    spec.vendorId = 0x10EC;
    spec.deviceId = 0x8168;
    spec.classCode = 0x0C0601; // configuration bytes 0x09..0x0B: 01 06 0C
    spec.revision = 0x15;
    sim::MakeEndpoint(f, spec);
    return f;
  }
  // The pointer is handed on untouched, so the driver sees the caller's own location object.
  EFI_STATUS LogTraced(uint16_t type, PCI_LOCATION *loc) {
    return Traced([&] { return P().LogPciDeviceError(type, loc); });
  }
};

TEST_F(PciDeviceEntry, SectionByteForByteOnABlockThatHeldOtherBytes) {
  PCI_LOCATION loc{1, 2, 3, 4};
  Component(loc);
  // Covers the 104 bytes of the entry and 8 more, before the call. A byte the builder forgets then
  // shows up as 0xEE instead of passing as zero, and a write past the section changes the last 8.
  std::memset(BlockPointer(true) + kEntry, kFill, 64 + kLength + 8);
  ASSERT_EQ(LogTraced(40, &loc), EFI_SUCCESS);

  // Three reads, all of the component's own registers: the class code comes
  // from the class and revision dword.
  const std::vector<ConfigRead> expectedReads{{16, 0x00}, {16, 0x02}, {32, 0x08}};
  EXPECT_EQ(ConfigReads(P().Bus().Trace(), loc, 0x1000), expectedReads);

  const auto b = Corrected();
  // Bit 1 marks a correctable error and the count starts at bit 4, so one corrected entry gives
  // 0x02 + 0x10 = 0x12.
  EXPECT_EQ(U32(b, 0), 0x12u);
  // The data length counts entry header and section, 104 bytes, but not the 20-byte block header.
  EXPECT_EQ(U32(b, 12), 64u + kLength);
  EXPECT_EQ(U32(b, 16), 2u);
  const uint8_t guid[16] = {0x85, 0x46, 0x5E, 0xEB, 0x66, 0xCA, 0x69, 0x47,
                            0xB6, 0xA2, 0x26, 0x06, 0x8B, 0x00, 0x13, 0x26};
  EXPECT_EQ(Slice(b, kEntry, 16), std::vector<uint8_t>(guid, guid + 16));
  EXPECT_EQ(U32(b, kEntry + 16), 2u);
  EXPECT_EQ(U16(b, kEntry + 20), 0x201);
  EXPECT_EQ(b[kEntry + 22], 0);    // no FRU id or text
  EXPECT_EQ(b[kEntry + 23], 0x01); // primary, and no flag of the older bytes
  EXPECT_EQ(U32(b, kEntry + 24), kLength);
  EXPECT_EQ(Slice(b, kEntry + 28, 36), std::vector<uint8_t>(36, 0)) << "FRU id and text";

  const std::vector<uint8_t> section{
      0x0E, 0,    0,    0,    0, 0, 0, 0,  // identification, memory and IO number valid
      0,    0,    0,    0,    0, 0, 0, 0,  // error status, over the old bytes
      0xEC, 0x10, 0x68, 0x81,              // vendor, device
      0x01, 0x06, 0x0C,                    // interface, sub-class, base class
      4,    3,    2,    1,                 // function, device, bus, segment
      0,    0,    0,    0,    0,           // reserved
      0,    0,    0,    0,    0, 0, 0, 0}; // memory number, IO number
  EXPECT_EQ(Slice(b, kSection, kLength), section);
  EXPECT_EQ(Slice(b, kSection + kLength, 8), std::vector<uint8_t>(8, kFill))
      << "nothing written behind the section";
}

// The flag picks the block to read and the interrupt to expect; the two status values are the
// block's first dword after one and after two identical calls.
struct PciDeviceTypeCase {
  uint16_t type;
  bool corrected;
  uint32_t firstStatus, secondStatus, severity;
};

// GoogleTest picks this up by argument-dependent lookup, so a failing row prints as Type40 and not
// as raw bytes.
void PrintTo(const PciDeviceTypeCase &c, std::ostream *os) {
  *os << "Type" << c.type;
}
class PciDeviceTypes : public PciDeviceEntry,
                       public ::testing::WithParamInterface<PciDeviceTypeCase> {};

// Logs the same error twice so that both the fresh-block path and the append path run for every
// type code.
TEST_P(PciDeviceTypes, StatusBitsSeverityAndAnOsReadableBlock) {
  const PciDeviceTypeCase &c = GetParam();
  PCI_LOCATION loc{0, 4, 0, 0};
  Component(loc);
  ASSERT_EQ(P().LogPciDeviceError(c.type, &loc), EFI_SUCCESS);
  // Corrected errors raise the SCI and uncorrected ones the NMI; exactly one of the two may be
  // pending after the first call.
  EXPECT_EQ(SciPending(), c.corrected);
  EXPECT_EQ(NmiPending(), !c.corrected);
  EXPECT_EQ(U32(c.corrected ? Corrected() : Uncorrected(), 0), c.firstStatus);
  ASSERT_EQ(P().LogPciDeviceError(c.type, &loc), EFI_SUCCESS);
  const auto b = c.corrected ? Corrected() : Uncorrected();
  EXPECT_EQ(U32(b, 0), c.secondStatus);
  EXPECT_EQ(U32(b, 12), 2 * (64u + kLength));
  EXPECT_EQ(U32(b, 16), c.severity);
  EXPECT_EQ(U32(b, kEntry + 16), c.severity);
  EXPECT_EQ(U32(b, kEntry + 104 + 16), c.severity) << "second entry right behind the first";
  EXPECT_EQ(U32(b, kEntry + 104 + 24), kLength);
  EXPECT_EQ(U32(c.corrected ? Uncorrected() : Corrected(), 0), 0u);

  const auto d = errlog::os::DecodeStatusBlock(b.data(), b.size());
  EXPECT_TRUE(d.Acceptable()) << Problems(d);
  // Has to be an ASSERT, because the lines below index entries[1].
  ASSERT_EQ(d.entries.size(), 2u);
  EXPECT_EQ(d.entries[1].offset, 124u);
  EXPECT_EQ(d.entries[1].section.kind, errlog::os::DecodedSection::Kind::PciDevice);
  ASSERT_NE(d.entries[1].section.Find("Vendor ID"), nullptr);
  EXPECT_EQ(d.entries[1].section.Find("Vendor ID")->value, "0x10ec");
}

// Two entries add the matching "multiple" bit: corrected 0x02 + 0x08 + 0x20 = 0x2A, uncorrected
// 0x01 + 0x04 + 0x20 = 0x25. Severity 2 is corrected, 1 is fatal.
INSTANTIATE_TEST_SUITE_P(PciDeviceCodes, PciDeviceTypes,
                         ::testing::Values(PciDeviceTypeCase{40, true, 0x12, 0x2A, 2},
                                           PciDeviceTypeCase{42, true, 0x12, 0x2A, 2},
                                           PciDeviceTypeCase{41, false, 0x11, 0x25, 1}),
                         [](const auto &row) { return "Type" + std::to_string(row.param.type); });

// No function is added at this location. The call still succeeds and the validation bits stay
// 0x0E: all-ones registers are logged as read, not treated as an error.
TEST_F(PciDeviceEntry, AbsentComponentReadsAllOnes) {
  PCI_LOCATION loc{0, 7, 1, 0};
  ASSERT_EQ(P().LogPciDeviceError(41, &loc), EFI_SUCCESS);
  const auto b = Uncorrected();
  EXPECT_EQ(U32(b, kSection + 16), 0xFFFFFFFFu);
  EXPECT_EQ(U16(b, kSection + 20), 0xFFFF);
  EXPECT_EQ(U64(b, kSection), 0x0Eu);
}

class PciDeviceRefusal : public PciDeviceEntry,
                         public ::testing::WithParamInterface<PciRefusalCase> {};

// One entry goes into each block first, so a refused call of either kind has content it could
// damage.
TEST_P(PciDeviceRefusal, BlockUnchangedNoConfigAccess) {
  PCI_LOCATION first{0, 4, 0, 0};
  Component(first);
  ASSERT_EQ(P().LogPciDeviceError(40, &first), EFI_SUCCESS);
  ASSERT_EQ(P().LogPciDeviceError(41, &first), EFI_SUCCESS);
  ExpectRefused(GetParam(), [this](uint16_t type, PCI_LOCATION *loc) {
    return P().LogPciDeviceError(type, loc);
  });
}

// Type 43 with a null location gives EFI_NOT_FOUND, while type 42 with one gives
// EFI_INVALID_PARAMETER, which fixes the order: type first, location second. Device 32 and
// function 8 are the first values past the ranges 0..31 and 0..7.
INSTANTIATE_TEST_SUITE_P(
    PciDeviceCases, PciDeviceRefusal,
    ::testing::Values(
        PciRefusalCase{"Type43", 43, false, {0, 4, 0, 0}, EFI_NOT_FOUND, false},
        PciRefusalCase{"Type24", 24, false, {0, 4, 0, 0}, EFI_NOT_FOUND, false},
        PciRefusalCase{"TypeBeforeNullLocation", 43, true, {}, EFI_NOT_FOUND, false},
        PciRefusalCase{"Device32", 40, false, {0, 4, 32, 0}, EFI_INVALID_PARAMETER, true},
        PciRefusalCase{"Function8", 41, false, {0, 4, 0, 8}, EFI_INVALID_PARAMETER, false},
        PciRefusalCase{"NullLocation", 42, true, {}, EFI_INVALID_PARAMETER, true}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(PciDeviceEntry, NullBlockIsRefusedBeforeTheLocation) {
  auto build =
      P().Image().Function<decltype(&BuildPciDeviceErrorEntry)>("BuildPciDeviceErrorEntry");
  ASSERT_NE(build, nullptr);
  // Type 40 is accepted and a null location alone would give EFI_INVALID_PARAMETER, so
  // EFI_NOT_FOUND can only come from the null block.
  EXPECT_EQ(build(40, nullptr, nullptr, 4096), EFI_NOT_FOUND);
}

TEST_F(PciDeviceEntry, EntryThatWouldNotFitIsRefused) {
  PCI_LOCATION loc{0, 4, 0, 0};
  Component(loc);
  PokeBlock32(true, 0, 0x12); // the block holds entries
  // Length 3973 puts the new entry at 3993 and its end at 4097, one byte beyond the 4096-byte
  // block.
  PokeBlock32(true, 12, 4096 - 20 - 104 + 1);
  const auto before = Corrected();
  EXPECT_EQ(LogTraced(40, &loc), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Corrected(), before);
  // The fit check comes before the component's registers are read, so a refusal costs no bus
  // access.
  EXPECT_TRUE(P().Bus().Trace().empty());

  // One byte less and the entry ends exactly at 4096, which is accepted; the length then becomes
  // 3972 + 104 = 4076.
  PokeBlock32(true, 12, 4096 - 20 - 104);
  EXPECT_EQ(P().LogPciDeviceError(40, &loc), EFI_SUCCESS);
  EXPECT_EQ(U32(Corrected(), 12), 4096u - 20);
}
