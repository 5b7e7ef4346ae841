/*
 * Turns the text of a scenario script into a Scenario, a platform configuration plus a list of
 * steps in script order, and runs nothing itself. Parser cuts the text into lines, drops what
 * follows a '#' and splits the rest into words. A Line wraps those words with checked conversions,
 * and Command picks a handler by the first word. Settings such as smram are written straight into
 * the shared configuration while parsing, so they must come before load; other commands become
 * steps that carry their checked operands. The first mistake throws a ScenarioError with the file
 * and line, and no partial scenario is returned.
 */
#include "tools/errlog-sim/Scenario.h"

#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>

#include "sim/hw/Chipset.h"
#include "sim/util/Json.h"
#include "tools/errlog-sim/EfiStatus.h"
#include "tools/errlog-sim/Language.h"

namespace errlog::cli {

// Makes text from a script printable on one line: a tab (0x09) becomes the four characters \x09.
// Bytes from 0x80 up pass unchanged, so UTF-8 survives. A backslash is not escaped, so the result
// cannot be turned back without doubt.
std::string EscapeControl(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, a byte such as 0xC3 would be negative, pass the test for less than
    // 0x20 and give a negative index into kDigits.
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

// The file name and message are escaped both in the what() text and in the stored parts, so a
// caller can print either form as it is.
ScenarioError::ScenarioError(std::string file, size_t line, const std::string &message)
    : std::runtime_error(EscapeControl(file) + ":" + std::to_string(line) + ": " +
                         EscapeControl(message)),
      file_(EscapeControl(file)), line_(line), message_(EscapeControl(message)) {}

// Gives the form that ParseLocation reads, such as 0000:00:1f.3, so a location copied from a
// message can be put back in a script. snprintf cuts the text rather than run past the buffer.
std::string Location::Text() const {
  char text[24];
  std::snprintf(text, sizeof text, "%04x:%02x:%02x.%x", segment, bus, device, function);
  return text;
}

namespace {

// Accepts only text that is digits from end to end. Signs, spaces and an 0x prefix are not taken,
// because std::from_chars does not skip them for an unsigned value in these bases.
std::optional<uint64_t> ParseDigits(std::string_view text, int base) {
  if (text.empty()) {
    return std::nullopt;
  }
  uint64_t value = 0;
  const char *end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value, base);
  // A value over 2^64-1 sets the error, while trailing text leaves `at` short of the end: "12z"
  // stops at the z. Both tests are needed.
  if (error != std::errc() || at != end) {
    return std::nullopt;
  }
  return value;
}

} // namespace

// A bare "0x" is too short for the prefix test and then fails as decimal at the x. A leading zero
// does not mean octal: "010" is ten.
std::optional<uint64_t> ParseNumber(std::string_view text) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    return ParseDigits(text.substr(2), 16);
  }
  return ParseDigits(text, 10);
}

std::string Hex(uint64_t value) {
  return HexText(value);
}

