#include "sim/hw/PrivateRegisterSpace.h"

#include <algorithm>
#include <map>

#include "sim/hw/Tco.h"

namespace errlog::sim {

void PrivateRegisterSpace::BuildGpio(ChipsetSeries series) {
  // Every chipset of a series comes out of reset with the same communities,
  // and a fuzzer builds them for every input: they are made once a series and
  // copied.
  struct Prototype {
    std::vector<GpioGroupLayout> layout;
    std::vector<std::unique_ptr<GpioCommunity>> communities;
  };
  static std::map<ChipsetSeries, Prototype> prototypes;
  auto [entry, made] = prototypes.try_emplace(series);
  Prototype &prototype = entry->second;
  if (made) {
    prototype.layout = GpioLayout(series);
    for (const GpioGroupLayout &group : prototype.layout) {
      bool known = false;
      for (const auto &community : prototype.communities) {
        known = known || community->Port() == group.port;
      }
      if (!known) {
        prototype.communities.push_back(
            std::make_unique<GpioCommunity>(group.port, prototype.layout));
      }
    }
    // What platform firmware has done to the SCI pad before this driver runs:
    // the pad's group is the local-th of its port's groups.
    for (const auto &community : prototype.communities) {
      if (kSciPadGroup >= prototype.layout.size() ||
          community->Port() != prototype.layout[kSciPadGroup].port) {
        continue;
      }
      unsigned local = 0;
      for (unsigned g = 0; g < kSciPadGroup; g++) {
        local += prototype.layout[g].port == community->Port() ? 1 : 0;
      }
      GpioGroup &group = community->Groups()[local];
      if (kSciPadNumber >= group.pads.size()) {
        continue; // a pad of the other series that this one lacks
      }
      GpioPad &pad = group.pads[kSciPadNumber];
      pad.input = true; // the pull-up
      pad.dw1 = kSciPadDw1;
      if (series != kSciPadSeries) {
        pad.dw0 = kSciPadDw0Configured;
        group.gpeEnable |= 1u << kSciPadNumber;
      } else {
        pad.dw0 = kSciPadDw0Reset;
      }
      pad.signal = pad.Signal();
    }
  }
  layout_ = prototype.layout;
  communities_.clear();
  for (const auto &community : prototype.communities) {
    communities_[community->Port()] = std::make_unique<GpioCommunity>(*community);
  }
}

GpioCommunity *PrivateRegisterSpace::Community(uint8_t port) {
  auto it = communities_.find(port);
  return it == communities_.end() ? nullptr : it->second.get();
}

uint32_t PrivateRegisterSpace::PlainRead(uint32_t address) const {
  uint32_t value = 0;
  for (unsigned i = 0; i < 4; i++) {
    auto it = plain_.find(address + i);
    value |= uint32_t(it == plain_.end() ? 0 : it->second) << (8 * i);
  }
  return value;
}

void PrivateRegisterSpace::PlainWrite(uint32_t address, uint32_t value, uint32_t byteMask) {
  for (unsigned i = 0; i < 4; i++) {
    if ((byteMask >> (8 * i)) & 0xFF) {
      plain_[address + i] = uint8_t(value >> (8 * i));
    }
  }
}

uint32_t PrivateRegisterSpace::DwordAccess(uint8_t port, uint16_t offset, uint32_t value,
                                           uint32_t byteMask, Mode mode) {
  // offset is dword-aligned; byteMask selects the bytes a write changes.
  const uint32_t address = (uint32_t(port) << 16) | offset;
  const bool read = mode == Mode::Read || mode == Mode::Peek;
  if (port == kTcoBasePort && offset == kTcoBaseOffset) {
    // The TCO base register is the lower half of its dword; the upper half is
    // an ordinary register.
    if (read) {
      return (PlainRead(address) & 0xFFFF0000) | tco_.BaseRegister();
    }
    tco_.SetBaseRegister(uint16_t((tco_.BaseRegister() & ~byteMask) | (value & byteMask)));
    PlainWrite(address, value, byteMask & 0xFFFF0000);
    return 0;
  }
  if (GpioCommunity *community = Community(port);
      community != nullptr && community->Decodes(offset)) {
    switch (mode) {
    case Mode::Read:
      return community->Read(offset);
    case Mode::Peek:
      return community->Peek(offset);
    case Mode::Write:
      community->Write(offset, value, byteMask);
      return 0;
    case Mode::Poke:
      community->Poke(offset, (community->Peek(offset) & ~byteMask) | (value & byteMask));
      return 0;
    case Mode::Sideband:
      community->SidebandWrite(offset, value, byteMask);
      return 0;
    }
  }
  if (read) {
    return PlainRead(address);
  }
  PlainWrite(address, value, byteMask);
  return 0;
}

// Whether the hardware carries out a driver access of this width here: the
// GPIO registers take only aligned 32-bit accesses, the TCO base register 16-
// and 32-bit ones, and nothing in the space takes 64-bit ones.
bool PrivateRegisterSpace::Supported(uint64_t offset, unsigned width) {
  const uint8_t port = uint8_t(offset >> 16);
  const uint16_t dword = uint16_t(offset & 0xFFFC);
  if (width == 64) {
    return false;
  }
  if (port == kTcoBasePort && dword == kTcoBaseOffset) {
    return (width == 16 && (offset & 1) == 0) || (width == 32 && (offset & 3) == 0);
  }
  GpioCommunity *community = Community(port);
  if (community != nullptr && community->Decodes(dword)) {
    return width == 32 && (offset & 3) == 0;
  }
  return true;
}

uint64_t PrivateRegisterSpace::Access(uint64_t offset, unsigned width, uint64_t value, Mode mode) {
  if ((mode == Mode::Read || mode == Mode::Write) && !Supported(offset, width)) {
    // Refused by the hardware: a read floats high, a write is dropped.
    AddressSpace::Flag("private register space: access width not supported by the register");
    return WidthMask(width);
  }
  // Split into the dwords the access covers.
  uint64_t result = 0;
  const unsigned bytes = width / 8;
  unsigned done = 0;
  while (done < bytes) {
    const uint64_t address = offset + done;
    const uint8_t port = uint8_t(address >> 16);
    const uint16_t dword = uint16_t(address & 0xFFFC);
    const unsigned first = unsigned(address & 3);
    const unsigned count = std::min(4 - first, bytes - done);
    const uint32_t byteMask = uint32_t(WidthMask(8 * count) << (8 * first));
    const uint32_t part = uint32_t((value >> (8 * done)) << (8 * first));
    const uint32_t read = DwordAccess(port, dword, part, byteMask, mode);
    result |= uint64_t((read & byteMask) >> (8 * first)) << (8 * done);
    done += count;
  }
  return result;
}

uint64_t PrivateRegisterSpace::Read(uint64_t offset, unsigned width) {
  return Access(offset, width, 0, Mode::Read);
}
void PrivateRegisterSpace::Write(uint64_t offset, unsigned width, uint64_t value) {
  Access(offset, width, value, Mode::Write);
}
uint64_t PrivateRegisterSpace::Peek(uint64_t offset, unsigned width) {
  return Access(offset, width, 0, Mode::Peek);
}
void PrivateRegisterSpace::Poke(uint64_t offset, unsigned width, uint64_t value) {
  Access(offset, width, value, Mode::Poke);
}

void PrivateRegisterSpace::SidebandWrite(uint8_t port, uint16_t offset, uint32_t value) {
  Access((uint64_t(port) << 16) | offset, 32, value, Mode::Sideband);
}

} // namespace errlog::sim
