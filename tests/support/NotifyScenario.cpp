#include "support/NotifyScenario.h"

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

namespace errlog::test {

namespace {

std::vector<std::string> Words(const std::string &line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) {
    words.push_back(word);
  }
  return words;
}

// The words from the index on, as the line has them.
std::string Rest(const std::string &line, size_t index) {
  size_t at = 0;
  for (size_t word = 0; word < index && at != std::string::npos; word++) {
    at = line.find(' ', at);
    at = at == std::string::npos ? at : at + 1;
  }
  return at == std::string::npos ? std::string() : line.substr(at);
}

std::optional<uint64_t> Number(const std::string &text, int base) {
  if (text.empty()) {
    return std::nullopt;
  }
  size_t used = 0;
  try {
    const uint64_t value = std::stoull(text, &used, base);
    return used == text.size() ? std::optional<uint64_t>(value) : std::nullopt;
  } catch (const std::exception &) {
    return std::nullopt;
  }
}

// Two hexadecimal digits, or -1.
int Byte(const std::string &text) {
  const auto value = text.size() == 2 ? Number(text, 16) : std::nullopt;
  return value ? int(*value) : -1;
}

// BLOCK KIND TYPE NAME, from word `at` of the line.
std::optional<InjectorChoice> RecordOf(const std::string &line, size_t at, unsigned byte) {
  const std::vector<std::string> words = Words(line);
  static const std::regex block("corrected|uncorrected");
  static const std::regex kind("memory|pcie|pci-device|pcie-short");
  if (words.size() < at + 4 || !std::regex_match(words[at], block) ||
      !std::regex_match(words[at + 1], kind) || !Number(words[at + 2], 10)) {
    return std::nullopt;
  }
  return InjectorChoice{byte, words[at], words[at + 1], unsigned(*Number(words[at + 2], 10)),
                        Rest(line, at + 3)};
}

std::optional<NotifyStep> StepOf(const std::string &line) {
  const std::vector<std::string> words = Words(line);
  NotifyStep step;
  step.verb = words.size() > 1 ? words[1] : "";
  step.text = Rest(line, 2);
  const bool withChoice =
      step.verb == "inject" || step.verb == "sci-record" || step.verb == "own-nmi-record";
  if (withChoice) {
    const int choice = words.size() > 2 ? Byte(words[2]) : -1;
    const int result = words.size() > 3 ? Byte(words[3]) : -1;
    const size_t size = step.verb == "own-nmi-record" ? 3 : 4;
    if (choice < 0 || words.size() != size || (size == 4 && result < 0)) {
      return std::nullopt;
    }
    step.choice = unsigned(choice);
    if (result >= 0) {
      step.result = unsigned(result);
    }
    return step;
  }
  const bool known = (step.verb == "hest" && words.size() == 2) ||
                     (step.verb == "counters" && words.size() > 2) ||
                     (step.verb == "smi" && (step.text == "enable" || step.text == "disable")) ||
                     (step.verb == "sleep" && words.size() == 3 && Number(words[2], 10));
  return known ? std::optional<NotifyStep>(step) : std::nullopt;
}

// Reads one line into the scenario; false when it does not parse.
bool ReadLine(NotifyScenario &s, const std::string &line) {
  const std::vector<std::string> words = Words(line);
  const std::string &keyword = words[0];
  const int read = words.size() > 1 ? Byte(words[1]) : -1;
  const bool byte = read >= 0;
  const unsigned value = unsigned(read);
  if (keyword == "choice" && byte) {
    const auto choice = RecordOf(line, 2, value);
    if (choice) {
      s.choices.push_back(*choice);
    }
    return choice.has_value();
  }
  if (keyword == "two-records" && byte && words.size() > 2 && Byte(words[2]) >= 0) {
    const auto second = RecordOf(line, 3, value);
    s.twoRecords = value;
    s.twoRecordsFirst = unsigned(Byte(words[2]));
    s.secondOfTwo = second.value_or(InjectorChoice{});
    return second.has_value();
  }
  if ((keyword == "notify-only" || keyword == "clear-first") && byte && words.size() == 2) {
    (keyword == "notify-only" ? s.notifyOnly : s.clearFirst) = value;
    return true;
  }
  static const std::regex function(R"([0-9a-f]{4}:[0-9a-f]{2}:[0-9a-f]{2}\.[0-7])");
  if ((keyword == "pcie-function" || keyword == "pci-function") && words.size() == 2 &&
      std::regex_match(words[1], function)) {
    (keyword == "pcie-function" ? s.pcieFunction : s.pciFunction) = words[1];
    return true;
  }
  const auto hex = words.size() == 2 && words[1].rfind("0x", 0) == 0
                       ? Number(words[1].substr(2), 16)
                       : std::nullopt;
  if ((keyword == "short-value" || keyword == "memory-address") && hex) {
    (keyword == "short-value" ? s.shortValue : s.memoryAddress) = *hex;
    return true;
  }
  if (keyword == "memory" && words.size() == 3) {
    const auto field = Number(words[2], 0);
    if (field) {
      s.memoryFields.emplace_back(words[1], *field);
    }
    return field.has_value();
  }
  if (keyword == "report" && byte && words.size() > 2) {
    s.reports[value].push_back(Rest(line, 2));
    return true;
  }
  if (keyword == "notify") {
    const auto step = StepOf(line);
    if (step) {
      s.notify.push_back(*step);
    }
    return step.has_value();
  }
  return false;
}

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// The protocol call that logs a choice's record, as errlog-sim writes it.
std::string LogCall(const NotifyScenario &s, const InjectorChoice &choice) {
  const std::string type = " " + std::to_string(choice.type);
  if (choice.kind == "memory") {
    return "call LogMemoryError" + type;
  }
  if (choice.kind == "pci-device") {
    return "call LogPciDeviceError" + type + " " + s.pciFunction;
  }
  if (choice.kind == "pcie-short") {
    return "call LogPcieErrorEx" + type + " " + s.pcieFunction + " " + Hex(s.shortValue);
  }
  return "call LogPcieError" + type + " " + s.pcieFunction;
}

// The status whose result byte the injector leaves: 0, or 0x80 with the low
// bits of the error code.
std::string StatusOf(unsigned result) {
  return result == 0 ? "EFI_SUCCESS" : Hex(0x8000000000000000ULL | (result & 0x7F));
}

bool Injects(const NotifyStep &step) {
  return step.verb == "inject" || step.verb == "sci-record" || step.verb == "own-nmi-record";
}

// The records a step's injection logs: none for NotifyOs alone, two for the
// two-records choice that succeeds, else one.
std::vector<InjectorChoice> LoggedRecords(const NotifyScenario &s, const NotifyStep &step) {
  if (step.choice == s.notifyOnly) {
    return {};
  }
  const InjectorChoice *first =
      FindChoice(s, step.choice == s.twoRecords ? s.twoRecordsFirst : step.choice);
  std::vector<InjectorChoice> records;
  if (first != nullptr) {
    records.push_back(*first);
  }
  if (step.choice == s.twoRecords && step.result.value_or(0) == 0) {
    records.push_back(s.secondOfTwo);
  }
  return records;
}

} // namespace

