// Every kind of block the driver writes, read by Linux 6.1's own code: the
// HEST entry that the simulator's registry publishes goes through ghes_probe
// (the status address's GAR check, the block length), which then reads,
// checks, prints and handles the block as the kernel does on a notification.
// A run fails on any complaint of the kernel's (a "[Firmware Bug]" or
// "[Firmware Warn]", a warning or error that is not part of the hardware-error
// report) and on a printed value other than the one the entry should carry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "LinuxGhes.h"
#include "decode/CperDecoder.h"
#include "driver/records/PcieErrorSection.h"
#include "sim/hw/PciFunctions.h"
#include "support/DriverFixture.h"
#include "support/Records.h"

namespace sim = errlog::sim;

namespace {

struct LogLine {
  int level;
  std::string text;
};

// What the kernel did with one source's block.
struct KernelRead {
  LinuxGhesResult result{};
  std::vector<LogLine> lines;

  std::string Text() const {
    std::string all;
    for (const LogLine &line : lines) {
      all += std::to_string(line.level) + " " + line.text + "\n";
    }
    return all;
  }
  // Lines the kernel prints about what it was given rather than about the
  // error: firmware bugs and warnings, and any other warning or error that is
  // not a line of the hardware-error report.
  std::vector<std::string> Complaints() const {
    std::vector<std::string> out;
    for (const LogLine &line : lines) {
      const bool firmware = line.text.find("[Firmware") != std::string::npos;
      const bool report = line.text.find("[Hardware Error]: ") != std::string::npos;
      if (firmware || (line.level <= 4 && !report)) {
        out.push_back(line.text);
      }
    }
    return out;
  }
  // The report's lines without the "{N}[Hardware Error]: " prefix.
  std::vector<std::string> Report() const {
    std::vector<std::string> out;
    for (const LogLine &line : lines) {
      const size_t at = line.text.find("[Hardware Error]: ");
      if (at != std::string::npos) {
        out.push_back(line.text.substr(at + std::strlen("[Hardware Error]: ")));
      }
    }
    return out;
  }
  // The report of each section ("Error N, ..." up to the next).
  std::vector<std::vector<std::string>> Sections() const {
    std::vector<std::vector<std::string>> out;
    for (const std::string &line : Report()) {
      if (line.find("Error ") != std::string::npos && line.find(", type: ") != std::string::npos) {
        out.emplace_back();
      }
      if (!out.empty()) {
        out.back().push_back(line);
      }
    }
    return out;
  }
  size_t Count(const std::string &text) const {
    size_t n = 0;
    for (const LogLine &line : lines) {
      n += line.text.find(text) != std::string::npos ? 1 : 0;
    }
    return n;
  }
};

// Lines of a section without their leading and trailing blanks.
std::vector<std::string> Trimmed(const std::vector<std::string> &section) {
  std::vector<std::string> out;
  for (const std::string &line : section) {
    const size_t start = line.find_first_not_of(' ');
    const size_t end = line.find_last_not_of(' ');
    out.push_back(start == std::string::npos ? "" : line.substr(start, end - start + 1));
  }
  return out;
}

bool Has(const std::vector<std::string> &section, const std::string &line) {
  for (const std::string &s : Trimmed(section)) {
    if (s == line) {
      return true;
    }
  }
  return false;
}

bool HasPrefix(const std::vector<std::string> &section, const std::string &prefix) {
  for (const std::string &s : Trimmed(section)) {
    if (s.rfind(prefix, 0) == 0) {
      return true;
    }
  }
  return false;
}

std::string Joined(const std::vector<std::string> &section) {
  std::string all;
  for (const std::string &line : section) {
    all += line + "\n";
  }
  return all;
}

constexpr PCI_LOCATION kNvme{0, 3, 0, 0};      // 0000:03:00.0, an NVMe endpoint
constexpr PCI_LOCATION kRootPort{0, 0, 28, 0}; // 0000:00:1c.0, a root port
constexpr PCI_LOCATION kEthernet{0, 4, 0, 1};  // 0000:04:00.1, no PCI Express capability

} // namespace

