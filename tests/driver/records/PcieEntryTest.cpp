// Full PCI Express entries: the section byte for byte, the bridge test, the
// two capability walks on well-formed and hostile configuration space, and the
// refusals. Every walk is also checked on the access trace: each configuration
// access lies within the logged function's 4 KiB (or its first 256 bytes for
// the standard list).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "decode/CperDecoder.h"
#include "driver/records/PcieErrorEntry.h"
#include "sim/hw/PciFunctions.h"
#include "support/PciEntryFixture.h"
#include "support/Records.h"

using errlog::sim::PciFunction;
using errlog::test::ConfigRead;
using errlog::test::ConfigReads;
using errlog::test::PciEntryTest;
using errlog::test::PciRefusalCase;
using errlog::test::Problems;
using errlog::test::Put;
using errlog::test::Slice;
using errlog::test::U16;
using errlog::test::U32;
using errlog::test::U64;
namespace sim = errlog::sim;

namespace {

// Checks full PCI Express error entries from the modelled configuration space through to the bytes
// in the status block. A test shapes a simulated function, logs it with LogPcieError or calls one
// of the two capability routines directly, and compares block bytes, returned status and bus trace
// with values built from the model. Each entry takes 272 bytes: a 64-byte header at block offset
// 20 and a 208-byte section at 84, which puts a second entry at 292. Within the section the PCI
// Express capability starts at 52 and the AER copy at 112. Setup of the function and any
// pre-filling of the block must come before the log call.
constexpr size_t kEntry = 20, kSection = kEntry + 64;
constexpr uint8_t kFill = 0xEE; // block content before an append
constexpr PCI_LOCATION kLocation{3, 2, 5, 1};

// Takes the bytes from the modelled function itself and not through the driver, so the expected
// copy does not depend on the code under test.
std::vector<uint8_t> ConfigBytes(PciFunction &f, uint32_t reg, size_t length) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < length; i++) {
    bytes.push_back(f.Get8(uint32_t(reg + i)));
  }
  return bytes;
}

} // namespace

class PcieEntry : public PciEntryTest {
protected:
  // Adds a function with nothing configured yet; the caller gives it its shape. Segment is not
  // used for placing it, although it does appear in the logged section.
  PciFunction &Function(const PCI_LOCATION &loc = kLocation) {
    return P().Pci().AddFunction({loc.Bus, loc.Device, loc.Function});
  }
  // An endpoint with the PCI Express capability behind a power-management one,
  // and AER as the only extended capability.
  PciFunction &FullEndpoint(const PCI_LOCATION &loc = kLocation) {
    PciFunction &f = Function(loc);
    sim::MakeEndpoint(f, {});
    // Power management comes first on purpose: the walk has to follow a next pointer from 0x40 to
    // 0x70 before it finds the PCI Express capability.
    sim::SetStandardCapabilities(f,
                                 {sim::PowerManagementCapability(0x40), sim::PcieCapability(0x70)});
    sim::SetExtendedCapabilities(f, {sim::AerCapability(0x100)});
    return f;
  }
  // The offset counts from the start of the block, header included. Call it before logging, or it
  // overwrites the entry under test.
  void FillBlock(bool corrected, size_t from, size_t length) {
    std::memset(BlockPointer(corrected) + from, kFill, length);
  }
  EFI_STATUS LogTraced(uint16_t type, PCI_LOCATION *loc) {
    return Traced([&] { return P().LogPcieError(type, loc); });
  }
  // Decodes the whole block as the OS side would and requires every entry in it to be a PCI
  // Express one. The ASSERT leaves only this helper, not the calling test, so a caller that goes
  // on to index entries needs its own size check.
  void ExpectAcceptable(bool corrected, size_t entries) {
    const auto b = corrected ? Corrected() : Uncorrected();
    const auto d = errlog::os::DecodeStatusBlock(b.data(), b.size());
    EXPECT_TRUE(d.Acceptable()) << Problems(d);
    ASSERT_EQ(d.entries.size(), entries);
    for (const auto &e : d.entries) {
      EXPECT_EQ(e.sectionType, errlog::os::kPcieErrorSectionGuid);
      EXPECT_EQ(e.section.kind, errlog::os::DecodedSection::Kind::Pcie);
    }
  }
};

// The whole entry, on a block that held other bytes: every byte written has
// its value, every byte not written keeps what was there.
TEST_F(PcieEntry, EndpointWithBothCapabilitiesByteForByte) {
  // The reference is kept because the expected capability bytes are read from the same function
  // further down.
  PciFunction &f = FullEndpoint();
  FillBlock(true, kEntry, 64 + 208);
  PCI_LOCATION loc = kLocation;
  ASSERT_EQ(LogTraced(24, &loc), EFI_SUCCESS);
  // Only the range of the accesses is checked here, and that there were some; their exact order is
  // left to the walk tests below.
  const auto reads = ConfigReads(P().Bus().Trace(), loc, 0x1000);
  EXPECT_FALSE(reads.empty());

  const auto b = Corrected();
  EXPECT_EQ(U32(b, 0), 0x12u); // correctable, one entry
  EXPECT_EQ(U32(b, 4), 0u);
  EXPECT_EQ(U32(b, 8), 0u);
  // 64 + 208 = 272: the block's own 20-byte header is not part of its data length.
  EXPECT_EQ(U32(b, 12), 272u);
  EXPECT_EQ(U32(b, 16), 2u);

  std::vector<uint8_t> header(64, 0); // every byte written: no FRU id, text or flag
  // The first three GUID fields are stored little-endian, so 54 E9 95 D9 reads as the dword
  // 0xD995E954.
  const uint8_t guid[16] = {0x54, 0xE9, 0x95, 0xD9, 0xC1, 0xBB, 0x0F, 0x43,
                            0xAD, 0x91, 0xB4, 0x4D, 0xCB, 0x3C, 0x6F, 0x35};
  std::copy(guid, guid + 16, header.begin());
  Put(header, 16, 2, 4);     // severity: corrected
  Put(header, 20, 0x201, 2); // revision
  header[23] = 0x01;         // primary
  Put(header, 24, 208, 4);   // section length
  EXPECT_EQ(Slice(b, kEntry, 64), header);

  std::vector<uint8_t> s(208, 0);
  // 0xCF sets bits 0 to 3, 6 and 7. Bit 5, bridge control and status, stays clear for an endpoint,
  // and bit 4 stays clear because no serial number is logged.
  Put(s, 0, 0xCF, 8); // port type, version, command/status, id, capability, AER
  Put(s, 8, 0, 4);    // the capability's Device/Port Type: endpoint
  Put(s, 12, 0x110, 4);
  Put(s, 16, 0x0406, 2); // Command
  Put(s, 18, 0x0010, 2); // Status: capabilities list
  Put(s, 24, 0x8086, 2);
  Put(s, 26, 0x1533, 2);
  s[28] = 0x00;     // programming interface (configuration byte 0x09)
  s[29] = 0x00;     // sub-class (configuration byte 0x0A)
  s[30] = 0x02;     // base class (configuration byte 0x0B): network controller
  s[31] = 1;        // function
  s[32] = 5;        // device
  Put(s, 33, 3, 2); // segment, zero-extended
  s[35] = 2;        // bus from the location
  Put(s, 40, 0, 8); // serial number
  // 60 bytes from 0x70 fill section bytes 52 to 111 and end exactly where the AER field begins.
  const auto pcie = ConfigBytes(f, 0x70, 60);
  std::copy(pcie.begin(), pcie.end(), s.begin() + 52);
  // Only 56 bytes are taken for a field of 96, so section bytes 168 to 207 must be written as
  // zero.
  const auto aer = ConfigBytes(f, 0x100, 56);
  std::copy(aer.begin(), aer.end(), s.begin() + 112);
  // The comparison covers all 208 bytes over the earlier 0xEE fill, so reserved and unused fields
  // have to be cleared by the builder and not merely left alone.
  EXPECT_EQ(Slice(b, kSection, 208), s);
  // The copies are the modelled content: the PCI Express capability's ID and
  // its recognisable body, AER's header (ID 1, version 2, end of list).
  EXPECT_EQ(b[kSection + 52], 0x10);
  EXPECT_EQ(b[kSection + 52 + 10], 0xCA);
  EXPECT_EQ(U32(b, kSection + 112), 0x00020001u);
  // Checks the last byte copied: 0x20 + 165 = 0xC5. A copy one byte short would leave something
  // else here.
  EXPECT_EQ(b[kSection + 112 + 55], uint8_t(0x20 + 3 * 55));
}