NotifyScenario ReadNotifyScenario(const std::string &path) {
  NotifyScenario scenario;
  std::ifstream in(path);
  if (!in) {
    scenario.problems.push_back(path + " cannot be read");
    return scenario;
  }
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#' && !ReadLine(scenario, line)) {
      scenario.problems.push_back("cannot read the line \"" + line + "\"");
    }
  }
  if (scenario.choices.empty() || scenario.twoRecords == 0 || scenario.notifyOnly == 0 ||
      scenario.pcieFunction.empty() || scenario.pciFunction.empty() || scenario.notify.empty()) {
    scenario.problems.push_back("the choices, their records' values or the notify run are missing");
  }
  return scenario;
}

const NotifyScenario &TheNotifyScenario() {
  static const NotifyScenario scenario =
      ReadNotifyScenario(ERRORLOG_SOURCE_DIR "/q35-test-platform/notify-scenario");
  return scenario;
}

const InjectorChoice *FindChoice(const NotifyScenario &scenario, unsigned byte) {
  for (const InjectorChoice &choice : scenario.choices) {
    if (choice.byte == byte) {
      return &choice;
    }
  }
  return nullptr;
}

std::optional<unsigned> UncorrectedChoice(const NotifyScenario &scenario, const std::string &kind) {
  for (const InjectorChoice &choice : scenario.choices) {
    if (choice.block == "uncorrected" && choice.kind == kind) {
      return choice.byte;
    }
  }
  return std::nullopt;
}

std::optional<unsigned> ChoiceFor(const NotifyScenario &scenario, const std::string &block,
                                  const std::string &kind, unsigned type) {
  for (const InjectorChoice &choice : scenario.choices) {
    if (choice.block == block && choice.kind == kind && choice.type == type) {
      return choice.byte;
    }
  }
  return std::nullopt;
}

