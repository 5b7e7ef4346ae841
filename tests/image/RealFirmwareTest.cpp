// ErrorLogSmm.efi in real SMM, read by a real OS: QEMU's q35 machine with an
// OVMF built with PI SMM, the image and the q35 test platform
// (q35-test-platform/), booting Debian's Linux kernel with a busybox initramfs
// whose init (q35-test-platform/guest/init) plays the OS's part.
//
// Every check reads what the machine printed: the guest's serial console,
// where Linux's GHES code prints the records it reads from the status blocks,
// and QEMU's debug console, where the firmware (OVMF in its DEBUG build and the
// test platform's modules) logs its phase.
//
// What the harness changes relative to what the driver registered, because
// q35 has none of the chipset blocks through which the driver raises its SCI
// and NMI, is printed by each test:
// - the registry publishes the corrected (SCI) source as a polled source
//   (fw_cfg opt/errorlogsmm/poll-sci-sources), so that Linux reads it on a
//   timer;
// - the NMI that announces an uncorrected record is injected through QEMU's
//   monitor (QMP inject-nmi) once the injector has run.
//
// The RealFirmwareChipset tests change nothing: they run on Debian's QEMU built
// with the chipset pieces of q35-test-platform/qemu/ (made by
// q35-test-platform/build-qemu), where the driver's own SCI and NMI reach
// Linux, and compare the accesses the image makes there in SMM with
// errlog-sim's trace of the same calls.
//
// The firmware images (q35-test-platform/firmware-variants.json), the guest
// and QEMU are built and cached by q35-test-platform/build-firmware,
// build-guest and build-qemu, which ctest's fixtures run before these tests
// (tests/RealSmm.cmake). Where one cannot be had, the tests are skipped with
// what is missing. KVM is tried first; where it cannot run the
// machine (a nested hypervisor without SMM) the machine is emulated.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "sim/PeImage.h"
#include "support/AccessTrace.h"
#include "support/Command.h"
#include "support/NotifyScenario.h"
#include "support/RealMachine.h"

namespace fs = std::filesystem;

namespace {

using namespace errlog::test;

// The registry publishes the corrected source as polled, every so many ms.
constexpr int kPollIntervalMs = 500;

// Where this build's errlog-sim puts the configuration window (the source
// route's errlog-sim is built for the firmware's board and window).
#ifdef ERRORLOG_BOARD_PCIE_CONFIG_BASE
constexpr uint64_t kSimulatorWindow = ERRORLOG_BOARD_PCIE_CONFIG_BASE;
#else
constexpr uint64_t kSimulatorWindow = 0xE0000000;
#endif

// --- Reading what the machine printed ---------------------------------------

// Result bytes the guest read back from the injector, in order.
std::vector<std::string> InjectionResults(const std::vector<std::string> &lines) {
  static const std::regex result(R"(errorlog-guest: inject ([0-9a-f]{2}) result ([0-9a-f]{2}))");
  std::vector<std::string> results;
  for (const std::string &line : lines) {
    std::smatch m;
    if (std::regex_search(line, m, result)) {
      results.push_back(m[1].str() + "=" + m[2].str());
    }
  }
  return results;
}

// The 64-bit cells the registry handed out, from its log.
std::vector<uint64_t> RegistryCells(const std::vector<std::string> &firmware) {
  static const std::regex cell(R"(ErrorSourceRegistry:   cell 0x([0-9A-F]+))");
  std::vector<uint64_t> cells;
  for (const std::string &line : firmware) {
    std::smatch m;
    if (std::regex_search(line, m, cell)) {
      cells.push_back(std::stoull(m[1].str(), nullptr, 16));
    }
  }
  return cells;
}

// The load address of ErrorLogSmm.efi as the SMM core reports it: the one SMM
// driver whose entry point lies at the image's entry-point offset.
std::optional<uint64_t> DriverLoadAddress(const std::vector<std::string> &firmware,
                                          uint32_t entryOffset) {
  static const std::regex loading(
      R"(Loading SMM driver at 0x([0-9A-F]+) EntryPoint=0x([0-9A-F]+))");
  for (const std::string &line : firmware) {
    std::smatch m;
    if (std::regex_search(line, m, loading)) {
      const uint64_t base = std::stoull(m[1].str(), nullptr, 16);
      if (std::stoull(m[2].str(), nullptr, 16) == base + entryOffset) {
        return base;
      }
    }
  }
  return std::nullopt;
}

std::string Hex(uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(value));
  return text;
}

