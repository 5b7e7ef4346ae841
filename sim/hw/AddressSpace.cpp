#include "sim/hw/AddressSpace.h"

#include <stdexcept>

namespace errlog::sim {

namespace {
unsigned WidthIndex(unsigned width) {
  switch (width) {
  case 8:
    return 0;
  case 16:
    return 1;
  case 32:
    return 2;
  default:
    return 3;
  }
}
} // namespace

void AddressSpace::Map(Space space, uint64_t base, uint64_t size, Device *device) {
  auto &ranges = space == Space::Mmio ? mmio_ : io_;
  for (const auto &[start, range] : ranges) {
    if (base < range.base + range.size && range.base < base + size) {
      throw std::logic_error("overlapping device ranges");
    }
  }
  ranges[base] = Range{base, size, device};
  lastMmio_ = nullptr;
  lastIo_ = nullptr;
}

const AddressSpace::Range *AddressSpace::Find(Space space, uint64_t address) const {
  const Range *&last = space == Space::Mmio ? lastMmio_ : lastIo_;
  if (last != nullptr && address - last->base < last->size) {
    return last;
  }
  const auto &ranges = space == Space::Mmio ? mmio_ : io_;
  auto it = ranges.upper_bound(address);
  if (it == ranges.begin()) {
    return nullptr;
  }
  --it;
  const Range &range = it->second;
  if (address - range.base < range.size) {
    last = &range;
    return &range;
  }
  return nullptr;
}

void AddressSpace::Record(const Access &access) {
  accessCount_++;
  counts_[(access.space == Space::Io ? 8 : 0) + (access.write ? 4 : 0) +
          WidthIndex(access.width)]++;
  if (tracing_) {
    trace_.push_back(access);
  }
  if (watcher_) {
    watcher_(access);
  }
}

uint64_t AddressSpace::Count(Space space, bool write, unsigned width) const {
  return counts_[(space == Space::Io ? 8 : 0) + (write ? 4 : 0) + WidthIndex(width)];
}

uint64_t AddressSpace::Read(Space space, uint64_t address, unsigned width) {
  uint64_t value = WidthMask(width); // nothing behind the address: the bus floats high
  if (const Range *range = Find(space, address)) {
    value = range->device->Read(address - range->base, width) & WidthMask(width);
  }
  Record(Access{false, space, address, width, value});
  return value;
}

void AddressSpace::Write(Space space, uint64_t address, unsigned width, uint64_t value) {
  value &= WidthMask(width);
  if (const Range *range = Find(space, address)) {
    range->device->Write(address - range->base, width, value);
  }
  Record(Access{true, space, address, width, value});
}

uint64_t AddressSpace::Peek(Space space, uint64_t address, unsigned width) {
  if (const Range *range = Find(space, address)) {
    return range->device->Peek(address - range->base, width) & WidthMask(width);
  }
  return WidthMask(width);
}

void AddressSpace::Poke(Space space, uint64_t address, unsigned width, uint64_t value) {
  if (const Range *range = Find(space, address)) {
    range->device->Poke(address - range->base, width, value & WidthMask(width));
  }
}

} // namespace errlog::sim
