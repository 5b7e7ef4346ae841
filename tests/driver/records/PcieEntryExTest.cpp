// Short PCI Express entries: what they fill and what they leave zero, the
// caller's value, the class code and port type beside a full entry's, and the
// refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "decode/CperDecoder.h"
#include "driver/records/PcieErrorSection.h"
#include "sim/hw/PciFunctions.h"
#include "support/PciEntryFixture.h"
#include "support/Records.h"

using errlog::sim::PciFunction;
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

constexpr size_t kEntry = 20, kSection = kEntry + 64;
constexpr uint8_t kFill = 0xEE;
constexpr PCI_LOCATION kLocation{3, 6, 2, 5};

} // namespace

class PcieEntryEx : public PciEntryTest {
protected:
  // A function with both capability lists: a short entry must copy neither.
  PciFunction &Endpoint(uint32_t classCode = 0x0C0601) {
    PciFunction &f = P().Pci().AddFunction({kLocation.Bus, kLocation.Device, kLocation.Function});
    sim::EndpointSpec spec;
    spec.classCode = classCode;
    spec.command = 0x0146;
    sim::MakeEndpoint(f, spec);
    sim::SetStandardCapabilities(f, {sim::PcieCapability(0x40)});
    sim::SetExtendedCapabilities(f, {sim::AerCapability(0x100)});
    return f;
  }
  EFI_STATUS LogTraced(uint16_t type, PCI_LOCATION *loc, uint32_t value) {
    return Traced([&] { return P().LogPcieErrorEx(type, loc, value); });
  }
  // Every configuration access is a read of the logged function's header.
  void ExpectReadsOfTheHeaderOnly() {
    EXPECT_FALSE(P().Bus().Trace().empty());
    ConfigReads(P().Bus().Trace(), kLocation, 0x40);
  }
};

TEST_F(PcieEntryEx, EndpointByteForByteOnABlockThatHeldOtherBytes) {
  Endpoint();
  std::memset(BlockPointer(true) + kEntry, kFill, 64 + 208);
  PCI_LOCATION loc = kLocation;
  ASSERT_EQ(LogTraced(44, &loc, 7), EFI_SUCCESS);
  ExpectReadsOfTheHeaderOnly();
  // Command, Status, the two IDs, then one read of the class and revision
  // dword for both the class code and the bridge test.
  const std::vector<errlog::test::ConfigRead> reads{
      {16, 0x04}, {16, 0x06}, {16, 0x00}, {16, 0x02}, {32, 0x08}};
  EXPECT_EQ(ConfigReads(P().Bus().Trace(), kLocation, 0x40), reads);

  const auto b = Corrected();
  EXPECT_EQ(U32(b, 0), 0x12u);
  EXPECT_EQ(U32(b, 12), 272u);
  EXPECT_EQ(U32(b, 16), 2u);
  EXPECT_EQ(U32(b, kEntry + 16), 2u);
  EXPECT_EQ(U16(b, kEntry + 20), 0x201);
  EXPECT_EQ(b[kEntry + 22], 0);    // no FRU id or text
  EXPECT_EQ(b[kEntry + 23], 0x01); // primary only
  EXPECT_EQ(U32(b, kEntry + 24), 208u);
  EXPECT_EQ(U32(b, kEntry), 0xD995E954u);
  EXPECT_EQ(Slice(b, kEntry + 28, 36), std::vector<uint8_t>(36, 0));

  // Every byte written; capability and AER fields zero and not valid.
  std::vector<uint8_t> s(208, 0);
  Put(s, 0, 0x0E, 8); // version, command/status, id: no capability, so no port type
  Put(s, 12, 0x110, 4);
  Put(s, 16, 0x0146, 2); // Command
  Put(s, 18, 0x0010, 2); // Status
  Put(s, 20, 7, 4);      // the caller's value
  Put(s, 24, 0x8086, 2);
  Put(s, 26, 0x1533, 2);
  s[28] = 0x01; // programming interface (configuration byte 0x09)
  s[29] = 0x06; // sub-class (configuration byte 0x0A)
  s[30] = 0x0C; // base class (configuration byte 0x0B)
  s[31] = 5;
  s[32] = 2;
  Put(s, 33, 3, 2);
  s[35] = 6; // bus from the location
  Put(s, 40, 0, 8);
  EXPECT_EQ(Slice(b, kSection, 208), s);
}

