// The real-SMM tests' scenario file (q35-test-platform/notify-scenario) on the
// host, without a machine: it reads without a fault, the error injector's
// table made from it (InjectorChoices.h, by InjectorChoices.cmake) says what
// the tests' reading of it says, and the driver in the simulator gives every
// result and interrupt count that the file expects of the real run.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "InjectorChoices.h"
#include "driver/platform/BoardConfig.h"
#include "support/Command.h"
#include "support/NotifyScenario.h"

namespace {

using namespace errlog::test;

// The scenario's names of the injector's kinds, in the enumeration's order.
const char *const kKindNames[] = {"memory", "pcie", "pci-device", "pcie-short"};
static_assert(q35::KindPcieShort + 1 == std::size(kKindNames));

// An injector table row as the scenario file spells it.
InjectorChoice ChoiceOf(const q35::INJECTION &injection) {
  return {injection.Choice, injection.ClearSelector == 2 ? "corrected" : "uncorrected",
          kKindNames[injection.Kind], injection.ErrorType, injection.Name};
}

std::string Text(const InjectorChoice &c) {
  return std::to_string(c.byte) + " " + c.block + " " + c.kind + " " + std::to_string(c.type) +
         " " + c.name;
}

std::string FunctionText(const PCI_LOCATION &l) {
  char text[16];
  std::snprintf(text, sizeof text, "%04x:%02x:%02x.%x", l.Segment, l.Bus, l.Device, l.Function);
  return text;
}

TEST(NotifyScenario, ReadsWithoutAFaultAndNamesEveryChoiceItUses) {
  const NotifyScenario &scenario = TheNotifyScenario();
  EXPECT_EQ(scenario.problems, std::vector<std::string>{});
  for (const NotifyStep &step : scenario.notify) {
    if (step.choice != 0 && step.choice != scenario.notifyOnly &&
        step.choice != scenario.twoRecords) {
      EXPECT_NE(FindChoice(scenario, step.choice), nullptr) << step.verb << " " << step.choice;
    }
  }
  for (const unsigned choice : ReportedChoices(scenario)) {
    const std::vector<std::string> report = ExpectedReport(scenario, choice);
    EXPECT_FALSE(report.empty()) << "no report for choice " << choice;
    for (const std::string &line : report) {
      EXPECT_EQ(line.find('{'), std::string::npos) << "an unknown placeholder: " << line;
    }
  }
}

// A placeholder takes the value of the field it names, in the form it asks.
TEST(NotifyScenario, FillsTheValuesIntoTheReports) {
  const std::string file = ::testing::TempDir() + "/notify-scenario-" + std::to_string(getpid());
  std::ofstream(file) << "memory Row 0x1234\nmemory-address 0xABC\npcie-function 0000:01:1c.7\n"
                         "report 01 a{memory-address:016x}b\nreport 01 row:{Row} {pcie-function}\n"
                         "report 01 {Bank}\nnotify bogus\n";
  const NotifyScenario scenario = ReadNotifyScenario(file);
  std::filesystem::remove(file);
  EXPECT_EQ(ExpectedReport(scenario, 0x01),
            (std::vector<std::string>{"a0000000000000abcb", "row:4660 0000:01:1c.7", "{Bank?}"}));
  ASSERT_GE(scenario.problems.size(), 1u);
  EXPECT_EQ(scenario.problems[0], "cannot read the line \"notify bogus\"");
}

TEST(NotifyScenario, TheInjectorsTableIsTheFilesChoicesAndValues) {
  const NotifyScenario &scenario = TheNotifyScenario();
  std::vector<std::string> table, file;
  for (const q35::INJECTION &injection : q35::kInjections) {
    table.push_back(Text(ChoiceOf(injection)));
  }
  for (const InjectorChoice &choice : scenario.choices) {
    file.push_back(Text(choice));
  }
  EXPECT_EQ(table, file);
  EXPECT_EQ(Text(ChoiceOf(q35::kSecondOfTwo)), Text(scenario.secondOfTwo));
  EXPECT_EQ(q35::kTwoRecordsChoice, scenario.twoRecords);
  EXPECT_EQ(q35::kTwoRecordsFirst, scenario.twoRecordsFirst);
  EXPECT_EQ(q35::kNotifyOnlyChoice, scenario.notifyOnly);
  EXPECT_EQ(q35::kClearFirst, scenario.clearFirst);
  EXPECT_EQ(FunctionText(q35::kPcieFunction), scenario.pcieFunction);
  EXPECT_EQ(FunctionText(q35::kPciFunction), scenario.pciFunction);
  EXPECT_EQ(q35::kShortEntryValue, scenario.shortValue);
  EXPECT_EQ(q35::kMemoryAddress, scenario.memoryAddress);

  // The fields the injector sets, read back by name.
  MEMORY_ERROR_INFO record{};
  q35::SetMemoryFields(&record);
  const std::vector<std::pair<std::string, UINT16>> fields = {{"Node", record.Node},
                                                              {"SlotGroup", record.SlotGroup},
                                                              {"SlotSubgroup", record.SlotSubgroup},
                                                              {"Device", record.Device},
                                                              {"Bank", record.Bank},
                                                              {"Module", record.Module},
                                                              {"Row", record.Row},
                                                              {"Column", record.Column}};
  for (const auto &field : scenario.memoryFields) {
    const auto set = std::find_if(fields.begin(), fields.end(),
                                  [&](const auto &named) { return named.first == field.first; });
    ASSERT_NE(set, fields.end()) << "the test reads no field " << field.first;
    EXPECT_EQ(set->second, field.second) << field.first;
  }
  EXPECT_EQ(scenario.memoryFields.size(), fields.size());
}

class NotifyScenarioInTheSimulator : public ::testing::TestWithParam<const char *> {
protected:
  // errlog-sim's run of the scenario's notify run on the series, with the
  // software SMIs and the configuration window of the board errlog-sim was
  // built for.
  CommandResult Simulate(const NotifyScenario &scenario) {
    Q35Firmware board;
    board.enableSmi = LOGGING_ENABLE_SW_SMI;
    board.disableSmi = LOGGING_DISABLE_SW_SMI;
    board.window = PCIE_CONFIG_BASE;
    const std::string file =
        ::testing::TempDir() + "/notify-simulation-" + GetParam() + std::to_string(getpid());
    std::ofstream(file) << NotifySimulation(scenario, board, GetParam());
    const CommandResult result = RunCommand(std::string(ERRLOG_SIM_PATH) + " run " + file);
    std::filesystem::remove(file);
    return result;
  }
};

// The notify run's calls on errlog-sim's chipset of the series, with the
// scenario's expectations as expect lines: each result byte's status, and the
// SCIs and NMIs the OS has taken after each injection. A scenario that
// expected another result of its first injection fails there.
TEST_P(NotifyScenarioInTheSimulator, GivesTheResultsAndInterruptsTheFileExpects) {
#ifndef ERRLOG_SIM_PATH
  GTEST_SKIP() << "errlog-sim is not built";
#else
  if (SCI_GPIO_PAD != Q35Firmware{}.sciPad) {
    GTEST_SKIP() << "the simulation enables the GPE of the default board's SCI pad (0x0100000C: "
                    "GPE status 0xFDAF0140, bit 12), as the test platform's ChipsetSetup does; "
                    "this board's pad is another";
  }
  const CommandResult result = Simulate(TheNotifyScenario());
  EXPECT_EQ(result.status, 0) << result.output;

  NotifyScenario wrong = TheNotifyScenario();
  const auto first = std::find_if(wrong.notify.begin(), wrong.notify.end(),
                                  [](const NotifyStep &step) { return step.result.has_value(); });
  ASSERT_NE(first, wrong.notify.end());
  first->result = *first->result == 0 ? 0x86 : 0;
  EXPECT_NE(Simulate(wrong).status, 0) << "a wrong result held";
#endif
}

INSTANTIATE_TEST_SUITE_P(BothSeries, NotifyScenarioInTheSimulator,
                         ::testing::Values("wide", "narrow"),
                         [](const auto &param) { return std::string(param.param); });

} // namespace
