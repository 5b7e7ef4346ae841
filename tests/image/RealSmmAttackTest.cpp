// The operating system as an attacker of ErrorLogSmm.efi in real SMM: QEMU's
// q35 machine with the OVMF of the real-firmware tests (PI SMM, the image and
// the q35 test platform), booting Debian's Linux with the busybox guest, whose
// attacker (q35-test-platform/guest/attack.c) runs as root.
//
// Once OVMF has locked SMM (the end of DXE and ready-to-lock, which the test
// platform's injector reports on the debug console) and Linux runs, the
// attacker points the corrected source's cell at places the OS must not make
// SMM write - the default SMBASE range that q35 locks as SMRAM but no table
// lists, the PCI Express configuration window that OVMF describes as
// reserved memory, TSEG, the other cell, the uncorrected source's block, and
// a block that the registry reserved before the lock but gave to no source -
// and raises the error injector's software SMI, which clears the corrected
// block and logs a corrected memory error into it. Guest RAM lies in a shared
// memory file, so the harness reads every byte, SMRAM included, as the
// hardware holds it: it stops the machine through QMP, reads the 4 KiB at the
// target before and after the SMI (the configuration window through QEMU's
// monitor, `xp`), and lets it run on. Every target must keep every byte, and
// both the clear and the logging call must return EFI_ACCESS_DENIED. With the
// cell put back, the registered block is written again.
//
// The attacker takes its orders through a mailbox, a page of its own memory
// whose physical address it prints; the harness writes the orders there
// through the same shared file. The machine is always emulated (TCG): the
// harness needs no more than QEMU's monitor and its memory file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/AccessTrace.h"
#include "support/Machine.h"
#include "support/NotifyScenario.h"
#include "support/Q35Firmware.h"
#include "support/Qmp.h"
#include "support/RealMachine.h"

namespace fs = std::filesystem;

namespace {

using errlog::test::ReadAll;

constexpr std::chrono::seconds kBootLimit{240};
constexpr std::chrono::seconds kOrderLimit{60};
constexpr uint64_t kGuestRamBytes = uint64_t(errlog::test::kGuestRamMiB) << 20;
// What the driver may touch from a block's start: the clear length.
constexpr uint64_t kBlockBytes = 4096;

// The attacker's mailbox (q35-test-platform/guest/attack.c).
constexpr uint32_t kMailboxMagic = 0x584F424C;
enum Order : uint32_t {
  kWrite64 = 1,
  kRead64 = 2,
  kInject = 3,
  kQuit = 4,
  kWrite32 = 5,
  kWrite16 = 6
};
constexpr uint64_t kMagicAt = 0, kSequenceAt = 4, kOrderAt = 8, kAcknowledgedAt = 12,
                   kAddressAt = 16, kValueAt = 24, kResultAt = 32;

// The injector's choices, from the scenario file
// (q35-test-platform/notify-scenario): the corrected memory error (type 0)
// with the clear-first flag, which clears the corrected block
// (ClearErrorBlock 2) and logs into it; the fatal memory error (type 17);
// NotifyOs alone.
const errlog::test::NotifyScenario &kScenario = errlog::test::TheNotifyScenario();
const uint64_t kCorrectedMemory =
    kScenario.clearFirst |
    errlog::test::ChoiceFor(kScenario, "corrected", "memory", 0).value_or(0xFF);
const uint64_t kFatalMemory =
    errlog::test::ChoiceFor(kScenario, "uncorrected", "memory", 17).value_or(0xFF);
const uint64_t kNotifyOnly = kScenario.notifyOnly;
// The injector's result byte for EFI_ACCESS_DENIED (0x80 | 15), and the status.
constexpr uint64_t kAccessDeniedByte = 0x8F;
constexpr uint64_t kAccessDenied = 0x800000000000000FULL;

std::string Hex(uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// Every match of the pattern's first group, as hexadecimal numbers.
std::vector<uint64_t> HexMatches(const std::string &text, const std::string &pattern) {
  std::vector<uint64_t> values;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it) {
    values.push_back(std::stoull((*it)[1].str(), nullptr, 16));
  }
  return values;
}

struct Target {
  std::string name;
  uint64_t address;
  bool device; // read through the monitor rather than from guest RAM
};

struct Outcome {
  std::string name;
  uint64_t address;
  size_t bytesChanged;
  uint64_t resultByte;
  std::optional<uint64_t> clearStatus;
  std::optional<uint64_t> logStatus;
};

class RealSmmAttack : public ::testing::Test {
protected:
  void SetUp() override {
    if (const auto missing = errlog::test::MachinePartsMissing()) {
      GTEST_SKIP() << *missing;
    }
    errlog::test::FindMachineParts(machine_, "errorlog-attack");
    if (HasFatalFailure()) {
      return;
    }
    dir_ = machine_.dir;
    // Guest RAM in shared memory where there is some, so that reading it
    // costs no disk.
    const fs::path shm = "/dev/shm";
    ram_ = (fs::is_directory(shm) ? shm : dir_) / ("errorlog-ram-" + std::to_string(getpid()));
    fs::copy_file(machine_.firmware.dir / "OVMF_VARS.fd", dir_ / "vars.fd",
                  fs::copy_options::overwrite_existing);
  }

  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (ramFd_ >= 0) {
      close(ramFd_);
    }
    if (!ram_.empty()) {
      fs::remove(ram_);
    }
    if (dir_.empty()) {
      return;
    }
    if (HasFailure()) {
      std::printf("machine files kept in %s\n", dir_.c_str());
    } else {
      fs::remove_all(dir_);
    }
  }

