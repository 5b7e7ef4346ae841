// What each entry says about the error, field by field, where an OS tool shows
// it as a fact: memory validation bits, PCI Express port type, class codes in
// all three PCI entries, a block the OS has acknowledged, an entry written
// over older bytes, and the block's severity.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "decode/CperDecoder.h"
#include "driver/records/PciDeviceErrorSection.h"
#include "driver/records/PcieErrorSection.h"
#include "sim/hw/PciFunctions.h"
#include "support/PciEntryFixture.h"
#include "support/Records.h"

using errlog::sim::PciFunction;
using errlog::test::PciEntryTest;
using errlog::test::Problems;
using errlog::test::Slice;
using errlog::test::U16;
using errlog::test::U32;
using errlog::test::U64;
namespace sim = errlog::sim;

namespace {

constexpr size_t kEntry = 20, kSection = kEntry + 64;
constexpr PCI_LOCATION kLocation{0, 3, 0, 0};

// The functions the cases log against.
enum class Kind { NvmeEndpoint, RootPort, EthernetWithoutPcieCapability };

void Build(PciFunction &f, Kind kind) {
  switch (kind) {
  case Kind::NvmeEndpoint: {
    sim::EndpointSpec spec;
    spec.vendorId = 0x144D;
    spec.deviceId = 0xA808;
    spec.classCode = 0x010802; // mass storage, non-volatile memory, NVM Express
    sim::MakeEndpoint(f, spec);
    sim::SetStandardCapabilities(f,
                                 {sim::PowerManagementCapability(0x40), sim::PcieCapability(0x70)});
    sim::SetExtendedCapabilities(f, {sim::AerCapability(0x100)});
    break;
  }
  case Kind::RootPort:
    sim::MakeBridge(f, {}); // class 0x060400
    sim::SetStandardCapabilities(f, {sim::PcieCapability(0x40, sim::kPciePortTypeRootPort)});
    sim::SetExtendedCapabilities(f, {sim::AerCapability(0x100)});
    break;
  case Kind::EthernetWithoutPcieCapability:
    sim::MakeEndpoint(f, {}); // class 0x020000
    sim::SetStandardCapabilities(f, {sim::PowerManagementCapability(0x40)});
    break;
  }
}

// Each builder, logged as an SMM handler logs it.
struct Builder {
  const char *name;
  uint16_t type;
  bool corrected;
  uint32_t entryLength; // header and section
};

void PrintTo(const Builder &c, std::ostream *os) {
  *os << c.name;
}
const Builder kBuilders[] = {
    {"MemoryCorrected", 3, true, 144},  {"MemoryRecoverable", 16, true, 144},
    {"MemoryFatal", 17, false, 144},    {"PcieCorrected", 24, true, 272},
    {"PcieFatal", 25, false, 272},      {"PciDeviceCorrected", 40, true, 104},
    {"PciDeviceFatal", 41, false, 104}, {"PcieShortCorrected", 44, true, 272},
    {"PcieShortFatal", 47, false, 272},
};

} // namespace

class RecordFields : public PciEntryTest {
protected:
  PciFunction &Function(Kind kind) {
    PciFunction &f = P().Pci().AddFunction({kLocation.Bus, kLocation.Device, kLocation.Function});
    Build(f, kind);
    return f;
  }
  EFI_STATUS Log(uint16_t type) {
    PCI_LOCATION loc = kLocation;
    MEMORY_ERROR_INFO record = Record(0x201);
    if (type >= 40 && type <= 42) {
      return P().LogPciDeviceError(type, &loc);
    }
    if (type >= 44 && type <= 47) {
      return P().LogPcieErrorEx(type, &loc, 0x5151);
    }
    if (type >= 24 && type <= 26) {
      return P().LogPcieError(type, &loc);
    }
    return P().LogMemoryError(type, &record);
  }
  void ExpectDecodable(bool corrected, size_t entries) {
    const auto b = corrected ? Corrected() : Uncorrected();
    const auto d = errlog::os::DecodeStatusBlock(b.data(), b.size());
    EXPECT_TRUE(d.Acceptable()) << Problems(d);
    EXPECT_EQ(d.entries.size(), entries);
  }
};

