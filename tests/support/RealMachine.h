// The machine of the real-SMM tests and what they read from it: QEMU's q35
// with the firmware that q35-test-platform/build-firmware builds, booting the
// guest of build-guest, and the lines the guest's console and the firmware's
// debug console carry (GHES reports, the guest's interrupt counters, panics).
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/Machine.h"
#include "support/Q35Firmware.h"

namespace errlog::test {

namespace fs = std::filesystem;

// A guest run takes 10 to 40 s emulated; the bound only keeps a stuck machine
// from holding up the suite.
inline constexpr std::chrono::seconds kRunLimit{180};
// Under KVM the guest must say it is up within this time, else KVM is taken to
// be unable to run the machine.
inline constexpr std::chrono::seconds kKvmUpLimit{60};

std::string ReadAll(const fs::path &path);
std::vector<std::string> Lines(const std::string &text);
// Sends a QMP command over QEMU's monitor socket; returns QEMU's answer.
std::string QmpCommand(const fs::path &socketPath, const std::string &command);

// The machine's chipset: q35's own, or q35 with the pieces of
// q35-test-platform/qemu/ of a series (on QEMU built by build-qemu).
struct MachineChipset {
  const char *series = nullptr; // "wide" or "narrow"; null: q35's own
};

// The guest's memory, in MiB.
inline constexpr unsigned kGuestRamMiB = 1024;

// One boot of a real-SMM machine: the QEMU to run, the firmware and guest it
// boots, the run's folder (the variable store vars.fd, console.log,
// firmware.log, trace.log and the monitor's qmp.sock go there), the board the
// firmware's driver was built for, and what the test adds.
struct MachineBoot {
  std::string qemu;
  fs::path firmware; // OVMF_CODE.fd's folder
  fs::path guest;    // vmlinuz and initramfs.cpio.gz
  fs::path dir;
  Q35Firmware board;
  std::string scenario; // the guest's errorlog_scenario
  bool kvm = false;     // else emulated (TCG)
  MachineChipset chipset;
  std::vector<std::string> fwCfg; // -fw_cfg items
  std::string kernelArguments;    // more of the kernel's command line, each after a space
  // Guest RAM in this file, shared, so that the test reads and writes it as the
  // memory holds it (SMRAM included); empty: QEMU's own memory.
  fs::path ramFile;
  // The driver package's SSDT (the Hardware Error Device, whose _L6F has Linux
  // read the corrected block on the driver's SCI).
  bool hardwareErrorDevice = true;
};

// QEMU's command line for the boot, program first.
std::vector<std::string> QemuArguments(const MachineBoot &boot);

struct GuestRun {
  bool finished = false; // QEMU exited by itself
  int exitStatus = -1;
  bool nmiInjected = false;
  std::string nmiAnswer;
  std::string accelerator;
  std::string qemuOutput;
  std::vector<std::string> console;  // the guest's serial console
  std::vector<std::string> firmware; // QEMU's debug console: OVMF and the platform
  std::vector<std::string> trace;    // the chipset pieces' trace of SMM accesses
};

// The firmware and board of the run (set up by the fixture).
inline Q35Firmware gFirmware;

// What a real-SMM machine is made of, as the ctest fixtures found its parts:
// the firmware with the board its driver was built for, the guest, Debian's
// QEMU and, where build-qemu made it, QEMU with the chipset pieces; and a
// folder of the run's own for its files.
struct MachineParts {
  Q35Firmware firmware;
  fs::path guest;
  std::string qemu;
  std::string chipsetQemu; // empty when build-qemu's QEMU was not found
  fs::path dir;
};

// Why no real-SMM machine can be put together here (the firmware or the guest
// was not built), or nothing.
std::optional<std::string> MachinePartsMissing();
// Finds the parts once MachinePartsMissing has found nothing missing, and
// makes the run's folder under the test's temporary folder (DirPrefix-XXXXXX).
// A file that is not where its variable says, or no QEMU, fails the test.
void FindMachineParts(MachineParts &parts, const std::string &dirPrefix);

class RealFirmware : public ::testing::Test {
protected:
  void SetUp() override {
    if (const auto missing = MachinePartsMissing()) {
      GTEST_SKIP() << *missing;
    }
    MachineParts parts;
    FindMachineParts(parts, "errorlog-q35");
    if (HasFatalFailure()) {
      return;
    }
    gFirmware = parts.firmware;
    firmware_ = parts.firmware.dir;
    guest_ = parts.guest;
    qemu_ = parts.qemu;
    chipsetQemu_ = parts.chipsetQemu;
    dir_ = parts.dir;
  }

  void TearDown() override {
    if (dir_.empty()) {
      return;
    }
    if (HasFailure()) {
      std::printf("machine files kept in %s\n", dir_.c_str());
    } else {
      fs::remove_all(dir_);
    }
  }

  std::vector<std::string> QemuArguments(const std::string &scenario,
                                         const std::vector<std::string> &fwCfg, bool kvm,
                                         const MachineChipset &chipset = {}) const {
    MachineBoot boot;
    boot.qemu = chipset.series ? chipsetQemu_ : qemu_;
    boot.firmware = firmware_;
    boot.guest = guest_;
    boot.dir = dir_;
    boot.board = gFirmware;
    boot.scenario = scenario;
    boot.kvm = kvm;
    boot.chipset = chipset;
    boot.fwCfg = fwCfg;
    boot.kernelArguments = kernelArguments_;
    return errlog::test::QemuArguments(boot);
  }