// The driver's image as it went into the firmware (the package that
// build-firmware took), for its entry-point offset.
// The entry point of the driver in the firmware: the CMake image's, or the
// module's that EDK2 built from source.
uint32_t ImageEntryOffset() {
  if (gFirmware.fromSource) {
    return errlog::sim::PeFile::Read((gFirmware.dir / "ErrorLogSmm-source.efi").string())
        .entryPoint;
  }
  // The image the firmware carries (a broken one is built from changed sources
  // and laid out anew), which build-firmware keeps beside it.
  const fs::path carried = gFirmware.dir / "ErrorLogSmm.efi";
  return errlog::sim::PeFile::Read(fs::exists(carried) ? carried.string()
                                                       : ERRORLOG_BINARY_DIR
                                       "/edk2/ErrorLogSmmBin/ErrorLogSmm.efi")
      .entryPoint;
}

void SaysWhatTheHarnessChanged() {
  std::printf("harness: the registry publishes the corrected source (the driver registered "
              "notification type 3, SCI) as polled (type 0) every %d ms, through fw_cfg "
              "opt/errorlogsmm/poll-sci-sources: q35 has no chipset block for the driver's SCI\n",
              kPollIntervalMs);
  std::printf("harness: the NMI that announces an uncorrected record is injected through QEMU's "
              "monitor (QMP inject-nmi) after the injector ran: q35 has no TCO block for the "
              "driver's NMI\n");
  if (gFirmware.fromSource) {
    std::printf("harness: the driver is the module EDK2 built from ErrorLogSmmPkg, for the board "
                "of the firmware's DSC (software SMIs %s and %s); OVMF's own configuration "
                "window, 0x%llX\n",
                errlog::test::SmiText(gFirmware.enableSmi).c_str(),
                errlog::test::SmiText(gFirmware.disableSmi).c_str(),
                (unsigned long long)gFirmware.window);
  } else {
    std::printf("harness: the firmware programs the PCI Express window at 0xE0000000, where the "
                "driver reads configuration space (OVMF's default on q35 is 0xB0000000)\n");
  }
}

// The HEST that reached the OS: two generic hardware error sources (type 9),
// each the driver's descriptor as registered, at the cell the registry gave.
void ExpectDriverSourcesInHest(const GuestRun &run, bool correctedPolled = true) {
  const std::vector<uint8_t> hest = GuestHexdump(run.console, "hest");
  ASSERT_GE(hest.size(), 40u) << Context(run);
  ASSERT_EQ(std::string(hest.begin(), hest.begin() + 4), "HEST");
  ASSERT_EQ(Le<uint32_t>(hest, 4), hest.size());
  uint8_t sum = 0;
  for (uint8_t byte : hest) {
    sum = static_cast<uint8_t>(sum + byte);
  }
  EXPECT_EQ(sum, 0) << "HEST checksum";
  ASSERT_EQ(Le<uint32_t>(hest, 36), 2u) << "error source count";
  ASSERT_EQ(hest.size(), 40u + 2 * 64);

  const std::vector<uint64_t> cells = RegistryCells(run.firmware);
  ASSERT_EQ(cells.size(), 2u);
  struct Expected {
    const char *name;
    uint8_t notification;
    uint32_t pollInterval;
  };
  // The corrected source first, as the driver registers it (SCI, type 3); the
  // harness's one change on q35's own chipset is its notification (polled).
  const Expected expected[] = {{"corrected", uint8_t(correctedPolled ? 0 : 3),
                                correctedPolled ? uint32_t(kPollIntervalMs) : 0u},
                               {"uncorrected", 4, 0}};
  for (size_t index = 0; index < 2; index++) {
    SCOPED_TRACE(expected[index].name);
    const size_t at = 40 + 64 * index;
    EXPECT_EQ(Le<uint16_t>(hest, at), 9) << "type";
    EXPECT_EQ(Le<uint16_t>(hest, at + 2), index) << "source id";
    EXPECT_EQ(Le<uint16_t>(hest, at + 4), 0xFFFF) << "related source id";
    EXPECT_EQ(hest[at + 6], 0) << "flags";
    EXPECT_EQ(hest[at + 7], 1) << "enabled";
    EXPECT_EQ(Le<uint32_t>(hest, at + 8), 1u) << "records to pre-allocate";
    EXPECT_EQ(Le<uint32_t>(hest, at + 12), 1u) << "sections per record";
    EXPECT_EQ(Le<uint32_t>(hest, at + 16), 0x1000u) << "maximum raw data length";
    // Generic Address Structure: system memory, 64 bits, access size 4
    // (Linux refuses anything but 1 to 4), the registry's cell.
    EXPECT_EQ(hest[at + 20], 0) << "address space";
    EXPECT_EQ(hest[at + 21], 64) << "register bit width";
    EXPECT_EQ(hest[at + 22], 0) << "register bit offset";
    EXPECT_EQ(hest[at + 23], 4) << "access size";
    EXPECT_EQ(Le<uint64_t>(hest, at + 24), cells[index]) << "error status address";
    EXPECT_LT(cells[index], 1ULL << 32);
    EXPECT_EQ(hest[at + 32], expected[index].notification) << "notification type";
    EXPECT_EQ(hest[at + 33], 28) << "notification length";
    EXPECT_EQ(Le<uint32_t>(hest, at + 36), expected[index].pollInterval) << "poll interval";
    for (size_t byte = at + 34; byte < at + 60; byte++) {
      if (byte < at + 36 || byte >= at + 40) {
        EXPECT_EQ(hest[byte], 0) << "notification byte " << byte - at - 32;
      }
    }
    EXPECT_EQ(Le<uint32_t>(hest, at + 60), 0x1000u) << "error status block length";
  }
}