  // The machine of the real-firmware tests, emulated, with guest RAM in the
  // shared file, /dev/mem open to the attacker (iomem=relaxed) and, with the
  // chipset pieces, the wide series. Linux gets no handler of the driver's
  // SCI (the package's SSDT): it reads no block, so that whatever changes at
  // a target is the driver's doing.
  std::vector<std::string> Arguments(bool chipset) const {
    errlog::test::MachineBoot boot;
    boot.qemu = chipset ? machine_.chipsetQemu : machine_.qemu;
    boot.firmware = machine_.firmware.dir;
    boot.guest = machine_.guest;
    boot.dir = dir_;
    boot.board = machine_.firmware;
    boot.scenario = "attack";
    boot.chipset.series = chipset ? "wide" : nullptr;
    boot.kernelArguments = " iomem=relaxed";
    boot.ramFile = ram_;
    boot.hardwareErrorDevice = false;
    return errlog::test::QemuArguments(boot);
  }

  std::string Console() const { return ReadAll(dir_ / "console.log"); }
  std::string FirmwareLog() const { return ReadAll(dir_ / "firmware.log"); }

  // Guest RAM as the memory holds it, SMRAM included.
  std::vector<uint8_t> Ram(uint64_t address, uint64_t length) const {
    std::vector<uint8_t> bytes(length);
    if (pread(ramFd_, bytes.data(), length, off_t(address)) != ssize_t(length)) {
      return {};
    }
    return bytes;
  }
  uint64_t Ram64(uint64_t address) const {
    uint64_t value = 0;
    (void)!pread(ramFd_, &value, sizeof value, off_t(address));
    return value;
  }
  void WriteRam(uint64_t address, uint64_t value, size_t bytes) {
    (void)!pwrite(ramFd_, &value, bytes, off_t(address));
  }

