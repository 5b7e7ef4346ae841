// What the parsers of the scenario language's command families share: one
// line of a script, read word by word with the messages a mistake gets, and
// the state the parse carries from line to line. Each family's parsers are in
// a file of their own (ParsePlatform.cpp, ParseHardware.cpp,
// ParseActions.cpp, ParseChecks.cpp); the language table (Language.cpp)
// names the parser of each command. Internal to errlog-sim's parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/errlog-sim/Scenario.h"

namespace errlog::cli {

// 'text', as messages quote a word.
std::string Quoted(std::string_view text);

// One line of a script being parsed.
class Line {
public:
  Line(const std::string &file, size_t number, std::vector<std::string> words)
      : file_(file), number_(number), words_(std::move(words)) {}

  [[noreturn]] void Fail(const std::string &message) const;
  size_t Size() const { return words_.size(); }
  size_t LineNo() const { return number_; }
  const std::string &File() const { return file_; }
  const std::string &operator[](size_t i) const { return words_[i]; }

  // Exactly `count` words, or a usage message.
  void Expect(size_t count, std::string_view usage) const;

  uint64_t Number(size_t i, const char *what, uint64_t max = ~0ULL) const;
  // A width in bits: 8, 16, 32, and 64 when allowed.
  unsigned Width(size_t i, bool allow64) const;
  // A number that fits in `width` bits.
  uint64_t Value(size_t i, unsigned width) const;
  Location Loc(size_t i) const;
  // A location of a function that the configuration window can hold.
  Location Function(size_t i) const;
  // One of the words; returns its index.
  size_t Choice(size_t i, const std::vector<const char *> &words, const char *what) const;
  bool Corrected(size_t i) const { return Choice(i, {"corrected", "uncorrected"}, "source") == 0; }
  bool OnOff(size_t i) const { return Choice(i, {"on", "off"}, "setting") == 0; }

private:
  const std::string &file_;
  size_t number_;
  std::vector<std::string> words_;
};

// What the parse carries from line to line: the scenario so far, and what
// later lines are checked against.
struct ParseContext {
  Scenario scenario;
  bool smramGiven = false; // the first smram line replaces the default range
  size_t loadLine = 0;     // the line of `load`, 0 before it

  sim::PlatformConfig &Config() { return scenario.config; }
  // Refuses a command that sets up the platform once the driver is loaded.
  void PlatformCommand(const Line &l) const;
};

// OFFSET WIDTH VALUE from word i on: a register of a space of `limit` bytes,
// or of a block whose length is known only when the step runs.
void RegisterWrite(const Line &l, size_t i, std::optional<uint64_t> limit, PokeStep &p);

// The parsers, one a command word (smmbase and smmaccess share one).
Action ParseChipset(const Line &l, ParseContext &c);
Action ParseSmm(const Line &l, ParseContext &c);
Action ParseSmram(const Line &l, ParseContext &c);
Action ParseSmmProtocol(const Line &l, ParseContext &c);
Action ParseSmmIo(const Line &l, ParseContext &c);
Action ParseMemMap(const Line &l, ParseContext &c);
Action ParseCpu(const Line &l, ParseContext &c);
Action ParsePciexbar(const Line &l, ParseContext &c);
Action ParsePool(const Line &l, ParseContext &c);
Action ParseSmmNotify(const Line &l, ParseContext &c);
Action ParseSwDispatch(const Line &l, ParseContext &c);
Action ParseRegistry(const Line &l, ParseContext &c);
Action ParsePci(const Line &l, ParseContext &c);

Action ParsePoke(const Line &l, ParseContext &c);
Action ParseCell(const Line &l, ParseContext &c);
Action ParseSideband(const Line &l, ParseContext &c);
Action ParseGpio(const Line &l, ParseContext &c);
Action ParsePmc(const Line &l, ParseContext &c);
Action ParseOs(const Line &l, ParseContext &c);

Action ParseLoad(const Line &l, ParseContext &c);
Action ParseSwSmi(const Line &l, ParseContext &c);
Action ParseSignal(const Line &l, ParseContext &c);
Action ParseCall(const Line &l, ParseContext &c);
Action ParseTrace(const Line &l, ParseContext &c);

Action ParseExpect(const Line &l, ParseContext &c);
Action ParseDump(const Line &l, ParseContext &c);

} // namespace errlog::cli