std::optional<Location> ParseLocation(std::string_view text) {
  // SSSS:BB:DD.F, each part hexadecimal; every part must fit in a byte.
  const size_t c1 = text.find(':');
  // A missing separator hands npos on to the next search, so the one test on dot catches any of
  // the three. Searching from npos + 1 instead would wrap to 0 and start over at the front.
  const size_t c2 = c1 == std::string_view::npos ? c1 : text.find(':', c1 + 1);
  const size_t dot = c2 == std::string_view::npos ? c2 : text.find('.', c2 + 1);
  if (dot == std::string_view::npos) {
    return std::nullopt;
  }
  // For "0000:00:1f.3" the separators are at 4, 7 and 10, which gives the parts "0000", "00", "1f"
  // and "3".
  const std::string_view parts[4] = {text.substr(0, c1), text.substr(c1 + 1, c2 - c1 - 1),
                                     text.substr(c2 + 1, dot - c2 - 1), text.substr(dot + 1)};
  const size_t maxDigits[4] = {4, 2, 2, 2};
  uint8_t values[4];
  for (int i = 0; i < 4; i++) {
    // Length is checked apart from value because leading zeros would let a part of any length
    // through. The value test below is still needed: the segment "0100" has four digits but is
    // 0x100, too big for a byte. An empty part fails in ParseDigits.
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

// Tells MemoryRecord where a FIELD=VALUE word lands in the record. The size is in bytes and serves
// both as the range limit and as the number of bytes copied.
struct MemoryField {
  const char *name;
  size_t offset;
  size_t size;
};

// Names are matched exactly, case included. The sizes are written by hand and must equal the
// widths of the fields: one too large would let a value overwrite the next field, one too small
// would refuse valid values.
constexpr MemoryField kMemoryFields[] = {
    {"ValidationBits", offsetof(MEMORY_ERROR_INFO, ValidationBits), 8},
    {"Revision", offsetof(MEMORY_ERROR_INFO, Revision), 2},
    {"MemoryErrorType", offsetof(MEMORY_ERROR_INFO, MemoryErrorType), 1},
    {"Node", offsetof(MEMORY_ERROR_INFO, Node), 2},
    {"SlotGroup", offsetof(MEMORY_ERROR_INFO, SlotGroup), 2},
    {"SlotSubgroup", offsetof(MEMORY_ERROR_INFO, SlotSubgroup), 2},
    {"Device", offsetof(MEMORY_ERROR_INFO, Device), 2},
    {"Bank", offsetof(MEMORY_ERROR_INFO, Bank), 2},
    {"Module", offsetof(MEMORY_ERROR_INFO, Module), 2},
    {"Row", offsetof(MEMORY_ERROR_INFO, Row), 2},
    {"Column", offsetof(MEMORY_ERROR_INFO, Column), 2},
    {"PhysicalAddress", offsetof(MEMORY_ERROR_INFO, PhysicalAddress), 8},
    {"CardHandle", offsetof(MEMORY_ERROR_INFO, CardHandle), 2},
    {"ModuleHandle", offsetof(MEMORY_ERROR_INFO, ModuleHandle), 2},
};

std::string Quoted(std::string_view text) {
  return "'" + std::string(text) + "'";
}

// One line of a script being parsed.
class Line {
public:
  // The words are moved in, but the file name is kept by reference, so the string passed must
  // outlive the Line.
  Line(const std::string &file, size_t number, std::vector<std::string> words)
      : file_(file), number_(number), words_(std::move(words)) {}

  // Being noreturn, this lets callers use a value right after the check that would have failed,
  // and end a function without a return.
  [[noreturn]] void Fail(const std::string &message) const {
    throw ScenarioError(file_, number_, message);
  }
  size_t Size() const { return words_.size(); }
  size_t LineNo() const { return number_; }
  // Does no bounds check: a handler must have tested Size or called Expect before it reads word i.
  const std::string &operator[](size_t i) const { return words_[i]; }

  // Exactly `count` words, or a usage message.
  void Expect(size_t count, const char *usage) const {
    // Commands with a variable number of words test the range themselves and then call this with a
    // bound that the size misses, so that the message says too few or too many.
    if (words_.size() != count) {
      Fail(std::string(words_.size() < count ? "too few" : "too many") +
           " arguments; usage: " + usage);
    }
  }

  uint64_t Number(size_t i, const char *what, uint64_t max = ~0ULL) const {
    const auto value = ParseNumber(words_[i]);
    if (!value) {
      Fail(Quoted(words_[i]) + " is not a number (" + what +
           "; decimal or 0x-prefixed hexadecimal)");
    }
    // The maximum is inclusive, and with the default no value is out of range. The checks here
    // make the narrowing casts in the handlers lossless.
    if (*value > max) {
      Fail(std::string(what) + " " + words_[i] + " is out of range (at most " + Hex(max) + ")");
    }
    return *value;
  }

  unsigned Width(size_t i, bool allow64) const {
    const auto value = ParseNumber(words_[i]);
    // The width is in bits. What comes back is a multiple of 8 and never 0, which CheckAligned
    // relies on when it divides by width / 8.
    if (!value || !(*value == 8 || *value == 16 || *value == 32 || (allow64 && *value == 64))) {
      Fail("width " + Quoted(words_[i]) +
           (allow64 ? " must be 8, 16, 32 or 64" : " must be 8, 16 or 32"));
    }
    return unsigned(*value);
  }

  uint64_t Value(size_t i, unsigned width) const {
    const uint64_t value = Number(i, "value");
    // A value that is too wide is refused, not cut: 0x100 with width 8 is an error rather than a
    // write of 0. The width must already have passed Width.
    if (value > sim::WidthMask(width)) {
      Fail("value " + words_[i] + " does not fit in " + std::to_string(width) + " bits");
    }
    return value;
  }

  // Takes any location whose parts fit in a byte, even one no PCI function can have, such as
  // 0000:00:3f.9. Function is the stricter form for commands that need a function that can exist.
  Location Loc(size_t i) const {
    const auto location = ParseLocation(words_[i]);
    if (!location) {
      Fail(Quoted(words_[i]) +
           " is not a PCI location (SSSS:BB:DD.F in hexadecimal, each part at most 0xff)");
    }
    return *location;
  }

  // A location of a function that the configuration window can hold.
  Location Function(size_t i) const {
    const Location location = Loc(i);
    if (!location.Addressable()) {
      Fail("no function can exist at " + location.Text() +
           ": the device must be below 0x20 and the function below 8");
    }
    return location;
  }

  // One of the words; returns its index.
  size_t Choice(size_t i, const std::vector<const char *> &words, const char *what) const {
    // The list for the error message grows during the search, so it is complete exactly when
    // nothing matched. Callers use the index as a position in an array, a switch case or an
    // enumerator, so the order of the words matters and must change together with them.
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

  bool Corrected(size_t i) const { return Choice(i, {"corrected", "uncorrected"}, "source") == 0; }

  bool OnOff(size_t i) const { return Choice(i, {"on", "off"}, "setting") == 0; }

private:
  const std::string &file_;
  size_t number_;
  std::vector<std::string> words_;
};

// The offset must be a multiple of the width in bytes. With a limit of 4096, offset 0xffe at width
// 16 passes because two bytes remain; 0x1000 is not greater than the limit but fails since two
// bytes exceed the zero that remain.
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

// OFFSET WIDTH VALUE from word i on: a register of a space of `limit` bytes,
// or of a block whose length is known only when the step runs.
void RegisterWrite(const Line &l, size_t i, std::optional<uint64_t> limit, PokeStep &p) {
  // Reads words i to i + 2, so the caller must have checked the count. The width has to be read
  // before the value, whose range depends on it.
  p.offset = l.Number(i, "offset");
  p.width = l.Width(i + 1, false);
  if (limit) {
    CheckAligned(l, p.offset, p.width, *limit);
  }
  p.value = l.Value(i + 2, p.width);
}

// A carriage return counts as a blank, so scripts with CRLF line ends parse the same. There is no
// quoting: a word cannot contain a blank.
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
    // Blanks at the end of the text leave start at the end with nothing after it; without this
    // test they would add an empty word.
    if (i > start) {
      words.emplace_back(text.substr(start, i - start));
    }
  }
  return words;
}

// Strips the same characters that Words splits at but keeps the spacing between words, so a step
// shows its command as it was written.
std::string Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) {
    return "";
  }
  const size_t last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