TEST_F(PcieEntry, CorrectAndAcceptableToTheOs) {
  FullEndpoint();
  PCI_LOCATION loc = kLocation;
  // Types 26 and 24 are both corrected, so the two entries land in the same block and the second
  // one begins at 20 + 272 = 292.
  ASSERT_EQ(P().LogPcieError(26, &loc), EFI_SUCCESS);
  ASSERT_EQ(P().LogPcieError(24, &loc), EFI_SUCCESS);
  ExpectAcceptable(true, 2);
  const auto b = Corrected();
  const auto d = errlog::os::DecodeStatusBlock(b.data(), b.size());
  // Repeated here although the helper has checked it, because a failed ASSERT in the helper does
  // not stop this test.
  ASSERT_EQ(d.entries.size(), 2u);
  EXPECT_EQ(d.entries[1].offset, 292u);
  EXPECT_EQ(d.entries[1].errorDataLength, 208u);
  ASSERT_NE(d.entries[1].section.Find("Vendor ID"), nullptr);
  EXPECT_EQ(d.entries[1].section.Find("Vendor ID")->value, "0x8086");
  ASSERT_NE(d.entries[1].section.Find("Segment"), nullptr);
  EXPECT_EQ(d.entries[1].section.Find("Segment")->value, "0x3");
}

// Status and severity for each accepted code, on an empty block and behind an
// entry of the same kind.
struct PcieTypeCase {
  // The flag selects the block and the interrupt; the status values are the first dword after one
  // and after two calls with this type.
  uint16_t type;
  bool corrected;
  uint32_t firstStatus, secondStatus, severity;
};

// Gives failing rows a readable name in GoogleTest's output, for example Type25.
void PrintTo(const PcieTypeCase &c, std::ostream *os) {
  *os << "Type" << c.type;
}
class PcieEntryTypes : public PcieEntry, public ::testing::WithParamInterface<PcieTypeCase> {};

// The first call covers an empty block and the second an append. Pending interrupts are checked
// between the two, while only one error has been logged.
TEST_P(PcieEntryTypes, StatusBitsAndSeverity) {
  const PcieTypeCase &c = GetParam();
  FullEndpoint();
  PCI_LOCATION loc = kLocation;
  ASSERT_EQ(P().LogPcieError(c.type, &loc), EFI_SUCCESS);
  EXPECT_EQ(SciPending(), c.corrected);
  EXPECT_EQ(NmiPending(), !c.corrected);
  auto b = c.corrected ? Corrected() : Uncorrected();
  EXPECT_EQ(U32(b, 0), c.firstStatus);
  EXPECT_EQ(U32(b, 16), c.severity);
  EXPECT_EQ(U32(b, kEntry + 16), c.severity);
  // A data length of zero shows that nothing was appended to the block for the other kind of
  // error.
  EXPECT_EQ(U32(c.corrected ? Uncorrected() : Corrected(), 12), 0u) << "other block untouched";

  ASSERT_EQ(P().LogPcieError(c.type, &loc), EFI_SUCCESS);
  b = c.corrected ? Corrected() : Uncorrected();
  EXPECT_EQ(U32(b, 0), c.secondStatus);
  EXPECT_EQ(U32(b, 12), 544u);
  // 292 is the second entry's start; its severity lies at 16 and its section length at 24, as in
  // the first.
  EXPECT_EQ(U32(b, 292 + 16), c.severity);
  EXPECT_EQ(U32(b, 292 + 24), 208u);
  ExpectAcceptable(c.corrected, 2);
}

// First entry: the kind bit plus a count of 1 in bits 4 and up, 0x12 or 0x11. Second entry: the
// matching "multiple" bit joins in and the count is 2, so 0x02 + 0x08 + 0x20 = 0x2A and 0x01 +
// 0x04 + 0x20 = 0x25.
INSTANTIATE_TEST_SUITE_P(PcieCodes, PcieEntryTypes,
                         ::testing::Values(PcieTypeCase{24, true, 0x12, 0x2A, 2},
                                           PcieTypeCase{26, true, 0x12, 0x2A, 2},
                                           PcieTypeCase{25, false, 0x11, 0x25, 1}),
                         [](const auto &row) { return "Type" + std::to_string(row.param.type); });

// Covers a block with mixed kinds, which the type rows never produce because each of them logs one
// kind only.
TEST_F(PcieEntry, UncorrectedBehindACorrectedEntryMarksBothAndTakesItsSeverity) {
  FullEndpoint();
  PCI_LOCATION loc = kLocation;
  // A block that already holds one corrected entry of 272 bytes.
  PokeBlock32(false, 0, 0x12);
  // Only the block header is set up; the 272 bytes it claims hold no real entry. For that reason
  // this test reads offsets and does not run the decoder.
  PokeBlock32(false, 12, 272);
  PokeBlock32(false, 16, 2);
  ASSERT_EQ(P().LogPcieError(25, &loc), EFI_SUCCESS);
  const auto b = Uncorrected();
  EXPECT_EQ(U32(b, 0), 0x23u); // bits 0 and 1, count 2
  EXPECT_EQ(U32(b, 12), 544u);
  // The severity codes are not in numeric order of gravity: fatal is 1 and corrected is 2, so
  // taking the larger number would give the wrong result here.
  EXPECT_EQ(U32(b, 16), 1u); // fatal outranks corrected
  EXPECT_EQ(U32(b, 292 + 16), 1u);
}

// The bridge test: class 0x0604 with programming interface 0 or 1 only.
struct PcieBridgeCase {
  // The revision shares a dword with the class code, in its lowest byte. Rows vary it to prove
  // that the bridge test leaves it out: 0x060401A7 must count the same as 0x06040100.
  const char *name;
  uint8_t progIf;
  uint8_t revision;
  bool bridge;
};

void PrintTo(const PcieBridgeCase &c, std::ostream *os) {
  *os << c.name;
}
class PcieBridge : public PcieEntry, public ::testing::WithParamInterface<PcieBridgeCase> {};

