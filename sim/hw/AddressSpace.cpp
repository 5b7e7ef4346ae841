/*
 * Sends each access to the device whose range holds the address and keeps account of what the
 * driver did. A driver read or write finds the range, calls the device with an offset from its
 * base, then passes the outcome to Record for counting, fault keeping, tracing and the watcher;
 * Peek and Poke skip that last step. A device reports a refusal through a thread-local pointer,
 * emptied before a driver access and collected right after it.
 */
#include "sim/hw/AddressSpace.h"

#include <iterator>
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
// The fault flagged by the device handling the access in progress.
thread_local const char *gPendingFault = nullptr;
} // namespace

void AddressSpace::Flag(const char *what) {
  // The first flag of an access stands; later ones are dropped.
  if (gPendingFault == nullptr) {
    gPendingFault = what;
  }
}

void AddressSpace::Map(Space space, uint64_t base, uint64_t size, Device *device) {
  if (!TryMap(space, base, size, device)) {
    throw std::logic_error("overlapping device ranges");
  }
}

bool AddressSpace::TryMap(Space space, uint64_t base, uint64_t size, Device *device) {
  auto &ranges = space == Space::Mmio ? mmio_ : io_;
  // A wrapped end would make the overlap test below meaningless.
  if (size == 0 || base + size < base) {
    return false;
  }
  for (const auto &[start, range] : ranges) {
    // Ranges are half-open: 0x1000 with size 0x100 and a neighbour at 0x1100 do not overlap.
    if (base < range.base + range.size && range.base < base + size) {
      return false;
    }
  }
  ranges[base] = Range{base, size, device};
  lastMmio_ = nullptr;
  lastIo_ = nullptr;
  return true;
}

void AddressSpace::Unmap(Space space, Device *device) {
  auto &ranges = space == Space::Mmio ? mmio_ : io_;
  for (auto it = ranges.begin(); it != ranges.end();) {
    it = it->second.device == device ? ranges.erase(it) : std::next(it);
  }
  // The remembered ranges point into map entries that may just have been erased.
  lastMmio_ = nullptr;
  lastIo_ = nullptr;
}

const AddressSpace::Range *AddressSpace::Find(Space space, uint64_t address) const {
  const Range *&last = space == Space::Mmio ? lastMmio_ : lastIo_;
  // One unsigned comparison checks both ends: an address below the base wraps to a huge
  // difference, which is not less than the size.
  if (last != nullptr && address - last->base < last->size) {
    return last;
  }
  const auto &ranges = space == Space::Mmio ? mmio_ : io_;
  auto it = ranges.upper_bound(address);
  if (it == ranges.begin()) {
    return nullptr;
  }
  // Ranges do not overlap, so only the last one starting at or below the address can hold it.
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
  // Four width slots for each direction and space: a 16-bit port write counts in 8 + 4 + 1 = 13.
  counts_[(access.space == Space::Io ? 8 : 0) + (access.write ? 4 : 0) +
          WidthIndex(access.width)]++;
  if (access.fault != nullptr) {
    faults_.push_back(access);
  }
  if (tracing_) {
    // An odd limit gives the extra place to the head. With limit 5, accesses 1 to 8 leave 1, 2, 3
    // in the head and 7, 8 in the tail, with 3 omitted.
    const size_t head = traceLimit_ - traceLimit_ / 2;
    const size_t tail = traceLimit_ / 2;
    if (traceLimit_ == 0 || trace_.size() < head) {
      trace_.push_back(access);
    } else if (tail_.size() < tail) {
      tail_.push_back(access);
    } else {
      // The oldest of the tail falls out between the head and the tail.
      if (tail > 0) {
        tail_[tailNext_] = access;
        tailNext_ = (tailNext_ + 1) % tail;
      }
      omitted_++;
    }
  }
  if (watcher_) {
    watcher_(access);
  }
}

std::vector<Access> AddressSpace::TraceTail() const {
  std::vector<Access> tail;
  tail.reserve(tail_.size());
  // tailNext_ is the oldest entry once the ring has wrapped and 0 while it fills, so starting
  // there gives oldest first in both cases.
  for (size_t i = 0; i < tail_.size(); i++) {
    tail.push_back(tail_[(tailNext_ + i) % tail_.size()]);
  }
  return tail;
}

void AddressSpace::ClearTrace() {
  trace_.clear();
  tail_.clear();
  tailNext_ = 0;
  omitted_ = 0;
}

uint64_t AddressSpace::Count(Space space, bool write, unsigned width) const {
  return counts_[(space == Space::Io ? 8 : 0) + (write ? 4 : 0) + WidthIndex(width)];
}

uint64_t AddressSpace::Read(Space space, uint64_t address, unsigned width) {
  uint64_t value = WidthMask(width); // nothing behind the address: the bus floats high
  gPendingFault = nullptr;
  if (const Range *range = Find(space, address)) {
    value = range->device->Read(address - range->base, width) & WidthMask(width);
  }
  // Taken before Record runs the watcher, since an access made from there would reset the pointer.
  const char *fault = gPendingFault;
  gPendingFault = nullptr;
  Record(Access{false, space, address, width, value, fault});
  return value;
}

void AddressSpace::Write(Space space, uint64_t address, unsigned width, uint64_t value) {
  value &= WidthMask(width);
  gPendingFault = nullptr;
  if (const Range *range = Find(space, address)) {
    range->device->Write(address - range->base, width, value);
  }
  const char *fault = gPendingFault;
  gPendingFault = nullptr;
  Record(Access{true, space, address, width, value, fault});
}

uint64_t AddressSpace::Peek(Space space, uint64_t address, unsigned width) {
  uint64_t value = WidthMask(width);
  if (const Range *range = Find(space, address)) {
    value = range->device->Peek(address - range->base, width) & WidthMask(width);
  }
  // A device's default Peek is its Read, which may flag; that must not be left for a driver
  // access.
  gPendingFault = nullptr;
  return value;
}

void AddressSpace::Poke(Space space, uint64_t address, unsigned width, uint64_t value) {
  if (const Range *range = Find(space, address)) {
    range->device->Poke(address - range->base, width, value & WidthMask(width));
  }
  gPendingFault = nullptr;
}

} // namespace errlog::sim