void ExpectTheDriverStarted(const GuestRun &run) {
  const auto base = DriverLoadAddress(run.firmware, ImageEntryOffset());
  ASSERT_TRUE(base.has_value()) << "the SMM core never loaded ErrorLogSmm.efi";
  EXPECT_FALSE(AnyLine(run.firmware, std::regex("SMM image at 0*" + Hex(*base) + " start failed")));
  for (const std::string &line :
       {"SwSmiDispatch: registered a handler for software SMI " +
            errlog::test::SmiText(gFirmware.enableSmi),
        "SwSmiDispatch: registered a handler for software SMI " +
            errlog::test::SmiText(gFirmware.disableSmi),
        std::string("ErrorSourceRegistry: ERROR_LOG_PROTOCOL is installed at"),
        std::string("ErrorSourceRegistry: HEST installed, sources 0x2")}) {
    EXPECT_EQ(CountLines(run.firmware, line), 1u) << line;
  }
  // Linux takes firmware-first handling through the package's WHEA _OSC.
  EXPECT_TRUE(
      AnyLine(run.console, std::regex("GHES: APEI firmware first mode is enabled by WHEA _OSC\\.")))
      << "Linux did not take firmware-first mode through the WHEA _OSC";
  if (gFirmware.fromSource) {
    // The module's own debug output: the host bridge it found through the
    // window it was built for, and the blocks it fixed at the lock.
    char window[32];
    std::snprintf(window, sizeof window, "0x%llX", (unsigned long long)gFirmware.window);
    EXPECT_TRUE(
        AnyLine(run.firmware, std::regex(std::string("ErrorLogSmm: host bridge 0x8086 in the "
                                                     "configuration window at ") +
                                             window,
                                         std::regex::icase)))
        << "the module did not report the host bridge in its window";
    EXPECT_TRUE(AnyLine(run.firmware, std::regex("ErrorLogSmm: SMM locked: corrected block "
                                                 "0x[0-9A-F]+, uncorrected block 0x[0-9A-F]+")))
        << "the module did not report its blocks at the lock";
  }
}

// What Linux prints for the record of one of the injector's choices (the
// scenario file, q35-test-platform/notify-scenario).
std::vector<std::string> ReportOf(unsigned choice) {
  return ExpectedReport(TheNotifyScenario(), choice);
}

const std::vector<std::string> kPollOption = {"name=opt/errorlogsmm/poll-sci-sources,string=" +
                                              std::to_string(kPollIntervalMs)};