// Fills the block before logging, so the fields a non-bridge leaves unused must really be written
// as zero and cannot just happen to be zero.
TEST_P(PcieBridge, BridgeRegistersOnlyForABridge) {
  const PcieBridgeCase &c = GetParam();
  PciFunction &f = Function();
  sim::BridgeSpec spec;
  spec.progIf = c.progIf;
  spec.revision = c.revision;
  spec.primaryBus = 0x07; // differs from the location's bus (2)
  spec.secondaryBus = 0x08;
  spec.secondaryStatus = 0x4321;
  spec.bridgeControl = 0x0A5C;
  sim::MakeBridge(f, spec); // no capability list
  FillBlock(true, kEntry, 64 + 208);
  PCI_LOCATION loc = kLocation;
  ASSERT_EQ(LogTraced(24, &loc), EFI_SUCCESS);
  // The returned list is dropped; the call is made for its check that every access lies within the
  // function's 4 KiB.
  ConfigReads(P().Bus().Trace(), loc, 0x1000);

  const auto b = Corrected();
  // No capability list: nothing says what port this is.
  EXPECT_EQ(U64(b, kSection), c.bridge ? 0x2Eu : 0x0Eu);
  // Zero is also the code for an endpoint, so the value alone says nothing. The clear bit 0 in the
  // validation bits is what tells a reader that the port type is unknown.
  EXPECT_EQ(U32(b, kSection + 8), 0u);
  EXPECT_EQ(b[kSection + 28], c.progIf);
  EXPECT_EQ(b[kSection + 29], 0x04); // sub-class
  EXPECT_EQ(b[kSection + 30], 0x06); // base class
  if (c.bridge) {
    // For a bridge the bus number comes from its Primary Bus register, 0x07, and not from the
    // location the caller passed, which says 2.
    EXPECT_EQ(b[kSection + 35], 0x07);
    EXPECT_EQ(b[kSection + 36], 0x08);
    // Secondary Status fills the low half and Bridge Control the high half: 0x4321 and 0x0A5C make
    // 0x0A5C4321. Bit 5 of the validation bits, the difference between 0x0E and 0x2E, vouches for
    // this field.
    EXPECT_EQ(U32(b, kSection + 48), 0x0A5C4321u);
  } else {
    // A function that fails the bridge test keeps the location's bus, and its secondary bus is
    // zero.
    EXPECT_EQ(b[kSection + 35], 2);
    EXPECT_EQ(b[kSection + 36], 0);
    EXPECT_EQ(U32(b, kSection + 48), 0u);
  }
  // No capability list: both fields zero.
  EXPECT_EQ(Slice(b, kSection + 52, 156), std::vector<uint8_t>(156, 0));
}

// The third row has the same base class and sub-class as the others; only its programming
// interface of 2 keeps it from being treated as a bridge.
INSTANTIATE_TEST_SUITE_P(PcieProgIf, PcieBridge,
                         ::testing::Values(PcieBridgeCase{"NormalDecode", 0x00, 0x00, true},
                                           PcieBridgeCase{"SubtractiveDecode", 0x01, 0xA7, true},
                                           PcieBridgeCase{"ProgIf2IsNoBridge", 0x02, 0x00, false}),
                         [](const auto &row) { return std::string(row.param.name); });

// The Slot field of the Device ID: the Physical Slot Number of a port that
// says Slot Implemented, in bits 15:3, taken from the copied capability.
struct PcieSlotCase {
  // The expected value is the whole 16-bit field with the number already shifted, so slot 7 is
  // written as 7 << 3 = 0x38.
  const char *name;
  std::function<void(PciFunction &)> setup;
  uint16_t slot; // section bytes 37 and 38
};

void PrintTo(const PcieSlotCase &c, std::ostream *os) {
  *os << c.name;
}
class PcieSlot : public PcieEntry, public ::testing::WithParamInterface<PcieSlotCase> {};

// Each row starts from a bridge without capabilities and adds its own. The Device ID valid bit
// must be set in every case, so a port without a slot reports 0 and does not lose the whole field.
TEST_P(PcieSlot, PhysicalSlotNumberOnlyWhereASlotIsImplemented) {
  const PcieSlotCase &c = GetParam();
  PciFunction &f = Function();
  sim::MakeBridge(f, {});
  c.setup(f);
  FillBlock(true, kEntry, 64 + 208);
  PCI_LOCATION loc = kLocation;
  ASSERT_EQ(LogTraced(24, &loc), EFI_SUCCESS);
  const auto b = Corrected();
  // The field sits at an odd offset, so it is put together from two bytes of the section, 37 and
  // 38.
  EXPECT_EQ(U16(b, kSection + 37), c.slot);
  EXPECT_EQ(b[kSection + 39], 0); // reserved
  EXPECT_EQ(U64(b, kSection) & 0x08, 0x08u) << "Device ID valid";
  const auto d = errlog::os::DecodeStatusBlock(b.data(), b.size());
  ASSERT_EQ(d.entries.size(), 1u);
  const auto *slot = d.entries[0].section.Find("Slot");
  ASSERT_NE(slot, nullptr);
  // The decoder shows the number without its shift; 0x528 in the field has to print as slot 165.
  EXPECT_NE(slot->value.find("(slot number " + std::to_string(c.slot >> 3) + ")"),
            std::string::npos)
      << slot->value;
}

INSTANTIATE_TEST_SUITE_P(
    Slots, PcieSlot,
    ::testing::Values(
        PcieSlotCase{"RootPortInSlot7",
                     [](PciFunction &f) {
                       sim::SetStandardCapabilities(
                           f, {sim::PcieCapability(0x40, sim::kPciePortTypeRootPort, 7)});
                     },
                     7 << 3},
        PcieSlotCase{"HighestSlotNumber",
                     [](PciFunction &f) {
                       // The slot number has 13 bits. Its largest value, 0x1FFF, shifted by 3
                       // gives 0xFFF8 and just fills the 16-bit field.
                       sim::SetStandardCapabilities(
                           f, {sim::PcieCapability(0x40, sim::kPciePortTypeRootPort, 0x1FFF)});
                     },
                     0xFFF8},
        PcieSlotCase{"SlotNumberBehindAnotherCapability",
                     [](PciFunction &f) {
                       // With the capability at 0x60, the slot must be taken relative to where the
                       // walk found it and not from a fixed register.
                       sim::SetStandardCapabilities(
                           f, {sim::PowerManagementCapability(0x40),
                               sim::PcieCapability(0x60, sim::kPciePortTypeDownstreamSwitchPort,
                                                   0x0A5)});
                     },
                     0x0A5 << 3},
        // Slot Capabilities bits 31:19 hold 0x1AFA, but no slot is implemented.
        PcieSlotCase{"NoSlotImplemented",
                     [](PciFunction &f) {
                       // No slot argument means that Slot Implemented stays clear, although the
                       // slot number bits are not zero. Using them without testing that bit would
                       // report a slot that does not exist.
                       sim::SetStandardCapabilities(
                           f, {sim::PcieCapability(0x40, sim::kPciePortTypeRootPort)});
                     },
                     0},
        PcieSlotCase{"NoPciExpressCapability", [](PciFunction &) {}, 0},
        PcieSlotCase{"PciToPciExpressBridgeInSlot9",
                     [](PciFunction &f) {
                       // Type 8 is the bridge from PCI to PCI Express, whose PCI Express side
                       // faces downstream; it therefore counts among the types that can have a
                       // slot.
                       sim::SetStandardCapabilities(f, {sim::PcieCapability(0x40, 0x8, 9)});
                     },
                     9 << 3},
        // Slot Implemented is defined for the three downstream port types
        // only; for any other the bit is reserved and Slot Capabilities with
        // it, so a capability that sets both gives no slot.
        PcieSlotCase{"EndpointWithTheBitSet",
                     [](PciFunction &f) {
                       sim::SetStandardCapabilities(
                           f, {sim::PcieCapability(0x40, sim::kPciePortTypeEndpoint, 7)});
                     },
                     0},
        PcieSlotCase{"LegacyEndpointWithTheBitSet",
                     [](PciFunction &f) {
                       sim::SetStandardCapabilities(
                           f, {sim::PcieCapability(0x40, sim::kPciePortTypeLegacyEndpoint, 7)});
                     },
                     0},
        PcieSlotCase{"UpstreamSwitchPortWithTheBitSet",
                     [](PciFunction &f) {
                       sim::SetStandardCapabilities(
                           f, {sim::PcieCapability(0x40, sim::kPciePortTypeUpstreamSwitchPort, 7)});
                     },
                     0},
        PcieSlotCase{"PciExpressToPciBridgeWithTheBitSet",
                     [](PciFunction &f) {
                       sim::SetStandardCapabilities(
                           f, {sim::PcieCapability(0x40, sim::kPciePortTypePcieToPciBridge, 7)});
                     },
                     0},
        PcieSlotCase{"RootComplexEventCollectorWithTheBitSet",
                     [](PciFunction &f) {
                       sim::SetStandardCapabilities(f, {sim::PcieCapability(0x40, 0xA, 7)});
                     },
                     0},
        // A capability at 0xF0 is copied up to 0x100 only: Slot Implemented is
        // in the copy, Slot Capabilities (0x104) is not, and is not read.
        PcieSlotCase{"SlotCapabilitiesBeyondTheCopy",
                     [](PciFunction &f) {
                       // Built by hand because the capability runs past the end of the 256-byte
                       // area. Slot Capabilities lies at 0xF0 + 0x14 = 0x104, four bytes beyond
                       // the last one copied.
                       f.Set8(0x34, 0xF0);
                       f.Set16(0x06, 0x0010);
                       // The upper half, 0x0142, holds version 2, port type 4 (root port) in bits
                       // 7:4 and Slot Implemented in bit 8.
                       f.Set32(0xF0, 0x01420010); // ID 0x10, end of list, root port, slot
                       // All ones make a mistaken read visible: it would yield slot 0x1FFF where
                       // the row expects 0.
                       f.Set32(0x104, 0xFFFFFFFF);
                     },
                     0}),
    [](const auto &row) { return std::string(row.param.name); });