// The short form is the 80-byte section too; a caller's bits survive only for
// fields the entry fills from the record.
TEST_F(RecordFields, MemoryLengthAndValidationBits) {
  struct Case {
    uint16_t revision;
    uint64_t callerBits;
    uint64_t section;
  };
  const Case cases[] = {
      {0x201, 0, 0x9},                     // Error Status and Node
      {0x203, 0, 0x9},                     //
      {0x201, ~0ULL, 0x001843EB},          // all the short form fills
      {0x203, ~0ULL, 0x001BC3EB},          // plus rank, card and module handles
      {0x201, 0x00038000, 0x1},            // rank and handles: only in the long form
      {0x203, 0x00038000, 0x00038001},     //
      {0x203, 0x00203C14, 0x1},            // mask, card, bit position, IDs, chip id
      {0x201, 0x00000002, 0x3},            // physical address, and error status
      {0x203, 0xFFFFFFFF00000000ULL, 0x1}, // reserved bits
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.revision << " " << c.callerBits);
    P().ClearAllErrors();
    MEMORY_ERROR_INFO record = Record(c.revision);
    record.ValidationBits = c.callerBits;
    ASSERT_EQ(P().LogMemoryError(3, &record), EFI_SUCCESS);
    const auto b = Corrected();
    EXPECT_EQ(U32(b, 12), 144u);
    EXPECT_EQ(U32(b, kEntry + 24), 80u);
    EXPECT_EQ(U16(b, kEntry + 20), c.revision == 0x203 ? 0x203 : 0x201);
    EXPECT_EQ(U64(b, kSection), c.section);
    if (c.revision != 0x203) {
      EXPECT_EQ(Slice(b, kSection + 73, 7), std::vector<uint8_t>(7, 0));
    }
    ExpectDecodable(true, 1);
  }
}

