// The real-SMM tests' scenario file (q35-test-platform/notify-scenario) as the
// host's tests read it: the error injector's choices and the values of their
// records, what Linux prints for each, and the steps of the notify run. The
// injector (through InjectorChoices.h) and the guest read the same file; what
// the tests expect of a run is worked out from it here.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/Q35Firmware.h"

namespace errlog::test {

// What the injector logs for one choice byte.
struct InjectorChoice {
  unsigned byte = 0;
  std::string block; // "corrected" or "uncorrected"
  std::string kind;  // "memory", "pcie", "pci-device" or "pcie-short"
  unsigned type = 0;
  std::string name; // as the injector prints it
};

// One step of the notify run.
struct NotifyStep {
  std::string verb; // hest, counters, smi, inject, sleep, sci-record, own-nmi-record
  std::string text; // counters: the label; smi: enable or disable; sleep: the seconds
  unsigned choice = 0;
  std::optional<unsigned> result; // the byte the guest reads back, where it does
};

struct NotifyScenario {
  std::vector<InjectorChoice> choices;
  unsigned twoRecords = 0, twoRecordsFirst = 0, notifyOnly = 0, clearFirst = 0;
  InjectorChoice secondOfTwo;
  std::string pcieFunction, pciFunction; // SEGMENT:BUS:DEVICE.FUNCTION
  uint64_t shortValue = 0, memoryAddress = 0;
  std::vector<std::pair<std::string, uint64_t>> memoryFields; // in the file's order
  std::map<unsigned, std::vector<std::string>> reports;       // as written, {…} unfilled
  std::vector<NotifyStep> notify;
  std::vector<std::string> problems; // lines that do not parse, facts that are missing
};

// Reads a scenario file.
NotifyScenario ReadNotifyScenario(const std::string &path);
// The tree's scenario file, read once.
const NotifyScenario &TheNotifyScenario();

const InjectorChoice *FindChoice(const NotifyScenario &scenario, unsigned byte);
// The uncorrected choice of a record kind ("pcie"), or nothing.
std::optional<unsigned> UncorrectedChoice(const NotifyScenario &scenario, const std::string &kind);
// The choice that logs a record of the block, kind and type, or nothing.
std::optional<unsigned> ChoiceFor(const NotifyScenario &scenario, const std::string &block,
                                  const std::string &kind, unsigned type);
// The lines Linux prints for the record of a choice, in order.
std::vector<std::string> ExpectedReport(const NotifyScenario &scenario, unsigned byte);

// What a notify run must show, worked out from its steps:
// - the guest's "inject CC result RR" lines, as "CC=RR";
std::vector<std::string> ExpectedResults(const NotifyScenario &scenario);
// - the injector's "ErrorInjector: NAME, type T" lines, in order;
std::vector<std::string> ExpectedInjectorLines(const NotifyScenario &scenario);
// - the choices whose reports Linux prints, in order.
std::vector<unsigned> ReportedChoices(const NotifyScenario &scenario);

// The protocol calls the injector makes in the notify run, as errlog-sim
// lines: each injection, a software SMI for each gate step (with the board's
// values), and for each step what it must return and which interrupts the OS
// has taken after it (expect lines).
std::string SimulatorCalls(const NotifyScenario &scenario, unsigned enableSmi, unsigned disableSmi);

// The notify run as an errlog-sim scenario: the machine of the run (the
// chipset of the series, the functions the records name, the chipset state
// the firmware leaves at boot, the lock before the OS runs), then the calls.
std::string NotifySimulation(const NotifyScenario &scenario, const Q35Firmware &firmware,
                             const std::string &series);

} // namespace errlog::test