// Holds one parse of one script. Between lines it carries the scenario so far, whether an smram
// line has been seen, and where load stood. It is good for one Parse, which moves the scenario
// out.
class Parser {
public:
  explicit Parser(const std::string &file) { scenario_.file = file; }

  Scenario Parse(std::string_view text) {
    size_t number = 0;
    size_t start = 0;
    // Using <= gives empty text, and text that ends in a newline, one last empty line; it adds no
    // step, and the break below ends the loop.
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string_view::npos) {
        end = text.size();
      }
      // Blank and comment lines are counted too, so that numbers in messages match those of an
      // editor.
      number++;
      std::string_view content = text.substr(start, end - start);
      // The first '#' ends the line even in the middle of a word, as there is no way to escape it.
      const size_t hash = content.find('#');
      if (hash != std::string_view::npos) {
        content = content.substr(0, hash);
      }
      std::vector<std::string> words = Words(content);
      if (!words.empty()) {
        Line line(scenario_.file, number, std::move(words));
        // A setting already stored in the configuration still adds a step, so each line with a
        // command has one entry, in script order. The step is added only once Command has
        // returned, so a line that fails leaves none.
        Step step{number, Trimmed(content), ConfigStep{}};
        step.action = Command(line);
        scenario_.steps.push_back(std::move(step));
      }
      if (end == text.size()) {
        break;
      }
      start = end + 1;
    }
    // A member is not moved implicitly on return; without std::move the whole scenario would be
    // copied.
    return std::move(scenario_);
  }

