// The parsers of the hardware and memory commands: state set on the hardware
// and in memory at any point of a run, bypassing the driver.
#include "tools/errlog-sim/Language.h"
#include "tools/errlog-sim/ScenarioLine.h"

namespace errlog::cli {

namespace {

// ADDRESS WIDTH VALUE from word 2 on, the address at most `max`.
void AddressWrite(const Line &l, PokeTarget target, const char *what, uint64_t max, bool allow64,
                  PokeStep &p) {
  // Fills the operands from left to right; the value is read last because it needs the width. The
  // caller has already checked that there are five words.
  p.target = target;
  p.address = l.Number(2, what, max);
  p.width = l.Width(3, allow64);
  p.value = l.Value(4, p.width);
}

} // namespace

// Each target checks its own word count before it reads an operand. ParseExpect also calls this
// for its register kinds and takes a PokeStep out of the result, so a different step type must not
// be returned here.
Action ParsePoke(const Line &l, ParseContext &) {
  if (l.Size() < 2) {
    l.Fail("usage: " + LanguageUsage("poke"));
  }
  PokeStep p;
  switch (l.Choice(1, {"cfg", "pcr", "mmio", "io", "mem", "block"}, "poke target")) {
  case 0:
    l.Expect(6, LanguageUsage("poke cfg"));
    p.target = PokeTarget::Cfg;
    p.function = l.Function(2);
    // A PCI Express function has 4096 bytes of configuration space, the size given here for its
    // registers.
    RegisterWrite(l, 3, 4096, p);
    break;
  case 1:
    l.Expect(6, LanguageUsage("poke pcr"));
    p.target = PokeTarget::Pcr;
    // The port is 8 bits and the register offset within it 16 bits, the same split by which the
    // report prints private register addresses.
    p.address = l.Number(2, "port", 0xFF);
    RegisterWrite(l, 3, 0x10000, p);
    break;
  case 2:
    l.Expect(5, LanguageUsage("poke mmio"));
    // The address has no bound beyond 64 bits, but a 64-bit width is not allowed here, unlike for
    // mem below.
    AddressWrite(l, PokeTarget::Mmio, "address", ~0ULL, false, p);
    break;
  case 3:
    l.Expect(5, LanguageUsage("poke io"));
    AddressWrite(l, PokeTarget::Io, "port", 0xFFFF, false, p);
    break;
  case 4:
    l.Expect(5, LanguageUsage("poke mem"));
    AddressWrite(l, PokeTarget::Mem, "address", ~0ULL, true, p);
    break;
  default:
    l.Expect(6, LanguageUsage("poke block"));
    p.target = PokeTarget::Block;
    p.corrected = l.Corrected(2);
    // No size is given for the block, so no fixed limit on the offset is passed on, unlike for cfg
    // and pcr.
    RegisterWrite(l, 3, std::nullopt, p);
    break;
  }
  return p;
}

Action ParseCell(const Line &l, ParseContext &) {
  l.Expect(3, LanguageUsage("cell"));
  return CellStep{l.Corrected(1), l.Number(2, "address")};
}

// The middle member of the step is a count of reads, and an empty one means without end: busy
// forever, or a completion that never comes. The last member matters to the response setting and
// is 0 for the others.
Action ParseSideband(const Line &l, ParseContext &) {
  if (l.Size() < 2) {
    l.Fail("usage: " + LanguageUsage("sideband"));
  }
  switch (l.Choice(1, {"hidden", "busy", "response", "completion"}, "sideband setting")) {
  case 0:
    l.Expect(2, LanguageUsage("sideband hidden"));
    return SidebandStep{SidebandStep::Kind::Hidden, std::nullopt, 0};
  case 1:
    l.Expect(3, LanguageUsage("sideband busy"));
    // The word is tested before Number, which would be asked to read it as a count otherwise.
    if (l[2] == "forever") {
      return SidebandStep{SidebandStep::Kind::Busy, std::nullopt, 0};
    }
    return SidebandStep{SidebandStep::Kind::Busy, l.Number(2, "busy reads", 0xFFFFFFFF), 0};
  case 3:
    l.Expect(3, LanguageUsage("sideband completion"));
    if (l[2] == "never") {
      return SidebandStep{SidebandStep::Kind::Completion, std::nullopt, 0};
    }
    return SidebandStep{SidebandStep::Kind::Completion, l.Number(2, "completion reads", 0xFFFFFFFF),
                        0};
  // Index 2, response, a value from 0 to 3. A word added to the Choice above needs a case of its
  // own, or it would be parsed as a response.
  default:
    l.Expect(3, LanguageUsage("sideband response"));
    return SidebandStep{SidebandStep::Kind::Response, std::nullopt, l.Number(2, "response", 3)};
  }
}

Action ParseGpio(const Line &l, ParseContext &) {
  if (l.Size() < 2) {
    l.Fail("usage: " + LanguageUsage("gpio"));
  }
  GpioStep g;
  // The input form sets the kind and returns here; what follows is the latency form, which leaves
  // the kind at GpioStep's default.
  if (l.Choice(1, {"gpe-latency", "input"}, "gpio setting") == 1) {
    l.Expect(5, LanguageUsage("gpio input"));
    g.kind = GpioStep::Kind::Input;
    g.group = unsigned(l.Number(2, "group", 0xFF));
    g.pad = unsigned(l.Number(3, "pad", 0xFF));
    g.level = l.Number(4, "level", 1) != 0;
    return g;
  }
  l.Expect(3, LanguageUsage("gpio gpe-latency"));
  // "never" sets nothing, so gpeLatency keeps the default of GpioStep, which has to stand for a
  // GPE that does not come.
  if (l[2] != "never") {
    g.gpeLatency = l.Number(2, "latency", 0x7FFFFFFF);
  }
  return g;
}

Action ParsePmc(const Line &l, ParseContext &) {
  l.Expect(2, LanguageUsage("pmc"));
  // Called for its check alone: one word is allowed, so its index tells nothing and PmcStep
  // carries no setting.
  l.Choice(1, {"absent"}, "pmc setting");
  return PmcStep{};
}

// Index 1 is gpe, which takes a number up to 255; ack takes on or off. Each form has three words,
// but the count is checked per form so that the usage quoted is the right one.
Action ParseOs(const Line &l, ParseContext &) {
  if (l.Size() < 2) {
    l.Fail("usage: " + LanguageUsage("os"));
  }
  if (l.Choice(1, {"ack", "gpe"}, "os setting") == 1) {
    l.Expect(3, LanguageUsage("os gpe"));
    return OsGpeStep{unsigned(l.Number(2, "GPE number", 255))};
  }
  l.Expect(3, LanguageUsage("os ack"));
  return OsAckStep{l.OnOff(2)};
}

} // namespace errlog::cli
