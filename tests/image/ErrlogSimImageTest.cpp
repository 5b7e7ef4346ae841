// errlog-sim run on the firmware image, as docs/image.md shows it
// (ERRORLOG_DRIVER=ErrorLogSmm.efi errlog-sim ...), against the same program
// on the host build: the demo and every scenario of the tree, the text report
// and the JSON one, each with and without the trace, must come out the same.
//
// Only what errlog-sim reads from the driver's module data may differ. The
// image exports no symbols, and some of those variables are not even in it:
// nothing in the image reads what its entry found at the configuration window
// or which event fixed the blocks, so the link drops them. For the image the
// JSON's config_window and lock are null, and the text report lacks the lines
// drawn from them; everything else - steps, statuses, register accesses,
// service calls, blocks, interrupts, HEST, exit status - is compared whole.
//
// Beside that table: a stray access of the image stops the run as on the host
// build, and the runner leaves the process's fault handlers as it found them.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "image/ImageChecks.h"
#include "sim/DriverImage.h"
#include "sim/util/Json.h"
#include "support/Command.h"
#include "tools/errlog-sim/Demo.h"
#include "tools/errlog-sim/Report.h"
#include "tools/errlog-sim/Runner.h"
#include "tools/errlog-sim/Scenario.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSource(ERRORLOG_SOURCE_DIR);

// Scenarios that the image runs too slowly for a test. Every hardware access
// of the image is a fault that the loader completes, some microseconds each
// against a few nanoseconds for a call into the host build, and these keep the
// sideband bridge busy through the driver's whole wait, 2^28 status reads:
// seconds on the host build, about ten minutes on the image.
const std::map<std::string, std::string> kTooSlowForTheImage = {
    {"tests/tools/adversarial/sideband-busy-forever.txt", "the bridge never goes idle"},
    {"tests/tools/hardware/sideband-completion-never.txt", "the message never completes"},
};

// What errlog-sim's text report says from the host build's module data: the
// start-up line on the configuration window, and what the lock fixed.
const std::vector<std::string> kModuleDataLines = {
    "        start-up: nothing decodes the configuration window at ",
    "the driver could not watch for the SMM lock",
    "the lock refused the ",
    "a moved power-management controller base refused ",
    "a moved TCO base refused ",
};

// The members of the JSON report read from the module data.
const std::vector<std::string> kModuleDataMembers = {"config_window", "lock"};

struct SimCase {
  std::string name;      // the test's name
  std::string arguments; // errlog-sim's, before the report options
  std::string tooSlow;   // why the image cannot run it here, or empty
  bool setsCpu = false;  // the scenario gives the processor's address widths
};

void PrintTo(const SimCase &c, std::ostream *out) {
  *out << c.arguments;
}

// A command line of the file that begins with the word.
bool HasCommand(const fs::path &file, const std::string &word) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(word + " ", 0) == 0) {
      return true;
    }
  }
  return false;
}

