// The adversarial scenarios of tests/tools/adversarial, one attack a file, each
// run through the real errlog-sim program: with the text report, where every
// `expect` must hold (exit status 0), and with --json, whose report must parse
// and show each step's status as the script expects it. The JSON also shows
// what no `expect` can: a refused call that was traced touched no register.
//
// A walk or a wait that never ends shows as a run that does not finish; the
// program is then stopped and the test fails.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/platform/BoardConfig.h"
#include "sim/util/Json.h"
#include "support/DefaultBoard.h"

extern char **environ;

namespace errlog::test {
namespace {

namespace fs = std::filesystem;

const fs::path kAdversarial = fs::path(ERRORLOG_SOURCE_DIR) / "tests/tools/adversarial";

// Longer than the slowest scenario needs (a sideband time-out in an
// unoptimised build), shorter than the test's own time limit.
constexpr std::chrono::seconds kRunLimit{240};

std::string ReadAll(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Words(const std::string &line) {
  std::istringstream in(line);
  return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

// The scenario files, sorted, as test parameters.
std::vector<std::string> ScenarioFiles() {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto &entry : fs::directory_iterator(kAdversarial, error)) {
    if (entry.is_regular_file() && entry.path().extension() == ".txt") {
      files.push_back(entry.path().filename().string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The lines of a script that are commands: comments and blank lines dropped.
size_t CommandCount(const std::string &script) {
  size_t count = 0;
  std::istringstream in(script);
  for (std::string line; std::getline(in, line);) {
    if (!Words(line.substr(0, line.find('#'))).empty()) {
      count++;
    }
  }
  return count;
}

// One run of errlog-sim, started at once and waited for later, so that the
// text and the JSON run of a scenario go side by side.
class SimRun {
public:
  // `input` becomes the program's standard input.
  SimRun(const fs::path &dir, const std::string &name, const std::vector<std::string> &args,
         const std::string &input = "")
      : in_(dir / (name + ".in")), out_(dir / (name + ".out")), err_(dir / (name + ".err")) {
    std::ofstream(in_, std::ios::binary | std::ios::trunc) << input;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in_.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // In the scenario directory, so that reports name the file as given.
    posix_spawn_file_actions_addchdir_np(&actions, kAdversarial.c_str());
    std::vector<std::string> argv{ERRLOG_SIM_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> cargv;
    for (auto &a : argv) {
      cargv.push_back(a.data());
    }
    cargv.push_back(nullptr);
    spawnError_ = posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
  }

  // Waits for the end of the run, at most until `deadline`; a run still going
  // then is killed. Returns an explanation when the run did not end by itself.
  std::string Wait(std::chrono::steady_clock::time_point deadline) {
    if (spawnError_ != 0) {
      return std::string("cannot start ") + ERRLOG_SIM_PATH + ": " + std::strerror(spawnError_);
    }
    int status = 0;
    for (;;) {
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        break;
      }
      if (done < 0) {
        return std::string("waitpid: ") + std::strerror(errno);
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        return "errlog-sim did not finish within " + std::to_string(kRunLimit.count()) +
               " s: a walk or a wait that never ends?";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    out = ReadAll(out_);
    err = ReadAll(err_);
    return "";
  }

  int Exit() const { return exit_; }
  std::string out, err;

private:
  fs::path in_, out_, err_;
  pid_t pid_ = 0;
  int spawnError_ = 0;
  int exit_ = -1;
};

// The accesses of a traced step.
std::vector<const Json *> Accesses(const Json &step) {
  std::vector<const Json *> accesses;
  if (step.contains("trace")) {
    for (const Json &access : step.at("trace")) {
      accesses.push_back(&access);
    }
  }
  return accesses;
}

std::string Describe(const Json &access) {
  return access.at("op").get<std::string>() + " " + access.at("address").get<std::string>() + " " +
         access.at("value").get<std::string>();
}

// The steps of a JSON report whose command is `call NotifyOs` and that were
// traced.
std::vector<const Json *> TracedNotifications(const Json &steps) {
  std::vector<const Json *> found;
  for (size_t i = 0; i < steps.size(); i++) {
    const Json &step = steps.at(i);
    if (step.at("command").get<std::string>() == "call NotifyOs" && step.contains("trace")) {
      found.push_back(&step);
    }
  }
  return found;
}

// An address of the board's configuration window or private register space
// as the JSON report writes it (0xe00f9000 for the sideband bridge on the
// default board).
std::string WindowAddress(uint64_t base, uint64_t offset) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(base + offset));
  return text;
}
std::string Cfg(uint64_t offset) {
  return WindowAddress(PCIE_CONFIG_BASE, offset);
}

// Checks of single scenarios that only the trace in the JSON report can make.
void CheckSidebandHiddenAgain(const Json &steps) {
  // The traced NotifyOs comes after the one that timed out: the bridge must
  // be hidden when it starts, be shown for its message and be hidden again.
  const auto notifications = TracedNotifications(steps);
  ASSERT_EQ(notifications.size(), 1u);
  std::vector<const Json *> bridge;
  for (const Json *access : Accesses(*notifications[0])) {
    const uint64_t address = std::stoull(access->at("address").get<std::string>(), nullptr, 16);
    if ((address - (PCIE_CONFIG_BASE + 0xF9000)) >> 12 == 0) {
      bridge.push_back(access);
    }
  }
  ASSERT_GE(bridge.size(), 3u);
  EXPECT_EQ(Describe(*bridge.front()), "read " + Cfg(0xF9000) + " 0xffff")
      << "the bridge was not hidden again after the time-out";
  EXPECT_EQ(Describe(*bridge[1]), "write " + Cfg(0xF90E1) + " 0x0");
  EXPECT_EQ(Describe(*bridge.back()), "write " + Cfg(0xF90E1) + " 0x1");
}

void CheckPmcAskedOnce(const Json &steps) {
  // One look at the controller's vendor id ends the wait; nothing is read
  // from its base register or from behind a base it does not have.
  const auto notifications = TracedNotifications(steps);
  ASSERT_EQ(notifications.size(), 1u);
  size_t vendorReads = 0;
  for (const Json *access : Accesses(*notifications[0])) {
    const std::string address = access->at("address").get<std::string>();
    if (address == Cfg(0xFA000)) {
      vendorReads++;
      EXPECT_EQ(access->at("value").get<std::string>(), "0xffff");
    }
    EXPECT_NE(address, Cfg(0xFA048)) << "the absent controller's base was read";
    // The routing register behind no base, and behind the base the
    // controller would have had.
    EXPECT_NE(address, "0x120");
    EXPECT_NE(address, "0xfe000120");
  }
  EXPECT_EQ(vendorReads, 1u);
}

void CheckNoIoOnABadTcoBase(const Json &steps) {
  // Both traced notifications: the TCO base register is read, and no I/O port
  // is touched at all.
  const auto notifications = TracedNotifications(steps);
  ASSERT_EQ(notifications.size(), 2u);
  for (const Json *step : notifications) {
    size_t baseReads = 0;
    for (const Json *access : Accesses(*step)) {
      EXPECT_NE(access->at("space").get<std::string>(), "io")
          << "an I/O access with a TCO base that does not decode: " << Describe(*access);
      if (access->at("address").get<std::string>() ==
          WindowAddress(PRIVATE_CONFIG_BASE, 0xEF2778)) {
        baseReads++;
      }
    }
    EXPECT_EQ(baseReads, 1u);
  }
}

// The traced notification after the OS moved a base over TSEG: the base
// register is read, nothing at the moved base is.
void CheckNothingAtTheMovedPmcBase(const Json &steps) {
  const auto notifications = TracedNotifications(steps);
  ASSERT_EQ(notifications.size(), 1u);
  size_t baseReads = 0;
  for (const Json *access : Accesses(*notifications[0])) {
    const uint64_t address = std::stoull(access->at("address").get<std::string>(), nullptr, 16);
    EXPECT_FALSE(access->at("space").get<std::string>() == "mmio" && address >= 0x7F000000 &&
                 address < 0x7F010000)
        << "an access through the moved controller base: " << Describe(*access);
    baseReads += address == PCIE_CONFIG_BASE + 0xFA048 ? 1 : 0; // 0:31.2, offset 0x48
  }
  EXPECT_GE(baseReads, 1u);
}

// The traced notification after the OS moved the TCO base: the register is
// read once, and no I/O port is touched.
void CheckNoIoAfterTheTcoBaseMoved(const Json &steps) {
  const auto notifications = TracedNotifications(steps);
  ASSERT_EQ(notifications.size(), 1u);
  size_t baseReads = 0;
  for (const Json *access : Accesses(*notifications[0])) {
    EXPECT_NE(access->at("space").get<std::string>(), "io")
        << "an I/O access through a moved TCO base: " << Describe(*access);
    baseReads += access->at("address").get<std::string>() == "0xfdef2778" ? 1 : 0;
  }
  EXPECT_EQ(baseReads, 1u);
}

struct TraceCheck {
  const char *file;
  std::function<void(const Json &steps)> check;
};

const TraceCheck kTraceChecks[] = {
    {"sideband-busy-forever.txt", CheckSidebandHiddenAgain},
    {"pmc-absent.txt", CheckPmcAskedOnce},
    {"tco-base-zero.txt", CheckNoIoOnABadTcoBase},
    {"tco-base-all-ones.txt", CheckNoIoOnABadTcoBase},
    {"pmc-base-moved-after-the-lock.txt", CheckNothingAtTheMovedPmcBase},
    {"tco-base-moved-after-the-lock.txt", CheckNoIoAfterTheTcoBaseMoved},
};

// A fresh directory for the runs' output.
class AdversarialTool : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "adversarial-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

class AdversarialScenario : public AdversarialTool,
                            public ::testing::WithParamInterface<std::string> {};

TEST_P(AdversarialScenario, EveryExpectationHoldsAndTheJsonShowsTheStatuses) {
  const std::string file = GetParam();
  if (const std::string pinned = PinnedToTheDefaultSciPad(file); !pinned.empty()) {
    GTEST_SKIP() << pinned;
  }
  const std::string script = ReadAll(kAdversarial / file);
  ASSERT_FALSE(script.empty()) << file;

  const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
  SimRun text(dir_, "text", {"run", file});
  SimRun json(dir_, "json", {"run", file, "--json"});
  const std::string textProblem = text.Wait(deadline);
  const std::string jsonProblem = json.Wait(deadline);
  ASSERT_EQ(textProblem, "");
  ASSERT_EQ(jsonProblem, "");

  // The text report: every expectation met.
  EXPECT_EQ(text.Exit(), 0) << text.out << text.err;
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(text.out.find("FAILED"), std::string::npos) << text.out;

  // The JSON report.
  EXPECT_EQ(json.Exit(), 0) << json.err;
  const auto report = ParseJson(json.out);
  ASSERT_TRUE(report.has_value()) << "not JSON:\n" << json.out;
  EXPECT_TRUE(report->at("error").is_null()) << json.out;
  EXPECT_EQ(report->at("exit_status").get<int64_t>(), 0);
  const Json &expectations = report->at("expectations");
  EXPECT_EQ(expectations.at("failed").get<int64_t>(), 0);
  EXPECT_GT(expectations.at("passed").get<int64_t>(), 0);

  const Json &steps = report->at("steps");
  ASSERT_TRUE(steps.is_array());
  EXPECT_EQ(steps.size(), CommandCount(script)) << "the run stopped early";

  // Each `expect status` names the status the JSON gives the call before it;
  // every expectation step passed; a refused call that was traced made no
  // register access at all.
  std::string lastStatus;
  size_t statusChecks = 0;
  for (size_t i = 0; i < steps.size(); i++) {
    const Json &step = steps.at(i);
    const std::string command = step.at("command").get<std::string>();
    SCOPED_TRACE("line " + std::to_string(step.at("line").get<int64_t>()) + ": " + command);
    const std::vector<std::string> words = Words(command);
    ASSERT_FALSE(words.empty());
    if (step.contains("status")) {
      lastStatus = step.at("status").get<std::string>();
      if (words[0] == "call" && lastStatus != "EFI_SUCCESS") {
        for (const Json *access : Accesses(step)) {
          ADD_FAILURE() << "a refused call touched the hardware: " << Describe(*access);
        }
      }
    }
    if (words[0] == "expect") {
      EXPECT_TRUE(step.at("passed").get<bool>()) << step.at("detail").get<std::string>();
      if (words.size() == 3 && words[1] == "status" && words[2].rfind("EFI_", 0) == 0) {
        EXPECT_EQ(lastStatus, words[2]);
        statusChecks++;
      }
    }
  }
  EXPECT_GT(statusChecks, 0u) << "the scenario checks no status";

  for (const TraceCheck &check : kTraceChecks) {
    if (file == check.file) {
      check.check(steps);
    }
  }
}

std::string TestName(const ::testing::TestParamInfo<std::string> &info) {
  std::string name = fs::path(info.param).stem().string();
  for (char &c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) {
      c = '_';
    }
  }
  return name;
}

// `expect mem`, on which most of the scenarios rest, fails where memory does
// not hold the value, and an address outside simulated memory is a mistake in
// the script.
TEST_F(AdversarialTool, ExpectMemFailsOnAnotherValueAndRefusesUnmappedAddresses) {
  const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
  SimRun differs(dir_, "differs", {"run", "-"},
                 "poke mem 0x7F400000 64 0x1122334455667788\n"
                 "expect mem 0x7F400000 64 0x1122334455667788\n"
                 "expect mem 0x7F400004 32 0x11223344\n"
                 "expect mem 0x7F400000 8 0x88\n"
                 "expect mem 0x7F400000 32 0x55667789\n");
  SimRun unmapped(dir_, "unmapped", {"run", "-"}, "expect mem 0x8 32 0\n");
  ASSERT_EQ(differs.Wait(deadline), "");
  ASSERT_EQ(unmapped.Wait(deadline), "");
  EXPECT_EQ(differs.Exit(), 1) << differs.out << differs.err;
  EXPECT_NE(differs.out.find("FAILED: memory 0x7f400000/32 holds 0x55667788, expected 0x55667789"),
            std::string::npos)
      << differs.out;
  EXPECT_NE(differs.out.find("expectations: 3 of 4 met, 1 FAILED"), std::string::npos)
      << differs.out;
  EXPECT_EQ(unmapped.Exit(), 2);
  EXPECT_NE(unmapped.err.find("<stdin>:1: error: 0x8 is not in simulated memory"),
            std::string::npos)
      << unmapped.err;
}

INSTANTIATE_TEST_SUITE_P(Adversarial, AdversarialScenario, ::testing::ValuesIn(ScenarioFiles()),
                         TestName);

// The attacks the suite must cover, so that a lost or renamed file is noticed
// rather than silently not run.
TEST(AdversarialSuite, HoldsEveryAttack) {
  const std::vector<std::string> files = ScenarioFiles();
  for (const char *attack : {
           "cell-into-smram.txt",
           "cell-straddles-smram-start.txt",
           "cell-straddles-smram-end.txt",
           "cell-wraps-address-space.txt",
           "cell-holds-zero.txt",
           "scribbled-data-length.txt",
           "scribbled-entry-count.txt",
           "capability-list-loops.txt",
           "extended-capability-list-loops.txt",
           "sideband-busy-forever.txt",
           "pmc-absent.txt",
           "location-out-of-range.txt",
           "null-record-and-location.txt",
           "unknown-error-type.txt",
           "block-in-chipset-registers.txt",
           "block-in-configuration-window.txt",
           "block-beyond-address-width.txt",
           "block-non-canonical.txt",
           "block-over-its-own-cell.txt",
           "block-over-the-other-cell.txt",
           "blocks-outside-reserved-memory.txt",
           "memory-map-unavailable.txt",
           "tco-base-zero.txt",
           "tco-base-all-ones.txt",
           "cell-moved-after-the-lock.txt",
           "cell-filled-after-the-lock.txt",
           "block-in-reserved-uncacheable-memory.txt",
           "block-in-hardware-windows-reported-write-back.txt",
           "cell-hostile-at-the-lock.txt",
           "lock-at-exit-boot-services.txt",
           "lock-never-watched.txt",
           "pmc-base-moved-after-the-lock.txt",
           "tco-base-moved-after-the-lock.txt",
           "endpoint-slot-bit-reserved.txt",
       }) {
    EXPECT_NE(std::find(files.begin(), files.end(), attack), files.end()) << attack;
  }
  for (const TraceCheck &check : kTraceChecks) {
    EXPECT_NE(std::find(files.begin(), files.end(), check.file), files.end()) << check.file;
  }
}

} // namespace
} // namespace errlog::test