  // Runs the machine until QEMU exits or the time limit. When the guest asks
  // for the NMI, it is injected.
  GuestRun RunOnce(const std::string &scenario, const std::vector<std::string> &fwCfg, bool kvm,
                   const MachineChipset &chipset = {}) {
    fs::copy_file(firmware_ / "OVMF_VARS.fd", dir_ / "vars.fd",
                  fs::copy_options::overwrite_existing);
    for (const char *file : {"console.log", "firmware.log", "qmp.sock", "trace.log"}) {
      fs::remove(dir_ / file);
    }
    const fs::path output = dir_ / "qemu.log";
    const std::vector<std::string> args = QemuArguments(scenario, fwCfg, kvm, chipset);
    {
      std::ofstream commandLine(dir_ / "qemu-command");
      for (const std::string &arg : args) {
        commandLine << "'" << arg << "' ";
      }
    }
    const pid_t pid = errlog::test::StartMachine(args, output);
    if (pid < 0) {
      return {};
    }

    GuestRun run;
    run.accelerator = kvm ? "KVM" : "emulated (TCG)";
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    for (;;) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        run.finished = true;
        run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      const std::string console = ReadAll(dir_ / "console.log");
      // With the chipset pieces the driver raises its NMI itself: nothing is
      // injected from outside.
      if (chipset.series == nullptr && !run.nmiInjected &&
          console.find("errorlog-guest: nmi please") != std::string::npos) {
        run.nmiAnswer = QmpCommand(dir_ / "qmp.sock", "inject-nmi");
        run.nmiInjected = true;
      }
      const auto elapsed = std::chrono::steady_clock::now() - start;
      const bool kvmSilent =
          kvm && elapsed > kKvmUpLimit && console.find("errorlog-guest: up") == std::string::npos;
      if (kvmSilent || elapsed > kRunLimit) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    run.qemuOutput = ReadAll(output);
    run.console = Lines(ReadAll(dir_ / "console.log"));
    run.firmware = Lines(ReadAll(dir_ / "firmware.log"));
    run.trace = Lines(ReadAll(dir_ / "trace.log"));
    return run;
  }

  GuestRun Run(const std::string &scenario, const std::vector<std::string> &fwCfg,
               const MachineChipset &chipset = {}) {
    if (KvmUsable()) {
      GuestRun run = RunOnce(scenario, fwCfg, true, chipset);
      const bool up = std::any_of(run.console.begin(), run.console.end(), [](const auto &line) {
        return line.find("errorlog-guest: up") != std::string::npos;
      });
      if (up) {
        return run;
      }
      std::printf("KVM cannot run this machine here (%s); emulating it instead\n",
                  run.qemuOutput.empty() ? "the guest never came up"
                                         : Lines(run.qemuOutput).back().c_str());
    }
    return RunOnce(scenario, fwCfg, false, chipset);
  }

  fs::path firmware_;
  fs::path guest_;
  fs::path dir_;
  std::string qemu_;
  std::string chipsetQemu_;     // qemu-system-x86_64 with the chipset pieces, if built
  std::string kernelArguments_; // more of the kernel's command line, each after a space
};

class RealFirmwareChipset : public RealFirmware {
protected:
  void SetUp() override {
    RealFirmware::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    if (chipsetQemu_.empty()) {
      GTEST_SKIP() << FindMachinePart("qemu").missing;
    }
    ASSERT_TRUE(fs::exists(chipsetQemu_)) << chipsetQemu_ << " is missing";
  }

  static constexpr MachineChipset kWide{"wide"};
};

std::string Context(const GuestRun &run);

bool AnyLine(const std::vector<std::string> &lines, const std::regex &pattern);
size_t CountLines(const std::vector<std::string> &lines, const std::string &text);
// The lines of one GHES report: Linux numbers each report's lines "{N}".
std::map<int, std::vector<std::string>> HardwareErrorReports(const std::vector<std::string> &lines);
// No line of the kind Linux prints for broken firmware tables or records.
void ExpectNoFirmwareBug(const GuestRun &run);
// The first line of `wanted` that does not appear, in this order, among the
// report's lines; empty when every one does.
std::optional<std::string> MissingFromReport(const std::vector<std::string> &report,
                                             const std::vector<std::string> &wanted);
void ExpectReport(const std::vector<std::string> &report, const std::vector<std::string> &wanted,
                  const std::string &context);

// The guest's interrupt counters at a step: the SCIs and GPE 0x6F events Linux
// took, its NMIs and the reports GHES printed so far.
struct Counters {
  long sci = -1, gpe6f = -1, nmi = -1, reports = -1;
  bool operator==(const Counters &other) const {
    return sci == other.sci && gpe6f == other.gpe6f && nmi == other.nmi && reports == other.reports;
  }
};

std::ostream &operator<<(std::ostream &os, const Counters &c);
// The guest's "counters LABEL sci N gpe6f N nmi N reports N" lines, by label.
std::map<std::string, Counters> GuestCounters(const std::vector<std::string> &console);

// The bytes of a table the guest printed with hexdump, 16 a line, after
// "errorlog-guest: PREFIX ".
std::vector<uint8_t> GuestHexdump(const std::vector<std::string> &console,
                                  const std::string &prefix);

// A little-endian field of a table's bytes.
template <typename T>
T Le(const std::vector<uint8_t> &bytes, size_t at) {
  T value = 0;
  for (size_t i = 0; i < sizeof(T); i++) {
    value |= static_cast<T>(static_cast<T>(bytes.at(at + i)) << (8 * i));
  }
  return value;
}

inline const std::string kFatalPanic = "Kernel panic - not syncing: GHES: Fatal hardware error";

// Linux took the panic in its GHES NMI handler: the panic's call trace runs
// through ghes_notify_nmi in NMI context.
void ExpectPanicInGhesNmiHandler(const GuestRun &run, const std::string &context);

} // namespace errlog::test