class LinuxReads : public errlog::test::DriverTest {
protected:
  void SetUp() override {
    DriverTest::SetUp();
    LoadAndOpen();
    sim::PciFunction &nvme = P().Pci().AddFunction({kNvme.Bus, kNvme.Device, kNvme.Function});
    sim::EndpointSpec spec;
    spec.vendorId = 0x144D;
    spec.deviceId = 0xA808;
    spec.classCode = 0x010802;
    sim::MakeEndpoint(nvme, spec);
    sim::SetStandardCapabilities(nvme,
                                 {sim::PowerManagementCapability(0x40), sim::PcieCapability(0x70)});
    sim::SetExtendedCapabilities(nvme, {sim::AerCapability(0x100)});

    sim::PciFunction &port =
        P().Pci().AddFunction({kRootPort.Bus, kRootPort.Device, kRootPort.Function});
    sim::MakeBridge(port, {});
    // A root port with a slot: Slot Implemented, Physical Slot Number 7.
    sim::SetStandardCapabilities(port, {sim::PcieCapability(0x40, sim::kPciePortTypeRootPort, 7)});
    sim::SetExtendedCapabilities(port, {sim::AerCapability(0x100)});

    sim::PciFunction &nic =
        P().Pci().AddFunction({kEthernet.Bus, kEthernet.Device, kEthernet.Function});
    sim::MakeEndpoint(nic, {}); // 8086:1533, class 0x020000
  }

  // The kernel probes the source's HEST entry and handles its block.
  KernelRead Read(bool corrected) {
    const std::vector<uint8_t> hest = P().Reg().BuildHest();
    const uint8_t notification = corrected ? 3 : 4;
    const uint8_t *source = nullptr;
    for (size_t at = 40; at + 64 <= hest.size(); at += 64) {
      if (hest[at] == 9 && hest[at + 32] == notification) {
        source = hest.data() + at;
      }
    }
    EXPECT_NE(source, nullptr) << "no generic source notified by " << int(notification);
    KernelRead read;
    if (source == nullptr) {
      return read;
    }
    uint64_t cell;
    std::memcpy(&cell, source + 24, 8);
    const uint64_t block = P().BlockAddress(corrected);
    const LinuxMemoryRegion regions[] = {
        {cell, P().Memory().Pointer(cell), 8},
        {block, P().Memory().Pointer(block), P().BlockLength(corrected)},
    };
    read.result = LinuxGhesProbe(source, 64, regions, 2);
    std::istringstream log(LinuxLog());
    for (std::string line; std::getline(log, line);) {
      if (line.size() >= 2) {
        read.lines.push_back({line[0] - '0', line.substr(2)});
      }
    }
    return read;
  }

  // A read the kernel takes without complaint, with `sections` sections.
  KernelRead ReadClean(bool corrected, size_t sections) {
    KernelRead read = Read(corrected);
    EXPECT_EQ(read.result.probe, 0) << read.Text();
    EXPECT_TRUE(read.Complaints().empty()) << read.Text();
    EXPECT_EQ(read.Sections().size(), sections) << read.Text();
    return read;
  }

  EFI_STATUS Log(uint16_t type, PCI_LOCATION loc = kNvme, uint16_t revision = 0x201) {
    MEMORY_ERROR_INFO record = Record(revision);
    record.ValidationBits = ~0ULL; // every bit: only what is filled may stay
    if (type >= 40 && type <= 42) {
      return P().LogPciDeviceError(type, &loc);
    }
    if (type >= 44 && type <= 47) {
      return P().LogPcieErrorEx(type, &loc, 0x77);
    }
    if (type >= 24 && type <= 26) {
      return P().LogPcieError(type, &loc);
    }
    return P().LogMemoryError(type, &record);
  }
};

// What the kernel must print for one entry, and what it must not.
struct Expected {
  std::vector<std::string> lines;  // each a whole line of the entry's section
  std::vector<std::string> absent; // prefixes no line of the section may have
};

// One entry the driver can write.
struct EntryCase {
  const char *name;
  uint16_t type;
  PCI_LOCATION location;
  uint16_t revision; // memory only
  bool corrected;
  Expected expected;
};

