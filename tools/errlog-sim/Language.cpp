// The scenario language's commands, and the help text made from them.
#include "tools/errlog-sim/Language.h"

namespace errlog::cli {

namespace {

constexpr const char *kPlatform = "Platform, before load";
constexpr const char *kHardware = "Hardware and memory, at any point (not traced)";
constexpr const char *kActions = "Actions";
constexpr const char *kChecks = "Checks and output";

constexpr LanguageCommand kCommands[] = {
    {kPlatform, "chipset wide|narrow|unlisted|ID",
     "LPC bridge device id: 0xa143, 0x9d48,\n0xa14c or the id given"},
    {kPlatform, "smm on|off", "what InSmm reports (default on)"},
    {kPlatform, "smram BASE SIZE [physical ADDRESS] [unlisted]",
     "an SMRAM range; the first replaces the\n"
     "default, later ones add; physical: its\n"
     "PhysicalStart in the SMRAM map;\n"
     "unlisted: left out of the SMRAM map"},
    {kPlatform, "smmbase present|absent", "SMM Base2 there (default present)"},
    {kPlatform, "smmaccess present|absent", "SMM Access2 there (default present)"},
    {kPlatform, "smmio fail all|PORT...",
     "SmmIo accesses (all, or to the ports)\nfail with EFI_DEVICE_ERROR"},
    {kPlatform, "memmap BASE SIZE TYPE [uc|wb|ATTRIBUTE]",
     "the UEFI memory map gives the range\n"
     "TYPE (reserved, acpi-nvs, mmio,\n"
     "runtime-data, ... or a number) and an\n"
     "attribute (default: uc for mmio, wb\n"
     "for the rest)"},
    {kPlatform, "memmap fail", "GetMemoryMap fails"},
    {kPlatform, "cpu address-width N|unreported",
     "physical address width CPUID reports,\n1 to 52 (default 39)"},
    {kPlatform, "pool fail", "SMM pool allocation fails"},
    {kPlatform, "smmnotify refuse", "SmmRegisterProtocolNotify refuses every\nregistration"},
    {kPlatform, "swdispatch present|absent", "SW Dispatch2 there (default present)"},
    {kPlatform, "swdispatch refuse VALUE", "it refuses that software-SMI value"},
    {kPlatform, "registry present|absent|refuse-corrected|refuse-uncorrected|no-address|empty-cell",
     "the error-source registry: there,\n"
     "missing, refusing a source, giving no\n"
     "status address, or cells holding 0"},
    {kPlatform, "pci LOCATION endpoint|bridge [caps] [aer] [slot N]",
     "a PCI function; caps: with a PCIe\n"
     "capability, aer: and AER, slot N: a\n"
     "bridge's physical slot number"},

    {kHardware, "poke cfg LOCATION OFFSET WIDTH VALUE", "configuration space"},
    {kHardware, "poke pcr PORT OFFSET WIDTH VALUE", "a register at 0xfd000000 + PORT << 16"},
    {kHardware, "poke mmio ADDRESS WIDTH VALUE", "a memory-mapped register"},
    {kHardware, "poke io PORT WIDTH VALUE", "an I/O port's state"},
    {kHardware, "poke mem ADDRESS WIDTH VALUE", "RAM or SMRAM (widths up to 64)"},
    {kHardware, "poke block corrected|uncorrected OFFSET WIDTH VALUE",
     "bytes of a source's status block"},
    {kHardware, "cell corrected|uncorrected ADDRESS", "overwrite the source's 64-bit cell"},
    {kHardware, "sideband hidden", "the sideband bridge is hidden"},
    {kHardware, "sideband busy N|forever", "busy for N status reads, or always"},
    {kHardware, "sideband response R", "the response (0 to 3) of messages"},
    {kHardware, "sideband completion N|never",
     "a message is in flight for N status\nreads (default 1), or for ever"},
    {kHardware, "gpio gpe-latency N|never",
     "the SCI pad's GPE status shows after N\nreads, or never"},
    {kHardware, "gpio input GROUP PAD 0|1", "drives a pad's input from outside"},
    {kHardware, "pmc absent", "no power-management controller"},
    {kHardware, "os ack on|off",
     "the OS writes 0 to BlockStatus after\nreading a block (default on)"},
    {kHardware, "os gpe N", "the GPE whose SCI the OS handles\n(default 111)"},

    {kActions, "load", "load the driver, run ImageEntryPoint"},
    {kActions, "swsmi VALUE", "raise a software SMI"},
    {kActions, "signal end-of-dxe|ready-to-lock|exit-boot-services|legacy-boot",
     "the SMM core announces the event (the\n"
     "driver fixes its blocks and the PMC and\n"
     "TCO bases at the first)"},
    {kActions, "call ClearAllErrors|NotifyOs", "(every call also takes this=null)"},
    {kActions, "call ClearErrorBlock SELECTOR", ""},
    {kActions, "call LogMemoryError TYPE [FIELD=VALUE...]|record=null",
     "fields: ValidationBits Revision\n"
     "MemoryErrorType Node SlotGroup\n"
     "SlotSubgroup Device Bank Module Row\n"
     "Column PhysicalAddress CardHandle\n"
     "ModuleHandle"},
    {kActions, "call LogPcieError|LogPciDeviceError TYPE LOCATION|location=null", ""},
    {kActions, "call LogPcieErrorEx TYPE LOCATION|location=null VALUE", ""},
    {kActions, "trace on|off", "record accesses and service calls"},
    {kActions, "trace limit N", "accesses kept in a step's trace\n(default 100000; 0: all)"},

    {kChecks, "expect status NAME", "of the last load or call"},
    {kChecks, "expect block corrected|uncorrected OFFSET WIDTH VALUE",
     "a field of a source's block"},
    {kChecks, "expect mem ADDRESS WIDTH VALUE", "RAM or SMRAM"},
    {kChecks, "expect cfg|pcr|mmio|io ...", "a register now, with a poke's operands"},
    {kChecks, "expect sci N", "SCIs the OS has taken so far"},
    {kChecks, "expect nmi N", "NMIs the OS has taken so far"},
    {kChecks, "dump corrected|uncorrected|hest", "print the decoded block or table"},
};

// Where the descriptions start: forms longer than the column put theirs on
// the lines below.
constexpr size_t kFormIndent = 4;
constexpr size_t kWhatColumn = 42;

} // namespace

std::span<const LanguageCommand> LanguageCommands() {
  return kCommands;
}

bool IsLanguageCommand(std::string_view word) {
  for (const LanguageCommand &c : kCommands) {
    const std::string_view form = c.form;
    if (form.substr(0, form.find(' ')) == word) {
      return true;
    }
  }
  return false;
}

std::string LanguageHelp() {
  std::string out;
  std::string_view group;
  for (const LanguageCommand &c : kCommands) {
    if (group != c.group) {
      group = c.group;
      out += "  " + std::string(group) + ":\n";
    }
    std::string line = std::string(kFormIndent, ' ') + c.form;
    std::string_view what = c.what;
    if (line.size() + 1 >= kWhatColumn && !what.empty()) {
      out += line + "\n";
      line.clear();
    }
    for (;;) {
      const size_t end = what.find('\n');
      const std::string_view part = what.substr(0, end);
      if (!part.empty()) {
        line.resize(kWhatColumn, ' ');
        line += part;
      }
      out += line + "\n";
      if (end == std::string_view::npos) {
        break;
      }
      what = what.substr(end + 1);
      line.clear();
    }
  }
  return out;
}

} // namespace errlog::cli