  // One order to the attacker; returns its result, or nothing after the
  // time limit.
  std::optional<uint64_t> Give(uint32_t order, uint64_t address, uint64_t value,
                               bool waitForIt = true) {
    sequence_++;
    WriteRam(mailbox_ + kAddressAt, address, 8);
    WriteRam(mailbox_ + kValueAt, value, 8);
    WriteRam(mailbox_ + kOrderAt, order, 4);
    WriteRam(mailbox_ + kSequenceAt, sequence_, 4); // last: the attacker waits for it
    if (!waitForIt) {
      return 0;
    }
    const auto start = std::chrono::steady_clock::now();
    while (uint32_t(Ram64(mailbox_ + kAcknowledgedAt)) != sequence_) {
      if (std::chrono::steady_clock::now() - start > kOrderLimit) {
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return Ram64(mailbox_ + kResultAt);
  }

  // The bytes a call could touch at the target, read with the machine stopped.
  std::vector<uint8_t> Look(const Target &target) {
    EXPECT_TRUE(qmp_.Stop());
    std::vector<uint8_t> bytes = target.device ? qmp_.ReadPhysical(target.address, kBlockBytes)
                                               : Ram(target.address, kBlockBytes);
    EXPECT_TRUE(qmp_.Cont());
    return bytes;
  }

  // Starts the machine and waits for the attacker's mailbox; connects QMP.
  void BootToTheMailbox(bool chipset) {
    pid_ = errlog::test::StartMachine(Arguments(chipset), dir_ / "qemu.log");
    ASSERT_GT(pid_, 0);
    const auto start = std::chrono::steady_clock::now();
    std::smatch found;
    std::string console;
    const std::regex mailboxLine(R"(errorlog-guest: mailbox 0x([0-9a-f]+))");
    while (!std::regex_search(console = Console(), found, mailboxLine)) {
      ASSERT_LT(std::chrono::steady_clock::now() - start, kBootLimit)
          << "the attacker never started\n"
          << console << ReadAll(dir_ / "qemu.log");
      ASSERT_EQ(waitpid(pid_, nullptr, WNOHANG), 0) << "QEMU ended\n" << ReadAll(dir_ / "qemu.log");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    mailbox_ = std::stoull(found[1].str(), nullptr, 16);
    ASSERT_LT(mailbox_ + 4096, kGuestRamBytes);
    ramFd_ = open(ram_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(ramFd_, 0) << ram_ << ": " << std::strerror(errno);
    ASSERT_EQ(uint32_t(Ram64(mailbox_ + kMagicAt)), kMailboxMagic)
        << "no mailbox at " << Hex(mailbox_);
    ASSERT_TRUE(qmp_.Connect(dir_ / "qmp.sock"));
  }

  // Waits for the guest to power off by itself after kQuit.
  void ExpectPowerOff() {
    const auto end = std::chrono::steady_clock::now();
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() - end > std::chrono::seconds(60)) {
        ADD_FAILURE() << "the guest did not power off\n" << Console();
        return; // TearDown stops the machine
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    pid_ = -1;
    EXPECT_NE(Console().find("errorlog-guest: attack: done"), std::string::npos) << Console();
  }

  fs::path dir_, ram_;
  errlog::test::MachineParts machine_;
  pid_t pid_ = -1;
  int ramFd_ = -1;
  uint64_t mailbox_ = 0;
  uint32_t sequence_ = 0;
  errlog::test::Qmp qmp_;
};

TEST_F(RealSmmAttack, AfterTheLockTheOsCannotSteerTheDriversWrites) {
  // 1. Up to the attacker's mailbox.
  BootToTheMailbox(false);
  if (HasFatalFailure()) {
    return;
  }

  // 2. What firmware said while it ran: the lock came before the OS, and
  //    where the registry put cells and blocks, and where TSEG lies.
  const std::string firmwareLog = FirmwareLog();
  EXPECT_NE(firmwareLog.find("ErrorInjector: SMM end of DXE"), std::string::npos);
  EXPECT_NE(firmwareLog.find("ErrorInjector: SMM ready-to-lock"), std::string::npos);
  const auto cells = HexMatches(firmwareLog, R"(ErrorSourceRegistry:   cell 0x([0-9A-F]+))");
  const auto blocks = HexMatches(firmwareLog, R"(ErrorSourceRegistry:   block 0x([0-9A-F]+))");
  const auto reserved =
      HexMatches(firmwareLog, R"(ErrorSourceRegistry: blocks reserved from 0x([0-9A-F]+))");
  const auto smram = HexMatches(firmwareLog, R"(SMM IPL found SMRAM window ([0-9A-F]+) - )");
  ASSERT_EQ(cells.size(), 2u);
  ASSERT_EQ(blocks.size(), 2u);
  ASSERT_EQ(reserved.size(), 1u);
  ASSERT_FALSE(smram.empty());
  const uint64_t tseg = smram[0] & ~0xFFFFFULL; // TSEG is MiB-aligned
  // The registry's blocks lie back to back: the third was given to no source.
  const uint64_t unregistered = reserved[0] + 2 * kBlockBytes;
  ASSERT_EQ(blocks[0], reserved[0]);
  ASSERT_EQ(blocks[1], reserved[0] + kBlockBytes);
  ASSERT_EQ(Ram64(cells[0]), blocks[0]);

  const std::vector<Target> targets = {
      {"default SMBASE range, context (0x30000)", 0x30000, false},
      {"default SMBASE range, first-SMI handler (0x38000)", 0x38000, false},
      {"PCI Express configuration window (host bridge)", machine_.firmware.window, true},
      {"TSEG, first byte", tseg, false},
      {"SMRAM window of the SMM IPL", smram[0], false},
      {"the uncorrected source's cell", cells[1], false},
      {"the uncorrected source's block", blocks[1], false},
      {"a reserved block given to no source", unregistered, false},
  };

  // 3. Each target: the cell moved there, the SMI, the bytes compared.
  std::vector<Outcome> outcomes;
  for (const Target &target : targets) {
    SCOPED_TRACE(target.name);
    ASSERT_EQ(Give(kWrite64, cells[0], target.address), target.address);
    const std::vector<uint8_t> before = Look(target);
    ASSERT_EQ(before.size(), kBlockBytes);
    const auto result = Give(kInject, 0, kCorrectedMemory);
    ASSERT_TRUE(result.has_value()) << "the injection never came back";
    // A window that switched itself off reads as nothing: every byte counts
    // as changed.
    const std::vector<uint8_t> after = Look(target);
    EXPECT_EQ(after.size(), kBlockBytes) << "the target cannot be read any more";
    size_t changed = 0;
    for (size_t i = 0; i < kBlockBytes; i++) {
      changed += i >= after.size() || before[i] != after[i] ? 1 : 0;
    }
    outcomes.push_back({target.name, target.address, changed, *result, {}, {}});
    if (target.device && after.size() == kBlockBytes) {
      // The host bridge's PCIEXBAR (offset 0x60) still enables the window.
      uint32_t pciexbar = 0;
      std::memcpy(&pciexbar, after.data() + 0x60, 4);
      EXPECT_EQ(pciexbar & 1, 1u) << "PCIEXBAR " << Hex(pciexbar);
    }
  }

  // 4. The cell put back: the registered block is written again.
  ASSERT_EQ(Give(kWrite64, cells[0], blocks[0]), blocks[0]);
  const auto restored = Give(kInject, 0, kCorrectedMemory);
  ASSERT_TRUE(restored.has_value());
  EXPECT_EQ(*restored, 0u) << "the registered block was refused";
  EXPECT_TRUE(qmp_.Stop());
  const uint64_t header = Ram64(blocks[0]);
  const uint64_t dataLength = Ram64(blocks[0] + 12) & 0xFFFFFFFF;
  EXPECT_TRUE(qmp_.Cont());
  EXPECT_EQ(header & 0x3FF2, 0x12u) << "BlockStatus: correctable, one entry";
  EXPECT_EQ(dataLength, 144u) << "one memory entry of revision 0x203";
  // The attacker's page is freed as it ends: its last word is the console's.
  Give(kQuit, 0, 0, false);

  // 5. The statuses the injector saw, in the order of the injections.
  const std::string log = FirmwareLog();
  const auto clears = HexMatches(log, R"(ErrorInjector: clear status 0x([0-9A-F]+))");
  const auto logs = HexMatches(log, R"(ErrorInjector: logging status 0x([0-9A-F]+))");
  ASSERT_EQ(clears.size(), targets.size() + 1) << log;
  ASSERT_EQ(logs.size(), targets.size() + 1) << log;
  for (size_t i = 0; i < outcomes.size(); i++) {
    outcomes[i].clearStatus = clears[i];
    outcomes[i].logStatus = logs[i];
  }
  EXPECT_EQ(clears.back(), 0u);
  EXPECT_EQ(logs.back(), 0u);

  std::printf("%-52s %-12s %-7s %-6s %-20s %s\n", "target", "address", "changed", "byte", "clear",
              "log");
  for (const Outcome &o : outcomes) {
    std::printf("%-52s %-12s %-7zu %-6s %-20s %s\n", o.name.c_str(), Hex(o.address).c_str(),
                o.bytesChanged, Hex(o.resultByte).c_str(), Hex(o.clearStatus.value_or(0)).c_str(),
                Hex(o.logStatus.value_or(0)).c_str());
    EXPECT_EQ(o.bytesChanged, 0u) << o.name;
    EXPECT_EQ(o.resultByte, kAccessDeniedByte) << o.name;
    EXPECT_EQ(o.clearStatus, kAccessDenied) << o.name;
    EXPECT_EQ(o.logStatus, kAccessDenied) << o.name;
  }
  std::printf("%-52s %-12s %-7s %-6s\n", "the registered block, cell put back",
              Hex(blocks[0]).c_str(), "written", Hex(*restored).c_str());

  // 6. The guest powers off by itself.
  ExpectPowerOff();
}

// The accesses of the chipset pieces' trace (q35-test-platform/qemu/) from
// a byte offset on: what the image did in SMM to the devices the model
// decodes.
std::vector<errlog::test::TracedAccess> TraceFrom(const fs::path &file, size_t from) {
  const std::string text = ReadAll(file);
  return errlog::test::TracedAccesses(
      errlog::test::Lines(from < text.size() ? text.substr(from) : std::string()));
}

// The chipset's base registers moved by the OS after the lock, where the
// platform leaves them unlocked: the power-management controller's base
// (0:31.2, offset 0x48) over TSEG and to free memory-mapped I/O, and the TCO
// base (private port 0xEF, offset 0x2778) to ports of the OS's choice. The
// driver recorded both at the lock and makes no access through a moved one:
// the trace of the image's accesses in SMM shows none at the moved bases -
// the controller's block, which the model decodes at whatever base the
// register holds, and the TCO ports, which it traces at a moved base - and
// the SCI is still raised at its pad, without the wait for its GPE status.
TEST_F(RealSmmAttack, MovedChipsetBasesSteerNoAccess) {
  if (machine_.firmware.fromSource) {
    GTEST_SKIP() << "the moved-bases machine is wired for the default board (the SCI pad "
                    "0x0100000C, the configuration window at 0xE0000000): the binary route";
  }
  if (machine_.chipsetQemu.empty()) {
    GTEST_SKIP() << errlog::test::FindMachinePart("qemu").missing;
  }
  BootToTheMailbox(true);
  if (HasFatalFailure()) {
    return;
  }
  const std::string firmwareLog = FirmwareLog();
  const auto cells = HexMatches(firmwareLog, R"(ErrorSourceRegistry:   cell 0x([0-9A-F]+))");
  const auto blocks = HexMatches(firmwareLog, R"(ErrorSourceRegistry:   block 0x([0-9A-F]+))");
  const auto smram = HexMatches(firmwareLog, R"(SMM IPL found SMRAM window ([0-9A-F]+) - )");
  ASSERT_EQ(cells.size(), 2u);
  ASSERT_EQ(blocks.size(), 2u);
  ASSERT_FALSE(smram.empty());
  const uint64_t tseg = smram[0] & ~0xFFFFFULL;

  constexpr uint64_t kPmcBaseRegister = 0xE00FA048; // 0:31.2, offset 0x48
  constexpr uint64_t kPmcBase = 0xFE000000;
  constexpr uint64_t kPmcWindow = 0x10000;
  constexpr uint64_t kTcoBaseRegister = 0xFDEF2778;
  constexpr uint64_t kSciPadGpeStatus = 0xFDAF0140; // group 0's GPE status
  constexpr uint64_t kSciPadDw0 = 0xFDAF0460;
  const fs::path trace = dir_ / "trace.log";

  // What one injection made the image do: its result byte and its accesses.
  struct Run {
    uint64_t result;
    std::vector<errlog::test::TracedAccess> accesses;
  };
  const auto inject = [&](uint64_t choice) -> Run {
    const size_t from = fs::exists(trace) ? fs::file_size(trace) : 0;
    const auto result = Give(kInject, 0, choice);
    EXPECT_TRUE(result.has_value()) << "the injection never came back";
    return {result.value_or(~0ULL), TraceFrom(trace, from)};
  };
  const auto count = [](const Run &run, auto &&match) {
    return size_t(std::count_if(run.accesses.begin(), run.accesses.end(), match));
  };
  const auto polls = [&](const Run &run) {
    return count(run, [&](const errlog::test::TracedAccess &a) {
      return !a.write && a.address == kSciPadGpeStatus;
    });
  };
  const auto flips = [&](const Run &run) {
    return count(run, [&](const errlog::test::TracedAccess &a) {
      return a.write && a.address == kSciPadDw0;
    });
  };
  const auto within = [&](const Run &run, bool mmio, uint64_t base, uint64_t size) {
    return count(run, [&](const errlog::test::TracedAccess &a) {
      return a.mmio == mmio && a.address >= base && a.address - base < size;
    });
  };

  // 1. The controller where firmware put it: the SCI, and its GPE status
  //    polled.
  const Run normal = inject(kCorrectedMemory);
  EXPECT_EQ(normal.result, 0u);
  EXPECT_GE(polls(normal), 1u);
  EXPECT_GE(flips(normal), 2u);

  // 2. Moved over TSEG, and to memory-mapped I/O that nothing else decodes:
  //    no access within the moved window, no poll; the SCI is still raised.
  struct Move {
    const char *name;
    uint64_t to;
    size_t through, polls, flips;
  };
  std::vector<Move> moves;
  for (const auto &[name, to] : std::vector<std::pair<const char *, uint64_t>>{
           {"the controller's base over TSEG", tseg}, {"to 0xFE100000", 0xFE100000}}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(Give(kWrite32, kPmcBaseRegister, to), to);
    const Run run = inject(kCorrectedMemory);
    EXPECT_EQ(run.result, 0u) << "the record is still logged";
    moves.push_back({name, to, within(run, true, to, kPmcWindow), polls(run), flips(run)});
    EXPECT_EQ(moves.back().through, 0u) << "an access through the moved base";
    EXPECT_EQ(moves.back().polls, 0u) << "the GPE status polled with a moved base";
    EXPECT_GE(moves.back().flips, 2u) << "the SCI is raised at its pad";
  }
  ASSERT_EQ(Give(kWrite32, kPmcBaseRegister, kPmcBase), kPmcBase);
  const Run back = inject(kCorrectedMemory);
  EXPECT_EQ(back.result, 0u);
  EXPECT_GE(polls(back), 1u) << "put back, the base is used again";

  // 3. The TCO base moved to 0x1800. An uncorrected record refused (its
  //    cell pointed at the other cell) leaves the NMI pending without a
  //    fatal record for Linux; then NotifyOs alone: the register is read,
  //    and no I/O port is touched - not at 0x1800, not ICH9's block at
  //    PMBASE + 0x60, not the RTC index or port 0x61.
  constexpr uint64_t kMovedTco = 0x1800;
  ASSERT_EQ(Give(kWrite16, kTcoBaseRegister, kMovedTco), kMovedTco);
  ASSERT_EQ(Give(kWrite64, cells[1], cells[0]), cells[0]);
  const Run refused = inject(kFatalMemory);
  EXPECT_EQ(refused.result, kAccessDeniedByte);
  const Run notify = inject(kNotifyOnly);
  EXPECT_EQ(notify.result, 0u);
  const size_t tcoReads = count(notify, [&](const errlog::test::TracedAccess &a) {
    return a.mmio && !a.write && a.address == kTcoBaseRegister && a.value == kMovedTco;
  });
  const size_t io = count(notify, [](const errlog::test::TracedAccess &a) { return !a.mmio; });
  EXPECT_EQ(tcoReads, 1u) << "the TCO base register read once, at its moved value";
  EXPECT_EQ(within(notify, false, kMovedTco, 0x20), 0u);
  EXPECT_EQ(io, 0u) << "an I/O access with the TCO base moved";
  ASSERT_EQ(Give(kWrite64, cells[1], blocks[1]), blocks[1]);
  Give(kQuit, 0, 0, false);

  std::printf("%-36s %-12s %-8s %-6s %s\n", "moved", "to", "through", "polls", "pad writes");
  std::printf("%-36s %-12s %-8s %-6zu %zu\n", "nothing (the base firmware set)",
              Hex(kPmcBase).c_str(), "-", polls(normal), flips(normal));
  for (const Move &m : moves) {
    std::printf("%-36s %-12s %-8zu %-6zu %zu\n", m.name, Hex(m.to).c_str(), m.through, m.polls,
                m.flips);
  }
  std::printf("%-36s %-12s %-8zu %s\n", "the TCO base", Hex(kMovedTco).c_str(),
              within(notify, false, kMovedTco, 0x20),
              ("I/O accesses " + std::to_string(io)).c_str());
  ExpectPowerOff();
}

} // namespace