const std::vector<std::string> kMemoryShort = {
    "section_type: memory error",
    "error_status: Storage error in DRAM memory (0x0000000000000400)",
    "physical_address: 0x0000000123456789",
    "node:1 module:421 bank:5 bank_group:0 bank_address:5 device:2 row:4660 column:86",
    "error_type: 3, multi-bit ECC",
    "fru_text: Slot 0E"};
const std::vector<std::string> kMemoryLong = {
    "section_type: memory error",
    "error_status: Storage error in DRAM memory (0x0000000000000400)",
    "physical_address: 0x0000000123456789",
    "node:1 module:421 rank:165 bank:5 bank_group:0 bank_address:5 device:2 row:4660 column:86",
    "error_type: 3, multi-bit ECC",
    "DIMM location: not present. DMI handle: 0x00dd",
    "fru_text: Slot 0E"};
const std::vector<std::string> kNvmeFull = {"section_type: PCIe error",
                                            "port_type: 0, PCIe end point",
                                            "version: 1.16",
                                            "command: 0x0406, status: 0x0010",
                                            "device_id: 0000:03:00.0",
                                            "slot: 0",
                                            "vendor_id: 0x144d, device_id: 0xa808",
                                            "class_code: 010802"};
const std::vector<std::string> kRootPortFull = {
    "section_type: PCIe error", "port_type: 4, root port",
    "device_id: 0000:00:1c.0",  "slot: 7",
    "secondary_bus: 0x01",      "vendor_id: 0x8086, device_id: 0xa110",
    "class_code: 060400",       "bridge: secondary_status: 0x2000, control: 0x0013"};
const std::vector<std::string> kEthernetPcie = {
    "section_type: PCIe error", "command: 0x0406, status: 0x0000", "device_id: 0000:04:00.1",
    "vendor_id: 0x8086, device_id: 0x1533", "class_code: 020000"};
const std::vector<std::string> kNvmeShort = {"section_type: PCIe error", "device_id: 0000:03:00.0",
                                             "vendor_id: 0x144d, device_id: 0xa808",
                                             "class_code: 010802"};
// The kernel has no decoder for the PCI/PCI-X device section and dumps it:
// vendor, device, class code (interface, sub-class, base), function, device,
// bus, segment.
const std::vector<std::string> kEthernetDevice = {
    "section type: unknown, eb5e4685-ca66-4769-b6a2-26068b001326", "section length: 0x28",
    "00000000: 0e 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
    "00000010: 86 80 33 15 00 00 02 01 00 04 00 00 00 00 00 00"};
const std::vector<std::string> kNvmeDevice = {
    "section type: unknown, eb5e4685-ca66-4769-b6a2-26068b001326",
    "00000010: 4d 14 08 a8 02 08 01 00 00 03 00 00 00 00 00 00"};
const std::vector<std::string> kNotClaimed = {"fru_id:", "physical_address_mask:", "bit_position",
                                              "requestor_id", "chip_id"};
const std::vector<std::string> kNoPortType = {"port_type:", "fru_id:", "fru_text:"};

const EntryCase kEntries[] = {
    {"MemoryShortCorrected",
     3,
     kNvme,
     0x201,
     true,
     {kMemoryShort, {"fru_id:", "rank:", "DIMM location", "physical_address_mask:"}}},
    {"MemoryLongRecoverable", 16, kNvme, 0x203, true, {kMemoryLong, kNotClaimed}},
    {"MemoryShortFatal", 17, kNvme, 0x201, false, {kMemoryShort, {"rank:", "DIMM location"}}},
    {"MemoryLongFatal", 17, kNvme, 0x203, false, {kMemoryLong, kNotClaimed}},
    {"PcieNvmeEndpoint", 24, kNvme, 0, true, {kNvmeFull, {"fru_id:", "fru_text:", "bridge:"}}},
    {"PcieRootPortFatal", 25, kRootPort, 0, false, {kRootPortFull, {"fru_id:", "fru_text:"}}},
    {"PcieWithoutPcieCapability", 26, kEthernet, 0, true, {kEthernetPcie, kNoPortType}},
    {"PciDeviceEthernet", 40, kEthernet, 0, true, {kEthernetDevice, {"fru_id:", "fru_text:"}}},
    {"PciDeviceNvmeFatal", 41, kNvme, 0, false, {kNvmeDevice, {"fru_id:", "fru_text:"}}},
    {"PcieShortNvme", 45, kNvme, 0, true, {kNvmeShort, kNoPortType}},
    {"PcieShortRootPortFatal",
     47,
     kRootPort,
     0,
     false,
     {{"section_type: PCIe error", "device_id: 0000:00:1c.0", "slot: 0", "class_code: 060400",
       "bridge: secondary_status: 0x2000, control: 0x0013"},
      kNoPortType}},
};