// The records scenario: the gate, every corrected and recoverable record kind
// read by Linux's poll of the corrected source, and a fatal memory record read
// by its NMI handler, which panics.
TEST_F(RealFirmware, LinuxReadsEveryRecordKindThatTheDriverWritesInSmm) {
  SaysWhatTheHarnessChanged();
  const GuestRun run = Run("records", kPollOption);
  const std::string context = Context(run);
  RecordProperty("Accelerator", run.accelerator);
  ASSERT_TRUE(run.finished) << "the machine did not stop within " << kRunLimit.count() << " s\n"
                            << context;
  ExpectTheDriverStarted(run);
  ExpectDriverSourcesInHest(run);
  ExpectNoFirmwareBug(run);

  // The gate: closed at boot (EFI_NOT_READY, 0x86), open after 0x9E, closed
  // after 0x9D, open after 0x9E again.
  const std::vector<std::string> results = InjectionResults(run.console);
  const std::vector<std::string> expectedResults = {"01=86", "01=00", "01=86", "02=00",
                                                    "04=00", "06=00", "08=00", "03=00"};
  EXPECT_EQ(results, expectedResults) << context;

  // Linux's reports, in the order of injection.
  const auto reports = HardwareErrorReports(run.console);
  ASSERT_EQ(reports.size(), 6u) << context;
  std::vector<std::vector<std::string>> ordered;
  for (const auto &[number, lines] : reports) {
    ordered.push_back(lines);
  }
  // The choices in the order guest/init's records run injects them; the
  // short entry (0x08) claims no port type.
  const unsigned order[] = {0x01, 0x02, 0x04, 0x06, 0x08, 0x03};
  for (size_t index = 0; index < std::size(order); index++) {
    SCOPED_TRACE("choice 0x" + Hex(order[index]));
    ExpectReport(ordered[index], ReportOf(order[index]), context);
  }
  EXPECT_EQ(std::count_if(ordered[4].begin(), ordered[4].end(),
                          [](const std::string &line) {
                            return line.find("port_type:") != std::string::npos;
                          }),
            0)
      << context;
  EXPECT_TRUE(run.nmiInjected) << context;
  EXPECT_TRUE(AnyLine(run.console, std::regex("Kernel panic - not syncing: GHES: Fatal hardware "
                                              "error")))
      << context;
  // The kernel stayed up through the recoverable record: it went on to read
  // the records after it.
  EXPECT_EQ(CountLines(run.console, "errorlog-guest: no panic"), 0u);
}

// A fatal record of each PCI kind: the scenario's uncorrected choice of the
// kind, which guest/init's fatal-KIND and notify-fatal-KIND runs inject.
struct FatalCase {
  const char *name;
  const char *kind;
};

void PrintTo(const FatalCase &fatal, std::ostream *os) {
  *os << fatal.name;
}

std::vector<std::string> FatalReport(const FatalCase &fatal) {
  const auto choice = UncorrectedChoice(TheNotifyScenario(), fatal.kind);
  EXPECT_TRUE(choice.has_value()) << "no uncorrected " << fatal.kind << " choice in the scenario";
  return ReportOf(choice.value_or(0));
}

class RealFirmwareFatal : public RealFirmware, public ::testing::WithParamInterface<FatalCase> {};

// Each fatal PCI record kind ends in Linux's panic from its NMI handler.
TEST_P(RealFirmwareFatal, AFatalRecordEndsInLinuxsPanic) {
  SaysWhatTheHarnessChanged();
  const GuestRun run = Run(std::string("fatal-") + GetParam().kind, kPollOption);
  const std::string context = Context(run);
  ASSERT_TRUE(run.finished) << context;
  ExpectNoFirmwareBug(run);
  EXPECT_TRUE(run.nmiInjected) << context;
  const auto reports = HardwareErrorReports(run.console);
  ASSERT_EQ(reports.size(), 1u) << context;
  ExpectReport(reports.begin()->second, FatalReport(GetParam()), context);
  EXPECT_TRUE(AnyLine(run.console, std::regex("Kernel panic - not syncing: GHES: Fatal hardware "
                                              "error")))
      << context;
}

const FatalCase kFatalCases[] = {
    {"Pcie", "pcie"}, {"PciDevice", "pci-device"}, {"PcieShort", "pcie-short"}};

INSTANTIATE_TEST_SUITE_P(RealSmm, RealFirmwareFatal, ::testing::ValuesIn(kFatalCases),
                         [](const auto &param) { return std::string(param.param.name); });

