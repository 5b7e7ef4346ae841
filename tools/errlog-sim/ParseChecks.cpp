// The parsers of the checks and of dump: what a run compares with the
// platform's state, and what it prints.
#include "tools/errlog-sim/EfiStatus.h"
#include "tools/errlog-sim/Language.h"
#include "tools/errlog-sim/ScenarioLine.h"

namespace errlog::cli {

// The first five kinds are parsed here; the register kinds, from index 5 on, borrow ParsePoke. The
// order of the words therefore matters: the test below and the cases rely on it.
Action ParseExpect(const Line &l, ParseContext &c) {
  if (l.Size() < 2) {
    l.Fail("usage: " + LanguageUsage("expect"));
  }
  const size_t kind = l.Choice(
      1, {"status", "block", "sci", "nmi", "mem", "cfg", "pcr", "mmio", "io"}, "expectation");
  if (kind >= 5) {
    // The same operands as the poke of that target.
    std::vector<std::string> words{"poke"};
    for (size_t i = 1; i < l.Size(); i++) {
      words.push_back(l[i]);
    }
    // "expect io A W V" is parsed as "poke io A W V", and the resulting poke is wrapped as the
    // expectation. The get depends on ParsePoke returning a PokeStep.
    const Line as(l.File(), l.LineNo(), std::move(words));
    return ExpectRegisterStep{std::get<PokeStep>(ParsePoke(as, c))};
  }
  switch (kind) {
  case 0: {
    l.Expect(3, LanguageUsage("expect status"));
    const auto status = ParseStatus(l[2]);
    if (!status) {
      l.Fail(Quoted(l[2]) + " is neither a UEFI status name (such as EFI_NOT_READY) nor a number");
    }
    return ExpectStatusStep{*status};
  }
  case 1: {
    l.Expect(6, LanguageUsage("expect block"));
    ExpectBlockStep e;
    e.corrected = l.Corrected(2);
    e.offset = l.Number(3, "offset");
    e.width = l.Width(4, true);
    // Width comes before value, because the width is what the value is checked against.
    e.value = l.Value(5, e.width);
    return e;
  }
  case 2:
    l.Expect(3, LanguageUsage("expect sci"));
    return ExpectInterruptStep{true, l.Number(2, "count")};
  case 3:
    l.Expect(3, LanguageUsage("expect nmi"));
    return ExpectInterruptStep{false, l.Number(2, "count")};
  // Index 4, mem: the only kind left once 5 and above have gone to ParsePoke.
  default: {
    l.Expect(5, LanguageUsage("expect mem"));
    ExpectMemStep e;
    e.address = l.Number(2, "address");
    e.width = l.Width(3, true);
    e.value = l.Value(4, e.width);
    return e;
  }
  }
}

// The index is cast straight to DumpStep::What, so the words must stand in the order of its
// enumerators.
Action ParseDump(const Line &l, ParseContext &) {
  l.Expect(2, LanguageUsage("dump"));
  const size_t what = l.Choice(1, {"corrected", "uncorrected", "hest"}, "dump");
  return DumpStep{static_cast<DumpStep::What>(what)};
}

} // namespace errlog::cli
