// The scenario language's numbers, locations and messages, and the parse of
// a whole script line by line; the commands' own parsers are in the
// Parse*.cpp files of their families.
#include "tools/errlog-sim/Scenario.h"

#include <charconv>
#include <cstddef>
#include <cstdio>

#include "driver/platform/BoardConfig.h"
#include "sim/hw/Chipset.h"
#include "sim/util/Json.h"
#include "tools/errlog-sim/Language.h"
#include "tools/errlog-sim/ScenarioLine.h"

namespace errlog::cli {

std::string EscapeControl(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      static const char kDigits[] = "0123456789abcdef";
      out += "\\x";
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

ScenarioError::ScenarioError(std::string file, size_t line, const std::string &message)
    : std::runtime_error(EscapeControl(file) + ":" + std::to_string(line) + ": " +
                         EscapeControl(message)),
      file_(EscapeControl(file)), line_(line), message_(EscapeControl(message)) {}

std::string Location::Text() const {
  char text[24];
  std::snprintf(text, sizeof text, "%04x:%02x:%02x.%x", segment, bus, device, function);
  return text;
}

namespace {

std::optional<uint64_t> ParseDigits(std::string_view text, int base) {
  if (text.empty()) {
    return std::nullopt;
  }
  uint64_t value = 0;
  const char *end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value, base);
  if (error != std::errc() || at != end) {
    return std::nullopt;
  }
  return value;
}

std::optional<uint64_t> ParseLiteral(std::string_view text) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    return ParseDigits(text.substr(2), 16);
  }
  return ParseDigits(text, 10);
}

} // namespace

const std::vector<BoardName> &BoardNames() {
  static const std::vector<BoardName> names = {
      {"PCIE_CONFIG_BASE", sim::kPcieConfigBase},
      {"PRIVATE_CONFIG_BASE", sim::kPrivateConfigBase},
      {"LOGGING_ENABLE_SW_SMI", LOGGING_ENABLE_SW_SMI},
      {"LOGGING_DISABLE_SW_SMI", LOGGING_DISABLE_SW_SMI},
  };
  return names;
}

std::optional<uint64_t> ParseNumber(std::string_view text) {
  // NAME or NAME+NUMBER: one of the board's values, and an offset from it.
  const size_t plus = text.find('+');
  const std::string_view name = text.substr(0, plus);
  for (const BoardName &board : BoardNames()) {
    if (name != board.name) {
      continue;
    }
    if (plus == std::string_view::npos) {
      return board.value;
    }
    const auto offset = ParseLiteral(text.substr(plus + 1));
    if (!offset || *offset > ~0ULL - board.value) {
      return std::nullopt;
    }
    return board.value + *offset;
  }
  return ParseLiteral(text);
}

std::string WithBoardValues(std::string_view command) {
  std::string out;
  size_t i = 0;
  while (i < command.size()) {
    const size_t start = command.find_first_not_of(" \t\r", i);
    out.append(command.substr(i, (start == std::string_view::npos ? command.size() : start) - i));
    if (start == std::string_view::npos) {
      break;
    }
    size_t end = command.find_first_of(" \t\r", start);
    if (end == std::string_view::npos) {
      end = command.size();
    }
    const std::string_view word = command.substr(start, end - start);
    const auto value = ParseNumber(word);
    if (value && !ParseLiteral(word) && !word.empty() && word[0] >= 'A' && word[0] <= 'Z') {
      char text[24];
      std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(*value));
      out += text;
    } else {
      out.append(word);
    }
    i = end;
  }
  return out;
}

std::string Hex(uint64_t value) {
  return HexText(value);
}

std::optional<Location> ParseLocation(std::string_view text) {
  // SSSS:BB:DD.F, each part hexadecimal; every part must fit in a byte.
  const size_t c1 = text.find(':');
  const size_t c2 = c1 == std::string_view::npos ? c1 : text.find(':', c1 + 1);
  const size_t dot = c2 == std::string_view::npos ? c2 : text.find('.', c2 + 1);
  if (dot == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view parts[4] = {text.substr(0, c1), text.substr(c1 + 1, c2 - c1 - 1),
                                     text.substr(c2 + 1, dot - c2 - 1), text.substr(dot + 1)};
  const size_t maxDigits[4] = {4, 2, 2, 2};
  uint8_t values[4];
  for (int i = 0; i < 4; i++) {
    if (parts[i].size() > maxDigits[i]) {
      return std::nullopt;
    }
    const auto value = ParseDigits(parts[i], 16);
    if (!value || *value > 0xFF) {
      return std::nullopt;
    }
    values[i] = uint8_t(*value);
  }
  return Location{values[0], values[1], values[2], values[3]};
}

namespace {

std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) {
      i++;
    }
    const size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r') {
      i++;
    }
    if (i > start) {
      words.emplace_back(text.substr(start, i - start));
    }
  }
  return words;
}

std::string Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) {
    return "";
  }
  const size_t last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

// The whole script: each line without its comment, parsed by the parser
// that the language table names for its first word.
Scenario Parse(std::string_view text, const std::string &file) {
  ParseContext context;
  context.scenario.file = file;
  size_t number = 0;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    number++;
    std::string_view content = text.substr(start, end - start);
    const size_t hash = content.find('#');
    if (hash != std::string_view::npos) {
      content = content.substr(0, hash);
    }
    std::vector<std::string> words = Words(content);
    if (!words.empty()) {
      const Line line(context.scenario.file, number, std::move(words));
      const LanguageCommand *command = FindLanguageCommand(line[0]);
      if (command == nullptr) {
        line.Fail("unknown command " + Quoted(line[0]) +
                  " (errlog-sim --help lists the commands of the scenario language)");
      }
      Step step{number, WithBoardValues(Trimmed(content)), command->parse(line, context)};
      context.scenario.steps.push_back(std::move(step));
    }
    if (end == text.size()) {
      break;
    }
    start = end + 1;
  }
  return std::move(context.scenario);
}

} // namespace

Scenario ParseScenario(std::string_view text, const std::string &file) {
  return Parse(text, file);
}

} // namespace errlog::cli
