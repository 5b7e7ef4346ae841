// Errors injected by the OS the standard way, in real SMM: the q35 test
// platform's ACPI EINJ table, driven by Linux's own einj module through
// debugfs, the records written by ErrorLogSmm.efi and read by Linux's GHES,
// and stored by Debian's rasdaemon (ras-mc-ctl --errors).
//
// The machine is the one of the RealFirmwareChipset tests (QEMU with the
// chipset pieces, so the driver's own SCI and NMI reach Linux); the guest is
// build-guest's initramfs started with rdinit=/einj
// (q35-test-platform/guest/einj), which uses nothing of this project on the
// injection path: einj.ko, echo into /sys/kernel/debug/apei/einj/, dmesg,
// rasdaemon and ras-mc-ctl. The one exception is the check of the firmware's
// own RAM test, which Linux's einj never lets a request reach (it refuses a
// memory address outside System RAM itself): the guest writes the EINJ
// registers through /dev/mem and raises the EINJ software SMI through
// /dev/port, before einj claims the registers.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/Command.h"
#include "support/RealMachine.h"

namespace fs = std::filesystem;

namespace {

using namespace errlog::test;

// Linux's einj module took the table.
const std::regex kEinjLoaded(R"(^\[ *[0-9.]+\] EINJ: Error INJection is initialized\.$)");

// The lines that follow "errorlog-guest: PREFIX", without it.
std::vector<std::string> GuestLines(const std::vector<std::string> &console,
                                    const std::string &prefix) {
  const std::string marker = "errorlog-guest: " + prefix;
  std::vector<std::string> lines;
  for (const std::string &line : console) {
    const size_t at = line.find(marker);
    if (at != std::string::npos) {
      lines.push_back(line.substr(at + marker.size()));
    }
  }
  return lines;
}

// The guest's answer to an injection: "ok", or the error that debugfs gave.
std::string EinjAnswer(const std::vector<std::string> &console, const std::string &name) {
  static const std::regex answer(
      R"(^einj (\S+) (?:error_type \S+|error_inject) (ok|refused: .*)$)");
  for (const std::string &line : GuestLines(console, "")) {
    std::smatch m;
    if (std::regex_search(line, m, answer) && m[1].str() == name) {
      return m[2].str();
    }
  }
  return "no answer";
}

std::string GuestRamAddress(const std::vector<std::string> &console) {
  const std::vector<std::string> lines = GuestLines(console, "ram address ");
  return lines.empty() ? "" : lines.front();
}

std::string Hex(uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

class RealSmmEinj : public RealFirmwareChipset {
protected:
  GuestRun RunEinj(const std::string &run, const char *series) {
    kernelArguments_ = " rdinit=/einj errorlog_einj=" + run;
    return Run("einj", {}, MachineChipset{series});
  }
};

// The table: EINJ with the ten actions, every register in the page the
// firmware reserved, EXECUTE_OPERATION writing the EINJ software SMI to the
// APM control port; iasl's disassembler takes it without a complaint, and
// Linux's einj module loads with it and offers the six types.
void ExpectTheTable(const GuestRun &run, const fs::path &dir, const std::string &context) {
  const std::vector<uint8_t> table = GuestHexdump(run.console, "einj-table");
  ASSERT_EQ(table.size(), 48u + 10 * 32) << context;
  EXPECT_EQ(std::string(table.begin(), table.begin() + 4), "EINJ");
  EXPECT_EQ(Le<uint32_t>(table, 4), table.size()) << "length";
  uint8_t sum = 0;
  for (uint8_t byte : table) {
    sum = static_cast<uint8_t>(sum + byte);
  }
  EXPECT_EQ(sum, 0) << "checksum";
  EXPECT_EQ(Le<uint32_t>(table, 36), 12u) << "injection header size";
  EXPECT_EQ(Le<uint32_t>(table, 44), 10u) << "entries";

  static const std::regex registers(R"(EinjInjector: registers at 0x([0-9A-F]+))");
  uint64_t page = 0;
  for (const std::string &line : run.firmware) {
    std::smatch m;
    if (std::regex_search(line, m, registers)) {
      page = std::stoull(m[1].str(), nullptr, 16);
    }
  }
  ASSERT_NE(page, 0u) << "the firmware named no register page";
  for (size_t index = 0; index < 10; index++) {
    SCOPED_TRACE("entry " + std::to_string(index));
    const size_t at = 48 + 32 * index;
    EXPECT_EQ(table[at], index) << "action";
    const uint64_t address = Le<uint64_t>(table, at + 8);
    if (table[at] == 5) { // EXECUTE_OPERATION: write the value to system I/O 0xB2
      EXPECT_EQ(table[at + 1], 3) << "instruction";
      EXPECT_EQ(table[at + 4], 1) << "address space";
      EXPECT_EQ(address, 0xB2u);
      EXPECT_EQ(Le<uint64_t>(table, at + 16), 0xE1u) << "value";
    } else {
      EXPECT_EQ(table[at + 4], 0) << "address space";
      EXPECT_GE(address, page);
      EXPECT_LT(address, page + 0x1000);
    }
  }

  const auto iasl = ProgramOnPath("iasl");
  ASSERT_TRUE(iasl.has_value()) << "iasl is not installed (acpica-tools)";
  const fs::path data = dir / "einj.dat";
  std::ofstream(data, std::ios::binary)
      .write(reinterpret_cast<const char *>(table.data()), std::streamsize(table.size()));
  const CommandResult disassembly =
      RunCommand("cd '" + dir.string() + "' && " + *iasl + " -d " + data.filename().string());
  EXPECT_EQ(disassembly.status, 0) << disassembly.output;
  EXPECT_NE(disassembly.output.find("Acpi Data Table [EINJ] decoded"), std::string::npos)
      << disassembly.output;
  for (const char *complaint : {"Warning", "Error", "Invalid", "Unknown"}) {
    EXPECT_EQ(disassembly.output.find(complaint), std::string::npos) << disassembly.output;
  }
  const std::string dsl = ReadAll(dir / "einj.dsl");
  for (const char *action :
       {"[Begin Operation]", "[Get Trigger Table]", "[Set Error Type]", "[Get Error Type]",
        "[End Operation]", "[Execute Operation]", "[Check Busy Status]", "[Get Command Status]",
        "[Set Error Type With Address]", "[Get Execute Timings]"}) {
    EXPECT_NE(dsl.find(action), std::string::npos) << action << "\n" << dsl;
  }

  EXPECT_TRUE(AnyLine(run.console, kEinjLoaded)) << context;
  const std::vector<std::string> offered = {"0x00000008\tMemory Correctable",
                                            "0x00000010\tMemory Uncorrectable non-fatal",
                                            "0x00000020\tMemory Uncorrectable fatal",
                                            "0x00000040\tPCI Express Correctable",
                                            "0x00000080\tPCI Express Uncorrectable non-fatal",
                                            "0x00000100\tPCI Express Uncorrectable fatal"};
  std::vector<std::string> listed;
  for (const std::string &line : GuestLines(run.console, "  ")) {
    listed.push_back(line);
  }
  EXPECT_EQ(listed, offered) << context;
}

// The corrected run, on either series: the firmware's RAM check driven
// directly; the bad requests, refused with nothing logged; the memory
// correctable, memory uncorrectable non-fatal and PCI Express correctable
// types, each one SCI, one GPE 0x6F event, no NMI and one GHES report, read
// back as rasdaemon stored them.
class RealSmmEinjSeries : public RealSmmEinj, public ::testing::WithParamInterface<const char *> {};

TEST_P(RealSmmEinjSeries, LinuxsEinjInjectsThroughTheTableAndRasdaemonStoresIt) {
  const GuestRun run = RunEinj("corrected", GetParam());
  const std::string context = Context(run);
  RecordProperty("Accelerator", run.accelerator);
  ASSERT_TRUE(run.finished) << context;
  ASSERT_EQ(CountLines(run.console, "errorlog-guest: done"), 1u) << context;
  ExpectNoFirmwareBug(run);
  ExpectTheTable(run, dir_, context);

  const auto counters = GuestCounters(run.console);
  auto at = [&](const std::string &label) {
    const auto found = counters.find(label);
    return found == counters.end() ? Counters{} : found->second;
  };
  ASSERT_EQ(at("boot"), (Counters{0, 0, 0, 0})) << context;

  // The firmware's own RAM check: SMRAM, device memory and an address beyond
  // the machine's RAM are invalid accesses, and nothing is raised or read.
  const std::vector<std::string> direct = {
      "smram type 0x8 address 0x3f000000 status 0x0000000000000002",
      "mmio type 0x8 address 0xfed00000 status 0x0000000000000002",
      "beyond type 0x10 address 0x4000000000 status 0x0000000000000002"};
  EXPECT_EQ(GuestLines(run.console, "direct "), direct) << context;
  EXPECT_EQ(at("after direct"), at("boot")) << context;

  // Requests Linux lets through and the firmware refuses (GET_COMMAND_STATUS
  // not 0: EBUSY), and those Linux refuses itself (EINVAL).
  for (const auto &[name, answer] : std::vector<std::pair<const char *, const char *>>{
           {"vendor", "refused: Device or resource busy"},
           {"missing-device", "refused: Device or resource busy"},
           {"no-address", "refused: Device or resource busy"},
           {"processor", "refused: Invalid argument"},
           {"outside-ram", "refused: Invalid argument"}}) {
    EXPECT_EQ(EinjAnswer(run.console, name), answer) << name << "\n" << context;
  }
  EXPECT_EQ(CountLines(run.firmware, "EinjInjector: refused: no address, or not in RAM"), 4u);
  EXPECT_EQ(CountLines(run.firmware, "EinjInjector: refused: not one of the offered types"), 1u);
  EXPECT_EQ(CountLines(run.firmware, "EinjInjector: refused: no PCI Express function there"), 1u);
  EXPECT_EQ(CountLines(run.firmware, "EinjInjector: command status 0x2"), 6u);
  EXPECT_EQ(at("after refused"), at("boot")) << "a refused request raised or logged something\n"
                                             << context;

  // Each accepted type: one SCI, one GPE 0x6F event, no NMI, one report.
  for (const char *type : {"memory-correctable", "memory-uncorrectable", "pcie-correctable"}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(EinjAnswer(run.console, type), "ok") << context;
    const Counters before = at(std::string("before ") + type);
    const Counters after = at(std::string("after ") + type);
    ASSERT_GE(before.sci, 0) << context;
    EXPECT_EQ(after, (Counters{before.sci + 1, before.gpe6f + 1, before.nmi, before.reports + 1}))
        << context;
  }
  EXPECT_EQ(CountLines(run.firmware, "EinjInjector: command status 0x0"), 3u);

  const std::string ramText = GuestRamAddress(run.console);
  ASSERT_FALSE(ramText.empty()) << context;
  const uint64_t ram = std::stoull(ramText, nullptr, 16);
  const auto reports = HardwareErrorReports(run.console);
  ASSERT_EQ(reports.size(), 3u) << context;
  auto report = reports.begin();
  ExpectReport(report->second,
               {"Hardware error from APEI Generic Hardware Error Source: 0",
                "event severity: corrected", "section_type: memory error",
                "physical_address: 0x" + Hex(ram), "error_type: 2, single-bit ECC"},
               context);
  ++report;
  ExpectReport(report->second,
               {"Hardware error from APEI Generic Hardware Error Source: 0",
                "event severity: recoverable", "section_type: memory error",
                "physical_address: 0x" + Hex(ram + 0x1000), "error_type: 3, multi-bit ECC"},
               context);
  ++report;
  ExpectReport(report->second,
               {"Hardware error from APEI Generic Hardware Error Source: 0",
                "event severity: corrected", "section_type: PCIe error", "port_type: 4, root port",
                "device_id: 0000:00:02.0", "vendor_id: 0x1b36, device_id: 0x000c"},
               context);
  // Linux's memory-failure handling acts on the recoverable error's page, and
  // the PCIe record goes to its AER code for the root port. How many lines
  // the page's handling prints depends on what the page holds at that moment
  // (a free page: one, "Recovered"; a page in use: "unhandlable page" and
  // "Ignored"), so only its presence is checked.
  char pfn[48];
  std::snprintf(pfn, sizeof pfn,
                "Memory failure: %#llx:", static_cast<unsigned long long>((ram + 0x1000) >> 12));
  EXPECT_GE(CountLines(run.console, pfn), 1u) << pfn << "\n" << context;
  EXPECT_EQ(CountLines(run.console, "pcieport 0000:00:02.0: AER: aer_status:"), 1u) << context;

  // rasdaemon: Debian's kernel has no ghes_edac, so a GHES memory error
  // reaches it as the machine-check record Linux makes of it (mce_record),
  // with the address, uncorrected (status bit 61) for the recoverable one;
  // the PCIe error as an AER event of the root port. Nothing of the refused
  // requests.
  const std::vector<std::string> stored = GuestLines(run.console, "ras-mc-ctl: ");
  std::string storedText;
  for (const std::string &line : stored) {
    storedText += line + "\n";
  }
  const std::regex mce(R"(^(\d+) .* error: .*status=0x([0-9a-f]+), addr=0x([0-9a-f]+),)");
  std::vector<std::pair<uint64_t, uint64_t>> machineChecks; // status, address
  size_t aer = 0;
  for (const std::string &line : stored) {
    std::smatch m;
    if (std::regex_search(line, m, mce)) {
      machineChecks.emplace_back(std::stoull(m[2].str(), nullptr, 16),
                                 std::stoull(m[3].str(), nullptr, 16));
    }
    if (line.find("0000:00:02.0 Corrected error") != std::string::npos) {
      aer++;
    }
  }
  EXPECT_NE(storedText.find("MCE events:"), std::string::npos) << storedText;
  EXPECT_NE(storedText.find("PCIe AER events:"), std::string::npos) << storedText;
  ASSERT_EQ(machineChecks.size(), 2u) << storedText;
  EXPECT_EQ(machineChecks[0].second, ram) << storedText;
  EXPECT_EQ(machineChecks[0].first & (1ULL << 61), 0u) << "the corrected error stored as UC";
  EXPECT_EQ(machineChecks[1].second, ram + 0x1000) << storedText;
  EXPECT_NE(machineChecks[1].first & (1ULL << 61), 0u) << "the recoverable error stored as CE";
  EXPECT_EQ(aer, 1u) << storedText;
}

INSTANTIATE_TEST_SUITE_P(BothSeries, RealSmmEinjSeries, ::testing::Values("wide", "narrow"),
                         [](const auto &param) { return std::string(param.param); });

// The types that end in a panic, one boot each: GHES's NMI handler reads the
// uncorrected block on the driver's own NMI. The PCI Express uncorrectable
// non-fatal type is among them: the driver has no uncorrected PCIe code below
// fatal, and the test platform escalates it to the fatal one.
struct PanicCase {
  const char *name;
  const char *type;
  std::vector<std::string> report; // with "RAM" for the guest's address
};

void PrintTo(const PanicCase &panic, std::ostream *os) {
  *os << panic.name;
}

class RealSmmEinjPanic : public RealSmmEinj, public ::testing::WithParamInterface<PanicCase> {};

TEST_P(RealSmmEinjPanic, AnInjectionEndsInLinuxsPanicFromItsNmiHandler) {
  const GuestRun run = RunEinj(std::string("one-") + GetParam().type, "wide");
  const std::string context = Context(run);
  RecordProperty("Accelerator", run.accelerator);
  ASSERT_TRUE(run.finished) << context;
  ExpectNoFirmwareBug(run);
  EXPECT_TRUE(AnyLine(run.console, kEinjLoaded)) << context;
  const auto counters = GuestCounters(run.console);
  const auto before = counters.find(std::string("before ") + GetParam().type);
  ASSERT_NE(before, counters.end()) << context;
  EXPECT_EQ(before->second.nmi, 0) << context;
  const auto reports = HardwareErrorReports(run.console);
  ASSERT_EQ(reports.size(), 1u) << context;
  std::vector<std::string> wanted = GetParam().report;
  for (std::string &line : wanted) {
    if (line == "RAM") {
      line = "physical_address: 0x" + Hex(std::stoull(GuestRamAddress(run.console), nullptr, 16));
    }
  }
  ExpectReport(reports.begin()->second, wanted, context);
  ExpectPanicInGhesNmiHandler(run, context);
  EXPECT_EQ(CountLines(run.console, "errorlog-guest: no panic"), 0u) << context;
}

const std::vector<std::string> kFatalPcie = {
    "Hardware error from APEI Generic Hardware Error Source: 1", "event severity: fatal",
    "section_type: PCIe error", "port_type: 4, root port", "device_id: 0000:00:02.0"};

INSTANTIATE_TEST_SUITE_P(
    RealSmm, RealSmmEinjPanic,
    ::testing::Values(PanicCase{"MemoryFatal",
                                "0x20",
                                {"Hardware error from APEI Generic Hardware Error Source: 1",
                                 "event severity: fatal", "section_type: memory error", "RAM",
                                 "error_type: 3, multi-bit ECC"}},
                      PanicCase{"PcieUncorrectableNonFatal", "0x80", kFatalPcie},
                      PanicCase{"PcieFatal", "0x100", kFatalPcie}),
    [](const auto &param) { return std::string(param.param.name); });

} // namespace