// A registry that refuses the uncorrected source: the driver's start-up fails,
// the SMM core frees its image, and the driver must have withdrawn what it had
// installed. A software SMI 0x9E from the guest then finds no handler, and the
// machine runs on.
TEST_F(RealFirmware, AFailedStartLeavesNothingBehindInSmm) {
  std::printf("harness: the registry refuses the second registration (the uncorrected source), "
              "through fw_cfg opt/errorlogsmm/refuse-registration=2\n");
  const GuestRun run = Run("refused", {"name=opt/errorlogsmm/refuse-registration,string=2"});
  const std::string context = Context(run);
  ASSERT_TRUE(run.finished) << context;

  const auto base = DriverLoadAddress(run.firmware, ImageEntryOffset());
  ASSERT_TRUE(base.has_value()) << "the SMM core never loaded ErrorLogSmm.efi";
  EXPECT_TRUE(AnyLine(run.firmware, std::regex("SMM image at 0*" + Hex(*base) +
                                               " start failed: Out of Resources")));
  const std::string enable = errlog::test::SmiText(gFirmware.enableSmi);
  const std::string disable = errlog::test::SmiText(gFirmware.disableSmi);
  for (const std::string &line :
       {std::string("ErrorSourceRegistry: option refuse-registration: refused it"),
        "SwSmiDispatch: unregistered the handler for software SMI " + enable,
        "SwSmiDispatch: unregistered the handler for software SMI " + disable,
        std::string("ErrorSourceRegistry: ERROR_LOG_PROTOCOL is not installed"),
        "SwSmiDispatch: no handler for software SMI " + enable}) {
    EXPECT_EQ(CountLines(run.firmware, line), 1u) << line;
  }
  if (gFirmware.fromSource) {
    // The module says why on the debug output: the refused source, then the
    // failed start-up and its withdrawal.
    for (const char *line :
         {"ErrorLogSmm: the registry refused the uncorrected (NMI) source: Out of Resources",
          "ErrorLogSmm: start-up failed: Out of Resources; the SMI handlers, ERROR_LOG_PROTOCOL "
          "and the lock notifications are withdrawn"}) {
      EXPECT_EQ(CountLines(run.firmware, line), 1u) << line;
    }
  }
  // Without ERROR_LOG_PROTOCOL the injector is never dispatched: its software
  // SMI finds no handler either, and the status byte stays as the guest wrote it.
  EXPECT_EQ(CountLines(run.firmware, "SwSmiDispatch: no handler for software SMI 0xE0"), 1u);
  EXPECT_EQ(InjectionResults(run.console), std::vector<std::string>{"01=01"}) << context;
  EXPECT_EQ(CountLines(run.console, "errorlog-guest: still running"), 1u) << context;
  EXPECT_EQ(CountLines(run.console, "errorlog-guest: done"), 1u) << context;
}

// A module built for a configuration window where the platform has none
// (the image source-wrong-window: PcdPciExpressBaseAddress 0xE0000000 for the
// module, OVMF's window at 0xB0000000) says so at start-up on the debug
// output: the host bridge's vendor id read through its window is 0 (QEMU reads
// 0 where nothing decodes). The driver starts all the same.
TEST_F(RealFirmware, AModuleBuiltForAnotherWindowSaysSoAtStartUp) {
  const errlog::test::MachinePart wrong =
      errlog::test::FindMachinePart("firmware-source-wrong-window");
  if (wrong.path.empty()) {
    GTEST_SKIP() << wrong.missing;
  }
  gFirmware = errlog::test::LoadQ35Firmware(wrong.path, true);
  firmware_ = wrong.path;
  const GuestRun run = Run("memory-corrected", kPollOption);
  const std::string context = Context(run);
  ASSERT_TRUE(run.finished) << context;
  EXPECT_TRUE(AnyLine(run.firmware,
                      std::regex("ErrorLogSmm: no host bridge in the PCI Express configuration "
                                 "window at 0xE0000000 \\(vendor id 0x0\\)",
                                 std::regex::icase)))
      << "no report of the wrong window at start-up\n"
      << context;
  EXPECT_EQ(InjectionResults(run.console), std::vector<std::string>{"01=00"}) << context;
}