void PrintTo(const EntryCase &c, std::ostream *os) {
  *os << c.name;
}

// The section's lines hold every expected line and none of the absent ones.
void ExpectSection(const std::vector<std::string> &section, const Expected &expected) {
  for (const std::string &line : expected.lines) {
    EXPECT_TRUE(Has(section, line)) << "missing \"" << line << "\" in\n" << Joined(section);
  }
  for (const std::string &prefix : expected.absent) {
    EXPECT_FALSE(HasPrefix(section, prefix)) << "unexpected \"" << prefix << "\" in\n"
                                             << Joined(section);
  }
}

std::string SeverityName(const EntryCase &c) {
  return !c.corrected ? "fatal" : c.type == 16 ? "recoverable" : "corrected";
}

class LinuxReadsEachEntry : public LinuxReads, public ::testing::WithParamInterface<EntryCase> {
protected:
  EFI_STATUS LogCase(const EntryCase &c) { return Log(c.type, c.location, c.revision); }
  // The kernel reads one block holding the entry alone.
  void ExpectAlone(const EntryCase &c) {
    const KernelRead read = ReadClean(c.corrected, 1);
    const auto sections = read.Sections();
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_TRUE(Has(sections[0], "Error 0, type: " + SeverityName(c))) << read.Text();
    ExpectSection(sections[0], c.expected);
    EXPECT_EQ(read.result.panicked, c.corrected ? 0 : 1) << "a fatal block panics the kernel";
    EXPECT_EQ(read.Count("event severity: " + SeverityName(c)), 1u) << read.Text();
  }
};

TEST_P(LinuxReadsEachEntry, AloneInAFreshBlock) {
  ASSERT_EQ(LogCase(GetParam()), EFI_SUCCESS);
  ExpectAlone(GetParam());
}

// The OS model reads the block on NotifyOs and acknowledges it (BlockStatus
// 0, entries left in place), as Linux does; the next entry must be all that
// the kernel reads, not the older ones again.
TEST_P(LinuxReadsEachEntry, AloneAfterTheOsAcknowledgedOlderEntries) {
  const EntryCase &c = GetParam();
  ASSERT_EQ(Log(c.corrected ? 24 : 25, kRootPort), EFI_SUCCESS);
  ASSERT_EQ(Log(c.corrected ? 3 : 17), EFI_SUCCESS);
  ASSERT_EQ(P().NotifyOs(), EFI_SUCCESS);
  ASSERT_EQ(P().Memory().Read(P().BlockAddress(c.corrected), 32), 0u) << "acknowledged";
  ASSERT_EQ(LogCase(c), EFI_SUCCESS);
  ExpectAlone(c);
}

// A block the kernel itself read and acknowledged, then a new entry over the
// bytes of older ones that claim everything (all ones): FRU id valid, every
// flag, every section field.
TEST_P(LinuxReadsEachEntry, AloneOverOlderBytesAfterTheKernelsOwnAcknowledgement) {
  const EntryCase &c = GetParam();
  ASSERT_EQ(LogCase(c), EFI_SUCCESS);
  Read(c.corrected);
  ASSERT_EQ(P().Memory().Read(P().BlockAddress(c.corrected), 32), 0u) << "the kernel's ack";
  uint8_t *block = P().Memory().Pointer(P().BlockAddress(c.corrected));
  std::memset(block + 20, 0xFF, P().BlockLength(c.corrected) - 20);
  ASSERT_EQ(LogCase(c), EFI_SUCCESS);
  ExpectAlone(c);
  const KernelRead again = Read(c.corrected);
  EXPECT_EQ(again.Count("shim: memory_failure_queue"), 0u)
      << "no stale threshold flag asks for a soft offline";
}

