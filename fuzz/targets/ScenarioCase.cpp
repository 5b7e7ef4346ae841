// errlog-sim's scenario scripts are written by people, copied from elsewhere,
// cut short and pasted into: any text at all. The input is a script. The
// parser must take it or name its first mistake; the runner must run what it
// took to the end or stop at a step with an error, never crash or throw; and
// the reports of the run, text and JSON, must be written whatever happened,
// with no raw control byte in any message and JSON that reads back as the
// same value. Tracing is on for inputs of odd length, so that the traced
// parts of the reports are taken apart as well.
//
// A sideband bridge that stays busy makes the driver poll 0x0FFFFFFF times a
// wait, seconds an input: the case shortens every busy or completion count to
// at most 255 status reads, as the chipset case does.
#include <string>
#include <string_view>
#include <variant>

#include "fuzz/targets/FuzzCases.h"
#include "fuzz/targets/Harness.h"
#include "sim/DriverImage.h"
#include "sim/firmware/PhysicalMemory.h"
#include "tools/errlog-sim/Report.h"
#include "tools/errlog-sim/Runner.h"
#include "tools/errlog-sim/Scenario.h"

namespace errlog::fuzz {

namespace {

// A message goes to a terminal as it is: it may carry text from the script,
// but no byte below 0x20 (a newline ends the message, not a part of it) and
// no DEL.
void CheckMessage(const std::string &message, const char *what) {
  for (const char c : message) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      Fail("the %s carries the raw control byte 0x%02x: %s", what, byte,
           message.substr(0, 200).c_str());
    }
  }
}

void CheckJson(const Json &json) {
  const std::string text = JsonText(json, -1);
  const std::optional<Json> back = ParseJson(text);
  if (!back || !(*back == json)) {
    Fail("the run's JSON report does not read back as the same value: %s",
         text.substr(0, 200).c_str());
  }
}

} // namespace

int RunScenarioCase(const uint8_t *data, size_t size) {
  // The runner makes a platform of its own for the script.
  EndCase();
  sim::DriverImage::KeepResident(true);
  sim::PhysicalMemory::KeepMapped(true);

  const std::string_view text(reinterpret_cast<const char *>(data), size);
  cli::Scenario scenario;
  try {
    scenario = cli::ParseScenario(text, "fuzz.txt");
  } catch (const cli::ScenarioError &e) {
    CheckMessage(e.Message(), "parser's error message");
    return 0;
  }
  for (cli::Step &step : scenario.steps) {
    if (auto *sideband = std::get_if<cli::SidebandStep>(&step.action);
        sideband != nullptr && (sideband->kind == cli::SidebandStep::Kind::Busy ||
                                sideband->kind == cli::SidebandStep::Kind::Completion)) {
      if (!sideband->count || *sideband->count > 255) {
        sideband->count = 255;
      }
    }
  }
  cli::RunOptions options;
  options.trace = (size & 1) != 0;
  const cli::RunResult run = cli::RunScenario(scenario, options);
  const int exit = run.ExitCode();
  if (exit < 0 || exit > 2) {
    Fail("a run ended with exit status %d", exit);
  }
  if (run.steps.size() > scenario.steps.size()) {
    Fail("the run reports %zu steps of a script of %zu", run.steps.size(), scenario.steps.size());
  }
  if (run.error) {
    CheckMessage(run.error->Message(), "runner's error message");
  } else if (run.steps.size() != scenario.steps.size()) {
    Fail("the run stopped after %zu of %zu steps without an error", run.steps.size(),
         scenario.steps.size());
  }
  for (const cli::StepResult &step : run.steps) {
    CheckMessage(step.detail, "step's detail");
  }
  (void)cli::RunText(run);
  CheckJson(cli::RunJson(run));
  return 0;
}

} // namespace errlog::fuzz