// What the builder writes is decided from configuration space, never read back
// from the block: an OS that rewrites the copied capability in the block while
// the call runs (here, as the capability's second dword is read, once its
// first, with the port type and Slot Implemented, has been copied) changes neither the Port
// Type nor the Slot, and the Validation Bits it overwrites are written whole.
TEST_F(PcieEntry, DecidesNothingFromTheBlock) {
  PciFunction &f = Function();
  sim::MakeBridge(f, {});
  sim::SetStandardCapabilities(f, {sim::PcieCapability(0x40, sim::kPciePortTypeRootPort, 7)});
  sim::SetExtendedCapabilities(f, {sim::AerCapability(0x100)});
  // Points into the live block where the first entry's section will be, so the watcher can change
  // it while the builder is still at work.
  uint8_t *section = BlockPointer(true) + kSection;
  bool scribbled = false;
  // The watcher runs during each bus access. The flag limits the overwrite to the first match;
  // later accesses find the block as the builder left it.
  P().Bus().SetWatcher([&](const sim::Access &a) {
    if (!scribbled && a.address == errlog::test::ConfigBase(kLocation) + 0x44) {
      scribbled = true;
      std::memset(section + 52, 0, 60); // the copied capability: no port type, no slot
      std::memset(section, 0, 8);       // Validation Bits
    }
  });
  PCI_LOCATION loc = kLocation;
  ASSERT_EQ(P().LogPcieError(24, &loc), EFI_SUCCESS);
  // The watcher holds references to locals of this test, so it is removed as soon as the call is
  // over.
  P().Bus().SetWatcher(nullptr);
  // Without this check the test would pass for no reason if the read at 0x44 never took place.
  ASSERT_TRUE(scribbled);
  const auto b = Corrected();
  EXPECT_EQ(U32(b, kSection + 8), sim::kPciePortTypeRootPort);
  EXPECT_EQ(U16(b, kSection + 37), 7 << 3);
  // 0xEF is the full endpoint's 0xCF plus bit 5 for the bridge. Since the watcher cleared these
  // bytes midway, the right value shows that they are not built up by setting bits in the block.
  EXPECT_EQ(U64(b, kSection), 0xEFu) << "every bit the entry claims, the bridge's included";
}

// The caller's location is read once: one that changes after the check (in
// memory the caller shares with something else) is not read again, so every
// configuration read lies within the function that was checked.
TEST_F(PcieEntry, ReadsTheLocationOnce) {
  FullEndpoint();
  // The location in simulated RAM, as a caller could pass it.
  const uint64_t at = 0x10040000;
  auto *loc = reinterpret_cast<PCI_LOCATION *>(P().Memory().Pointer(at));
  *loc = kLocation;
  // Changes the location at every access, beginning with the first. From then on any second look
  // at it would lead to device 255, function 255.
  P().Bus().SetWatcher([&](const sim::Access &) {
    loc->Device = 0xFF; // past the window's 32 devices, into the next bus and beyond
    loc->Function = 0xFF;
  });
  ASSERT_EQ(LogTraced(24, loc), EFI_SUCCESS);
  P().Bus().SetWatcher(nullptr);
  const uint64_t base = errlog::test::ConfigBase(kLocation);
  // The loop below proves nothing on an empty trace.
  ASSERT_FALSE(P().Bus().Trace().empty());
  for (const sim::Access &a : P().Bus().Trace()) {
    // Widths are in bits, hence the division by 8. The last byte of an access must also lie within
    // the 4 KiB, not just its address.
    EXPECT_TRUE(a.address >= base && a.address + a.width / 8 <= base + 0x1000)
        << std::hex << a.address;
  }
  const auto b = Corrected();
  // The logged numbers have to come from the same early copy as the addresses; otherwise the entry
  // would name device 255 while describing device 5.
  EXPECT_EQ(b[kSection + 31], kLocation.Function);
  EXPECT_EQ(b[kSection + 32], kLocation.Device);
  EXPECT_EQ(U64(b, kSection) & 0xC0, 0xC0u) << "both capabilities found at the checked function";
}

// The slot comes from the capability already copied: a port with a slot is
// read exactly as one without.
TEST_F(PcieEntry, SlotNeedsNoFurtherConfigurationRead) {
  // Indexed by the loop's bool: element 0 is the port without a slot, element 1 the one with slot
  // 7.
  std::vector<ConfigRead> reads[2];
  for (const bool slot : {false, true}) {
    // GoogleTest has already run this once before the test body. Running it again gives each pass
    // a fresh start, which the read at the first entry's offset depends on in the second pass.
    SetUp();
    PciFunction &f = Function();
    sim::MakeBridge(f, {});
    sim::SetStandardCapabilities(
        f, {sim::PcieCapability(0x40, sim::kPciePortTypeRootPort,
                                slot ? std::optional<uint16_t>(7) : std::nullopt)});
    sim::SetExtendedCapabilities(f, {sim::AerCapability(0x100)});
    PCI_LOCATION loc = kLocation;
    ASSERT_EQ(LogTraced(24, &loc), EFI_SUCCESS);
    reads[slot] = ConfigReads(P().Bus().Trace(), loc, 0x1000);
    EXPECT_EQ(U16(Corrected(), kSection + 37), slot ? 0x38 : 0);
  }
  // Same registers, same widths, same order: finding out the slot adds no access.
  EXPECT_EQ(reads[1], reads[0]);
}

