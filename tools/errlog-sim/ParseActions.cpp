// The parsers of the actions: loading the driver, software SMIs, the SMM
// core's events, calls of ERROR_LOG_PROTOCOL's members and tracing.
#include <cstring>

#include "tools/errlog-sim/Language.h"
#include "tools/errlog-sim/ScenarioLine.h"

namespace errlog::cli {

namespace {

// A field of MEMORY_ERROR_INFO that a script may set by name. The size is in bytes and does two
// jobs in MemoryRecord: it bounds the value and it is the length of the copy into the record.
struct MemoryField {
  const char *name;
  size_t offset;
  size_t size;
};

// Sizes are written by hand and must match the struct's own: one too large would let the copy in
// MemoryRecord run into the next field. The order decides only how the names are listed when a
// script gives an unknown one.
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

// An empty result stands for the literal location=null, so a null location stays distinct from any
// location a script can spell out.
std::optional<Location> OptionalLocation(const Line &a, size_t i) {
  if (a[i] == "location=null") {
    return std::nullopt;
  }
  return a.Loc(i);
}

// Reads FIELD=VALUE words from word 3 on, in any order, of a line from which ParseCall has already
// taken this=null. Only a lone record=null gives an empty result; with no words after the type the
// result is a record of zeros.
std::optional<MEMORY_ERROR_INFO> MemoryRecord(const Line &a) {
  if (a.Size() == 4 && a[3] == "record=null") {
    return std::nullopt;
  }
  // Fields the script does not name stay zero, ValidationBits included: setting Row does not mark
  // Row as valid.
  MEMORY_ERROR_INFO record{};
  uint8_t *bytes = reinterpret_cast<uint8_t *>(&record);
  std::vector<bool> seen(std::size(kMemoryFields), false);
  for (size_t i = 3; i < a.Size(); i++) {
    // Reached only when other words stand beside record=null, since the lone one has returned
    // above.
    if (a[i] == "record=null") {
      a.Fail("record=null stands alone: a null record has no fields");
    }
    const size_t eq = a[i].find('=');
    if (eq == std::string::npos) {
      a.Fail(Quoted(a[i]) + " is not FIELD=VALUE");
    }
    const std::string field = a[i].substr(0, eq);
    size_t k = 0;
    while (k < std::size(kMemoryFields) && field != kMemoryFields[k].name) {
      k++;
    }
    // The loop ran off the table, so the name is unknown; k must not index seen or kMemoryFields
    // past this point.
    if (k == std::size(kMemoryFields)) {
      std::string names;
      for (const MemoryField &f : kMemoryFields) {
        names += (names.empty() ? "" : ", ") + std::string(f.name);
      }
      a.Fail(Quoted(field) + " is not a field of MEMORY_ERROR_INFO (" + names + ")");
    }
    // A repeat is refused, as the later value would otherwise silently replace the earlier one.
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
    // The bound follows the field's size: Row has 2 bytes, so 0xFFFF fits and 0x10000 is refused
    // instead of losing its top bit in the copy below.
    if (*value > sim::WidthMask(unsigned(f.size * 8))) {
      a.Fail("value " + text + " does not fit in the " + std::to_string(f.size * 8) +
             "-bit field " + field);
    }
    const uint64_t v = *value;
    std::memcpy(bytes + f.offset, &v, f.size); // little-endian host
  }
  return record;
}

} // namespace

// A loadLine of 0 means that no load has been parsed yet; any other value is the line of the first
// one, which the message quotes.
Action ParseLoad(const Line &l, ParseContext &c) {
  l.Expect(1, LanguageUsage("load"));
  if (c.loadLine != 0) {
    l.Fail("the driver is loaded once a run (already on line " + std::to_string(c.loadLine) + ")");
  }
  c.loadLine = l.LineNo();
  return LoadStep{};
}

Action ParseSwSmi(const Line &l, ParseContext &) {
  l.Expect(2, LanguageUsage("swsmi"));
  return SwSmiStep{l.Number(1, "software SMI value")};
}

Action ParseSignal(const Line &l, ParseContext &) {
  l.Expect(2, LanguageUsage("signal"));
  // Parallel to the words given to Choice below, whose result indexes this array: a new event
  // needs its place in both, in the same order.
  static constexpr sim::SmmEvent kEvents[] = {sim::SmmEvent::EndOfDxe, sim::SmmEvent::ReadyToLock,
                                              sim::SmmEvent::ExitBootServices,
                                              sim::SmmEvent::LegacyBoot};
  return SignalStep{kEvents[l.Choice(
      1, {"end-of-dxe", "ready-to-lock", "exit-boot-services", "legacy-boot"}, "event")]};
}

// Works in three passes: find the member, take this=null out of the words, then read the operands
// that the member's shape asks for. Fields of the step that the shape does not use keep their
// defaults.
Action ParseCall(const Line &l, ParseContext &) {
  if (l.Size() < 2) {
    l.Fail("usage: " + LanguageUsage("call") + ", each with an optional this=null");
  }
  CallStep call;
  std::vector<const char *> names;
  for (const sim::MemberDescription &m : sim::kMembers) {
    names.push_back(m.name);
  }
  // The names were gathered in the order of kMembers, so the index of the chosen name is also the
  // index of its description.
  call.member = sim::kMembers[l.Choice(1, names, "member")].member;
  // this=null may stand anywhere among the arguments.
  std::vector<std::string> words;
  for (size_t i = 0; i < l.Size(); i++) {
    // Words 0 and 1 are the command and the member, so the search starts at 2. A line "call X
    // this=null 5" leaves the words "call X 5", with the operand back at index 2.
    if (i >= 2 && l[i] == "this=null") {
      if (call.thisNull) {
        l.Fail("this=null is given twice");
      }
      call.thisNull = true;
    } else {
      words.push_back(l[i]);
    }
  }
  // The shortened line keeps the file and line number, so messages still point at the script.
  // Operands from here on are read from it and not from l, whose indexes may be shifted by
  // this=null.
  const Line a(l.File(), l.LineNo(), std::move(words));
  const std::string usage =
      LanguageUsage(std::string("call ") + MemberName(call.member)) + " [this=null]";
  switch (sim::Describe(call.member).shape) {
  case sim::MemberShape::None:
    a.Expect(2, usage);
    break;
  case sim::MemberShape::Selector:
    a.Expect(3, usage);
    call.selector = uint8_t(a.Number(2, "selector", 0xFF));
    break;
  case sim::MemberShape::TypeRecord:
    // Only a lower bound: the fields after the type vary in number, and MemoryRecord checks them
    // one by one.
    if (a.Size() < 3) {
      a.Expect(3, usage);
    }
    call.type = uint16_t(a.Number(2, "error type", 0xFFFF));
    call.record = MemoryRecord(a);
    break;
  case sim::MemberShape::TypeLocation:
    a.Expect(4, usage);
    call.type = uint16_t(a.Number(2, "error type", 0xFFFF));
    call.location = OptionalLocation(a, 3);
    break;
  case sim::MemberShape::TypeLocationValue:
    a.Expect(5, usage);
    call.type = uint16_t(a.Number(2, "error type", 0xFFFF));
    call.location = OptionalLocation(a, 3);
    call.value = uint32_t(a.Number(4, "value", 0xFFFFFFFF));
    break;
  }
  return call;
}

// Makes either of two steps: one with a limit, whose first member is then just false, or a switch
// with no limit. The word "limit" is tested first because OnOff would be handed it otherwise.
Action ParseTrace(const Line &l, ParseContext &) {
  if (l.Size() >= 2 && l[1] == "limit") {
    l.Expect(3, LanguageUsage("trace limit"));
    return TraceStep{false, l.Number(2, "trace limit", 1ULL << 32)};
  }
  l.Expect(2, LanguageUsage("trace"));
  return TraceStep{l.OnOff(1), std::nullopt};
}

} // namespace errlog::cli