// The demo, and every scenario file under scenarios/ and tests/tools/, sorted,
// named by their paths.
std::vector<SimCase> Cases() {
  std::vector<SimCase> cases{{"demo", "demo", "", false}};
  std::vector<std::string> files;
  for (const char *dir : {"scenarios", "tests/tools"}) {
    for (const auto &entry : fs::recursive_directory_iterator(kSource / dir)) {
      if (entry.is_regular_file() && entry.path().extension() == ".txt") {
        files.push_back(fs::relative(entry.path(), kSource).string());
      }
    }
  }
  std::sort(files.begin(), files.end());
  for (const std::string &file : files) {
    std::string name = file.substr(0, file.size() - 4);
    std::replace_if(
        name.begin(), name.end(),
        [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    const auto slow = kTooSlowForTheImage.find(file);
    cases.push_back({name, "run " + file, slow != kTooSlowForTheImage.end() ? slow->second : "",
                     HasCommand(kSource / file, "cpu")});
  }
  return cases;
}

struct Report {
  int exit = -1;
  std::string out, err;
};

// errlog-sim in the source directory, so that both runs name a file alike;
// on the firmware image when `image` is set, otherwise on the host build that
// it finds by itself. Standard error goes through `errFile`.
Report Sim(const std::string &arguments, bool image, const fs::path &errFile) {
  std::string command = "cd '" + kSource.string() + "' && { ";
  command += image ? "ERRORLOG_DRIVER='" + std::string(ERRORLOG_IMAGE_PATH) + "' "
                   : "env -u ERRORLOG_DRIVER ";
  command +=
      "'" + std::string(ERRLOG_SIM_PATH) + "' " + arguments + " 2>'" + errFile.string() + "'; }";
  const errlog::test::CommandResult result = errlog::test::RunCommand(command);
  Report r;
  r.exit = WIFEXITED(result.status) ? WEXITSTATUS(result.status) : -1;
  r.out = result.output;
  std::ifstream in(errFile, std::ios::binary);
  r.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return r;
}

// The host build's text report without the lines drawn from its module data.
std::string WithoutModuleData(const std::string &text) {
  std::istringstream in(text);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    const bool fromData = std::any_of(kModuleDataLines.begin(), kModuleDataLines.end(),
                                      [&](const std::string &p) { return line.rfind(p, 0) == 0; });
    if (!fromData) {
      out += line + "\n";
    }
  }
  return out;
}

class ImageBuilt : public ::testing::Test {
protected:
  void SetUp() override {
    if (std::string(ERRORLOG_IMAGE_PATH).empty()) {
      GTEST_SKIP() << errlog::test::kImageNotBuilt;
    }
    std::string pattern = (fs::path(::testing::TempDir()) / "errlog-sim-image-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (!dir_.empty()) {
      fs::remove_all(dir_);
    }
  }

  // The same command on both builds.
  std::pair<Report, Report> HostAndImage(const std::string &arguments) {
    return {Sim(arguments, false, dir_ / "host.err"), Sim(arguments, true, dir_ / "image.err")};
  }

  fs::path dir_;
};

class ErrlogSimOnTheImage : public ImageBuilt, public ::testing::WithParamInterface<SimCase> {};

TEST_P(ErrlogSimOnTheImage, ReportsAsOnTheHostBuild) {
  const SimCase &c = GetParam();
  if (!c.tooSlow.empty()) {
    GTEST_SKIP() << "too slow on the image: " << c.tooSlow
                 << ", and each of the driver's 2^28 status reads is a fault there";
  }
  static const bool cpuidSimulated = errlog::sim::DriverImage(ERRORLOG_IMAGE_PATH).CpuidSimulated();
  if (c.setsCpu && !cpuidSimulated) {
    GTEST_SKIP() << "this machine offers no CPUID faulting: the image sees the host's address "
                    "widths, not the ones the scenario gives";
  }
  for (const char *options : {"", " --trace"}) {
    SCOPED_TRACE(c.arguments + options);
    const auto [host, image] = HostAndImage(c.arguments + options);
    EXPECT_EQ(image.exit, host.exit);
    EXPECT_EQ(image.out, WithoutModuleData(host.out));
    EXPECT_EQ(image.err, host.err);
  }
  for (const char *options : {" --json", " --json --trace"}) {
    SCOPED_TRACE(c.arguments + options);
    const auto [host, image] = HostAndImage(c.arguments + options);
    EXPECT_EQ(image.exit, host.exit);
    EXPECT_EQ(image.err, host.err);
    std::optional<errlog::Json> hostJson = errlog::ParseJson(host.out);
    const std::optional<errlog::Json> imageJson = errlog::ParseJson(image.out);
    ASSERT_TRUE(hostJson.has_value()) << host.out;
    ASSERT_TRUE(imageJson.has_value()) << image.out;
    // A run that stops before the load (a scenario that does not parse) has
    // neither.
    for (const std::string &member : kModuleDataMembers) {
      if (hostJson->contains(member)) {
        ASSERT_TRUE(imageJson->contains(member)) << member;
        EXPECT_TRUE((*imageJson)[member].is_null()) << member << ": " << (*imageJson)[member];
        (*hostJson)[member] = nullptr;
      }
    }
    // As text, so that a failure shows where the reports part.
    EXPECT_EQ(errlog::JsonText(*imageJson), errlog::JsonText(*hostJson));
  }
}

// The handler that a signal has now (SIG_DFL, SIG_IGN or a function).
void *HandlerOf(int signal) {
  struct sigaction now {};
  sigaction(signal, nullptr, &now);
  return (now.sa_flags & SA_SIGINFO) != 0 ? reinterpret_cast<void *>(now.sa_sigaction)
                                          : reinterpret_cast<void *>(now.sa_handler);
}

// The runner inside a process that goes on afterwards (the tests, the fuzzer):
// the demo runs on the image to its end, and the fault handlers are left as
// they were found. A handler of the run left behind would take a later stray
// pointer of the process for the driver's and jump into a run long gone.
using ErrlogSimRunnerOnTheImage = ImageBuilt;

TEST_F(ErrlogSimRunnerOnTheImage, LeavesItsFaultHandlersAsFound) {
  errlog::cli::Scenario scenario = errlog::cli::ParseScenario(errlog::cli::DemoScenario(), "demo");
  scenario.config.driverPath = ERRORLOG_IMAGE_PATH;
  void *const segv = HandlerOf(SIGSEGV);
  void *const bus = HandlerOf(SIGBUS);
  const errlog::cli::RunResult run = errlog::cli::RunScenario(scenario);
  EXPECT_FALSE(run.error.has_value()) << errlog::cli::RunText(run);
  EXPECT_EQ(run.ExitCode(), 0);
  EXPECT_EQ(HandlerOf(SIGSEGV), segv);
  EXPECT_EQ(HandlerOf(SIGBUS), bus);
}

// A stray access of the image, not one of its hardware accesses (a cell at
// 0x10, where the host maps nothing): the loader passes the fault on, and the
// run stops at that step as it does on the host build.
TEST_F(ErrlogSimRunnerOnTheImage, AStrayAccessOfTheImageStopsTheRunAsOnTheHostBuild) {
  const fs::path script = dir_ / "stray.txt";
  std::ofstream(script) << "memmap 0x0 0x3000 reserved\nload\nswsmi LOGGING_ENABLE_SW_SMI\n"
                           "cell corrected 0x10\ncall ClearErrorBlock 0\nexpect sci 0\n";
  const auto [host, image] = HostAndImage("run '" + script.string() + "'");
  EXPECT_EQ(host.exit, 2);
  EXPECT_NE(host.err.find("the driver's access at 0x10 faulted"), std::string::npos) << host.err;
  EXPECT_EQ(image.exit, host.exit);
  EXPECT_EQ(image.out, host.out);
  EXPECT_EQ(image.err, host.err);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ErrlogSimOnTheImage, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<SimCase> &row) {
                           return row.param.name;
                         });

} // namespace