TEST_F(PcieEntry, NoCapabilityListLeavesBothFieldsAndBitsClear) {
  PciFunction &f = FullEndpoint();
  // The capabilities are still in place, so a walk that skipped the list bit would find them and
  // set bits 6 and 7.
  f.Set16(0x06, 0x0000); // capability content present, list bit clear
  PCI_LOCATION loc = kLocation;
  ASSERT_EQ(LogTraced(24, &loc), EFI_SUCCESS);
  const auto b = Corrected();
  EXPECT_EQ(U64(b, kSection), 0x0Eu);
  EXPECT_EQ(Slice(b, kSection + 52, 156), std::vector<uint8_t>(156, 0));
  // Each routine reads the Status byte and stops.
  const auto reads = ConfigReads(P().Bus().Trace(), loc, 0x1000);
  // One byte read for each of the two capability routines. The builder's own read of Status is 16
  // bits wide and does not match this entry.
  EXPECT_EQ(std::count(reads.begin(), reads.end(), ConfigRead{8, 0x06}), 2);
  for (const ConfigRead &r : reads) {
    // Everything from 0x40 up lies behind the standard header, so a read there would mean that one
    // of the walks went ahead.
    EXPECT_LT(r.reg, 0x40u) << r;
  }
  ExpectAcceptable(true, 1);
}

// All ones also sets the capabilities-list bit, so both walks do start and must come to an end on
// the values they read.
TEST_F(PcieEntry, AbsentFunctionReadsAllOnesAndTheWalksEnd) {
  PCI_LOCATION loc{0, 9, 3, 2}; // nothing modelled there
  ASSERT_EQ(LogTraced(24, &loc), EFI_SUCCESS);
  ConfigReads(P().Bus().Trace(), loc, 0x1000);
  const auto b = Corrected();
  // The class code reads 0xFFFFFF, which is not a bridge's, so the bus is taken from the location
  // and bit 5 stays clear.
  EXPECT_EQ(U64(b, kSection), 0x0Eu); // not a bridge, no capability found
  EXPECT_EQ(U32(b, kSection + 16), 0xFFFFFFFFu);
  EXPECT_EQ(U32(b, kSection + 24), 0xFFFFFFFFu);
  EXPECT_EQ(b[kSection + 28], 0xFF);
  EXPECT_EQ(b[kSection + 29], 0xFF);
  EXPECT_EQ(b[kSection + 30], 0xFF);
  EXPECT_EQ(b[kSection + 35], 9);
  EXPECT_EQ(Slice(b, kSection + 52, 156), std::vector<uint8_t>(156, 0));
  // Guards against a walk that keeps going. On all ones the standard walk makes three reads (0x06,
  // 0x34, 0xFC) and the extended one three (0x06, 0x100, 0xFFC); the header fields need only a few
  // more.
  EXPECT_LT(P().Bus().Trace().size(), 20u);
  ExpectAcceptable(true, 1);
}

// The standard capability walk behind FillCapabilityStructure: the reads it
// makes and what it copies, on well-formed and hostile lists.
struct PcieStandardWalkCase {
  // One list layout with its full expected behaviour. The walk names the headers visited, the last
  // two numbers say where the copy starts and how long it is, and a cleared list flag means that
  // the routine stops after the Status byte.
  const char *name;
  std::function<void(PciFunction &)> setup;
  EFI_STATUS status;
  std::vector<uint32_t> walk; // header dwords read, in order
  uint32_t capability;        // where the PCI Express capability lies
  uint32_t copied;            // bytes copied from it
  bool listBit = true;
};

void PrintTo(const PcieStandardWalkCase &c, std::ostream *os) {
  *os << c.name;
}

