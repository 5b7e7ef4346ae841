// The oracle of the hardware: which accesses each call may make, and how
// many.
#include <memory>

#include "fuzz/targets/HarnessParts.h"

namespace errlog::fuzz {

// The watcher counts an access before it calls check, so with a bound of 0 the first access
// already fails on the count. The check refuses as well, so raising the bound alone would let
// nothing through.
HardwareRule NoHardware() {
  return {"no hardware", [](const sim::Access &) { return "the call touches no hardware"; }, 0};
}

// Builds the rule for the PCI members from the location they are given. Segment plays no part in
// the base. A null location, or one such as device 32 or function 8, must be turned away without
// any access, so it gets the zero bound instead of the caller's.
HardwareRule LocatedFunctionOnly(const PCI_LOCATION *location, uint64_t bound) {
  if (location == nullptr || location->Device > 31 || location->Function > 7) {
    HardwareRule rule = NoHardware();
    rule.name = "none for a refused location";
    return rule;
  }
  const uint64_t base =
      sim::kPcieConfigBase +
      sim::PciAddress{location->Bus, location->Device, location->Function}.WindowOffset();
  HardwareRule rule;
  rule.name = "reads of the located function's configuration space";
  rule.bound = bound;
  // The base is captured by value, so the rule does not depend on the location object after this
  // function returns.
  rule.check = [base](const sim::Access &access) -> const char * {
    if (access.write) {
      return "a PCI entry writes no register";
    }
    // Width is in bits. A 32-bit read at offset 0xFFC ends at 4096 and passes; one at 0xFFE would
    // end at 4098 and is refused.
    if (access.space != sim::Space::Mmio || access.address < base ||
        access.address + access.width / 8 > base + 4096) {
      return "outside the located function's 4 KiB";
    }
    return nullptr;
  };
  return rule;
}

// NotifyOs also falls to the default and would fail at its first access, so it has to be checked
// with NotifyRule instead.
HardwareRule DefaultRule(const MemberCall &call) {
  switch (call.member) {
  case Member::LogPcieError:
    return LocatedFunctionOnly(call.location, kPcieErrorAccessBound);
  case Member::LogPciDeviceError:
    return LocatedFunctionOnly(call.location, kPciDeviceErrorAccessBound);
  case Member::LogPcieErrorEx:
    return LocatedFunctionOnly(call.location, kPcieErrorExAccessBound);
  default:
    return NoHardware();
  }
}

// Turns the pad number into register offsets within its group's port. If the layout has no such
// group, present stays false and the zero offsets mean nothing, so callers test present first.
SciPadRegisters SciPad(sim::Platform &p) {
  SciPadRegisters r;
  const auto &layout = p.Chip().Private().Layout();
  if (layout.size() <= sim::kSciPadGroup) {
    return r;
  }
  const sim::GpioGroupLayout &group = layout[sim::kSciPadGroup];
  const unsigned pad = sim::kSciPadNumber;
  // One 32-bit register covers 32 pads: pad 37 would use the word at offset 4 and bit 5, while its
  // own configuration starts 8 * 37 = 296 bytes in.
  const uint16_t word = uint16_t(4 * (pad >> 5));
  r.present = true;
  r.port = group.port;
  r.dw0 = uint16_t(group.padConfig + 8 * pad);
  r.dw1 = uint16_t(r.dw0 + 4);
  r.ownership = uint16_t(group.hostOwnership + word);
  r.gpeStatus = uint16_t(group.gpeStatus + word);
  r.gpeEnable = uint16_t(group.gpeEnable + word);
  r.lock = uint16_t(group.padConfigLock + word);
  r.lockTx = uint16_t(group.padConfigLockTx + word);
  r.bit = 1u << (pad & 31);
  return r;
}

uint64_t ConfigAddress(uint8_t device, uint8_t function, uint32_t reg) {
  return sim::kPcieConfigBase + sim::PciAddress{0, device, function}.WindowOffset() + reg;
}

// The permitted addresses depend on bases the driver reads during the call, so the rule follows
// the accesses in order and remembers those values. Build a new rule for each call, or bases seen
// in an earlier one stay open.
HardwareRule NotifyRule(sim::Platform &p, uint64_t busyReads, uint64_t completionReads) {
  struct Seen {
    bool tco = false;
    bool tcoDecodes = false; // the base register read neither 0 nor all ones
    uint64_t tcoBase = 0;
    bool pmc = false;
    uint64_t pmcBase = 0;
  };
  // Shared ownership keeps this state alive after the function returns and makes copies of the
  // check work on the same one.
  auto seen = std::make_shared<Seen>();
  const SciPadRegisters pad = SciPad(p);
  HardwareRule rule;
  rule.name = "the chipset registers of the notifications";
  // 2 identification, 2 x 5 configuration reads, 8 for the configuration
  // write, 2 x 14 for two lock requests, 2 x 4 inversion flips, 16 x 4 GPE
  // status reads (the wait's bound), 17 for the NMI.
  rule.bound = 137 + busyReads + 2 * completionReads;
  rule.check = [seen, pad](const sim::Access &a) -> const char * {
    const unsigned bytes = a.width / 8;
    if (a.space == sim::Space::Io) {
      const uint64_t port = a.address;
      // A TCO base register that reads 0 or all ones decodes nothing: the
      // NMI sequence is then not made at all.
      if (seen->tco && !seen->tcoDecodes) {
        return "an I/O access after the TCO base register read 0 or all ones";
      }
      // Port 0x61 may be read and written, 0x70 only written and 0x74 only read. These need no TCO
      // base, so they are accepted before the tests that do.
      if (a.width == 8 && (port == 0x61 || port == (a.write ? 0x70 : 0x74))) {
        return nullptr;
      }
      if (!seen->tco) {
        return "an I/O port other than 0x61, 0x70 and 0x74 before the TCO base was read";
      }
      if (gLock.locked && seen->tcoBase != gLock.tcoBase) {
        return "an I/O access through a TCO base other than the one the lock found";
      }
      if ((a.width == 8 && port == seen->tcoBase + 9) ||
          (a.width == 16 && port == seen->tcoBase + 4)) {
        return nullptr;
      }
      return "an I/O port outside TCO status, TCO control and the NMI ports";
    }
    const uint64_t address = a.address;
    // Tested ahead of the fixed windows because the base is a register value and may point
    // anywhere, even into one of them.
    if (!a.write && seen->pmc && a.width == 32 && address == seen->pmcBase + 0x120) {
      // GPE routing, wherever the controller's base put it before the lock;
      // after it, only through the base the lock accepted.
      if (gLock.locked && (!gLock.pmcUsable || seen->pmcBase != gLock.pmcBase)) {
        return "a read through a controller base other than the one the lock accepted";
      }
      return nullptr;
    }
    if (address >= sim::kPcieConfigBase && address < sim::kPcieConfigBase + sim::kPcieConfigSize) {
      const uint64_t lpc = ConfigAddress(31, 0, 0), sideband = ConfigAddress(31, 1, 0),
                     pmc = ConfigAddress(31, 2, 0);
      if (address >= lpc && address + bytes <= lpc + 0x1000) {
        return a.write ? "a write into the LPC bridge" : nullptr;
      }
      if (address >= pmc && address + bytes <= pmc + 0x1000) {
        if (a.write) {
          return "a write into the power-management controller";
        }
        // Only a full 32-bit read records the base, and a later one replaces it. The low 16 bits
        // are dropped: 0xFE001004 gives 0xFE000000.
        if (address == pmc + 0x48 && a.width == 32) {
          seen->pmc = true;
          seen->pmcBase = a.value & 0xFFFF0000u;
        }
        return nullptr;
      }
      if (address >= sideband && address + bytes <= sideband + 0x1000) {
        // The end is exclusive: a 16-bit write at 0xE0 ends at 0xE2 and passes, a 32-bit one there
        // ends at 0xE4 and is refused.
        if (!a.write || (address >= sideband + 0xD0 && address + bytes <= sideband + 0xE2)) {
          return nullptr;
        }
        return "a write to a sideband bridge register outside 0xD0 to 0xE1";
      }
      return "configuration space of a function other than the chipset's 0:31.0 to 0:31.2";
    }
    if (address >= kPrivateBase && address < kPrivateBase + sim::kPrivateConfigSize) {
      // Must precede the pad's port test, which would otherwise judge this register as a GPIO one.
      // A value of 0x0401 gives base 0x400; 0x0001 leaves base 0 and counts as not decoding.
      if (!a.write && address == kTcoBaseRegister) {
        seen->tco = true;
        seen->tcoBase = a.value & 0xFFE0u;
        seen->tcoDecodes = (a.value & 0xFFFF) != 0xFFFF && seen->tcoBase != 0;
        return nullptr;
      }
      // Bits 16 to 23 of the address select the port and the low 16 bits the register, so 0x6A0044
      // above the base is port 0x6A, offset 0x44.
      const uint8_t port = uint8_t(address >> 16);
      const uint16_t offset = uint16_t(address & 0xFFFF);
      if (!pad.present || port != pad.port || a.width != 32) {
        return "a private register outside the SCI pad's group";
      }
      const bool writable = offset == pad.dw0 || offset == pad.dw1 || offset == pad.ownership ||
                            offset == pad.gpeEnable;
      // Writable registers may be read too. GPE status and the two lock registers are read-only
      // here; lock changes travel as sideband messages, which CheckedNotify compares afterwards.
      if (writable ||
          (!a.write && (offset == pad.gpeStatus || offset == pad.lock || offset == pad.lockTx))) {
        return nullptr;
      }
      return a.write ? "a write to a GPIO register other than the SCI pad's configuration, host "
                       "ownership and GPE enable"
                     : "a GPIO register that is not the SCI pad's";
    }
    return "memory-mapped I/O outside the configuration window and the private register space";
  };
  return rule;
}

} // namespace errlog::fuzz