INSTANTIATE_TEST_SUITE_P(EveryKind, LinuxReadsEachEntry, ::testing::ValuesIn(kEntries),
                         [](const auto &row) { return std::string(row.param.name); });

// Every kind in one block: each section as alone, in the order logged, and
// the block's severity the most severe of them.
TEST_F(LinuxReads, EveryKindMixedInOneBlock) {
  for (const bool corrected : {true, false}) {
    SCOPED_TRACE(corrected ? "corrected source" : "uncorrected source");
    SetUp();
    std::vector<const EntryCase *> logged;
    for (const EntryCase &c : kEntries) {
      if (c.corrected == corrected) {
        ASSERT_EQ(Log(c.type, c.location, c.revision), EFI_SUCCESS);
        logged.push_back(&c);
      }
    }
    const KernelRead read = ReadClean(corrected, logged.size());
    const auto sections = read.Sections();
    ASSERT_EQ(sections.size(), logged.size());
    for (size_t i = 0; i < logged.size(); i++) {
      SCOPED_TRACE(logged[i]->name);
      EXPECT_TRUE(
          Has(sections[i], "Error " + std::to_string(i) + ", type: " + SeverityName(*logged[i])));
      ExpectSection(sections[i], logged[i]->expected);
    }
    // The corrected source holds a recoverable memory entry.
    EXPECT_EQ(read.Count(corrected ? "event severity: recoverable" : "event severity: fatal"), 1u)
        << read.Text();
  }
}

// A recoverable memory entry followed by a corrected one: the block is
// recoverable, so the kernel takes the page offline for the recoverable entry.
TEST_F(LinuxReads, RecoverableEntryKeepsTheBlockRecoverable) {
  ASSERT_EQ(Log(16, kNvme, 0x203), EFI_SUCCESS);
  ASSERT_EQ(Log(3), EFI_SUCCESS);
  ASSERT_EQ(Log(24), EFI_SUCCESS);
  const KernelRead read = ReadClean(true, 3);
  EXPECT_EQ(read.Count("event severity: recoverable"), 1u) << read.Text();
  EXPECT_EQ(read.Count("shim: memory_failure_queue pfn 0x123456 flags 0x0"), 1u) << read.Text();
}

// The HEST the registry publishes from the driver's descriptors: the kernel
// probes both sources. The same entry with access size 0 is refused, as
// Linux refused it before the descriptors said QWORD.
TEST_F(LinuxReads, BothSourcesProbeAndAnUndefinedAccessSizeIsRefused) {
  for (const bool corrected : {true, false}) {
    const KernelRead read = Read(corrected);
    EXPECT_EQ(read.result.probe, 0) << read.Text();
    EXPECT_TRUE(read.Complaints().empty()) << read.Text();
    EXPECT_TRUE(read.Report().empty()) << "an empty block reports nothing";
  }
  std::vector<uint8_t> hest = P().Reg().BuildHest();
  ASSERT_GE(hest.size(), 40u + 64u);
  hest[40 + 23] = 0;
  uint64_t cell;
  std::memcpy(&cell, hest.data() + 40 + 24, 8);
  const LinuxMemoryRegion regions[] = {{cell, P().Memory().Pointer(cell), 8}};
  const LinuxGhesResult result = LinuxGhesProbe(hest.data() + 40, 64, regions, 1);
  EXPECT_EQ(result.probe, -22);
  EXPECT_NE(std::string(LinuxLog()).find("[Firmware Bug]: APEI: Invalid access size code in GAR"),
            std::string::npos)
      << LinuxLog();
}

// ---------------------------------------------------------------------------
// What the decoder says of a block, held against what Linux does with it
// ---------------------------------------------------------------------------