// The checks can fail: a firmware with a damaged copy of the image, whose
// memory entries carry a wrong CPER section GUID (the image
// wrong-memory-section-guid), gives
// Linux a record that the memory report's check rejects.
TEST_F(RealFirmware, AWrongSectionGuidFailsTheRecordCheck) {
  if (gFirmware.fromSource) {
    GTEST_SKIP() << "the damaged images are the CMake image's (the binary route)";
  }
  const errlog::test::MachinePart damaged =
      errlog::test::FindMachinePart("firmware-wrong-memory-section-guid");
  if (damaged.path.empty()) {
    GTEST_SKIP() << damaged.missing;
  }
  gFirmware = errlog::test::LoadQ35Firmware(damaged.path, false);
  firmware_ = damaged.path;
  SaysWhatTheHarnessChanged();
  const GuestRun run = Run("memory-corrected", kPollOption);
  const std::string context = Context(run);
  ASSERT_TRUE(run.finished) << context;
  EXPECT_EQ(InjectionResults(run.console), std::vector<std::string>{"01=00"}) << context;
  const auto reports = HardwareErrorReports(run.console);
  ASSERT_EQ(reports.size(), 1u) << context;
  const std::vector<std::string> &report = reports.begin()->second;
  EXPECT_EQ(MissingFromReport(report, ReportOf(0x01)),
            std::optional<std::string>("section_type: memory error"))
      << context;
  EXPECT_FALSE(MissingFromReport(report, {"section type: unknown, "
                                          "a5bc1114-6f64-4ede-b863-3e83ed7c83b0"})
                   .has_value())
      << context;
}

// --- The driver's own SCI and NMI, on q35 with the chipset pieces -----------

// errlog-sim's trace of a scenario, as lines.
std::vector<std::string> SimulatorTrace(const fs::path &dir, const std::string &scenario) {
  const fs::path file = dir / "calls.txt";
  std::ofstream(file) << scenario;
  // The simulator of the driver's board: this build's, or on the source route
  // one built for the firmware's board (by the source image's fixture).
  std::string simulator = ERRORLOG_BINARY_DIR "/tools/errlog-sim/errlog-sim";
  if (gFirmware.fromSource) {
    const errlog::test::MachinePart board = errlog::test::FindMachinePart("errlog-sim-source");
    if (board.path.empty()) {
      ADD_FAILURE() << "no errlog-sim for the source route's board: " << board.missing;
      return {};
    }
    simulator = board.path;
  }
  const CommandResult result = RunCommand(simulator + " run " + file.string() + " --trace");
  // Every expect of the scenario held: the calls return and raise what the
  // scenario says of the real run.
  EXPECT_EQ(result.status, 0) << "errlog-sim:\n" << result.output;
  return Lines(result.output);
}

const char *const kOneNotifyOneRead = "not one SCI, one GPE 0x6F event and one read for a NotifyOs";

// The first group of the pattern in each line that it matches.
std::vector<std::string> Matches(const std::vector<std::string> &lines, const std::regex &pattern) {
  std::vector<std::string> matches;
  for (const std::string &line : lines) {
    std::smatch m;
    if (std::regex_search(line, m, pattern)) {
      matches.push_back(m[1].str());
    }
  }
  return matches;
}

// The software SMIs the guest raised, and those the scenario's gate steps
// raise with the board's values, as the guest prints them ("9e").
std::vector<std::string> GuestSmis(const std::vector<std::string> &console) {
  return Matches(console, std::regex(R"(errorlog-guest: software SMI ([0-9a-f]{2})$)"));
}

std::vector<std::string> ScenarioSmis(const NotifyScenario &scenario) {
  std::vector<std::string> smis;
  for (const NotifyStep &step : scenario.notify) {
    if (step.verb == "smi") {
      char text[8];
      std::snprintf(text, sizeof text, "%02x",
                    step.text == "enable" ? gFirmware.enableSmi : gFirmware.disableSmi);
      smis.push_back(text);
    }
  }
  return smis;
}

// The injector's "ErrorInjector: NAME, type T" lines on the debug console.
std::vector<std::string> InjectorLines(const std::vector<std::string> &firmware) {
  return Matches(firmware, std::regex(R"((ErrorInjector: .+, type 0x[0-9A-F]+)$)"));
}

