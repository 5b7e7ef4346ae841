// The chipset pieces that q35-test-platform/qemu/ adds to QEMU are C models
// written from the same register descriptions as the simulator's (sim/hw/).
// These tests keep the two from drifting apart: they replay the same access
// sequences on both and compare every value read - on the simulator through
// its address spaces, on QEMU through its qtest protocol (a machine with the
// pieces and no firmware; the test programs what OVMF would: the PCI Express
// window at 0xE0000000 and PMBASE 0x600, which puts ICH9's TCO block at
// 0x660).
//
// The sequences are the driver's own (errlog-sim's trace of NotifyOs and the
// logging calls, on either series) and a table of accesses that reach the
// models' corners: locks, the sideband bridge, RX state and events, refused
// widths, NMI now, the RTC index read-back, the controller's moving block.
//
// QEMU comes from q35-test-platform/build-qemu, which ctest's fixture runs
// before these tests; without it the tests are skipped with what is missing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sim/Platform.h"
#include "sim/hw/Chipset.h"
#include "support/AccessTrace.h"
#include "support/Command.h"
#include "support/Q35Firmware.h"

namespace fs = std::filesystem;
using errlog::sim::Space;

namespace {

struct Step {
  bool write;
  Space space;
  unsigned width;
  uint64_t address;
  uint64_t value; // written, or read by the side that sets the reference
};

std::string Describe(const Step &step) {
  std::ostringstream text;
  text << (step.space == Space::Mmio ? "mmio " : "io ") << (step.write ? "write " : "read ")
       << step.width << " 0x" << std::hex << step.address;
  if (step.write) {
    text << " <- 0x" << step.value;
  }
  return text.str();
}

// A QEMU with the chipset pieces, driven through qtest on a pipe pair.
class Qtest {
public:
  Qtest(const std::string &qemu, const std::string &series) {
    int toQemu[2], fromQemu[2];
    if (pipe(toQemu) != 0 || pipe(fromQemu) != 0) {
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(toQemu[0], 0);
      dup2(fromQemu[1], 1);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      for (int fd : {toQemu[0], toQemu[1], fromQemu[0], fromQemu[1], null}) {
        close(fd);
      }
      const std::string p2sb = "errorlog-p2sb,addr=1f.1,series=" + series;
      execl(qemu.c_str(), qemu.c_str(), "-machine", "q35,sata=off", "-accel", "qtest", "-qtest",
            "stdio", "-qtest-log", "/dev/null", "-display", "none", "-nodefaults", "-device",
            p2sb.c_str(), "-device", "errorlog-pmc,addr=1f.2", static_cast<char *>(nullptr));
      _exit(127);
    }
    close(toQemu[0]);
    close(fromQemu[1]);
    in_ = fdopen(toQemu[1], "w");
    out_ = fdopen(fromQemu[0], "r");
  }