// Port type from the function's own PCI Express Capabilities register, and the
// class code as its three configuration bytes, in every PCI entry.
TEST_F(RecordFields, PortTypeAndClassCodeAsTheFunctionSaysThem) {
  struct Case {
    const char *name;
    Kind kind;
    std::vector<uint8_t> classCode; // programming interface, sub-class, base class
    bool portTypeValid;
    uint32_t portType;
  };
  const Case cases[] = {
      {"nvme endpoint", Kind::NvmeEndpoint, {0x02, 0x08, 0x01}, true, 0},
      {"root port", Kind::RootPort, {0x00, 0x04, 0x06}, true, 4},
      {"ethernet without a pcie capability",
       Kind::EthernetWithoutPcieCapability,
       {0x00, 0x00, 0x02},
       false,
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Function(c.kind);
    ASSERT_EQ(Log(24), EFI_SUCCESS);
    ASSERT_EQ(Log(44), EFI_SUCCESS);
    ASSERT_EQ(Log(40), EFI_SUCCESS);
    const auto b = Corrected();
    const size_t full = kSection, shortEntry = full + 272, device = shortEntry + 272;
    EXPECT_EQ(Slice(b, full + 28, 3), c.classCode);
    EXPECT_EQ(Slice(b, shortEntry + 28, 3), c.classCode);
    EXPECT_EQ(Slice(b, device + 20, 3), c.classCode);
    EXPECT_EQ(U64(b, full) & PCIE_VALID_PORT_TYPE, c.portTypeValid ? 1u : 0u);
    EXPECT_EQ(U32(b, full + 8), c.portType);
    // The short entry reads no capability and claims no port type.
    EXPECT_EQ(U64(b, shortEntry) & PCIE_VALID_PORT_TYPE, 0u);
    EXPECT_EQ(U32(b, shortEntry + 8), 0u);
    ExpectDecodable(true, 3);
  }
}

// The OS model reads the block on the interrupt and writes 0 to BlockStatus,
// leaving DataLength and the entries: the next entry starts the block afresh.
class AcknowledgedBlock : public RecordFields, public ::testing::WithParamInterface<Builder> {};

TEST_P(AcknowledgedBlock, NextEntryStartsAtOffset20) {
  const Builder &c = GetParam();
  Function(Kind::NvmeEndpoint);
  // An older entry of another kind in the same block, read and acknowledged.
  ASSERT_EQ(Log(c.corrected ? 24 : 41), EFI_SUCCESS);
  ASSERT_EQ(Log(c.corrected ? 42 : 25), EFI_SUCCESS);
  ASSERT_EQ(P().NotifyOs(), EFI_SUCCESS);
  auto b = c.corrected ? Corrected() : Uncorrected();
  ASSERT_EQ(U32(b, 0), 0u) << "acknowledged";
  ASSERT_NE(U32(b, 12), 0u) << "the OS leaves DataLength";

  ASSERT_EQ(Log(c.type), EFI_SUCCESS);
  b = c.corrected ? Corrected() : Uncorrected();
  EXPECT_EQ(U32(b, 0), c.corrected ? 0x12u : 0x11u) << "one entry, no multiple bit";
  EXPECT_EQ(U32(b, 12), c.entryLength);
  EXPECT_EQ(U32(b, kEntry + 24) + 64, c.entryLength) << "the entry lies at offset 20";
  EXPECT_EQ(U32(b, 16), U32(b, kEntry + 16)) << "the block's severity is its entry's";
  ExpectDecodable(c.corrected, 1);

  // While it holds an unread entry, the block is appended to.
  ASSERT_EQ(Log(c.type), EFI_SUCCESS);
  b = c.corrected ? Corrected() : Uncorrected();
  EXPECT_EQ(U32(b, 0), c.corrected ? 0x2Au : 0x25u);
  EXPECT_EQ(U32(b, 12), 2 * c.entryLength);
  ExpectDecodable(c.corrected, 2);
}

INSTANTIATE_TEST_SUITE_P(EveryBuilder, AcknowledgedBlock, ::testing::ValuesIn(kBuilders),
                         [](const auto &row) { return std::string(row.param.name); });

// A block started afresh over bytes of older entries (FRU ids and text, flags,
// section fields): nothing of them shows through.
class OverOlderBytes : public RecordFields, public ::testing::WithParamInterface<Builder> {};

TEST_P(OverOlderBytes, EveryByteOfTheEntryIsWritten) {
  const Builder &c = GetParam();
  Function(Kind::NvmeEndpoint);
  // 0x5B occurs nowhere in the function's registers or the memory record.
  constexpr uint8_t kOld = 0x5B;
  std::memset(BlockPointer(c.corrected) + kEntry, kOld, 4096 - kEntry);
  PokeBlock32(c.corrected, 12, 4000); // DataLength of the older entries
  ASSERT_EQ(Log(c.type), EFI_SUCCESS);

  const auto b = c.corrected ? Corrected() : Uncorrected();
  const bool memory = c.type == 3 || c.type == 16 || c.type == 17;
  EXPECT_EQ(U32(b, 12), c.entryLength);
  EXPECT_EQ(b[kEntry + 22], memory ? 0x02 : 0x00) << "FRU text valid for memory only";
  EXPECT_EQ(b[kEntry + 23], 0x01) << "primary and no other flag";
  EXPECT_EQ(Slice(b, kEntry + 28, 16), std::vector<uint8_t>(16, 0)) << "no FRU id";
  std::vector<uint8_t> text(20, 0);
  if (memory) {
    std::memcpy(text.data(), "Slot 0E", 7); // slot (3 - 0 - 0) * 4 + 2
  }
  EXPECT_EQ(Slice(b, kEntry + 44, 20), text);
  for (size_t i = kEntry; i < kEntry + c.entryLength; i++) {
    EXPECT_NE(b[i], kOld) << "entry byte " << i - kEntry << " kept an older byte";
  }
  EXPECT_EQ(b[kEntry + c.entryLength], kOld) << "nothing written behind the entry";
}

INSTANTIATE_TEST_SUITE_P(EveryBuilder, OverOlderBytes, ::testing::ValuesIn(kBuilders),
                         [](const auto &row) { return std::string(row.param.name); });

// The block's ErrorSeverity is the most severe of its entries': fatal over
// recoverable over corrected.
TEST_F(RecordFields, BlockSeverityIsTheMostSevereEntrys) {
  struct Case {
    const char *name;
    std::vector<int> steps; // type codes; 0 for an interrupt the OS acknowledges
    bool corrected;
    uint32_t severity;
  };
  const Case cases[] = {
      {"corrected behind recoverable", {16, 3}, true, 0},
      {"recoverable behind corrected", {3, 16}, true, 0},
      {"pci entries around a recoverable one", {24, 16, 26, 40, 45}, true, 0},
      {"corrected only", {3, 24, 42}, true, 2},
      {"a fresh block after the acknowledgement", {16, 0, 3}, true, 2},
      {"fatal entries", {17, 25, 41, 47}, false, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Function(Kind::NvmeEndpoint);
    for (int step : c.steps) {
      if (step == 0) {
        ASSERT_EQ(P().NotifyOs(), EFI_SUCCESS);
      } else {
        ASSERT_EQ(Log(uint16_t(step)), EFI_SUCCESS);
      }
    }
    EXPECT_EQ(U32(c.corrected ? Corrected() : Uncorrected(), 16), c.severity);
  }
}
