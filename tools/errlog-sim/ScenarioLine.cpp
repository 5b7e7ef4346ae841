// One line of a script as its parsers read it, and the messages its mistakes
// get.
#include "tools/errlog-sim/ScenarioLine.h"

#include "sim/hw/Chipset.h"

namespace errlog::cli {

// Turns the words of one script line into checked values, so that command parsers receive either a
// usable value or an exception. Every refusal goes through Fail, which throws a ScenarioError
// carrying the line's file and number and so ends the parse. Words are indexed without a bounds
// check, so a parser must establish the word count, with Expect or Size, before it reads one.
std::string Quoted(std::string_view text) {
  return "'" + std::string(text) + "'";
}

void Line::Fail(const std::string &message) const {
  throw ScenarioError(file_, number_, message);
}

void Line::Expect(size_t count, std::string_view usage) const {
  if (words_.size() != count) {
    Fail(std::string(words_.size() < count ? "too few" : "too many") +
         " arguments; usage: " + std::string(usage));
  }
}

uint64_t Line::Number(size_t i, const char *what, uint64_t max) const {
  const auto value = ParseNumber(words_[i]);
  if (!value) {
    Fail(Quoted(words_[i]) + " is not a number (" + what + "; decimal or 0x-prefixed hexadecimal)");
  }
  if (*value > max) {
    Fail(std::string(what) + " " + words_[i] + " is out of range (at most " + Hex(max) + ")");
  }
  return *value;
}

// The cast at the end loses nothing, since only 8, 16, 32 or 64 gets that far.
unsigned Line::Width(size_t i, bool allow64) const {
  const auto value = ParseNumber(words_[i]);
  if (!value || !(*value == 8 || *value == 16 || *value == 32 || (allow64 && *value == 64))) {
    Fail("width " + Quoted(words_[i]) +
         (allow64 ? " must be 8, 16, 32 or 64" : " must be 8, 16 or 32"));
  }
  return unsigned(*value);
}

uint64_t Line::Value(size_t i, unsigned width) const {
  const uint64_t value = Number(i, "value");
  if (value > sim::WidthMask(width)) {
    Fail("value " + words_[i] + " does not fit in " + std::to_string(width) + " bits");
  }
  return value;
}

Location Line::Loc(size_t i) const {
  const auto location = ParseLocation(words_[i]);
  if (!location) {
    Fail(Quoted(words_[i]) +
         " is not a PCI location (SSSS:BB:DD.F in hexadecimal, each part at most 0xff)");
  }
  return *location;
}

// Stricter than Loc: device 0x20 parses there but is refused here.
Location Line::Function(size_t i) const {
  const Location location = Loc(i);
  if (!location.Addressable()) {
    Fail("no function can exist at " + location.Text() +
         ": the device must be below 0x20 and the function below 8");
  }
  return location;
}

// The order of `words` matters, because callers test the returned index: Corrected and OnOff take
// 0 as true. `list` is complete only when no word matched, which is when the message needs it.
size_t Line::Choice(size_t i, const std::vector<const char *> &words, const char *what) const {
  size_t n = 0;
  std::string list;
  for (const char *w : words) {
    if (words_[i] == w) {
      return n;
    }
    list += (n ? "|" : "") + std::string(w);
    n++;
  }
  Fail(std::string(what) + " " + Quoted(words_[i]) + " is not one of " + list);
}

void ParseContext::PlatformCommand(const Line &l) const {
  if (loadLine != 0) {
    l.Fail(Quoted(l[0]) + " sets up the platform and must come before load (line " +
           std::to_string(loadLine) + ")");
  }
}

namespace {

// `limit` is the size of the space in bytes, so the last byte accessed may be limit - 1. With
// limit 0x1000 and width 32, offset 0xffc passes (4 bytes needed, 4 left) and 0x1000 fails (0
// left).
void CheckAligned(const Line &l, uint64_t offset, unsigned width, uint64_t limit) {
  if (offset % (width / 8) != 0) {
    l.Fail("offset " + Hex(offset) + " is not aligned to its width of " + std::to_string(width) +
           " bits");
  }
  // Compared without forming offset + width, which wraps for an offset near
  // 2^64.
  if (offset > limit || width / 8 > limit - offset) {
    l.Fail("offset " + Hex(offset) + " lies beyond the register space (" + Hex(limit) + " bytes)");
  }
}

} // namespace

// Reads words i to i + 2; the width comes before the value because it bounds it. Without a limit,
// neither alignment nor range is checked here.
void RegisterWrite(const Line &l, size_t i, std::optional<uint64_t> limit, PokeStep &p) {
  p.offset = l.Number(i, "offset");
  p.width = l.Width(i + 1, false);
  if (limit) {
    CheckAligned(l, p.offset, p.width, *limit);
  }
  p.value = l.Value(i + 2, p.width);
}

} // namespace errlog::cli