// The guest's counters at each step: all 0 before the first injection, no NMI
// before the fatal record, nothing new across an injection that Linux must not
// hear of, and one SCI, one GPE 0x6F event and one report for each record
// announced by an SCI.
void ExpectTheCountersOfTheSteps(const NotifyScenario &scenario,
                                 const std::map<std::string, Counters> &counters,
                                 const std::string &context) {
  auto at = [&](const std::string &label) {
    const auto found = counters.find(label);
    return found == counters.end() ? Counters{} : found->second;
  };
  std::string last;
  bool injected = false, quiet = false;
  auto take = [&](const std::string &label) {
    const Counters now = at(label);
    EXPECT_EQ(now.nmi, 0) << "counters \"" << label << "\": " << now << "\n" << context;
    if (!injected) {
      EXPECT_EQ(now, (Counters{0, 0, 0, 0})) << "counters \"" << label << "\"\n" << context;
    }
    if (quiet) {
      EXPECT_EQ(now, at(last)) << "Linux heard of what came between counters \"" << last
                               << "\" and \"" << label << "\"\n"
                               << context;
    }
    last = label;
    quiet = false;
  };
  for (const NotifyStep &step : scenario.notify) {
    char choice[8];
    std::snprintf(choice, sizeof choice, "%02x", step.choice);
    if (step.verb == "counters") {
      take(step.text);
    } else if (step.verb == "inject") {
      injected = quiet = true;
    } else if (step.verb == "own-nmi-record") {
      injected = true;
    } else if (step.verb == "sci-record") {
      SCOPED_TRACE(choice);
      take(std::string("before ") + choice);
      const Counters before = at(last);
      const Counters after = at(std::string("after ") + choice);
      EXPECT_GE(before.sci, 0) << context;
      EXPECT_EQ(after, (Counters{before.sci + 1, before.gpe6f + 1, before.nmi, before.reports + 1}))
          << kOneNotifyOneRead << "\n"
          << context;
      injected = true;
      take(std::string("after ") + choice);
    }
  }
}

// The notify run (the scenario file's steps): every record kind, told to Linux
// by the driver's own SCI (corrected and recoverable records: GHES reads the
// corrected block through the Hardware Error Device and _L6F) and NMI (the
// fatal record: GHES's NMI handler panics), one read for each NotifyOs,
// nothing with the gate closed; and the accesses the image made in SMM are the
// simulator's for the same calls.
void ExpectTheStoryOfTheNotifyScenario(const GuestRun &run, const fs::path &dir,
                                       const std::string &series) {
  const std::string context = Context(run);
  ASSERT_TRUE(run.finished) << "the machine did not stop within " << kRunLimit.count() << " s\n"
                            << context;
  ExpectTheDriverStarted(run);
  ExpectDriverSourcesInHest(run, false);
  ExpectNoFirmwareBug(run);
  EXPECT_TRUE(
      AnyLine(run.console, std::regex(R"(ACPI: SSDT 0x[0-9A-F]+ [0-9A-F]+ \(v02 ERRLOG HWERRDEV)")))
      << context;
  EXPECT_EQ(CountLines(run.firmware, "option poll-sci-sources"), 0u);

  // The guest took the scenario file's steps and the injector logged its
  // records: a guest or a firmware built from another scenario fails here.
  // (The fatal record's NMI is taken as the processor leaves SMM, before the
  // guest reads the result of that injection back.)
  const NotifyScenario &scenario = TheNotifyScenario();
  ASSERT_EQ(scenario.problems, std::vector<std::string>{});
  EXPECT_EQ(InjectionResults(run.console), ExpectedResults(scenario)) << context;
  EXPECT_EQ(GuestSmis(run.console), ScenarioSmis(scenario)) << context;
  EXPECT_EQ(InjectorLines(run.firmware), ExpectedInjectorLines(scenario));
  ExpectTheCountersOfTheSteps(scenario, GuestCounters(run.console), context);

  // What Linux read: each record announced by an SCI on its own, the two
  // records of one NotifyOs together in one report, then the fatal record.
  const std::vector<unsigned> reported = ReportedChoices(scenario);
  const auto reports = HardwareErrorReports(run.console);
  EXPECT_EQ(reports.size(), reported.size()) << context;
  std::vector<std::vector<std::string>> ordered;
  for (const auto &[number, lines] : reports) {
    ordered.push_back(lines);
  }
  ordered.resize(reported.size()); // a missing report fails its own check below
  for (size_t index = 0; index < reported.size(); index++) {
    SCOPED_TRACE("choice 0x" + Hex(reported[index]));
    ExpectReport(ordered[index], ReportOf(reported[index]), context);
  }
  ExpectPanicInGhesNmiHandler(run, context);

  // The accesses the image made in SMM to the chipset pieces, widths and
  // values included, are those errlog-sim traces for the same calls.
  const std::vector<TracedAccess> qemu = ChipsetAccesses(run.trace, gFirmware.window);
  const std::vector<TracedAccess> simulator =
      ChipsetAccesses(SimulatorTrace(dir, NotifySimulation(scenario, gFirmware, series)),
                      gFirmware.fromSource ? gFirmware.window : kSimulatorWindow);
  ASSERT_FALSE(simulator.empty()) << "errlog-sim traced nothing";
  ExpectSameAccesses(qemu, simulator);
}