// The same function logged by both entries: the same class code; only the
// full entry, which reads the capability, says what port this is.
TEST_F(PcieEntryEx, ClassCodeAsInAFullEntryAndNoPortType) {
  Endpoint(0x0C0601); // configuration bytes 0x09, 0x0A, 0x0B: 01 06 0C
  PCI_LOCATION loc = kLocation;
  ASSERT_EQ(P().LogPcieError(24, &loc), EFI_SUCCESS);
  ASSERT_EQ(P().LogPcieErrorEx(45, &loc, 0), EFI_SUCCESS);
  const auto b = Corrected();
  const size_t full = kSection, shortEntry = kSection + 272;
  EXPECT_EQ(Slice(b, full + 28, 3), (std::vector<uint8_t>{0x01, 0x06, 0x0C}));
  EXPECT_EQ(Slice(b, shortEntry + 28, 3), (std::vector<uint8_t>{0x01, 0x06, 0x0C}));
  EXPECT_EQ(U32(b, full + 8), 0u); // the capability's endpoint
  EXPECT_EQ(U32(b, shortEntry + 8), 0u);
  EXPECT_EQ(U64(b, full), 0xCFu);
  EXPECT_EQ(U64(b, shortEntry), 0x0Eu);
  EXPECT_EQ(Slice(b, shortEntry + 52, 156), std::vector<uint8_t>(156, 0));

  const auto d = errlog::os::DecodeStatusBlock(b.data(), b.size());
  EXPECT_TRUE(d.Acceptable()) << Problems(d);
  ASSERT_EQ(d.entries.size(), 2u);
  EXPECT_EQ(d.entries[1].sectionType, errlog::os::kPcieErrorSectionGuid);
  EXPECT_EQ(d.entries[1].offset, 292u);
}

// A root port in slot 7: the full entry reads the slot from the capability
// it copies; the short entry reads no capability and leaves Slot 0.
TEST_F(PcieEntryEx, SlotStaysZeroWhereAFullEntryFillsIt) {
  PciFunction &f = P().Pci().AddFunction({kLocation.Bus, kLocation.Device, kLocation.Function});
  sim::MakeBridge(f, {});
  sim::SetStandardCapabilities(f, {sim::PcieCapability(0x40, sim::kPciePortTypeRootPort, 7)});
  PCI_LOCATION loc = kLocation;
  ASSERT_EQ(P().LogPcieError(24, &loc), EFI_SUCCESS);
  ASSERT_EQ(LogTraced(45, &loc, 0), EFI_SUCCESS);
  ExpectReadsOfTheHeaderOnly();
  const auto b = Corrected();
  EXPECT_EQ(U16(b, kSection + 37), 7 << 3);
  EXPECT_EQ(U16(b, kSection + 272 + 37), 0);
}

struct PcieExBridgeCase {
  const char *name;
  uint8_t progIf;
  uint8_t revision;
  bool bridge;
};

void PrintTo(const PcieExBridgeCase &c, std::ostream *os) {
  *os << c.name;
}
class PcieExBridge : public PcieEntryEx, public ::testing::WithParamInterface<PcieExBridgeCase> {};

TEST_P(PcieExBridge, BridgeRegistersOnlyForABridge) {
  const PcieExBridgeCase &c = GetParam();
  PciFunction &f = P().Pci().AddFunction({kLocation.Bus, kLocation.Device, kLocation.Function});
  sim::BridgeSpec spec;
  spec.progIf = c.progIf;
  spec.revision = c.revision;
  spec.primaryBus = 0x11;
  spec.secondaryBus = 0x12;
  spec.secondaryStatus = 0xF000;
  spec.bridgeControl = 0x0042;
  sim::MakeBridge(f, spec);
  sim::SetStandardCapabilities(f, {sim::PcieCapability(0x40)});
  std::memset(BlockPointer(false) + kEntry, kFill, 64 + 208);
  PCI_LOCATION loc = kLocation;
  ASSERT_EQ(LogTraced(47, &loc, 0xA5A5A5A5), EFI_SUCCESS);
  ExpectReadsOfTheHeaderOnly();

  const auto b = Uncorrected();
  EXPECT_EQ(U32(b, 0), 0x11u);
  EXPECT_EQ(U32(b, 16), 1u);
  EXPECT_EQ(U64(b, kSection), c.bridge ? 0x2Eu : 0x0Eu);
  EXPECT_EQ(U32(b, kSection + 20), 0xA5A5A5A5u);
  EXPECT_EQ(b[kSection + 28], c.progIf);
  EXPECT_EQ(b[kSection + 29], 0x04);
  EXPECT_EQ(b[kSection + 30], 0x06);
  EXPECT_EQ(b[kSection + 35], c.bridge ? 0x11 : 6);
  EXPECT_EQ(b[kSection + 36], c.bridge ? 0x12 : 0);
  EXPECT_EQ(U32(b, kSection + 48), c.bridge ? 0x0042F000u : 0u);
  EXPECT_EQ(Slice(b, kSection + 52, 156), std::vector<uint8_t>(156, 0));
}