std::vector<std::string> ExpectedReport(const NotifyScenario &scenario, unsigned byte) {
  static const std::regex placeholder(R"(\{([A-Za-z-]+)(:016x)?\})");
  const auto found = scenario.reports.find(byte);
  if (found == scenario.reports.end()) {
    return {};
  }
  std::vector<std::string> lines;
  for (const std::string &line : found->second) {
    std::string filled;
    auto from = line.cbegin();
    for (std::sregex_iterator it(line.begin(), line.end(), placeholder), end; it != end; ++it) {
      const std::string name = (*it)[1].str();
      std::string value = "{" + name + "?}";
      if (name == "memory-address") {
        char text[24];
        std::snprintf(text, sizeof text, "%016llx",
                      static_cast<unsigned long long>(scenario.memoryAddress));
        value = text;
      } else if (name == "pcie-function") {
        value = scenario.pcieFunction;
      }
      for (const auto &[field, number] : scenario.memoryFields) {
        value = field == name ? std::to_string(number) : value;
      }
      filled.append(from, (*it)[0].first).append(value);
      from = (*it)[0].second;
    }
    lines.push_back(filled.append(from, line.cend()));
  }
  return lines;
}

std::vector<std::string> ExpectedResults(const NotifyScenario &scenario) {
  std::vector<std::string> results;
  for (const NotifyStep &step : scenario.notify) {
    if (step.result) {
      char text[8];
      std::snprintf(text, sizeof text, "%02x=%02x", step.choice, *step.result);
      results.push_back(text);
    }
  }
  return results;
}

std::vector<std::string> ExpectedInjectorLines(const NotifyScenario &scenario) {
  std::vector<std::string> lines;
  for (const NotifyStep &step : scenario.notify) {
    for (const InjectorChoice &record :
         Injects(step) ? LoggedRecords(scenario, step) : std::vector<InjectorChoice>{}) {
      lines.push_back("ErrorInjector: " + record.name + ", type " + Hex(record.type));
    }
  }
  return lines;
}

std::vector<unsigned> ReportedChoices(const NotifyScenario &scenario) {
  std::vector<unsigned> choices;
  for (const NotifyStep &step : scenario.notify) {
    if (step.verb == "sci-record" || step.verb == "own-nmi-record") {
      choices.push_back(step.choice);
    }
  }
  return choices;
}

std::string SimulatorCalls(const NotifyScenario &scenario, unsigned enableSmi,
                           unsigned disableSmi) {
  std::string calls;
  unsigned scis = 0, nmis = 0;
  for (const NotifyStep &step : scenario.notify) {
    if (step.verb == "smi") {
      calls += "swsmi " + Hex(step.text == "enable" ? enableSmi : disableSmi) + "\n";
    }
    if (!Injects(step)) {
      continue;
    }
    const std::vector<InjectorChoice> records = LoggedRecords(scenario, step);
    for (size_t index = 0; index < records.size(); index++) {
      calls += LogCall(scenario, records[index]) + "\n";
      // The fatal record's status is not read back: Linux panics first.
      const bool last = index + 1 == records.size();
      if (step.result || !last) {
        calls += "expect status " + StatusOf(last ? step.result.value_or(0) : 0) + "\n";
      }
    }
    if (records.empty() || step.result.value_or(0) == 0) {
      calls += "call NotifyOs\n";
      if (records.empty() && step.result) {
        calls += "expect status " + StatusOf(*step.result) + "\n";
      }
    }
    scis += step.verb == "sci-record" ? 1 : 0;
    nmis += step.verb == "own-nmi-record" ? 1 : 0;
    // After the fatal record the guest counts nothing more: Linux has
    // panicked.
    if (step.verb != "own-nmi-record") {
      calls += "expect sci " + std::to_string(scis) + "\n";
    }
    calls += "expect nmi " + std::to_string(nmis) + "\n";
  }
  return calls;
}

// The simulator's chipset of the series; the TCO base register names ICH9's TCO
// block at 0x660, where OVMF's PMBASE (0x600) puts it; the SCI pad's GPE
// enable and the TCO control byte (NMI-to-SMI, the watchdog halted) are as the
// test platform's ChipsetSetup leaves them at boot. OVMF signals the end of
// DXE before the OS runs: the driver's reads of the chipset bases there come
// first in QEMU's trace.
std::string NotifySimulation(const NotifyScenario &scenario, const Q35Firmware &firmware,
                             const std::string &series) {
  const uint64_t enable = SciGpeEnable(firmware);
  char gpe[64];
  std::snprintf(gpe, sizeof gpe, "poke pcr 0x%llX 0x%llX 32 0x%X\n",
                (unsigned long long)((enable >> 16) & 0xFF), (unsigned long long)(enable & 0xFFFF),
                firmware.sciGpeBit);
  return "chipset " + series + "\npci " + scenario.pcieFunction + " bridge aer\npci " +
         scenario.pciFunction + " endpoint\n" + R"(load
poke pcr 0xEF 0x2778 16 0x660
)" + gpe +
         R"(poke io 0x669 8 0x0a
trace on
signal end-of-dxe
signal ready-to-lock
)" + SimulatorCalls(scenario, firmware.enableSmi, firmware.disableSmi);
}

} // namespace errlog::test