private:
  sim::PlatformConfig &Config() { return scenario_.config; }

  void PlatformCommand(const Line &l) {
    // The script has one configuration for the whole run, not one per step. A setting after load
    // would change it as though it had stood before load, so it is refused.
    if (loadLine_ != 0) {
      l.Fail(Quoted(l[0]) + " sets up the platform and must come before load (line " +
             std::to_string(loadLine_) + ")");
    }
  }

  // Handlers that call PlatformCommand are held to the part before load. The order of the others
  // is not checked here: a swsmi before load, say, still parses.
  Action Command(const Line &l) {
    const std::string &c = l[0];
    // The help lists what this accepts: a command without its line in the
    // language table is no command.
    if (!IsLanguageCommand(c)) {
      UnknownCommand(l);
    }
    if (c == "chipset") {
      return Chipset(l);
    }
    if (c == "smm") {
      PlatformCommand(l);
      l.Expect(2, "smm on|off");
      Config().firmware.inSmm = l.OnOff(1);
      return ConfigStep{};
    }
    if (c == "smram") {
      return Smram(l);
    }
    if (c == "smmio") {
      return SmmIo(l);
    }
    if (c == "smmbase" || c == "smmaccess") {
      PlatformCommand(l);
      // The joined string is a temporary that lives until the end of this statement, long enough
      // for Expect to copy it into a message.
      l.Expect(2, (c + " present|absent").c_str());
      const bool present = l.Choice(1, {"present", "absent"}, "setting") == 0;
      (c == "smmbase" ? Config().firmware.smmBasePresent : Config().firmware.smmAccessPresent) =
          present;
      return ConfigStep{};
    }
    if (c == "memmap") {
      return MemMap(l);
    }
    if (c == "cpu") {
      PlatformCommand(l);
      l.Expect(3, "cpu address-width N|unreported");
      // With a single word to choose from, the index says nothing; the call is made to refuse any
      // other word. smmnotify, pool and pmc do the same.
      l.Choice(1, {"address-width"}, "cpu setting");
      if (l[2] == "unreported") {
        Config().physicalAddressBits = std::nullopt;
      } else {
        // Number checks only the upper bound, so zero needs a test of its own. The valid range is
        // 1 to 52, and "unreported" is stored as no value at all.
        const uint64_t bits = l.Number(2, "physical address width", 52);
        if (bits == 0) {
          l.Fail("a physical address width must be at least 1 bit");
        }
        Config().physicalAddressBits = unsigned(bits);
      }
      return ConfigStep{};
    }
    if (c == "smmnotify") {
      PlatformCommand(l);
      l.Expect(2, "smmnotify refuse");
      l.Choice(1, {"refuse"}, "setting");
      Config().firmware.smmNotifyRefused = true;
      return ConfigStep{};
    }
    if (c == "pool") {
      PlatformCommand(l);
      l.Expect(2, "pool fail");
      l.Choice(1, {"fail"}, "pool setting");
      Config().firmware.smmPoolFails = true;
      return ConfigStep{};
    }
    if (c == "swdispatch") {
      return SwDispatch(l);
    }
    if (c == "registry") {
      return RegistryMode(l);
    }
    if (c == "pci") {
      return Pci(l);
    }
    if (c == "poke") {
      return Poke(l);
    }
    if (c == "cell") {
      l.Expect(3, "cell corrected|uncorrected ADDRESS");
      return CellStep{l.Corrected(1), l.Number(2, "address")};
    }
    if (c == "sideband") {
      return Sideband(l);
    }
    if (c == "gpio") {
      return Gpio(l);
    }
    if (c == "pmc") {
      l.Expect(2, "pmc absent");
      l.Choice(1, {"absent"}, "pmc setting");
      return PmcStep{};
    }
    if (c == "os") {
      // Word 1 decides which form this is, so its presence must be tested before Choice reads it;
      // the exact count follows once the form is known.
      if (l.Size() < 2) {
        l.Fail("usage: os ack on|off | os gpe N");
      }
      if (l.Choice(1, {"ack", "gpe"}, "os setting") == 1) {
        l.Expect(3, "os gpe N");
        return OsGpeStep{unsigned(l.Number(2, "GPE number", 255))};
      }
      l.Expect(3, "os ack on|off");
      return OsAckStep{l.OnOff(2)};
    }
    if (c == "load") {
      l.Expect(1, "load");
      if (loadLine_ != 0) {
        l.Fail("the driver is loaded once a run (already on line " + std::to_string(loadLine_) +
               ")");
      }
      // From here on PlatformCommand refuses further settings, and a second load reports this
      // line.
      loadLine_ = l.LineNo();
      return LoadStep{};
    }
    if (c == "swsmi") {
      l.Expect(2, "swsmi VALUE");
      return SwSmiStep{l.Number(1, "software SMI value")};
    }
    if (c == "signal") {
      l.Expect(2, "signal end-of-dxe|ready-to-lock|exit-boot-services|legacy-boot");
      // The order must match that of the words given to Choice: ready-to-lock is index 1 in both.
      static constexpr sim::SmmEvent kEvents[] = {
          sim::SmmEvent::EndOfDxe, sim::SmmEvent::ReadyToLock, sim::SmmEvent::ExitBootServices,
          sim::SmmEvent::LegacyBoot};
      return SignalStep{kEvents[l.Choice(
          1, {"end-of-dxe", "ready-to-lock", "exit-boot-services", "legacy-boot"}, "event")]};
    }
    if (c == "call") {
      return Call(l);
    }
    if (c == "trace") {
      // The limit form is looked for first because it takes a third word. A bare `trace` falls
      // through to the Expect below. Only the limit form fills the optional member of the step; a
      // limit of 0 is a value too and differs from none.
      if (l.Size() >= 2 && l[1] == "limit") {
        l.Expect(3, "trace limit N");
        return TraceStep{false, l.Number(2, "trace limit", 1ULL << 32)};
      }
      l.Expect(2, "trace on|off|limit N");
      return TraceStep{l.OnOff(1), std::nullopt};
    }
    if (c == "expect") {
      return Expect(l);
    }
    if (c == "dump") {
      l.Expect(2, "dump corrected|uncorrected|hest");
      // The index is cast straight to DumpStep::What, so these words must stay in the order of its
      // enumerators.
      const size_t what = l.Choice(1, {"corrected", "uncorrected", "hest"}, "dump");
      return DumpStep{static_cast<DumpStep::What>(what)};
    }
    // Reached by a command that the language table lists but no branch above handles.
    UnknownCommand(l);
  }

  [[noreturn]] static void UnknownCommand(const Line &l) {
    l.Fail("unknown command " + Quoted(l[0]) +
           " (errlog-sim --help lists the commands of the scenario language)");
  }

  Action Chipset(const Line &l) {
    PlatformCommand(l);
    l.Expect(2, "chipset wide|narrow|unlisted|ID");
    uint16_t id;
    if (l[1] == "wide") {
      id = sim::kWideSeriesLpcId;
    } else if (l[1] == "narrow") {
      id = sim::kNarrowSeriesLpcId;
    } else if (l[1] == "unlisted") {
      id = sim::kUnlistedLpcId;
    } else if (ParseNumber(l[1])) {
      // ParseNumber was tried first only to choose the error message: text that is not a number
      // gets the list of accepted words, while 0x10000 gets the range error from Number.
      id = uint16_t(l.Number(1, "LPC bridge device id", 0xFFFF));
    } else {
      l.Fail("chipset " + Quoted(l[1]) + " is not wide, narrow, unlisted or a device id");
    }
    Config().lpcDeviceId = id;
    return ChipsetStep{id};
  }

  Action Smram(const Line &l) {
    PlatformCommand(l);
    const char *usage = "smram BASE SIZE [physical ADDRESS] [unlisted]";
    if (l.Size() < 3 || l.Size() > 6) {
      // The size is already known to be outside 3 to 6, so this call always throws. Six words is
      // the longest form, with both options and the ADDRESS.
      l.Expect(l.Size() < 3 ? 3 : 6, usage);
    }
    const uint64_t base = l.Number(1, "SMRAM base");
    const uint64_t size = l.Number(2, "SMRAM size");
    bool physical = false;
    bool unlisted = false;
    for (size_t i = 3; i < l.Size(); i++) {
      if (l.Choice(i, {"physical", "unlisted"}, "smram option") == 0) {
        // An option as the last word has no ADDRESS after it. Testing this first keeps the ++i
        // below from reading past the words; that increment also stops the loop from taking the
        // address for an option.
        if (physical || i + 1 == l.Size()) {
          l.Fail(std::string(physical ? "physical is given twice" : "physical needs an ADDRESS") +
                 "; usage: " + usage);
        }
        physical = true;
        // The physical start and the unlisted mark are kept in lists of their own, tied to the
        // range by its base. They are stored before the size is checked, which is harmless because
        // a failure throws and the parse is abandoned.
        Config().firmware.smramPhysicalStart.push_back({base, l.Number(++i, "physical start")});
      } else {
        if (unlisted) {
          l.Fail(std::string("unlisted is given twice; usage: ") + usage);
        }
        unlisted = true;
        Config().firmware.smramUnlisted.push_back(base);
      }
    }
    if (size == 0) {
      l.Fail("an SMRAM range cannot be empty");
    }
    // The first test catches a sum that wraps: 0xfffffffffffff000 + 0x2000 gives 0x1000, which is
    // small enough to slip past a comparison with the limit alone.
    if (base + size < base || base + size > sim::kMappableLimit) {
      l.Fail("the SMRAM range " + Hex(base) + "+" + Hex(size) + " must end at or below " +
             Hex(sim::kMappableLimit) + ", the highest address the simulator can map");
    }
    // The first smram line replaces the default ranges; later ones add to the list.
    if (!smramGiven_) {
      Config().smram.clear();
      smramGiven_ = true;
    }
    Config().smram.push_back({base, size});
    // Overwritten by each smram line, so it ends up naming the last one.
    scenario_.smramLine = l.LineNo();
    return ConfigStep{};
  }

  Action SmmIo(const Line &l) {
    PlatformCommand(l);
    if (l.Size() < 3) {
      l.Expect(3, "smmio fail all|PORT...");
    }
    l.Choice(1, {"fail"}, "smmio setting");
    // "all" counts only as the first operand and must then stand alone. After a port number it
    // fails as not being a number.
    if (l[2] == "all") {
      l.Expect(3, "smmio fail all");
      Config().firmware.smmIoFailsAll = true;
      return ConfigStep{};
    }
    for (size_t i = 2; i < l.Size(); i++) {
      Config().firmware.smmIoFailingPorts.push_back(l.Number(i, "I/O port", 0xFFFF));
    }
    return ConfigStep{};
  }

  Action Gpio(const Line &l) {
    if (l.Size() < 2) {
      l.Fail("usage: gpio gpe-latency N|never | gpio input GROUP PAD 0|1");
    }
    GpioStep g;
    if (l.Choice(1, {"gpe-latency", "input"}, "gpio setting") == 1) {
      l.Expect(5, "gpio input GROUP PAD 0|1");
      g.kind = GpioStep::Kind::Input;
      g.group = unsigned(l.Number(2, "group", 0xFF));
      g.pad = unsigned(l.Number(3, "pad", 0xFF));
      g.level = l.Number(4, "level", 1) != 0;
      return g;
    }
    l.Expect(3, "gpio gpe-latency N|never");
    // For "never" nothing is set, so the members that GpioStep starts with, both kind and latency,
    // stand for that case.
    if (l[2] != "never") {
      g.gpeLatency = l.Number(2, "latency", 0x7FFFFFFF);
    }
    return g;
  }

  Action MemMap(const Line &l) {
    PlatformCommand(l);
    if (l.Size() == 2) {
      l.Choice(1, {"fail"}, "memmap setting");
      Config().firmware.memoryMapFails = true;
      return ConfigStep{};
    }
    // Five words skip this test and four pass Expect, so just those two sizes go on; others get
    // the usage message.
    if (l.Size() != 5) {
      l.Expect(4, "memmap BASE SIZE TYPE [uc|wb|ATTRIBUTE] | memmap fail");
    }
    const uint64_t base = l.Number(1, "memory map base");
    const uint64_t size = l.Number(2, "memory map size");
    if (size == 0) {
      l.Fail("a memory map range cannot be empty");
    }
    // Compares the last byte rather than the end, so a range may reach the very top: base
    // 0xfffffffffffff000 with size 0x1000 passes, as 0xfff is not greater than 0xfff. Zero was
    // refused above, so size - 1 cannot wrap.
    if (size - 1 > ~0ULL - base) {
      l.Fail("the memory map range " + Hex(base) + "+" + Hex(size) +
             " runs past the top of the address space");
    }
    // Names are tried first; a number allows types that have no name here.
    std::optional<sim::MemoryType> type = sim::MemoryTypeFromName(l[3]);
    if (!type && ParseNumber(l[3])) {
      type = static_cast<sim::MemoryType>(l.Number(3, "memory type", 0xFFFFFFFF));
    }
    if (!type) {
      l.Fail("memory type " + Quoted(l[3]) +
             " is not reserved, loader-code, loader-data, boot-code, boot-data, runtime-code, "
             "runtime-data, conventional, unusable, acpi-reclaim, acpi-nvs, mmio, mmio-port, "
             "pal-code, persistent or a number");
    }
    // Stays empty when the word is left out, which keeps "not given" apart from an attribute of 0.
    std::optional<uint64_t> attribute;
    if (l.Size() == 5) {
      // uc: uncacheable alone, as firmware describes memory-mapped I/O; wb:
      // write-back besides (UC, WC, WT and WB), as it describes RAM.
      if (l[4] == "uc") {
        attribute = sim::kMemoryUc;
      } else if (l[4] == "wb") {
        attribute = sim::kMemoryUc | sim::kMemoryWc | sim::kMemoryWt | sim::kMemoryWb;
      } else if (ParseNumber(l[4])) {
        attribute = l.Number(4, "attribute");
      } else {
        l.Fail("attribute " + Quoted(l[4]) + " is not uc, wb or a number");
      }
    }
    Config().memoryMap.push_back({base, size, *type, attribute});
    return ConfigStep{};
  }

  Action SwDispatch(const Line &l) {
    PlatformCommand(l);
    // Handled first because it takes a value. It records the refused value and leaves
    // swDispatchPresent as it was.
    if (l.Size() >= 2 && l[1] == "refuse") {
      l.Expect(3, "swdispatch refuse VALUE");
      Config().firmware.swDispatchRefuse = l.Number(2, "software SMI value");
      return ConfigStep{};
    }
    l.Expect(2, "swdispatch present|absent|refuse VALUE");
    // "refuse" is in the list only so that the message for a wrong word names it; a line with it
    // has already returned or failed above.
    Config().firmware.swDispatchPresent =
        l.Choice(1, {"present", "absent", "refuse"}, "swdispatch setting") == 0;
    return ConfigStep{};
  }

  Action RegistryMode(const Line &l) {
    PlatformCommand(l);
    l.Expect(2, "registry present|absent|refuse-corrected|refuse-uncorrected|no-address|"
                "empty-cell");
    // Indexed by the result of Choice below, so both lists must keep the same order.
    static const sim::RegistryMode modes[] = {
        sim::RegistryMode::Present,         sim::RegistryMode::Absent,
        sim::RegistryMode::RefuseCorrected, sim::RegistryMode::RefuseUncorrected,
        sim::RegistryMode::NoAddress,       sim::RegistryMode::EmptyCell,
    };
    Config().registry = modes[l.Choice(
        1,
        {"present", "absent", "refuse-corrected", "refuse-uncorrected", "no-address", "empty-cell"},
        "registry setting")];
    return ConfigStep{};
  }

  Action Pci(const Line &l) {
    PlatformCommand(l);
    // Seven words is the longest form: location, kind, caps, aer, and slot with its number. The
    // count given to Expect only shapes the message, since any size that gets here fails it.
    if (l.Size() < 3 || l.Size() > 7) {
      l.Expect(3, "pci SSSS:BB:DD.F endpoint|bridge [caps] [aer] [slot N]");
    }
    PciStep pci;
    pci.at = l.Function(1);
    // The segment is not looked at, so bus 0, device 31 is reserved in each of them.
    if (pci.at.bus == 0 && pci.at.device == 31) {
      l.Fail(pci.at.Text() + " belongs to the chipset (LPC bridge, sideband bridge, " +
             "power-management controller); poke cfg changes its registers");
    }
    pci.bridge = l.Choice(2, {"endpoint", "bridge"}, "function kind") == 1;
    bool caps = false;
    for (size_t i = 3; i < l.Size(); i++) {
      const size_t option = l.Choice(i, {"caps", "aer", "slot"}, "option");
      if (option == 2) {
        if (pci.slot) {
          l.Fail("option 'slot' is given twice");
        }
        if (!pci.bridge) {
          l.Fail("only a port has a slot: slot N needs a bridge (a root port)");
        }
        // Tested before ++i steps onto the number, which would otherwise be read past the last
        // word.
        if (i + 1 == l.Size()) {
          l.Fail("slot needs a physical slot number (0 to 0x1fff)");
        }
        pci.slot = uint16_t(l.Number(++i, "physical slot number", 0x1FFF));
        continue;
      }
      // One reference lets the same duplicate check serve both flags. caps stays a local until the
      // end so that a caps implied by aer is not mistaken for one given twice.
      bool &flag = option == 0 ? caps : pci.aer;
      if (flag) {
        l.Fail("option " + Quoted(l[i]) + " is given twice");
      }
      flag = true;
    }
    // aer and slot imply caps: "bridge slot 3" gets them without the word being written.
    pci.caps = caps || pci.aer || pci.slot.has_value();
    return pci;
  }

  // Also parses the operands of `expect cfg|pcr|mmio|io`, so a change to these forms changes those
  // expectations too. The case numbers follow the order of the words in Choice.
  Action Poke(const Line &l) {
    if (l.Size() < 2) {
      l.Fail("usage: poke cfg|pcr|mmio|io|mem|block ...");
    }
    PokeStep p;
    switch (l.Choice(1, {"cfg", "pcr", "mmio", "io", "mem", "block"}, "poke target")) {
    case 0:
      l.Expect(6, "poke cfg SSSS:BB:DD.F OFFSET WIDTH VALUE");
      p.target = PokeTarget::Cfg;
      p.function = l.Function(2);
      // 4096 bytes is the extended configuration space of one PCI Express function, so a 32-bit
      // register can start at 0xffc at the latest.
      RegisterWrite(l, 3, 4096, p);
      break;
    case 1:
      l.Expect(6, "poke pcr PORT OFFSET WIDTH VALUE");
      p.target = PokeTarget::Pcr;
      p.address = l.Number(2, "port", 0xFF);
      RegisterWrite(l, 3, 0x10000, p);
      break;
    case 2:
      l.Expect(5, "poke mmio ADDRESS WIDTH VALUE");
      p.target = PokeTarget::Mmio;
      p.address = l.Number(2, "address");
      p.width = l.Width(3, false);
      p.value = l.Value(4, p.width);
      break;
    case 3:
      l.Expect(5, "poke io PORT WIDTH VALUE");
      p.target = PokeTarget::Io;
      p.address = l.Number(2, "port", 0xFFFF);
      p.width = l.Width(3, false);
      p.value = l.Value(4, p.width);
      break;
    case 4:
      l.Expect(5, "poke mem ADDRESS WIDTH VALUE");
      p.target = PokeTarget::Mem;
      p.address = l.Number(2, "address");
      // Memory is the one poke target that may be written 64 bits at a time.
      p.width = l.Width(3, true);
      p.value = l.Value(4, p.width);
      break;
    default:
      l.Expect(6, "poke block corrected|uncorrected OFFSET WIDTH VALUE");
      p.target = PokeTarget::Block;
      p.corrected = l.Corrected(2);
      RegisterWrite(l, 3, std::nullopt, p);
      break;
    }
    return p;
  }

  Action Sideband(const Line &l) {
    if (l.Size() < 2) {
      l.Fail("usage: sideband hidden | sideband busy N|forever | sideband response R | "
             "sideband completion N|never");
    }
    switch (l.Choice(1, {"hidden", "busy", "response", "completion"}, "sideband setting")) {
    case 0:
      l.Expect(2, "sideband hidden");
      return SidebandStep{SidebandStep::Kind::Hidden, std::nullopt, 0};
    case 1:
      l.Expect(3, "sideband busy N|forever");
      // An empty count means without end: a sideband that stays busy forever here, or one that
      // never completes in the completion form.
      if (l[2] == "forever") {
        return SidebandStep{SidebandStep::Kind::Busy, std::nullopt, 0};
      }
      return SidebandStep{SidebandStep::Kind::Busy, l.Number(2, "busy reads", 0xFFFFFFFF), 0};
    case 3:
      l.Expect(3, "sideband completion N|never");
      if (l[2] == "never") {
        return SidebandStep{SidebandStep::Kind::Completion, std::nullopt, 0};
      }
      return SidebandStep{SidebandStep::Kind::Completion,
                          l.Number(2, "completion reads", 0xFFFFFFFF), 0};
    default:
      l.Expect(3, "sideband response R");
      return SidebandStep{SidebandStep::Kind::Response, std::nullopt, l.Number(2, "response", 3)};
    }
  }

  Action Call(const Line &l) {
    static constexpr const char *kUsage =
        "call ClearAllErrors | ClearErrorBlock SELECTOR | NotifyOs | LogMemoryError TYPE "
        "[FIELD=VALUE...]|record=null | LogPcieError TYPE LOCATION | LogPciDeviceError TYPE "
        "LOCATION | LogPcieErrorEx TYPE LOCATION VALUE, each with an optional this=null";
    if (l.Size() < 2) {
      l.Fail(std::string("usage: ") + kUsage);
    }
    CallStep call;
    std::vector<const char *> names;
    // The names are collected in the order of kMembers, so the index from Choice picks the
    // matching entry there.
    for (const sim::MemberDescription &m : sim::kMembers) {
      names.push_back(m.name);
    }
    call.member = sim::kMembers[l.Choice(1, names, "member")].member;
    // this=null may stand anywhere among the arguments.
    std::vector<std::string> words;
    // Taking this=null out first leaves the other arguments at fixed places: "call ClearErrorBlock
    // this=null 1" is then read as "call ClearErrorBlock 1", with the selector at word 2. Words 0
    // and 1 are never taken for it.
    for (size_t i = 0; i < l.Size(); i++) {
      if (i >= 2 && l[i] == "this=null") {
        if (call.thisNull) {
          l.Fail("this=null is given twice");
        }
        call.thisNull = true;
      } else {
        words.push_back(l[i]);
      }
    }
    // Built with the original line number, so errors in the arguments still point at the script.
    const Line a(scenario_.file, l.LineNo(), std::move(words));
    const std::string name = MemberName(call.member);
    switch (sim::Describe(call.member).shape) {
    case sim::MemberShape::None:
      a.Expect(2, ("call " + name + " [this=null]").c_str());
      break;
    case sim::MemberShape::Selector:
      a.Expect(3, ("call " + name + " SELECTOR [this=null]").c_str());
      call.selector = uint8_t(a.Number(2, "selector", 0xFF));
      break;
    case sim::MemberShape::TypeRecord:
      if (a.Size() < 3) {
        a.Expect(3, ("call " + name + " TYPE [FIELD=VALUE...]|record=null [this=null]").c_str());
      }
      call.type = uint16_t(a.Number(2, "error type", 0xFFFF));
      call.record = MemoryRecord(a);
      break;
    case sim::MemberShape::TypeLocation:
      a.Expect(4, ("call " + name + " TYPE LOCATION|location=null [this=null]").c_str());
      call.type = uint16_t(a.Number(2, "error type", 0xFFFF));
      call.location = OptionalLocation(a, 3);
      break;
    case sim::MemberShape::TypeLocationValue:
      a.Expect(5, ("call " + name + " TYPE LOCATION|location=null VALUE [this=null]").c_str());
      call.type = uint16_t(a.Number(2, "error type", 0xFFFF));
      call.location = OptionalLocation(a, 3);
      call.value = uint32_t(a.Number(4, "value", 0xFFFFFFFF));
      break;
    }
    return call;
  }

  // Uses Loc, not Function, so a scenario can hand the driver a location that no function can
  // have.
  static std::optional<Location> OptionalLocation(const Line &a, size_t i) {
    if (a[i] == "location=null") {
      return std::nullopt;
    }
    return a.Loc(i);
  }

  static std::optional<MEMORY_ERROR_INFO> MemoryRecord(const Line &a) {
    // A null record and an empty one differ: record=null gives no record, while a call with no
    // fields gives one that is all zeros.
    if (a.Size() == 4 && a[3] == "record=null") {
      return std::nullopt;
    }
    // Fields not named stay 0. ValidationBits is not worked out from the fields that are given; a
    // script that wants bits set there must say so.
    MEMORY_ERROR_INFO record{};
    uint8_t *bytes = reinterpret_cast<uint8_t *>(&record);
    std::vector<bool> seen(std::size(kMemoryFields), false);
    for (size_t i = 3; i < a.Size(); i++) {
      if (a[i] == "record=null") {
        a.Fail("record=null stands alone: a null record has no fields");
      }
      // Splits at the first '='. "Bank=" leaves an empty value, which ParseNumber refuses.
      const size_t eq = a[i].find('=');
      if (eq == std::string::npos) {
        a.Fail(Quoted(a[i]) + " is not FIELD=VALUE");
      }
      const std::string field = a[i].substr(0, eq);
      size_t k = 0;
      while (k < std::size(kMemoryFields) && field != kMemoryFields[k].name) {
        k++;
      }
      if (k == std::size(kMemoryFields)) {
        std::string names;
        for (const MemoryField &f : kMemoryFields) {
          names += (names.empty() ? "" : ", ") + std::string(f.name);
        }
        a.Fail(Quoted(field) + " is not a field of MEMORY_ERROR_INFO (" + names + ")");
      }
      // Checked by table index, because a second value would silently replace the first.
      if (seen[k]) {
        a.Fail("field " + field + " is given twice");
      }
      seen[k] = true;
      const std::string text = a[i].substr(eq + 1);
      const auto value = ParseNumber(text);
      const MemoryField &f = kMemoryFields[k];
      if (!value) {
        a.Fail(Quoted(text) + " is not a number (field " + field + ")");
      }
      // The limit comes from the table: Bank has 2 bytes, so 0xffff fits and 0x10000 is refused.
      if (*value > sim::WidthMask(unsigned(f.size * 8))) {
        a.Fail("value " + text + " does not fit in the " + std::to_string(f.size * 8) +
               "-bit field " + field);
      }
      const uint64_t v = *value;
      // Copies the low f.size bytes, so 0x1234 for Bank is stored as 34 12. memcpy also works for
      // a field at an unaligned offset.
      std::memcpy(bytes + f.offset, &v, f.size); // little-endian host
    }
    return record;
  }

  Action Expect(const Line &l) {
    if (l.Size() < 2) {
      l.Fail(
          "usage: expect status NAME | expect block corrected|uncorrected OFFSET WIDTH VALUE "
          "| expect mem ADDRESS WIDTH VALUE | expect sci N | expect nmi N | expect cfg|pcr|mmio|io "
          "... as poke");
    }
    const size_t kind = l.Choice(
        1, {"status", "block", "sci", "nmi", "mem", "cfg", "pcr", "mmio", "io"}, "expectation");
    // The kinds that share their operands with poke must stay at the end of the list, from index 5
    // on, for this test to hold.
    if (kind >= 5) {
      // The same operands as the poke of that target.
      std::vector<std::string> words{"poke"};
      // Starts at 1, so that "poke" takes the place of "expect" and the other words keep their
      // positions.
      for (size_t i = 1; i < l.Size(); i++) {
        words.push_back(l[i]);
      }
      const Line as(scenario_.file, l.LineNo(), std::move(words));
      // Poke returns its result as an Action; std::get takes out the PokeStep, whose value is here
      // the one expected instead of one to write.
      return ExpectRegisterStep{std::get<PokeStep>(Poke(as))};
    }
    switch (kind) {
    case 0: {
      l.Expect(3, "expect status NAME");
      const auto status = ParseStatus(l[2]);
      if (!status) {
        l.Fail(Quoted(l[2]) +
               " is neither a UEFI status name (such as EFI_NOT_READY) nor a number");
      }
      return ExpectStatusStep{*status};
    }
    case 1: {
      l.Expect(6, "expect block corrected|uncorrected OFFSET WIDTH VALUE");
      ExpectBlockStep e;
      e.corrected = l.Corrected(2);
      e.offset = l.Number(3, "offset");
      // Unlike poke block, an expectation on a block may compare 64 bits at once. The offset is
      // not checked for alignment or length here.
      e.width = l.Width(4, true);
      e.value = l.Value(5, e.width);
      return e;
    }
    case 2:
      l.Expect(3, "expect sci N");
      // The flag tells the two counters apart: true for SCI, false for NMI.
      return ExpectInterruptStep{true, l.Number(2, "count")};
    case 3:
      l.Expect(3, "expect nmi N");
      return ExpectInterruptStep{false, l.Number(2, "count")};
    default: {
      l.Expect(5, "expect mem ADDRESS WIDTH VALUE");
      ExpectMemStep e;
      e.address = l.Number(2, "address");
      e.width = l.Width(3, true);
      e.value = l.Value(4, e.width);
      return e;
    }
    }
  }

  Scenario scenario_;
  // Set by the first valid smram line, after which the ranges in the configuration are those of
  // the script.
  bool smramGiven_ = false;
  // Script lines are numbered from 1, so 0 can mean that no load has been seen.
  size_t loadLine_ = 0;
};

} // namespace

// Each call uses a fresh Parser, so nothing carries over from one script to the next. A mistake in
// the script comes out as a ScenarioError, which the caller must be ready to catch.
Scenario ParseScenario(std::string_view text, const std::string &file) {
  return Parser(file).Parse(text);
}

} // namespace errlog::cli
