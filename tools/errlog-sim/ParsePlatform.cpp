// The parsers of the platform commands: what the platform is made of before
// the driver loads, gathered into the PlatformConfig the run starts from.
#include "sim/hw/Chipset.h"
#include "tools/errlog-sim/Language.h"
#include "tools/errlog-sim/ScenarioLine.h"

namespace errlog::cli {

// The id goes two ways: into the configuration that the run starts from, and into the step. A
// number lets a script name an LPC bridge for which there is no word.
Action ParseChipset(const Line &l, ParseContext &c) {
  c.PlatformCommand(l);
  l.Expect(2, LanguageUsage("chipset"));
  // Set in each branch but the last, which relies on Fail not returning.
  uint16_t id;
  if (l[1] == "wide") {
    id = sim::kWideSeriesLpcId;
  } else if (l[1] == "narrow") {
    id = sim::kNarrowSeriesLpcId;
  } else if (l[1] == "unlisted") {
    // Asking ParseNumber first separates two mistakes: a word that is no number gets the message
    // with the names, while 0x10000 is a number and is left to the range check of Number.
    id = sim::kUnlistedLpcId;
  } else if (ParseNumber(l[1])) {
    id = uint16_t(l.Number(1, "LPC bridge device id", 0xFFFF));
  } else {
    l.Fail("chipset " + Quoted(l[1]) + " is not wide, narrow, unlisted or a device id");
  }
  c.Config().lpcDeviceId = id;
  return ChipsetStep{id};
}

// The setting takes effect while parsing, in the configuration. The ConfigStep returned carries
// nothing; the other parsers here that return one work the same way.
Action ParseSmm(const Line &l, ParseContext &c) {
  c.PlatformCommand(l);
  l.Expect(2, LanguageUsage("smm"));
  c.Config().firmware.inSmm = l.OnOff(1);
  return ConfigStep{};
}

// Takes a base and a size, then "physical ADDRESS" and "unlisted" in either order. The options go
// into firmware lists keyed by the base, apart from the range itself, which is added at the end
// once it has passed its checks.
Action ParseSmram(const Line &l, ParseContext &c) {
  c.PlatformCommand(l);
  const std::string usage = LanguageUsage("smram");
  // Three words are the least and six the most, as in "smram B S physical P unlisted". Expect gets
  // whichever limit was missed, so that it fails with a fitting count.
  if (l.Size() < 3 || l.Size() > 6) {
    l.Expect(l.Size() < 3 ? 3 : 6, usage);
  }
  const uint64_t base = l.Number(1, "SMRAM base");
  const uint64_t size = l.Number(2, "SMRAM size");
  bool physical = false;
  bool unlisted = false;
  for (size_t i = 3; i < l.Size(); i++) {
    if (l.Choice(i, {"physical", "unlisted"}, "smram option") == 0) {
      // The address is a word of its own, so "physical" as the last word has none.
      if (physical || i + 1 == l.Size()) {
        l.Fail(std::string(physical ? "physical is given twice" : "physical needs an ADDRESS") +
               "; usage: " + usage);
      }
      physical = true;
      // Stepping i here consumes the address. With "physical" at 3 and its address at 4, the loop
      // goes on at 5; without the step it would take the address for an option.
      c.Config().firmware.smramPhysicalStart.push_back({base, l.Number(++i, "physical start")});
    } else {
      if (unlisted) {
        l.Fail("unlisted is given twice; usage: " + usage);
      }
      unlisted = true;
      c.Config().firmware.smramUnlisted.push_back(base);
    }
  }
  // Tested apart from the range check below, which a size of 0 could pass.
  if (size == 0) {
    l.Fail("an SMRAM range cannot be empty");
  }
  // The first half catches a sum that wraps round: 0xFFFFFFFFFFFFF000 plus 0x2000 gives 0x1000,
  // which would look well below the limit.
  if (base + size < base || base + size > sim::kMappableLimit) {
    l.Fail("the SMRAM range " + Hex(base) + "+" + Hex(size) + " must end at or below " +
           Hex(sim::kMappableLimit) + ", the highest address the simulator can map");
  }
  // The first smram line of a script drops the ranges that the configuration came with; later
  // lines add to the script's own.
  if (!c.smramGiven) {
    c.Config().smram.clear();
    c.smramGiven = true;
  }
  c.Config().smram.push_back({base, size});
  // Overwritten by each smram line, so the last one is kept.
  c.scenario.smramLine = l.LineNo();
  return ConfigStep{};
}

// smmbase and smmaccess.
Action ParseSmmProtocol(const Line &l, ParseContext &c) {
  c.PlatformCommand(l);
  // One parser serves both commands: word 0 selects the usage here and, below, the flag that is
  // assigned.
  l.Expect(2, LanguageUsage(l[0]));
  const bool present = l.Choice(1, {"present", "absent"}, "setting") == 0;
  (l[0] == "smmbase" ? c.Config().firmware.smmBasePresent : c.Config().firmware.smmAccessPresent) =
      present;
  return ConfigStep{};
}

// Either every port fails, with "all" standing alone, or the listed ports do. Ports of several
// smmio lines add up, since each is appended.
Action ParseSmmIo(const Line &l, ParseContext &c) {
  c.PlatformCommand(l);
  if (l.Size() < 3) {
    l.Expect(3, LanguageUsage("smmio"));
  }
  l.Choice(1, {"fail"}, "smmio setting");
  if (l[2] == "all") {
    l.Expect(3, LanguageUsage("smmio"));
    c.Config().firmware.smmIoFailsAll = true;
    return ConfigStep{};
  }
  for (size_t i = 2; i < l.Size(); i++) {
    c.Config().firmware.smmIoFailingPorts.push_back(l.Number(i, "I/O port", 0xFFFF));
  }
  return ConfigStep{};
}

// Three forms share the command and are told apart by their word count: two words for "fail", four
// for a range with its type, five for a range with an attribute as well.
Action ParseMemMap(const Line &l, ParseContext &c) {
  c.PlatformCommand(l);
  if (l.Size() == 2) {
    l.Choice(1, {"fail"}, "memmap setting");
    c.Config().firmware.memoryMapFails = true;
    return ConfigStep{};
  }
  // Five words are let through by the test, four by Expect, and any other count fails with the
  // usage.
  if (l.Size() != 5) {
    l.Expect(4, LanguageUsage("memmap"));
  }
  const uint64_t base = l.Number(1, "memory map base");
  const uint64_t size = l.Number(2, "memory map size");
  if (size == 0) {
    l.Fail("a memory map range cannot be empty");
  }
  // Compares the last byte's distance with the room above the base, so nothing wraps. A range may
  // end exactly at the top: base 0xFFFFFFFFFFFFF000 with size 0x1000 compares 0xFFF with 0xFFF and
  // passes.
  if (size - 1 > ~0ULL - base) {
    l.Fail("the memory map range " + Hex(base) + "+" + Hex(size) +
           " runs past the top of the address space");
  }
  std::optional<sim::MemoryType> type = sim::MemoryTypeFromName(l[3]);
  // Names come first; a number then allows memory types that have no name, up to 32 bits.
  if (!type && ParseNumber(l[3])) {
    type = static_cast<sim::MemoryType>(l.Number(3, "memory type", 0xFFFFFFFF));
  }
  if (!type) {
    l.Fail("memory type " + Quoted(l[3]) +
           " is not reserved, loader-code, loader-data, boot-code, boot-data, runtime-code, "
           "runtime-data, conventional, unusable, acpi-reclaim, acpi-nvs, mmio, mmio-port, "
           "pal-code, persistent or a number");
  }
  // Stays empty when the script gives no attribute, which is not the same as an attribute of 0.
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
  c.Config().memoryMap.push_back({base, size, *type, attribute});
  return ConfigStep{};
}

// An empty width means that the processor does not report one; 0 is refused so that it cannot be
// used for that. 52 bits is the most that x86-64 allows.
Action ParseCpu(const Line &l, ParseContext &c) {
  c.PlatformCommand(l);
  l.Expect(3, LanguageUsage("cpu"));
  l.Choice(1, {"address-width"}, "cpu setting");
  if (l[2] == "unreported") {
    c.Config().physicalAddressBits = std::nullopt;
  } else {
    const uint64_t bits = l.Number(2, "physical address width", 52);
    if (bits == 0) {
      l.Fail("a physical address width must be at least 1 bit");
    }
    c.Config().physicalAddressBits = unsigned(bits);
  }
  return ConfigStep{};
}

Action ParsePciexbar(const Line &l, ParseContext &c) {
  // Where the platform's firmware put the configuration window, which need
  // not be where the driver was built to look.
  c.PlatformCommand(l);
  l.Expect(2, LanguageUsage("pciexbar"));
  const uint64_t base = l.Number(1, "configuration window base");
  // Subtracting the size from 4 GiB gives the highest base that still fits, 0xF0000000. Because
  // this check comes first, the sums in the next one cannot wrap.
  if (base % sim::kPcieConfigSize != 0 || base > 0x100000000ULL - sim::kPcieConfigSize) {
    l.Fail("the configuration window " + Hex(base) +
           " must be 256 MiB aligned and lie below 4 GiB");
  }
  // Two ranges overlap when each starts before the other ends. The ends are exclusive, so a window
  // that touches RAM or the private registers without sharing a byte is accepted.
  if ((base < sim::kPrivateConfigBase + sim::kPrivateConfigSize &&
       sim::kPrivateConfigBase < base + sim::kPcieConfigSize) ||
      (base < sim::kRamBase + sim::kRamSize && sim::kRamBase < base + sim::kPcieConfigSize)) {
    l.Fail("the configuration window " + Hex(base) +
           " must not overlap RAM or the private register space");
  }
  c.Config().pcieWindowBase = base;
  return ConfigStep{};
}

Action ParseSmmNotify(const Line &l, ParseContext &c) {
  c.PlatformCommand(l);
  l.Expect(2, LanguageUsage("smmnotify"));
  l.Choice(1, {"refuse"}, "setting");
  c.Config().firmware.smmNotifyRefused = true;
  return ConfigStep{};
}

Action ParsePool(const Line &l, ParseContext &c) {
  c.PlatformCommand(l);
  l.Expect(2, LanguageUsage("pool"));
  l.Choice(1, {"fail"}, "pool setting");
  c.Config().firmware.smmPoolFails = true;
  return ConfigStep{};
}

// "refuse VALUE" makes dispatch refuse one software SMI value and leaves the presence flag alone;
// the other two words set only that flag.
Action ParseSwDispatch(const Line &l, ParseContext &c) {
  c.PlatformCommand(l);
  if (l.Size() >= 2 && l[1] == "refuse") {
    l.Expect(3, LanguageUsage("swdispatch refuse"));
    c.Config().firmware.swDispatchRefuse = l.Number(2, "software SMI value");
    return ConfigStep{};
  }
  l.Expect(2, LanguageUsage("swdispatch"));
  // "refuse" cannot be the choice here, as the branch above has taken it; it is in the list
  // because it is a valid setting.
  c.Config().firmware.swDispatchPresent =
      l.Choice(1, {"present", "absent", "refuse"}, "swdispatch setting") == 0;
  return ConfigStep{};
}

Action ParseRegistry(const Line &l, ParseContext &c) {
  c.PlatformCommand(l);
  l.Expect(2, LanguageUsage("registry"));
  // In the order of the words given to Choice below, whose index picks the mode: keep both lists
  // in step.
  static const sim::RegistryMode modes[] = {
      sim::RegistryMode::Present,         sim::RegistryMode::Absent,
      sim::RegistryMode::RefuseCorrected, sim::RegistryMode::RefuseUncorrected,
      sim::RegistryMode::NoAddress,       sim::RegistryMode::EmptyCell,
  };
  c.Config().registry = modes[l.Choice(
      1,
      {"present", "absent", "refuse-corrected", "refuse-uncorrected", "no-address", "empty-cell"},
      "registry setting")];
  return ConfigStep{};
}

// Describes one added PCI function. Its kind comes at a fixed place before the options, because
// whether slot is allowed depends on it.
Action ParsePci(const Line &l, ParseContext &c) {
  c.PlatformCommand(l);
  // The longest form has seven words: "pci F bridge caps aer slot N". Expect is given 3 in both
  // cases, which a line of more than seven words misses as well.
  if (l.Size() < 3 || l.Size() > 7) {
    l.Expect(3, LanguageUsage("pci"));
  }
  PciStep pci;
  pci.at = l.Function(1);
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
      // The slot number is the next word; without this test the read below would go past the end
      // of the line.
      if (i + 1 == l.Size()) {
        l.Fail("slot needs a physical slot number (0 to 0x1fff)");
      }
      // Steps over the number, so that the loop does not take it for an option, and skips the flag
      // handling for caps and aer.
      pci.slot = uint16_t(l.Number(++i, "physical slot number", 0x1FFF));
      continue;
    }
    // A reference to whichever flag the word stands for, so that one duplicate test serves caps
    // and aer.
    bool &flag = option == 0 ? caps : pci.aer;
    if (flag) {
      l.Fail("option " + Quoted(l[i]) + " is given twice");
    }
    flag = true;
  }
  // Either of aer and slot implies caps, so a script need not write it: "pci F bridge slot 3" sets
  // caps too.
  pci.caps = caps || pci.aer || pci.slot.has_value();
  return pci;
}

} // namespace errlog::cli
