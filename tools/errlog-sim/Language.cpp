// The scenario language's commands, and the help text made from them.
#include "tools/errlog-sim/Language.h"

#include "tools/errlog-sim/ScenarioLine.h"

namespace errlog::cli {

namespace {

// Each table row points at one of these four headings. LanguageHelp prints a heading whenever the
// group's text differs from the previous row's, so the rows of one group must stay adjacent; a row
// moved among another group's would make headings appear twice.
constexpr const char *kPlatform = "Platform, before load";
constexpr const char *kHardware = "Hardware and memory, at any point (not traced)";
constexpr const char *kActions = "Actions";
constexpr const char *kChecks = "Checks and output";

// Lookup, usage and help all read this one table, so a new row takes part in each of them.
// FindLanguageCommand returns the first row with a given first word, so rows sharing that word
// (the seven "poke" forms, for instance) must name the same parser. In a form, words are separated
// by single spaces and '|' joins alternatives without spaces, because StartsWithWords splits on
// exactly those characters. A newline in the description starts a new help line, and an empty
// description prints the form alone.
constexpr LanguageCommand kCommands[] = {
    {kPlatform, "chipset wide|narrow|unlisted|ID",
     "LPC bridge device id: 0xa143, 0x9d48,\n0xa14c or the id given", ParseChipset},
    {kPlatform, "smm on|off", "what InSmm reports (default on)", ParseSmm},
    {kPlatform, "smram BASE SIZE [physical ADDRESS] [unlisted]",
     "an SMRAM range; the first replaces the\n"
     "default, later ones add; physical: its\n"
     "PhysicalStart in the SMRAM map;\n"
     "unlisted: left out of the SMRAM map",
     ParseSmram},
    {kPlatform, "smmbase present|absent", "SMM Base2 there (default present)", ParseSmmProtocol},
    {kPlatform, "smmaccess present|absent", "SMM Access2 there (default present)",
     ParseSmmProtocol},
    {kPlatform, "smmio fail all|PORT...",
     "SmmIo accesses (all, or to the ports)\nfail with EFI_DEVICE_ERROR", ParseSmmIo},
    {kPlatform, "memmap BASE SIZE TYPE [uc|wb|ATTRIBUTE]",
     "the UEFI memory map gives the range\n"
     "TYPE (reserved, acpi-nvs, mmio,\n"
     "runtime-data, ... or a number) and an\n"
     "attribute (default: uc for mmio, wb\n"
     "for the rest)",
     ParseMemMap},
    {kPlatform, "memmap fail", "GetMemoryMap fails", ParseMemMap},
    {kPlatform, "cpu address-width N|unreported",
     "physical address width CPUID reports,\n1 to 52 (default 39)", ParseCpu},
    {kPlatform, "pciexbar BASE",
     "where the configuration window decodes\n(default PCIE_CONFIG_BASE, where the\ndriver "
     "looks)",
     ParsePciexbar},
    {kPlatform, "pool fail", "SMM pool allocation fails", ParsePool},
    {kPlatform, "smmnotify refuse", "SmmRegisterProtocolNotify refuses every\nregistration",
     ParseSmmNotify},
    {kPlatform, "swdispatch present|absent", "SW Dispatch2 there (default present)",
     ParseSwDispatch},
    {kPlatform, "swdispatch refuse VALUE", "it refuses that software-SMI value", ParseSwDispatch},
    {kPlatform, "registry present|absent|refuse-corrected|refuse-uncorrected|no-address|empty-cell",
     "the error-source registry: there,\n"
     "missing, refusing a source, giving no\n"
     "status address, or cells holding 0",
     ParseRegistry},
    {kPlatform, "pci LOCATION endpoint|bridge [caps] [aer] [slot N]",
     "a PCI function; caps: with a PCIe\n"
     "capability, aer: and AER, slot N: a\n"
     "bridge's physical slot number",
     ParsePci},

    {kHardware, "poke cfg LOCATION OFFSET WIDTH VALUE", "configuration space", ParsePoke},
    {kHardware, "poke pcr PORT OFFSET WIDTH VALUE",
     "a register at PRIVATE_CONFIG_BASE +\nPORT << 16", ParsePoke},
    {kHardware, "poke mmio ADDRESS WIDTH VALUE", "a memory-mapped register", ParsePoke},
    {kHardware, "poke io PORT WIDTH VALUE", "an I/O port's state", ParsePoke},
    {kHardware, "poke mem ADDRESS WIDTH VALUE", "RAM or SMRAM (widths up to 64)", ParsePoke},
    {kHardware, "poke block corrected|uncorrected OFFSET WIDTH VALUE",
     "bytes of a source's status block", ParsePoke},
    {kHardware, "cell corrected|uncorrected ADDRESS", "overwrite the source's 64-bit cell",
     ParseCell},
    {kHardware, "sideband hidden", "the sideband bridge is hidden", ParseSideband},
    {kHardware, "sideband busy N|forever", "busy for N status reads, or always", ParseSideband},
    {kHardware, "sideband response R", "the response (0 to 3) of messages", ParseSideband},
    {kHardware, "sideband completion N|never",
     "a message is in flight for N status\nreads (default 1), or for ever", ParseSideband},
    {kHardware, "gpio gpe-latency N|never",
     "the SCI pad's GPE status shows after N\nreads, or never", ParseGpio},
    {kHardware, "gpio input GROUP PAD 0|1", "drives a pad's input from outside", ParseGpio},
    {kHardware, "pmc absent", "no power-management controller", ParsePmc},
    {kHardware, "os ack on|off",
     "the OS writes 0 to BlockStatus after\nreading a block (default on)", ParseOs},
    {kHardware, "os gpe N",
     "the GPE whose SCI the OS handles\n(default: the SCI pad's at boot, 111)", ParseOs},

    {kActions, "load", "load the driver, run ImageEntryPoint", ParseLoad},
    {kActions, "swsmi VALUE", "raise a software SMI", ParseSwSmi},
    {kActions, "signal end-of-dxe|ready-to-lock|exit-boot-services|legacy-boot",
     "the SMM core announces the event (the\n"
     "driver fixes its blocks and the PMC and\n"
     "TCO bases at the first)",
     ParseSignal},
    {kActions, "call ClearAllErrors|NotifyOs", "(every call also takes this=null)", ParseCall},
    {kActions, "call ClearErrorBlock SELECTOR", "", ParseCall},
    {kActions, "call LogMemoryError TYPE [FIELD=VALUE...]|record=null",
     "fields: ValidationBits Revision\n"
     "MemoryErrorType Node SlotGroup\n"
     "SlotSubgroup Device Bank Module Row\n"
     "Column PhysicalAddress CardHandle\n"
     "ModuleHandle",
     ParseCall},
    {kActions, "call LogPcieError|LogPciDeviceError TYPE LOCATION|location=null", "", ParseCall},
    {kActions, "call LogPcieErrorEx TYPE LOCATION|location=null VALUE", "", ParseCall},
    {kActions, "trace on|off", "record accesses and service calls", ParseTrace},
    {kActions, "trace limit N", "accesses kept in a step's trace\n(default 100000; 0: all)",
     ParseTrace},

    {kChecks, "expect status NAME", "of the last load or call", ParseExpect},
    {kChecks, "expect block corrected|uncorrected OFFSET WIDTH VALUE",
     "a field of a source's block", ParseExpect},
    {kChecks, "expect mem ADDRESS WIDTH VALUE", "RAM or SMRAM", ParseExpect},
    {kChecks, "expect cfg|pcr|mmio|io ...", "a register now, with a poke's operands", ParseExpect},
    {kChecks, "expect sci N", "SCIs the OS has taken so far", ParseExpect},
    {kChecks, "expect nmi N", "NMIs the OS has taken so far", ParseExpect},
    {kChecks, "dump corrected|uncorrected|hest", "print the decoded block or table", ParseDump},
};

// Where the descriptions start: forms longer than the column put theirs on
// the lines below.
constexpr size_t kFormIndent = 4;
// A form shares its line with the description only if at least two spaces remain between them.
// With the indent of 4, a 36-character form ends at 40 and fits; one of 37 gives 41 + 1 = 42 and
// moves its description below.
constexpr size_t kWhatColumn = 42;

// The first word of the text, and the text behind it.
std::string_view FirstWord(std::string_view &text) {
  // The caller's view is advanced past the word, so repeated calls walk through the text. Only one
  // space is skipped: two in a row would yield an empty word.
  const size_t space = text.find(' ');
  const std::string_view word = text.substr(0, space);
  // The npos case needs its own branch: npos + 1 wraps to 0, which would leave the text whole and
  // keep the loop in StartsWithWords from ending.
  text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
  return word;
}

// Whether each of `words` is the form's word at its place, or one of that
// word's '|' alternatives.
bool StartsWithWords(std::string_view form, std::string_view words) {
  // Both views are consumed in step, one word per round. For "expect pcr", "expect" matches itself
  // and "pcr" matches the second alternative of "cfg|pcr|mmio|io". Placeholders such as LOCATION
  // are compared literally, so they don't match an actual operand.
  while (!words.empty()) {
    const std::string_view wanted = FirstWord(words);
    std::string_view alternatives = FirstWord(form);
    bool found = false;
    while (!alternatives.empty() && !found) {
      const size_t bar = alternatives.find('|');
      found = alternatives.substr(0, bar) == wanted;
      alternatives =
          bar == std::string_view::npos ? std::string_view() : alternatives.substr(bar + 1);
    }
    // This also covers a form with fewer words than were asked for: its next word is empty, the
    // inner loop doesn't run and nothing is found.
    if (!found) {
      return false;
    }
  }
  // What remains of the form is not looked at, so the words only have to be a prefix, and empty
  // words match every form.
  return true;
}

} // namespace

std::span<const LanguageCommand> LanguageCommands() {
  return kCommands;
}

// Compares the whole first word, so "smm" does not find "smmbase". The pointer refers into the
// static table and stays valid; the caller must handle null for an unknown word.
const LanguageCommand *FindLanguageCommand(std::string_view word) {
  for (const LanguageCommand &c : kCommands) {
    const std::string_view form = c.form;
    if (form.substr(0, form.find(' ')) == word) {
      return &c;
    }
  }
  return nullptr;
}

// Joins the matching forms in table order: "swdispatch" gives "swdispatch present|absent |
// swdispatch refuse VALUE". The result is empty when no form matches.
std::string LanguageUsage(std::string_view words) {
  std::string out;
  for (const LanguageCommand &c : kCommands) {
    if (StartsWithWords(c.form, words)) {
      out += (out.empty() ? "" : " | ") + std::string(c.form);
    }
  }
  return out;
}

std::string LanguageHelp() {
  std::string out;
  std::string_view group;
  for (const LanguageCommand &c : kCommands) {
    // The group starts out empty, so the first row prints its heading too. The comparison is by
    // text, not by pointer.
    if (group != c.group) {
      group = c.group;
      out += "  " + std::string(group) + ":\n";
    }
    std::string line = std::string(kFormIndent, ' ') + c.form;
    std::string_view what = c.what;
    // A long form without a description stays in the line for the loop below to print; flushing it
    // here as well would add a blank line after it.
    if (line.size() + 1 >= kWhatColumn && !what.empty()) {
      out += line + "\n";
      line.clear();
    }
    // Runs at least once, even for an empty description, which is how "call ClearErrorBlock
    // SELECTOR" gets printed.
    for (;;) {
      const size_t end = what.find('\n');
      const std::string_view part = what.substr(0, end);
      // Besides avoiding trailing blanks, this keeps the resize from cutting a form longer than
      // the column, which gets this far only when its description is empty.
      if (!part.empty()) {
        // Only pads: the line is either empty or at most 40 characters here.
        line.resize(kWhatColumn, ' ');
        line += part;
      }
      out += line + "\n";
      if (end == std::string_view::npos) {
        break;
      }
      what = what.substr(end + 1);
      // Continuation lines start empty, so the padding places them under the first description
      // line.
      line.clear();
    }
  }
  return out;
}

} // namespace errlog::cli