namespace {
sim::StandardCapability Msi(uint8_t offset) {
  return {offset, sim::kPciCapabilityIdMsi, {0x80, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
}
// Begins with a default endpoint and lays the list on top. Rows that need a damaged list patch
// single bytes afterwards, since the helpers produce well-formed ones.
void Standard(PciFunction &f, std::vector<sim::StandardCapability> caps) {
  sim::MakeEndpoint(f, {});
  sim::SetStandardCapabilities(f, std::move(caps));
}
// The function exists but each register reads 0xFF. The first pointer then masks to 0xFC, the only
// header the standard walk reads.
void AllOnes(PciFunction &f) {
  f.Bytes().fill(0xFF);
}
} // namespace

class PcieStandardWalk : public PcieEntry,
                         public ::testing::WithParamInterface<PcieStandardWalkCase> {};

// Runs the routine on its own first, to see its exact reads and writes, and then through the
// builder, to see that its status decides the valid bit.
TEST_P(PcieStandardWalk, ReadsAndCopy) {
  const PcieStandardWalkCase &c = GetParam();
  PciFunction &f = Function();
  c.setup(f);
  // Looks the routine up by name in the driver image; the header's declaration supplies the type
  // for the call.
  auto fill = P().Image().Function<decltype(&FillCapabilityStructure)>("FillCapabilityStructure");
  ASSERT_NE(fill, nullptr);

  // Four bytes longer than the 60 the routine may fill, so that writing too much shows.
  std::array<uint8_t, 64> field;
  field.fill(0x5A);
  PCI_LOCATION loc = kLocation;
  // The routine is called directly and not through LogTraced, so tracing is switched on and off
  // around just this call.
  P().Bus().SetTracing(true);
  const EFI_STATUS status = fill(field.data(), &loc);
  P().Bus().SetTracing(false);
  EXPECT_EQ(status, c.status);

  // The reads in order: Status byte, pointer byte at 0x34, one dword for each header, then the
  // rest of the capability. For a capability at 0x40 that rest is the 14 dwords from 0x44 to 0x78.
  std::vector<ConfigRead> expected{{8, 0x06}};
  if (c.listBit) {
    expected.push_back({8, 0x34});
    for (uint32_t at : c.walk) {
      expected.push_back({32, at});
    }
    for (uint32_t at = 4; at < c.copied; at += 4) {
      expected.push_back({32, c.capability + at}); // the header dword is not read twice
    }
  }
  // The bound is 0x100 here: the standard list must never lead into extended configuration space.
  EXPECT_EQ(ConfigReads(P().Bus().Trace(), loc, 0x100), expected);

  std::vector<uint8_t> want(64, 0x5A);
  if (c.status == EFI_SUCCESS) {
    // On success all 60 bytes are defined, so a copy cut short leaves zeros behind it. On failure
    // the caller's 0x5A bytes must remain.
    std::fill(want.begin(), want.begin() + 60, 0);
    const auto bytes = ConfigBytes(f, c.capability, c.copied);
    std::copy(bytes.begin(), bytes.end(), want.begin());
  }
  EXPECT_EQ(std::vector<uint8_t>(field.begin(), field.end()), want)
      << "never more than 60 bytes, nothing on failure";

  // The builder marks the field valid exactly when the routine succeeds.
  ASSERT_EQ(P().LogPcieError(24, &loc), EFI_SUCCESS);
  const auto b = Corrected();
  // 0x40 is bit 6, the PCI Express capability's valid bit.
  EXPECT_EQ((U64(b, kSection) & 0x40) != 0, c.status == EFI_SUCCESS);
  if (c.status == EFI_SUCCESS) {
    EXPECT_EQ(Slice(b, kSection + 52, 60), std::vector<uint8_t>(want.begin(), want.begin() + 60));
  }
}

// In these rows a clear list bit is EFI_UNSUPPORTED, while a list that was entered but yields no
// PCI Express capability is EFI_NOT_FOUND. The rows with broken pointers expect the walk to end
// quietly at that point, without copying.
INSTANTIATE_TEST_SUITE_P(
    PcieLists, PcieStandardWalk,
    ::testing::Values(
        PcieStandardWalkCase{"PcieFirst",
                             [](PciFunction &f) { Standard(f, {sim::PcieCapability(0x40)}); },
                             EFI_SUCCESS,
                             {0x40},
                             0x40,
                             60},
        PcieStandardWalkCase{"PcieBehindTwoOthers",
                             [](PciFunction &f) {
                               Standard(f, {sim::PowerManagementCapability(0x40), Msi(0x50),
                                            sim::PcieCapability(0x80)});
                             },
                             EFI_SUCCESS,
                             {0x40, 0x50, 0x80},
                             0x80,
                             60},
        PcieStandardWalkCase{"NoPcieCapability",
                             [](PciFunction &f) {
                               Standard(f, {sim::PowerManagementCapability(0x40), Msi(0x50)});
                             },
                             EFI_NOT_FOUND,
                             {0x40, 0x50},
                             0,
                             0},
        PcieStandardWalkCase{"ListBitClear",
                             [](PciFunction &f) {
                               Standard(f, {sim::PcieCapability(0x40)});
                               f.Set16(0x06, 0);
                             },
                             EFI_UNSUPPORTED,
                             {},
                             0,
                             0,
                             false},
        PcieStandardWalkCase{"NullPointer",
                             [](PciFunction &f) {
                               Standard(f, {sim::PcieCapability(0x40)});
                               // With the list bit still set, the pointer byte is read and found
                               // to be zero; no header read may follow.
                               f.Set8(0x34, 0);
                             },
                             EFI_NOT_FOUND,
                             {},
                             0,
                             0},
        PcieStandardWalkCase{"PointerIntoHeader",
                             [](PciFunction &f) {
                               Standard(f, {sim::PcieCapability(0x40)});
                               // 0x3C lies in the 64-byte standard header, where no capability can
                               // be, so it is not followed.
                               f.Set8(0x34, 0x3C);
                             },
                             EFI_NOT_FOUND,
                             {},
                             0,
                             0},
        PcieStandardWalkCase{"NextIntoHeader",
                             [](PciFunction &f) {
                               Standard(f, {sim::PowerManagementCapability(0x40)});
                               // 0x41 is the next pointer of the capability at 0x40. The first
                               // header is read, the step to 0x10 is not taken.
                               f.Set8(0x41, 0x10);
                             },
                             EFI_NOT_FOUND,
                             {0x40},
                             0,
                             0},
        PcieStandardWalkCase{
            "LowPointerBitsMasked",
            [](PciFunction &f) {
              Standard(f, {sim::PowerManagementCapability(0x40), sim::PcieCapability(0x50)});
              // The two low bits are dropped: 0x43 leads to 0x40, and the next pointer 0x53 to
              // 0x50.
              f.Set8(0x34, 0x43);
              f.Set8(0x41, 0x53);
            },
            EFI_SUCCESS,
            {0x40, 0x50},
            0x50,
            60},
        PcieStandardWalkCase{"LoopBackToFirst",
                             [](PciFunction &f) {
                               Standard(f, {sim::PowerManagementCapability(0x40), Msi(0x50)});
                               // The second capability points back to the first. Each header is
                               // expected once, so the walk must notice the repeat before it reads
                               // 0x40 again.
                               f.Set8(0x51, 0x40);
                             },
                             EFI_NOT_FOUND,
                             {0x40, 0x50},
                             0,
                             0},
        PcieStandardWalkCase{"PointsToItself",
                             [](PciFunction &f) {
                               Standard(f, {sim::PowerManagementCapability(0x40)});
                               f.Set8(0x41, 0x40);
                             },
                             EFI_NOT_FOUND,
                             {0x40},
                             0,
                             0},
        PcieStandardWalkCase{"LongestListWithoutRepeat",
                             [](PciFunction &f) {
                               // 48 capabilities, one in every dword from 0x40 to 0xFC.
                               std::vector<sim::StandardCapability> caps;
                               // From 0x40 to 0xFC in steps of 4 makes (0xBC / 4) + 1 = 48
                               // headers. Any limit on the number of steps must let all of them
                               // through.
                               for (uint32_t at = 0x40; at <= 0xFC; at += 4) {
                                 caps.push_back({uint8_t(at), 0x09, {}});
                               }
                               Standard(f, caps);
                             },
                             EFI_NOT_FOUND,
                             [] {
                               std::vector<uint32_t> walk;
                               for (uint32_t at = 0x40; at <= 0xFC; at += 4) {
                                 walk.push_back(at);
                               }
                               return walk;
                             }(),
                             0, 0},
        PcieStandardWalkCase{"PcieTooLateIsCutAt256",
                             [](PciFunction &f) {
                               Standard(f, {sim::PowerManagementCapability(0x40)});
                               // A full copy from 0xE0 would end at 0x11C. Only the 0x20 bytes up
                               // to 0x100 may be taken; the other 28 bytes of the field become
                               // zero.
                               f.Set8(0x41, 0xE0);
                               f.Set8(0xE0, 0x10);
                               f.Set8(0xE1, 0x00);
                               for (uint32_t at = 0xE2; at < 0x100; at++) {
                                 f.Set8(at, uint8_t(at));
                               }
                               f.Set32(0x100, 0x12345678); // must not be read
                             },
                             EFI_SUCCESS,
                             {0x40, 0xE0},
                             0xE0,
                             0x20},
        PcieStandardWalkCase{"AllOnesFunction", AllOnes, EFI_NOT_FOUND, {0xFC}, 0, 0}),
    [](const auto &row) { return std::string(row.param.name); });

// The extended capability walk behind CopyAerCapability.
struct PcieAerWalkCase {
  // The headers list holds each dword the walk reads, in order. The last field matters only for
  // rows that succeed.
  const char *name;
  std::function<void(PciFunction &)> setup;
  EFI_STATUS status;
  std::vector<uint32_t> headers; // header dwords read, in order
  uint32_t aer;                  // where the AER capability lies, when found
};

void PrintTo(const PcieAerWalkCase &c, std::ostream *os) {
  *os << c.name;
}

namespace {
// An endpoint with a standard list, so that the capabilities-list bit is set.
void Extended(PciFunction &f, std::vector<sim::ExtendedCapability> caps) {
  Standard(f, {sim::PcieCapability(0x40)});
  sim::SetExtendedCapabilities(f, std::move(caps));
}
// Writes an AER header that ends the list, then a pattern up to the end of the 4 KiB space. The
// loop's limit allows any start offset, even 0xFFC, where no body is left.
void AerHeaderAt(PciFunction &f, uint32_t at) {
  f.Set32(at, sim::ExtendedHeader(sim::kPcieExtCapabilityIdAer, 2, 0));
  for (uint32_t i = at + 4; i < 0x1000; i++) {
    f.Set8(i, uint8_t(i * 7));
  }
}
} // namespace

class PcieAerWalk : public PcieEntry, public ::testing::WithParamInterface<PcieAerWalkCase> {};

// Mirrors the standard walk test for the AER routine, with one difference to keep in mind: this
// routine touches exactly 56 bytes and clears nothing.
TEST_P(PcieAerWalk, ReadsAndCopy) {
  const PcieAerWalkCase &c = GetParam();
  PciFunction &f = Function();
  c.setup(f);
  auto copy = P().Image().Function<decltype(&CopyAerCapability)>("CopyAerCapability");
  ASSERT_NE(copy, nullptr);

  // As long as the section's AER field, 96 bytes; the 40 bytes after the copy must keep 0x5A.
  std::array<uint8_t, 96> field;
  field.fill(0x5A);
  PCI_LOCATION loc = kLocation;
  P().Bus().SetTracing(true);
  const EFI_STATUS status = copy(field.data(), &loc);
  P().Bus().SetTracing(false);
  EXPECT_EQ(status, c.status);

  std::vector<ConfigRead> expected{{8, 0x06}};
  for (uint32_t at : c.headers) {
    expected.push_back({32, at});
  }
  // The body is read byte by byte from its first byte, so the header dword the walk has already
  // seen is read a second time. The standard walk avoids that repeat.
  if (c.status == EFI_SUCCESS) {
    for (uint32_t i = 0; i < 56; i++) {
      expected.push_back({8, c.aer + i});
    }
  }
  EXPECT_EQ(ConfigReads(P().Bus().Trace(), loc, 0x1000), expected);

  std::vector<uint8_t> want(96, 0x5A);
  if (c.status == EFI_SUCCESS) {
    const auto bytes = ConfigBytes(f, c.aer, 56);
    std::copy(bytes.begin(), bytes.end(), want.begin());
  }
  EXPECT_EQ(std::vector<uint8_t>(field.begin(), field.end()), want);

  // Type 25 sends this entry to the uncorrected block, so the copy is also covered on that path.
  ASSERT_EQ(P().LogPcieError(25, &loc), EFI_SUCCESS);
  const auto b = Uncorrected();
  // 0x80 is bit 7, the valid bit of the AER field.
  EXPECT_EQ((U64(b, kSection) & 0x80) != 0, c.status == EFI_SUCCESS);
  // The routine leaves its target alone on failure, yet the section must show zeros there, so the
  // clearing is the builder's part.
  EXPECT_EQ(Slice(b, kSection + 112, 56),
            c.status == EFI_SUCCESS ? std::vector<uint8_t>(want.begin(), want.begin() + 56)
                                    : std::vector<uint8_t>(56, 0));
}

// Two kinds of failure are kept apart. EFI_UNSUPPORTED means there is no list to follow: the list
// bit is clear, or the header at 0x100 is zero or is a single capability other than AER.
// EFI_NOT_FOUND means the first header named a next offset, but no usable AER capability came of
// it.
INSTANTIATE_TEST_SUITE_P(
    PcieLists, PcieAerWalk,
    ::testing::Values(
        PcieAerWalkCase{"AerOnly",
                        [](PciFunction &f) { Extended(f, {sim::AerCapability(0x100)}); },
                        EFI_SUCCESS,
                        {0x100},
                        0x100},
        PcieAerWalkCase{
            "AerFirstOfTwo",
            [](PciFunction &f) {
              Extended(f, {sim::AerCapability(0x100), sim::SerialNumberCapability(0x200)});
            },
            EFI_SUCCESS,
            {0x100},
            0x100},
        PcieAerWalkCase{"AerLastOfThree",
                        [](PciFunction &f) {
                          Extended(f, {sim::SerialNumberCapability(0x100),
                                       sim::VendorSpecificCapability(0x180),
                                       sim::AerCapability(0x400)});
                        },
                        EFI_SUCCESS,
                        {0x100, 0x180, 0x400},
                        0x400},
        PcieAerWalkCase{"NoAer",
                        [](PciFunction &f) {
                          Extended(f, {sim::SerialNumberCapability(0x100),
                                       sim::VendorSpecificCapability(0x180)});
                        },
                        EFI_NOT_FOUND,
                        {0x100, 0x180},
                        0},
        PcieAerWalkCase{"HeaderAt100ReadsZero",
                        [](PciFunction &f) { Extended(f, {}); },
                        EFI_UNSUPPORTED,
                        {0x100},
                        0},
        PcieAerWalkCase{"LoneHeaderThatIsNotAer",
                        [](PciFunction &f) { Extended(f, {sim::SerialNumberCapability(0x100)}); },
                        EFI_UNSUPPORTED,
                        {0x100},
                        0},
        PcieAerWalkCase{"ListBitClear",
                        [](PciFunction &f) {
                          Extended(f, {sim::AerCapability(0x100)});
                          f.Set16(0x06, 0);
                        },
                        EFI_UNSUPPORTED,
                        {},
                        0},
        PcieAerWalkCase{"LoopBackToFirst",
                        [](PciFunction &f) {
                          Extended(f, {sim::SerialNumberCapability(0x100),
                                       sim::VendorSpecificCapability(0x180)});
                          f.Set32(0x180, sim::ExtendedHeader(0x0B, 1, 0x100));
                        },
                        EFI_NOT_FOUND,
                        {0x100, 0x180},
                        0},
        PcieAerWalkCase{"LoopBehindTheFirst",
                        [](PciFunction &f) {
                          Extended(f, {sim::SerialNumberCapability(0x100),
                                       sim::VendorSpecificCapability(0x180),
                                       sim::SerialNumberCapability(0x800)});
                          // The loop runs between 0x180 and 0x800 and never returns to 0x100.
                          // Comparing only with the first header would not end it.
                          f.Set32(0x800, sim::ExtendedHeader(0x03, 1, 0x180));
                        },
                        EFI_NOT_FOUND,
                        {0x100, 0x180, 0x800},
                        0},
        PcieAerWalkCase{"PointsToItself",
                        [](PciFunction &f) {
                          Extended(f, {});
                          f.Set32(0x100, sim::ExtendedHeader(0x03, 1, 0x100));
                        },
                        EFI_NOT_FOUND,
                        {0x100},
                        0},
        // The two low bits of a next offset are reserved and masked.
        PcieAerWalkCase{"NextWithReservedBitsSet",
                        [](PciFunction &f) {
                          Extended(f, {});
                          f.Set32(0x100, sim::ExtendedHeader(0x03, 1, 0x182));
                          AerHeaderAt(f, 0x180);
                        },
                        EFI_SUCCESS,
                        {0x100, 0x180},
                        0x180},
        PcieAerWalkCase{"NextMaskedBackToItself",
                        [](PciFunction &f) {
                          Extended(f, {});
                          // 0x103 looks like a new offset until the low bits are masked off and it
                          // becomes 0x100 again. The repeat test must use the masked value.
                          f.Set32(0x100, sim::ExtendedHeader(0x03, 1, 0x103));
                        },
                        EFI_NOT_FOUND,
                        {0x100},
                        0},
        PcieAerWalkCase{"NextIntoStandardArea",
                        [](PciFunction &f) {
                          Extended(f, {});
                          // 0x0C0 is below 0x100, outside extended space, so it ends the walk
                          // without a read.
                          f.Set32(0x100, sim::ExtendedHeader(0x03, 1, 0x0C0));
                        },
                        EFI_NOT_FOUND,
                        {0x100},
                        0},
        PcieAerWalkCase{"NextPastTheLastHeader",
                        [](PciFunction &f) {
                          Extended(f, {});
                          // 0xFFF masks to 0xFFC, the last dword of the space. It may still be
                          // read as a header, and the walk ends there.
                          f.Set32(0x100, sim::ExtendedHeader(0x03, 1, 0xFFF));
                        },
                        EFI_NOT_FOUND,
                        {0x100, 0xFFC},
                        0},
        PcieAerWalkCase{"NextHeaderReadsAllOnes",
                        [](PciFunction &f) {
                          Extended(f, {sim::SerialNumberCapability(0x100)});
                          f.Set32(0x100, sim::ExtendedHeader(0x03, 1, 0x200));
                          // An all-ones header must not be taken for a capability; only the one
                          // read at 0x200 is expected.
                          f.Set32(0x200, 0xFFFFFFFF);
                        },
                        EFI_NOT_FOUND,
                        {0x100, 0x200},
                        0},
        PcieAerWalkCase{"AerEndingAtTheLastByte",
                        [](PciFunction &f) {
                          Extended(f, {});
                          f.Set32(0x100, sim::ExtendedHeader(0x03, 1, 0xFC8));
                          AerHeaderAt(f, 0xFC8); // 0xFC8 + 56 = 0x1000
                        },
                        EFI_SUCCESS,
                        {0x100, 0xFC8},
                        0xFC8},
        PcieAerWalkCase{"AerTooCloseToTheEnd",
                        [](PciFunction &f) {
                          Extended(f, {});
                          // 0xFCC + 56 = 0x1004, four bytes past the end. The header is read and
                          // recognised, but nothing is copied, not even a part.
                          f.Set32(0x100, sim::ExtendedHeader(0x03, 1, 0xFCC));
                          AerHeaderAt(f, 0xFCC);
                        },
                        EFI_NOT_FOUND,
                        {0x100, 0xFCC},
                        0},
        PcieAerWalkCase{"AerAtTheLastHeaderOffset",
                        [](PciFunction &f) {
                          Extended(f, {});
                          // The header alone fits here. AER is refused for lack of room, unlike a
                          // standard capability, which is cut short and padded with zeros.
                          f.Set32(0x100, sim::ExtendedHeader(0x03, 1, 0xFFC));
                          AerHeaderAt(f, 0xFFC);
                        },
                        EFI_NOT_FOUND,
                        {0x100, 0xFFC},
                        0},
        // Next offset 0xFFF masks to 0xFFC, whose ID reads 0xFFFF.
        PcieAerWalkCase{"AllOnesFunction", AllOnes, EFI_NOT_FOUND, {0x100, 0xFFC}, 0}),
    [](const auto &row) { return std::string(row.param.name); });

// Refusals: nothing read, nothing written; the frame's pending mark stays.
class PcieRefusal : public PcieEntry, public ::testing::WithParamInterface<PciRefusalCase> {};

// Both blocks hold an entry before the refused call, so a stray write to either has something to
// spoil.
TEST_P(PcieRefusal, BlockUnchangedNoConfigAccess) {
  FullEndpoint();
  PCI_LOCATION first = kLocation;
  ASSERT_EQ(P().LogPcieError(24, &first), EFI_SUCCESS);
  ASSERT_EQ(P().LogPcieError(25, &first), EFI_SUCCESS);
  ExpectRefused(GetParam(),
                [this](uint16_t type, PCI_LOCATION *loc) { return P().LogPcieError(type, loc); });
}

// Types 23 and 27 are the neighbours just outside 24..26. Type 99 with a null location returns
// EFI_NOT_FOUND, so the type is judged before the pointer; type 24 with one returns
// EFI_INVALID_PARAMETER.
INSTANTIATE_TEST_SUITE_P(
    PcieCases, PcieRefusal,
    ::testing::Values(
        PciRefusalCase{"Type27", 27, false, {0, 2, 5, 1}, EFI_NOT_FOUND, false},
        PciRefusalCase{"Type23", 23, false, {0, 2, 5, 1}, EFI_NOT_FOUND, false},
        PciRefusalCase{"TypeBeforeNullLocation", 99, true, {}, EFI_NOT_FOUND, false},
        PciRefusalCase{"Device32", 24, false, {0, 2, 32, 1}, EFI_INVALID_PARAMETER, true},
        PciRefusalCase{"Device255", 25, false, {0, 2, 255, 0}, EFI_INVALID_PARAMETER, false},
        PciRefusalCase{"Function8", 26, false, {0, 2, 5, 8}, EFI_INVALID_PARAMETER, true},
        PciRefusalCase{"NullLocation", 24, true, {}, EFI_INVALID_PARAMETER, true}),
    [](const auto &row) { return std::string(row.param.name); });

// The counterpart to the refusals: bus 255, device 31 and function 7 are the highest valid values
// and must give a complete entry, capabilities included.
TEST_F(PcieEntry, LastDeviceAndFunctionAreAccepted) {
  PCI_LOCATION loc{0, 0xFF, 31, 7};
  FullEndpoint(loc);
  ASSERT_EQ(LogTraced(24, &loc), EFI_SUCCESS);
  ConfigReads(P().Bus().Trace(), loc, 0x1000);
  EXPECT_EQ(U64(Corrected(), kSection), 0xCFu);
}

TEST_F(PcieEntry, NullBlockIsRefusedBeforeTheLocation) {
  auto build = P().Image().Function<decltype(&BuildPcieErrorEntry)>("BuildPcieErrorEntry");
  ASSERT_NE(build, nullptr);
  // Type 24 is accepted, so this result is due to the null block; a null location on its own would
  // give EFI_INVALID_PARAMETER.
  EXPECT_EQ(build(24, nullptr, nullptr, 4096), EFI_NOT_FOUND);
  EXPECT_EQ(build(27, nullptr, nullptr, 4096), EFI_NOT_FOUND);
}

// The fit check: an entry must end within the block's length.
struct PcieFitCase {
  // The length is what the block claims to hold before the call, whatever it really contains.
  const char *name;
  uint32_t dataLength;
  EFI_STATUS status;
};

void PrintTo(const PcieFitCase &c, std::ostream *os) {
  *os << c.name;
}
class PcieFit : public PcieEntry, public ::testing::WithParamInterface<PcieFitCase> {};

// The block's length field is memory others can write, so the builder has to check it before using
// it as an offset.
TEST_P(PcieFit, EntryEndsWithinTheBlock) {
  const PcieFitCase &c = GetParam();
  FullEndpoint();
  PokeBlock32(true, 0, 0x12);          // the block holds entries
  PokeBlock32(true, 12, c.dataLength); // scribbled by another writer
  const auto before = Corrected();
  PCI_LOCATION loc = kLocation;
  EXPECT_EQ(LogTraced(24, &loc), c.status);
  if (c.status == EFI_SUCCESS) {
    EXPECT_EQ(U32(Corrected(), 12), c.dataLength + 272);
    // Finds the new entry right behind the claimed data: 20 for the block header, the old length,
    // then 20 to the entry's revision.
    EXPECT_EQ(U16(Corrected(), 20 + c.dataLength + 20), 0x201);
  } else {
    EXPECT_EQ(Corrected(), before);
    // A refusal must come before any register of the function is read.
    EXPECT_TRUE(P().Bus().Trace().empty());
  }
  // Expected for both outcomes: the SCI is pending even when the entry was refused.
  EXPECT_TRUE(SciPending());
}

// 3804 + 20 + 272 = 4096 just fits. The last row guards against wrap-around: 0xFFFFFF00 + 272 is
// 0x10 in 32 bits, which a plain sum would accept as a tiny length.
INSTANTIATE_TEST_SUITE_P(
    PcieLengths, PcieFit,
    ::testing::Values(PcieFitCase{"EndsAtTheLastByte", 4096 - 20 - 272, EFI_SUCCESS},
                      PcieFitCase{"OneByteTooLong", 4096 - 20 - 272 + 1, EFI_OUT_OF_RESOURCES},
                      PcieFitCase{"FarBeyond", 0xFFFFFF00u, EFI_OUT_OF_RESOURCES}),
    [](const auto &row) { return std::string(row.param.name); });
