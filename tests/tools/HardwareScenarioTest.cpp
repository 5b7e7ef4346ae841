// The hardware scenarios of tests/tools/hardware: each sets a platform up only
// through the scenario language (pokes of hardware state, fault injectors) and
// reaches a branch of the driver that the C++ tests reach through model
// setters. Each runs through errlog-sim's runner and must complete with every
// expectation met. The bounded trace is checked on the bridge that stays busy
// forever.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/errlog-sim/Report.h"
#include "tools/errlog-sim/Runner.h"
#include "tools/errlog-sim/Scenario.h"

namespace errlog::test {
namespace {

namespace fs = std::filesystem;

const fs::path kTools = fs::path(ERRORLOG_SOURCE_DIR) / "tests/tools";

std::string ReadAll(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> HardwareScenarios() {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto &entry : fs::directory_iterator(kTools / "hardware", error)) {
    if (entry.path().extension() == ".txt") {
      files.push_back(entry.path().filename().string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

cli::RunResult RunFile(const fs::path &file, bool trace = false) {
  const cli::Scenario scenario = cli::ParseScenario(ReadAll(file), file.filename().string());
  cli::RunOptions options;
  options.trace = trace;
  return cli::RunScenario(scenario, options);
}

class HardwareScenario : public ::testing::TestWithParam<std::string> {};

TEST_P(HardwareScenario, RunsToTheEndWithEveryExpectationMet) {
  const fs::path file = kTools / "hardware" / GetParam();
  const cli::Scenario scenario = cli::ParseScenario(ReadAll(file), GetParam());
  const cli::RunResult run = cli::RunScenario(scenario);
  ASSERT_FALSE(run.error) << run.error->what();
  EXPECT_EQ(run.steps.size(), scenario.steps.size());
  EXPECT_GT(run.expectationsPassed, 0u);
  for (const cli::StepResult &step : run.steps) {
    if (step.passed) {
      EXPECT_TRUE(*step.passed) << "line " << step.line << ": " << step.command << ": "
                                << step.detail;
    }
    // Nothing the driver does on these platforms is refused by the hardware.
    for (const auto &fault : step.faults) {
      ADD_FAILURE() << "line " << step.line << ": " << fault.fault;
    }
  }
  EXPECT_EQ(run.ExitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, HardwareScenario, ::testing::ValuesIn(HardwareScenarios()),
                         [](const ::testing::TestParamInfo<std::string> &row) {
                           std::string name = fs::path(row.param).stem().string();
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST(HardwareScenarios, CoverTheNmiBranches) {
  const std::vector<std::string> files = HardwareScenarios();
  for (const char *name : {"nmi-tco-status-bit0-clear.txt", "nmi-tco-status-bit0-set.txt",
                           "nmi-serr-status-set.txt", "nmi-tco-base-low-bits.txt",
                           "nmi-tco-base-moved.txt", "nmi-io-fails.txt", "nmi-io-all-fail.txt"}) {
    EXPECT_NE(std::find(files.begin(), files.end(), name), files.end()) << name;
  }
}

// Port 0x61 in the trace of the NotifyOs step: not touched at all with TCO
// status bit 0 clear; every failing access listed as a service call when SmmIo
// fails, and none of them on the bus.
TEST(HardwareScenarios, TracesShowWhatTheStateCannot) {
  auto notifyStep = [](const cli::RunResult &run) -> const cli::StepResult & {
    for (const auto &s : run.steps) {
      if (s.command == "call NotifyOs" && s.traced) {
        return s;
      }
    }
    throw std::runtime_error("no traced NotifyOs");
  };
  {
    const cli::RunResult run = RunFile(kTools / "hardware/nmi-tco-status-bit0-clear.txt");
    const auto &step = notifyStep(run);
    ASSERT_FALSE(step.trace.empty());
    for (const auto &a : step.trace) {
      EXPECT_FALSE(a.space == sim::Space::Io && a.address == 0x61);
    }
  }
  {
    const cli::RunResult run = RunFile(kTools / "hardware/nmi-io-all-fail.txt");
    const auto &step = notifyStep(run);
    for (const auto &a : step.trace) {
      EXPECT_NE(a.space, sim::Space::Io);
    }
    size_t failed = 0;
    for (const auto &c : step.services) {
      failed += (c.service == "Io.Read" || c.service == "Io.Write") ? 1 : 0;
    }
    // Every port access of the sequence, bit 0 of the (failed) status read
    // being 0: control, RTC index, NMI now twice, status, restore.
    EXPECT_EQ(failed, 12u);
  }
}

TEST(BoundedTrace, HoldsOnABridgeThatStaysBusyForever) {
  const cli::RunResult run = RunFile(kTools / "adversarial/sideband-busy-forever.txt", true);
  ASSERT_FALSE(run.error) << run.error->what();
  EXPECT_EQ(run.ExitCode(), 0);
  bool bounded = false;
  for (const cli::StepResult &step : run.steps) {
    ASSERT_LE(step.trace.size(), cli::kDefaultTraceLimit) << step.command;
    if (step.traceOmitted > 0) {
      bounded = true;
      EXPECT_EQ(step.command, "call NotifyOs");
      EXPECT_EQ(step.traceOmittedAt, cli::kDefaultTraceLimit / 2);
      // The wait read the status register 0x0FFFFFFF times; all of them are
      // counted, and the last accesses kept are those after the wait: the
      // bridge hidden again, then the rest of the notification.
      EXPECT_GT(step.traceOmitted, 0x0FFFFFFFu - cli::kDefaultTraceLimit);
      const auto last = step.trace.back();
      EXPECT_EQ(last.space, sim::Space::Io); // the NMI path's RTC index restore
      EXPECT_EQ(last.address, 0x70u);
    }
  }
  EXPECT_TRUE(bounded);
}

// A refused access and a trace past its limit, as both reports show them.
TEST(HardwareReports, RefusedAccessesAndOmittedAccessesShowInTextAndJson) {
  cli::RunResult run;
  run.file = "made.txt";
  cli::StepResult step;
  step.line = 3;
  step.command = "call NotifyOs";
  step.status = 0;
  step.traced = true;
  const sim::Access refused{true, sim::Space::Mmio,     (PRIVATE_CONFIG_BASE | 0xAF0141), 8,
                            0x10, "width not supported"};
  step.trace = {
      sim::Access{false, sim::Space::Mmio, (PRIVATE_CONFIG_BASE | 0xAF0460), 32, 0x42080300},
      refused};
  step.traceOmitted = 7;
  step.traceOmittedAt = 1;
  step.faults = {refused};
  run.steps.push_back(step);

  const std::string text = cli::RunText(run);
  EXPECT_NE(text.find("accesses: 9"), std::string::npos) << text;
  EXPECT_NE(text.find("... 7 accesses left out (trace limit) ..."), std::string::npos) << text;
  EXPECT_LT(text.find("0xfdaf0460"), text.find("left out"));
  EXPECT_LT(text.find("left out"), text.find("0xfdaf0141"));
  EXPECT_NE(text.find("refused by the hardware: mmio write  8 0xfdaf0141"), std::string::npos)
      << text;
  EXPECT_NE(text.find(": width not supported"), std::string::npos);

  const Json json = cli::RunJson(run);
  const Json &first = json.at("steps").at(0);
  const Json &trace = first.at("trace");
  ASSERT_EQ(trace.size(), 2u);
  EXPECT_EQ(trace.at(1).at("fault"), "width not supported");
  EXPECT_FALSE(trace.at(0).contains("fault"));
  EXPECT_EQ(first.at("trace_omitted"), 7);
  EXPECT_EQ(first.at("trace_omitted_at"), 1);
  EXPECT_EQ(first.at("faults").size(), 1u);
}

} // namespace
} // namespace errlog::test
