/*
 * Each request rounds a cursor up to the alignment and moves it past the block only on success, so
 * a refused request changes nothing.
 */
#include "sim/firmware/MemoryAllocator.h"

namespace errlog::sim {

namespace {
// The alignment must be a power of two: 0x1001 with 16 gives 0x1010.
uint64_t AlignUp(uint64_t value, uint64_t align) {
  return (value + align - 1) & ~(align - 1);
}
} // namespace

MemoryAllocator::MemoryAllocator(const std::vector<MemoryRange> &smram) : smram_(smram) {
  if (!smram_.empty()) {
    smramNext_ = smram_.front().base;
  }
}

// Addresses handed out since the position was taken will be handed out again; memory contents are
// not touched.
void MemoryAllocator::ReturnTo(const Position &position) {
  ramNext_ = position.ramNext;
  reservedNext_ = position.reservedNext;
  smramNext_ = position.smramNext;
}

uint64_t MemoryAllocator::Allocate(uint64_t &next, uint64_t end, uint64_t size, uint64_t align) {
  uint64_t at = AlignUp(next, align);
  // Allocations never land in an SMRAM range placed inside RAM.
  for (bool moved = true; moved;) {
    // The ranges may be in any order, so a jump past one can land in another; scanning repeats
    // until a full pass moves nothing.
    moved = false;
    for (const MemoryRange &range : smram_) {
      if (at < range.base + range.size && range.base < at + size) {
        at = AlignUp(range.base + range.size, align);
        moved = true;
      }
    }
  }
  // Checking the size first keeps end - size from wrapping below zero.
  if (size > end || at > end - size) {
    return 0;
  }
  next = at + size;
  return at;
}

uint64_t MemoryAllocator::AllocateRam(uint64_t size, uint64_t align) {
  return Allocate(ramNext_, kPoolEnd, size, align);
}

uint64_t MemoryAllocator::AllocateReserved(uint64_t size, uint64_t align) {
  return Allocate(reservedNext_, kReservedBase + kReservedSize, size, align);
}

uint64_t MemoryAllocator::AllocateSmram(uint64_t size, uint64_t align) {
  if (smram_.empty()) {
    return 0;
  }
  const MemoryRange &range = smram_.front();
  const uint64_t at = AlignUp(smramNext_, align);
  // A block that ends exactly at the range's end still fits.
  if (at + size > range.base + range.size) {
    return 0;
  }
  smramNext_ = at + size;
  return at;
}

} // namespace errlog::sim
