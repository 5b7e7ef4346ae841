#include "sim/hw/PrivateRegisterSpace.h"

#include <algorithm>

#include "sim/hw/Tco.h"

namespace errlog::sim {

void PrivateRegisterSpace::BuildGpio(ChipsetSeries series) {
  layout_ = GpioLayout(series);
  communities_.clear();
  for (const GpioGroupLayout &group : layout_) {
    auto &community = communities_[group.port];
    if (!community) {
      community = std::make_unique<GpioCommunity>(group.port, layout_);
    }
  }
  // The SCI pad's reset configuration and its GPE enable, the same on both
  // series.
  if (GpioCommunity *community = Community(0xAF); community != nullptr) {
    GpioGroup &group = community->Groups()[kSciPadGroup];
    group.pads[kSciPadNumber].dw0 = kSciPadDw0;
    group.gpeEnable |= 1u << kSciPadNumber;
  }
}

GpioCommunity *PrivateRegisterSpace::Community(uint8_t port) {
  auto it = communities_.find(port);
  return it == communities_.end() ? nullptr : it->second.get();
}

uint32_t PrivateRegisterSpace::DwordAccess(uint8_t port, uint16_t offset, uint32_t value,
                                           uint32_t byteMask, Mode mode) {
  // offset is dword-aligned; byteMask selects the bytes a write changes.
  if (port == kTcoBasePort && offset == kTcoBaseOffset) {
    // The TCO base register is the lower half of its dword; the upper half is
    // an ordinary register.
    const uint32_t upperAddress = (uint32_t(port) << 16) | uint32_t(offset + 2);
    uint32_t upper = 0;
    for (unsigned i = 0; i < 2; i++) {
      auto it = plain_.find(upperAddress + i);
      upper |= uint32_t(it == plain_.end() ? 0 : it->second) << (8 * i);
    }
    const uint32_t current = (upper << 16) | tco_.BaseRegister();
    if (mode == Mode::Read || mode == Mode::Peek) {
      return current;
    }
    const uint32_t merged = (current & ~byteMask) | (value & byteMask);
    tco_.SetBaseRegister(uint16_t(merged));
    plain_[upperAddress] = uint8_t(merged >> 16);
    plain_[upperAddress + 1] = uint8_t(merged >> 24);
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
    case Mode::Poke:
    case Mode::Sideband: {
      const uint32_t merged = (community->Peek(offset) & ~byteMask) | (value & byteMask);
      if (mode == Mode::Write) {
        community->Write(offset, merged);
      } else if (mode == Mode::Poke) {
        community->Poke(offset, merged);
      } else {
        community->SidebandWrite(offset, merged);
      }
      return 0;
    }
    }
  }
  const uint32_t base = (uint32_t(port) << 16) | offset;
  if (mode == Mode::Read || mode == Mode::Peek) {
    uint32_t result = 0;
    for (unsigned i = 0; i < 4; i++) {
      auto it = plain_.find(base + i);
      result |= uint32_t(it == plain_.end() ? 0 : it->second) << (8 * i);
    }
    return result;
  }
  for (unsigned i = 0; i < 4; i++) {
    if ((byteMask >> (8 * i)) & 0xFF) {
      plain_[base + i] = uint8_t(value >> (8 * i));
    }
  }
  return 0;
}

uint64_t PrivateRegisterSpace::Access(uint64_t offset, unsigned width, uint64_t value, Mode mode) {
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