  ~Qtest() {
    if (in_ != nullptr) {
      fclose(in_);
    }
    if (out_ != nullptr) {
      fclose(out_);
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool Running() const { return in_ != nullptr && out_ != nullptr; }

  // One command and QEMU's answer ("OK", "OK 0x..."); empty once QEMU is gone.
  std::string Command(const std::string &command) {
    std::fprintf(in_, "%s\n", command.c_str());
    std::fflush(in_);
    char line[256];
    while (std::fgets(line, sizeof line, out_) != nullptr) {
      std::string answer(line);
      if (answer.rfind("OK", 0) == 0 || answer.rfind("FAIL", 0) == 0 ||
          answer.rfind("ERR", 0) == 0) {
        return answer;
      }
    }
    return {};
  }

  // The value of a read, or the answer to a write ("OK").
  std::optional<uint64_t> Access(const Step &step) {
    static const char *const mmioRead[] = {"readb", "readw", "readl", "readq"};
    static const char *const mmioWrite[] = {"writeb", "writew", "writel", "writeq"};
    static const char *const ioRead[] = {"inb", "inw", "inl", "inl"};
    static const char *const ioWrite[] = {"outb", "outw", "outl", "outl"};
    const unsigned index = step.width == 8 ? 0 : step.width == 16 ? 1 : step.width == 32 ? 2 : 3;
    const bool mmio = step.space == Space::Mmio;
    char command[96];
    if (step.write) {
      std::snprintf(command, sizeof command, "%s 0x%llx 0x%llx",
                    mmio ? mmioWrite[index] : ioWrite[index],
                    static_cast<unsigned long long>(step.address),
                    static_cast<unsigned long long>(step.value));
    } else {
      std::snprintf(command, sizeof command, "%s 0x%llx", mmio ? mmioRead[index] : ioRead[index],
                    static_cast<unsigned long long>(step.address));
    }
    const std::string answer = Command(command);
    if (answer.rfind("OK", 0) != 0) {
      return std::nullopt;
    }
    if (step.write) {
      return 0;
    }
    return std::stoull(answer.substr(3), nullptr, 16);
  }

  // What firmware programs before the driver runs: PCIEXBAR (host bridge
  // register 0x60) at 0xE0000000, enabled; ICH9's PMBASE (LPC register 0x40)
  // 0x600 and its ACPI decode (register 0x44 bit 7), which places the TCO
  // block at 0x660; and NMI-to-SMI in the TCO control byte (0x669), as the
  // simulator's reset value has it.
  bool ProgramAsFirmware() {
    for (const char *command :
         {"outl 0xcf8 0x80000060", "outl 0xcfc 0xe0000001", "outl 0xcf8 0x8000f840",
          "outl 0xcfc 0x601", "outl 0xcf8 0x8000f844", "outb 0xcfc 0x80", "outb 0x669 0x02"}) {
      if (Command(command).rfind("OK", 0) != 0) {
        return false;
      }
    }
    return true;
  }

private:
  pid_t pid_ = -1;
  FILE *in_ = nullptr;
  FILE *out_ = nullptr;
};

// The simulator's chipset set up as the QEMU machine is: the TCO block at
// 0x660.
std::unique_ptr<errlog::sim::Platform> SimulatedChipset(uint16_t lpcId) {
  errlog::sim::PlatformConfig config;
  config.lpcDeviceId = lpcId;
  auto platform = std::make_unique<errlog::sim::Platform>(config);
  platform->Chip().TcoBlock().SetBaseRegister(0x660);
  return platform;
}

class QemuChipsetConformance : public ::testing::Test {
protected:
  void SetUp() override {
    const errlog::test::MachinePart built = errlog::test::FindMachinePart("qemu");
    if (built.path.empty()) {
      GTEST_SKIP() << built.missing;
    }
    qemu_ = (fs::path(built.path) / "bin" / "qemu-system-x86_64").string();
    ASSERT_TRUE(fs::exists(qemu_)) << qemu_;
  }

  // Replays the steps on QEMU; a read must give the value in the step.
  void ExpectQemuReads(const std::string &series, const std::vector<Step> &steps) {
    Qtest qtest(qemu_, series);
    ASSERT_TRUE(qtest.Running());
    ASSERT_TRUE(qtest.ProgramAsFirmware()) << "qtest did not answer";
    for (size_t index = 0; index < steps.size(); index++) {
      const Step &step = steps[index];
      const auto value = qtest.Access(step);
      ASSERT_TRUE(value.has_value()) << "step " << index << ": " << Describe(step);
      if (!step.write) {
        ASSERT_EQ(*value, step.value)
            << "step " << index << " of " << steps.size() << ": " << Describe(step)
            << ": QEMU reads 0x" << std::hex << *value << ", the simulator 0x" << step.value;
      }
    }
  }

  std::string qemu_;
};

// The accesses of an errlog-sim trace that reach the chipset pieces (and the
// LPC bridge's device id), as steps with the values the simulator read.
std::vector<Step> ChipsetSteps(const std::string &traceText) {
  std::vector<std::string> lines;
  std::istringstream text(traceText);
  for (std::string line; std::getline(text, line);) {
    lines.push_back(line);
  }
  std::vector<Step> steps;
  for (const errlog::test::TracedAccess &a : errlog::test::TracedAccesses(lines)) {
    const bool chipset = a.mmio ? (a.address >= 0xFD000000 && a.address < 0xFE010000) ||
                                      (a.address >= 0xE00F8000 && a.address < 0xE00FB000)
                                : (a.address >= 0x660 && a.address < 0x680) || a.address == 0x70 ||
                                      a.address == 0x74;
    if (chipset) {
      steps.push_back({a.write, a.mmio ? Space::Mmio : Space::Io, a.width, a.address, a.value});
    }
  }
  return steps;
}

std::string RunErrlogSim(const std::string &scenario) {
#ifdef ERRLOG_SIM_PATH
  // One file a process: ctest runs the cases side by side.
  const fs::path file = fs::path(::testing::TempDir()) /
                        ("errorlog-conformance-" + std::to_string(getpid()) + ".txt");
  std::ofstream(file) << scenario;
  const std::string output =
      errlog::test::RunCommand(std::string(ERRLOG_SIM_PATH) + " run " + file.string()).output;
  fs::remove(file);
  return output;
#else
  (void)scenario;
  return {};
#endif
}

struct DriverCase {
  const char *name;
  const char *series; // errlog-sim's chipset and QEMU's series
};

void PrintTo(const DriverCase &c, std::ostream *os) {
  *os << c.name;
}

class QemuChipsetDriverSequence : public QemuChipsetConformance,
                                  public ::testing::WithParamInterface<DriverCase> {};

// The driver's accesses for logging and NotifyOs, several times over (the SCI
// path with its wait and the pad's inversion flipped and back, the NMI path),
// read the same values from QEMU's models as from the simulator's. The SCI
// pad's GPE enable is set as the test platform's firmware sets it, and the
// TCO block's NMI-to-SMI as platform firmware leaves it.
TEST_P(QemuChipsetDriverSequence, ReadsTheSimulatorsValues) {
#ifndef ERRLOG_SIM_PATH
  GTEST_SKIP() << "errlog-sim is not built";
#endif
  const std::string series = GetParam().series;
  const std::string scenario = "chipset " + series + R"(
load
poke pcr 0xEF 0x2778 16 0x660
poke pcr 0xAF 0x160 32 0x1000
swsmi 0x9E
trace on
call LogMemoryError 0
call NotifyOs
call NotifyOs
call LogMemoryError 17
call NotifyOs
call NotifyOs
)";
  const std::vector<Step> steps = ChipsetSteps(RunErrlogSim(scenario));
  ASSERT_GT(steps.size(), 40u) << "errlog-sim traced too little";
  // The same state as the pokes: the enable bit written by the host.
  std::vector<Step> replay = {{true, Space::Mmio, 32, 0xFDAF0160, 0x1000}};
  replay.insert(replay.end(), steps.begin(), steps.end());
  ExpectQemuReads(series, replay);
}

INSTANTIATE_TEST_SUITE_P(BothSeries, QemuChipsetDriverSequence,
                         ::testing::Values(DriverCase{"Wide", "wide"},
                                           DriverCase{"Narrow", "narrow"}),
                         [](const auto &param) { return std::string(param.param.name); });

// Accesses beyond the driver's: each row is applied to the simulator, whose
// reads set the values, and then replayed on QEMU.
struct Corner {
  const char *name;
  uint16_t lpcId;
  std::vector<Step> steps; // the values of reads are filled from the simulator
};

void PrintTo(const Corner &c, std::ostream *os) {
  *os << c.name;
}

Step R(Space space, unsigned width, uint64_t address) {
  return {false, space, width, address, 0};
}
Step W(Space space, unsigned width, uint64_t address, uint64_t value) {
  return {true, space, width, address, value};
}
constexpr Space M = Space::Mmio;
constexpr Space I = Space::Io;

// Sideband write message of one dword to port 0xAF (the SCI pad's
// community), as the driver sends it: address, extended address, opcode,
// routing, data, start, then status reads until done.
std::vector<Step> SidebandWrite(uint16_t offset, uint32_t data) {
  return {R(M, 16, 0xE00F9000),
          R(M, 16, 0xE00F90D8),
          W(M, 32, 0xE00F90D0, 0xAF000000u | offset),
          W(M, 32, 0xE00F90DC, 0),
          W(M, 16, 0xE00F90D8, 0x1300),
          W(M, 16, 0xE00F90DA, 0xF000),
          W(M, 32, 0xE00F90D4, data),
          W(M, 16, 0xE00F90D8, 0x1301),
          R(M, 16, 0xE00F90D8),
          R(M, 16, 0xE00F90D8),
          R(M, 16, 0xE00F90D8)};
}

std::vector<Step> Join(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> all;
  for (const auto &part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

class QemuChipsetCorners : public QemuChipsetConformance,
                           public ::testing::WithParamInterface<Corner> {};

TEST_P(QemuChipsetCorners, QemuReadsWhatTheSimulatorReads) {
  const Corner &corner = GetParam();
  auto platform = SimulatedChipset(corner.lpcId);
  std::vector<Step> steps = corner.steps;
  for (Step &step : steps) {
    if (step.write) {
      platform->Bus().Write(step.space, step.address, step.width, step.value);
    } else {
      step.value = platform->Bus().Read(step.space, step.address, step.width);
    }
  }
  ExpectQemuReads(corner.lpcId == errlog::sim::kNarrowSeriesLpcId ? "narrow" : "wide", steps);
}

const Corner kCorners[] = {
    {"ResetValuesOfTheSciPadAndItsCommunity",
     errlog::sim::kWideSeriesLpcId,
     {R(M, 16, 0xE00F8002), R(M, 32, 0xFDAF0460), R(M, 32, 0xFDAF0464), R(M, 32, 0xFDAF0468),
      R(M, 32, 0xFDAF00D0), R(M, 32, 0xFDAF0140), R(M, 32, 0xFDAF0160), R(M, 32, 0xFDAF0090),
      R(M, 32, 0xFDAF0094), R(M, 32, 0xFDAE0400), R(M, 32, 0xFDAD0400), R(M, 16, 0xFDEF2778),
      R(M, 32, 0xFDEF2778), R(M, 16, 0xE00FA000), R(M, 32, 0xE00FA048), R(M, 32, 0xFE000120)}},
    {"NarrowSeriesResetValues",
     errlog::sim::kNarrowSeriesLpcId,
     {R(M, 16, 0xE00F8002), R(M, 32, 0xFDAF0460), R(M, 32, 0xFDAF0160), R(M, 32, 0xFDAF00A0),
      R(M, 32, 0xFDAC04C0), R(M, 32, 0xFDAD0400)}},
    {"GpioRegistersRefuseNarrowAndUnalignedAccesses",
     errlog::sim::kWideSeriesLpcId,
     {R(M, 16, 0xFDAF0460), R(M, 8, 0xFDAF0461), W(M, 16, 0xFDAF0460, 0), R(M, 32, 0xFDAF0460),
      R(M, 8, 0xFDEF2778)}},
    {"HostWritesDoNotReachTheLocks",
     errlog::sim::kWideSeriesLpcId,
     {W(M, 32, 0xFDAF0090, 0xFFFFFFFF), W(M, 32, 0xFDAF0094, 0xFFFFFFFF), R(M, 32, 0xFDAF0090),
      R(M, 32, 0xFDAF0094)}},
    {"ASidebandMessageSetsALockThatFreezesThePad", errlog::sim::kWideSeriesLpcId,
     Join({SidebandWrite(0x90, 0x1000),
           {R(M, 32, 0xFDAF0090), W(M, 32, 0xFDAF0460, 0x00000001), R(M, 32, 0xFDAF0460),
            W(M, 32, 0xFDAF0464, 0), R(M, 32, 0xFDAF0464)},
           SidebandWrite(0x94, 0x1000),
           {W(M, 32, 0xFDAF0460, 0), R(M, 32, 0xFDAF0460), R(M, 32, 0xFDAF0094)}})},
    {"AMessageTheBridgeDoesNotCarryGoesNowhere",
     errlog::sim::kWideSeriesLpcId,
     {W(M, 32, 0xE00F90D0, 0xAF000090), W(M, 16, 0xE00F90DA, 0x1234), W(M, 32, 0xE00F90D4, 1),
      W(M, 16, 0xE00F90D8, 0x1301), R(M, 16, 0xE00F90D8), R(M, 16, 0xE00F90D8),
      R(M, 32, 0xFDAF0090)}},
    {"AHiddenBridgeReadsAllOnesUntilUnhidden",
     errlog::sim::kWideSeriesLpcId,
     {W(M, 8, 0xE00F90E1, 1), R(M, 16, 0xE00F9000), R(M, 32, 0xE00F90D0), W(M, 32, 0xE00F90D0, 5),
      W(M, 8, 0xE00F90E1, 0), R(M, 16, 0xE00F9000), R(M, 32, 0xE00F90D0)}},
    {"RxStateFollowsTheReceiverAndAnEdgeSetsTheGpeStatus",
     errlog::sim::kWideSeriesLpcId,
     {W(M, 32, 0xFDAF0160, 0x1000), W(M, 32, 0xFDAF0460, 0x42880100), R(M, 32, 0xFDAF0460),
      R(M, 32, 0xFDAF0140), W(M, 32, 0xFDAF0460, 0x42080100), R(M, 32, 0xFDAF0140),
      W(M, 32, 0xFDAF0140, 0x1000), R(M, 32, 0xFDAF0140), W(M, 32, 0xFDAF0460, 0x42080300),
      R(M, 32, 0xFDAF0460)}},
    {"ALevelEventSetsItsStatusAgainAfterAClear",
     errlog::sim::kWideSeriesLpcId,
     {W(M, 32, 0xFDAF0460, 0x40080100), R(M, 32, 0xFDAF0140), W(M, 32, 0xFDAF0140, 0x1000),
      R(M, 32, 0xFDAF0140), W(M, 32, 0xFDAF0460, 0x40880100), W(M, 32, 0xFDAF0140, 0x1000),
      R(M, 32, 0xFDAF0140)}},
    {"APadTheOsOwnsRaisesNoGpe",
     errlog::sim::kWideSeriesLpcId,
     {W(M, 32, 0xFDAF00D0, 0x1000), W(M, 32, 0xFDAF0460, 0x42880100),
      W(M, 32, 0xFDAF0460, 0x42080100), R(M, 32, 0xFDAF0140), W(M, 32, 0xFDAF00D0, 0),
      R(M, 32, 0xFDAF0140)}},
    {"NmiNowSetsOnTheFirstWriteAndClearsOnTheSecond",
     errlog::sim::kWideSeriesLpcId,
     {R(I, 8, 0x669), W(I, 8, 0x669, 0x00), R(I, 8, 0x669), W(I, 8, 0x669, 0x01), R(I, 8, 0x669),
      W(I, 8, 0x669, 0x01), R(I, 8, 0x669), W(I, 8, 0x669, 0x02), R(I, 8, 0x669), R(I, 16, 0x664)}},
    {"PortSeventyFourReadsBackTheRtcIndexWithTheNmiMask",
     errlog::sim::kWideSeriesLpcId,
     {W(I, 8, 0x70, 0x8D), R(I, 8, 0x74), R(I, 8, 0x70), W(I, 8, 0x74, 0x0A), R(I, 8, 0x74)}},
    {"TheControllersBlockFollowsItsBaseRegister",
     errlog::sim::kWideSeriesLpcId,
     {W(M, 32, 0xFE000120, 0x00000321), W(M, 32, 0xE00FA048, 0xFE100000), R(M, 32, 0xE00FA048),
      R(M, 32, 0xFE100120), W(M, 32, 0xE00FA048, 0xFE000000), R(M, 32, 0xFE000120)}},
};

INSTANTIATE_TEST_SUITE_P(Models, QemuChipsetCorners, ::testing::ValuesIn(kCorners),
                         [](const auto &param) { return std::string(param.param.name); });

} // namespace