INSTANTIATE_TEST_SUITE_P(PcieExProgIf, PcieExBridge,
                         ::testing::Values(PcieExBridgeCase{"NormalDecode", 0x00, 0x02, true},
                                           PcieExBridgeCase{"SubtractiveDecode", 0x01, 0xFF, true},
                                           PcieExBridgeCase{"ProgIf2IsNoBridge", 0x02, 0x00,
                                                            false}),
                         [](const auto &row) { return std::string(row.param.name); });

struct PcieExTypeCase {
  uint16_t type;
  bool corrected;
  uint32_t secondStatus, severity;
};

void PrintTo(const PcieExTypeCase &c, std::ostream *os) {
  *os << "Type" << c.type;
}
class PcieExTypes : public PcieEntryEx, public ::testing::WithParamInterface<PcieExTypeCase> {};

TEST_P(PcieExTypes, StatusBitsAndSeverity) {
  const PcieExTypeCase &c = GetParam();
  Endpoint();
  PCI_LOCATION loc = kLocation;
  ASSERT_EQ(P().LogPcieErrorEx(c.type, &loc, 1), EFI_SUCCESS);
  EXPECT_EQ(SciPending(), c.corrected);
  EXPECT_EQ(NmiPending(), !c.corrected);
  ASSERT_EQ(P().LogPcieErrorEx(c.type, &loc, 2), EFI_SUCCESS);
  const auto b = c.corrected ? Corrected() : Uncorrected();
  EXPECT_EQ(U32(b, 0), c.secondStatus);
  EXPECT_EQ(U32(b, 12), 544u);
  EXPECT_EQ(U32(b, 16), c.severity);
  EXPECT_EQ(U32(b, 292 + 16), c.severity);
  EXPECT_EQ(U32(b, kSection + 20), 1u);
  EXPECT_EQ(U32(b, 292 + 64 + 20), 2u);
  const auto d = errlog::os::DecodeStatusBlock(b.data(), b.size());
  EXPECT_TRUE(d.Acceptable()) << Problems(d);
  EXPECT_EQ(d.entries.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(PcieExCodes, PcieExTypes,
                         ::testing::Values(PcieExTypeCase{44, true, 0x2A, 2},
                                           PcieExTypeCase{45, true, 0x2A, 2},
                                           PcieExTypeCase{47, false, 0x25, 1}),
                         [](const auto &row) { return "Type" + std::to_string(row.param.type); });

class PcieExRefusal : public PcieEntryEx, public ::testing::WithParamInterface<PciRefusalCase> {};

TEST_P(PcieExRefusal, BlockUnchangedNoConfigAccess) {
  Endpoint();
  PCI_LOCATION first = kLocation;
  ASSERT_EQ(P().LogPcieErrorEx(44, &first, 0), EFI_SUCCESS);
  ASSERT_EQ(P().LogPcieErrorEx(47, &first, 0), EFI_SUCCESS);
  ExpectRefused(GetParam(), [this](uint16_t type, PCI_LOCATION *loc) {
    return P().LogPcieErrorEx(type, loc, 7);
  });
}

INSTANTIATE_TEST_SUITE_P(
    PcieExCases, PcieExRefusal,
    ::testing::Values(
        PciRefusalCase{"Type46", 46, false, {3, 6, 2, 5}, EFI_NOT_FOUND, false},
        PciRefusalCase{"Type24", 24, false, {3, 6, 2, 5}, EFI_NOT_FOUND, false},
        PciRefusalCase{"TypeBeforeNullLocation", 46, true, {}, EFI_NOT_FOUND, false},
        PciRefusalCase{"Device32", 44, false, {3, 6, 32, 5}, EFI_INVALID_PARAMETER, true},
        PciRefusalCase{"Function8", 47, false, {3, 6, 2, 8}, EFI_INVALID_PARAMETER, false},
        PciRefusalCase{"NullLocation", 45, true, {}, EFI_INVALID_PARAMETER, true}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(PcieEntryEx, EntryThatWouldNotFitIsRefused) {
  Endpoint();
  PokeBlock32(true, 0, 0x12); // the block holds entries
  PokeBlock32(true, 12, 4096 - 20 - 272 + 1);
  const auto before = Corrected();
  PCI_LOCATION loc = kLocation;
  EXPECT_EQ(LogTraced(44, &loc, 7), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Corrected(), before);
  EXPECT_TRUE(P().Bus().Trace().empty());
  EXPECT_TRUE(SciPending());
}