// On either series: on the narrow one the driver cannot write the SCI pad's
// configuration, which platform firmware has left as an inverted input, and
// only flips its inversion and back.
class RealFirmwareChipsetSeries : public RealFirmwareChipset,
                                  public ::testing::WithParamInterface<const char *> {};

TEST_P(RealFirmwareChipsetSeries, TheDriversOwnSciAndNmiReachLinux) {
  std::printf("harness: nothing substituted: the corrected source is published as the driver "
              "registered it (SCI), and no NMI is injected from outside\n");
  const GuestRun run = Run("notify", {}, MachineChipset{GetParam()});
  RecordProperty("Accelerator", run.accelerator);
  ExpectTheStoryOfTheNotifyScenario(run, dir_, GetParam());
}

INSTANTIATE_TEST_SUITE_P(BothSeries, RealFirmwareChipsetSeries, ::testing::Values("wide", "narrow"),
                         [](const auto &param) { return std::string(param.param); });

// The checks can fail: a firmware with a broken driver (an image of
// q35-test-platform/firmware-variants.json built with its changes) fails them, and
// the check that fails first says what went wrong.
struct BrokenDriver {
  const char *name;
  const char *image;   // its entry in q35-test-platform/firmware-variants.json
  const char *failure; // text in the first failure's message
};

void PrintTo(const BrokenDriver &broken, std::ostream *os) {
  *os << broken.name;
}

class RealFirmwareChipsetBroken : public RealFirmwareChipset,
                                  public ::testing::WithParamInterface<BrokenDriver> {};

TEST_P(RealFirmwareChipsetBroken, FailsTheNotifyChecks) {
  if (gFirmware.fromSource) {
    GTEST_SKIP() << "the damaged images are the CMake image's (the binary route)";
  }
  const errlog::test::MachinePart damaged =
      errlog::test::FindMachinePart(std::string("firmware-") + GetParam().image);
  if (damaged.path.empty()) {
    GTEST_SKIP() << damaged.missing;
  }
  gFirmware = errlog::test::LoadQ35Firmware(damaged.path, false);
  firmware_ = damaged.path;
  const GuestRun run = Run("notify", {}, kWide);
  ::testing::TestPartResultArray failures;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    ExpectTheStoryOfTheNotifyScenario(run, dir_, "wide");
  }
  ASSERT_GT(failures.size(), 0) << "every check held for a broken driver\n" << Context(run);
  std::string messages;
  for (int index = 0; index < failures.size(); index++) {
    messages += failures.GetTestPartResult(index).message();
    messages += "\n";
  }
  EXPECT_NE(messages.find(GetParam().failure), std::string::npos) << messages;
  std::string first = failures.GetTestPartResult(0).message();
  first = first.substr(0, first.find("\nQEMU ("));
  std::printf("%d checks failed; the first:\n%s\n", failures.size(), first.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    RealSmm, RealFirmwareChipsetBroken,
    ::testing::Values(BrokenDriver{"RxInvertNotRestored", "rx-invert-not-restored",
                                   "QEMU's trace has"},
                      BrokenDriver{"NoNmiNow", "no-nmi-now", kFatalPanic.c_str()},
                      BrokenDriver{"WrongPad", "wrong-pad", kOneNotifyOneRead}),
    [](const auto &param) { return std::string(param.param.name); });

class RealFirmwareChipsetFatal : public RealFirmwareChipset,
                                 public ::testing::WithParamInterface<FatalCase> {};

// Each fatal PCI record kind ends in Linux's panic from its NMI handler, on
// the driver's own NMI.
TEST_P(RealFirmwareChipsetFatal, AFatalRecordPanicsThroughTheDriversNmi) {
  const GuestRun run = Run(std::string("notify-fatal-") + GetParam().kind, {}, kWide);
  const std::string context = Context(run);
  ASSERT_TRUE(run.finished) << context;
  ExpectNoFirmwareBug(run);
  const auto reports = HardwareErrorReports(run.console);
  ASSERT_EQ(reports.size(), 1u) << context;
  ExpectReport(reports.begin()->second, FatalReport(GetParam()), context);
  ExpectPanicInGhesNmiHandler(run, context);
}

INSTANTIATE_TEST_SUITE_P(RealSmm, RealFirmwareChipsetFatal, ::testing::ValuesIn(kFatalCases),
                         [](const auto &param) { return std::string(param.param.name); });

} // namespace