namespace {

namespace os = errlog::os;
using Bytes = std::vector<uint8_t>;
using errlog::test::Put16;
using errlog::test::Put32;
using errlog::test::Put64;
using errlog::test::Put8;

constexpr uint8_t kMemoryGuid[16] = {0x14, 0x11, 0xBC, 0xA5, 0x64, 0x6F, 0xDE, 0x4E,
                                     0xB8, 0x63, 0x3E, 0x83, 0xED, 0x7C, 0x83, 0xB1};
constexpr uint8_t kPcieGuid[16] = {0x54, 0xE9, 0x95, 0xD9, 0xC1, 0xBB, 0x0F, 0x43,
                                   0xAD, 0x91, 0xB4, 0x4D, 0xCB, 0x3C, 0x6F, 0x35};
constexpr uint8_t kPciDeviceGuid[16] = {0x85, 0x46, 0x5E, 0xEB, 0x66, 0xCA, 0x69, 0x47,
                                        0xB6, 0xA2, 0x26, 0x06, 0x8B, 0x00, 0x13, 0x26};
// Error Status, Physical Address, Node, Memory Error Type.
constexpr uint64_t kMemoryBits = 0x400B;

// A memory section: a multi-bit ECC error at 0x123456789 on node 1, row
// 0x1234, Extended 0x01 (row bit 16), cut to `length` bytes.
Bytes MemorySection(size_t length, uint64_t bits = kMemoryBits) {
  Bytes s(80, 0);
  Put64(s, 0, bits);
  Put64(s, 8, 0x400);
  Put64(s, 16, 0x123456789);
  Put16(s, 32, 1);
  Put16(s, 42, 0x1234);
  Put8(s, 72, 3);
  Put8(s, 73, 0x01);
  s.resize(length);
  return s;
}

// A PCI Express section of an endpoint, its Command Status (0x406) claimed.
Bytes PcieSection(size_t length) {
  Bytes s(length, 0);
  Put64(s, 0, 0x4);
  Put16(s, 16, 0x0406);
  return s;
}

// A PCI/PCI-X device section of vendor 0x8086 whose Memory Number asks for
// four pairs.
Bytes PciDeviceSection(size_t length) {
  Bytes s(length, 0);
  Put64(s, 0, 0x6);
  Put16(s, 16, 0x8086);
  Put32(s, 32, 4);
  return s;
}

struct Entry {
  const uint8_t *guid = kMemoryGuid;
  Bytes section = MemorySection(80);
  uint32_t severity = 2;
  uint16_t revision = 0x201;
  uint8_t validationBits = 0;
  std::string fruText{};
};

Bytes EntryBytes(const Entry &e) {
  Bytes b(64, 0);
  std::memcpy(b.data(), e.guid, 16);
  Put32(b, 16, e.severity);
  Put16(b, 20, e.revision);
  Put8(b, 22, e.validationBits);
  Put32(b, 24, e.section.size());
  std::memcpy(b.data() + 44, e.fruText.data(), std::min<size_t>(e.fruText.size(), 20));
  b.insert(b.end(), e.section.begin(), e.section.end());
  return b;
}

struct Block {
  std::vector<Entry> entries{Entry{}};
  int64_t status = -1; // -1: correctable error valid and the entry count
  uint32_t severity = 2;
  uint32_t rawOffset = 0, rawLength = 0;
  int64_t dataLength = -1; // -1: the entries' length
};

Bytes BlockBytes(const Block &block) {
  Bytes data;
  for (const Entry &e : block.entries) {
    const Bytes entry = EntryBytes(e);
    data.insert(data.end(), entry.begin(), entry.end());
  }
  Bytes b(20, 0);
  Put32(b, 0, block.status >= 0 ? uint32_t(block.status) : 0x2 | block.entries.size() << 4);
  Put32(b, 4, block.rawOffset);
  Put32(b, 8, block.rawLength);
  Put32(b, 12, block.dataLength >= 0 ? uint32_t(block.dataLength) : data.size());
  Put32(b, 16, block.severity);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

Block WithEntry(Entry e) {
  Block b;
  b.entries = {std::move(e)};
  return b;
}

// One block, whom its problems concern, and what Linux 6.1 does with it.
struct FindingCase {
  const char *name;
  Block block;
  os::Concern concern; // of the weightiest problem the decoder finds
  bool printed;        // whether the kernel prints a hardware-error report
  const char *logged;  // a text the kernel's log holds, or null
  bool panics = false;
};

Block Modified(Block b, const std::function<void(Block &)> &change) {
  change(b);
  return b;
}

const FindingCase kFindingCases[] = {
    // Only the layout asks: Linux prints the block without complaint.
    {"EntryRevisionMajor1", WithEntry({kMemoryGuid, MemorySection(80), 2, 0x100}),
     os::Concern::LayoutOnly, true, "physical_address: 0x0000000123456789"},
    {"FruTextOfTwentyCharacters",
     WithEntry({kMemoryGuid, MemorySection(80), 2, 0x201, 0x2, std::string(20, 'A')}),
     os::Concern::LayoutOnly, true, "fru_text: AAAAAAAAAAAAAAAAAAAA"},
    {"BlockStatus0x1", Modified({}, [](Block &b) { b.status = 0x1; }), os::Concern::LayoutOnly,
     true, "physical_address: 0x0000000123456789"},
    {"BlockStatus0x10", Modified({}, [](Block &b) { b.status = 0x10; }), os::Concern::LayoutOnly,
     true, "physical_address: 0x0000000123456789"},
    {"BlockStatus0x14", Modified({}, [](Block &b) { b.status = 0x14 | 0x2; }),
     os::Concern::LayoutOnly, true, "physical_address: 0x0000000123456789"},
    {"EntrySeverity4", WithEntry({kMemoryGuid, MemorySection(80), 4}), os::Concern::LayoutOnly,
     true, "Error 0, type: unknown"},
    {"MemorySectionOf81Bytes", WithEntry({kMemoryGuid, MemorySection(81)}), os::Concern::LayoutOnly,
     true, "physical_address: 0x0000000123456789"},
    {"MemorySectionOf77BytesClaimingNothingPastIt", WithEntry({kMemoryGuid, MemorySection(77)}),
     os::Concern::LayoutOnly, true, "physical_address: 0x0000000123456789"},
    {"PciDeviceSectionOf88Bytes", WithEntry({kPciDeviceGuid, PciDeviceSection(88)}),
     os::Concern::LayoutOnly, true, "section length: 0x58"},
    {"RawDataPastTheBytesInsideTheBlock",
     Modified({},
              [](Block &b) {
                b.rawOffset = 20 + 144;
                b.rawLength = 100;
              }),
     os::Concern::LayoutOnly, true, "physical_address: 0x0000000123456789"},
    {"EntryCountWrong", Modified({}, [](Block &b) { b.status = 0x2 | 3 << 4; }),
     os::Concern::LayoutOnly, true, "physical_address: 0x0000000123456789"},
    // Linux takes the block but reads it otherwise than the layout.
    {"BlockSeverity4", Modified({}, [](Block &b) { b.severity = 4; }),
     os::Concern::LinuxReadsOtherwise, true, "event severity: unknown", true},
    {"MemorySectionOf73BytesClaimingRankNumber",
     WithEntry({kMemoryGuid, MemorySection(73, kMemoryBits | 1u << 15)}),
     os::Concern::LinuxReadsOtherwise, true, "valid bits set for fields beyond structure"},
    {"MemorySectionOf77BytesClaimingModuleHandle",
     WithEntry({kMemoryGuid, MemorySection(77, kMemoryBits | 1u << 17)}),
     os::Concern::LinuxReadsOtherwise, true,
     "memory error section too small (77) for the fields it claims"},
    {"MemorySectionOf60Bytes", WithEntry({kMemoryGuid, MemorySection(60)}),
     os::Concern::LinuxReadsOtherwise, true, "error section length is too small"},
    {"PcieSectionOf200Bytes", WithEntry({kPcieGuid, PcieSection(200)}),
     os::Concern::LinuxReadsOtherwise, true, "error section length is too small"},
    // Row 0x1234 with bit 16 from Extended: the row Linux prints although no
    // bit claims the Row field.
    {"ExtendedRowWithoutRow", WithEntry({kMemoryGuid, MemorySection(80, kMemoryBits | 1u << 18)}),
     os::Concern::LinuxReadsOtherwise, true, "row:70196"},
    {"BlockStatusZeroWithData", Modified({}, [](Block &b) { b.status = 0; }),
     os::Concern::LinuxReadsOtherwise, false, nullptr},
    // Linux refuses the block.
    {"DataLengthShorterThanAnEntryHeader", Modified({}, [](Block &b) { b.dataLength = 30; }),
     os::Concern::LinuxRefuses, false, "[Firmware Warn]: GHES: Invalid CPER header!"},
    {"RawDataOverTheEntries",
     Modified({},
              [](Block &b) {
                b.rawOffset = 30;
                b.rawLength = 16;
              }),
     os::Concern::LinuxRefuses, false, "[Firmware Warn]: GHES: Invalid CPER header!"},
    {"ErrorDataLengthPastDataLength", Modified({}, [](Block &b) { b.dataLength = 64 + 40; }),
     os::Concern::LinuxRefuses, false, "[Firmware Warn]: GHES: Failed to read error status block!"},
    {"BytesLeftAfterTheLastEntry", Modified({}, [](Block &b) { b.dataLength = 144 + 10; }),
     os::Concern::LinuxRefuses, false, "[Firmware Warn]: GHES: Failed to read error status block!"},
    {"DataLengthPastTheBlock", Modified({}, [](Block &b) { b.dataLength = 1 << 20; }),
     os::Concern::LinuxRefuses, false, "[Firmware Warn]: GHES: Invalid error status block length!"},
};

void PrintTo(const FindingCase &c, std::ostream *os) {
  *os << c.name;
}

} // namespace

class LinuxReadsWhatTheDecoderFinds : public LinuxReads,
                                      public ::testing::WithParamInterface<FindingCase> {};

// The same bytes go to the decoder and, as the corrected source's block, to
// the kernel: the kernel refuses the block, reads it otherwise or prints it
// without complaint as the decoder's problems say.
TEST_P(LinuxReadsWhatTheDecoderFinds, OnTheSameBlock) {
  const FindingCase &c = GetParam();
  const Bytes bytes = BlockBytes(c.block);
  const uint32_t length = P().BlockLength(true);
  ASSERT_LE(bytes.size(), length);
  uint8_t *block = P().Memory().Pointer(P().BlockAddress(true));
  std::memset(block, 0, length);
  std::memcpy(block, bytes.data(), bytes.size());

  const os::DecodedBlock decoded = os::DecodeStatusBlock(bytes.data(), bytes.size());
  ASSERT_FALSE(decoded.findings.empty()) << "the decoder finds nothing";
  // What the block leads to is what its weightiest problem concerns: a
  // refusal before a reading otherwise, that before the layout.
  const auto weightiest = std::min_element(
      decoded.findings.begin(), decoded.findings.end(),
      [](const os::Finding &a, const os::Finding &b) { return a.concern < b.concern; });
  std::string all;
  for (const os::Finding &f : decoded.findings) {
    all += f.problem + "\n  " + os::ConcernName(f.concern) + ": " + f.reading + "\n";
  }
  EXPECT_EQ(weightiest->concern, c.concern) << all;
  EXPECT_EQ(decoded.LinuxRefuses(), c.concern == os::Concern::LinuxRefuses);

  const KernelRead read = Read(true);
  EXPECT_EQ(read.result.probe, 0) << read.Text();
  EXPECT_EQ(!read.Report().empty(), c.printed) << read.Text();
  if (c.logged != nullptr) {
    EXPECT_NE(read.Text().find(c.logged), std::string::npos) << read.Text();
  }
  EXPECT_EQ(read.result.panicked != 0, c.panics) << read.Text();
  if (c.concern == os::Concern::LayoutOnly) {
    EXPECT_TRUE(read.Complaints().empty()) << read.Text();
    EXPECT_EQ(read.Sections().size(), decoded.entries.size()) << read.Text();
  }
}

INSTANTIATE_TEST_SUITE_P(EachKind, LinuxReadsWhatTheDecoderFinds,
                         ::testing::ValuesIn(kFindingCases),
                         [](const auto &row) { return std::string(row.param.name); });
