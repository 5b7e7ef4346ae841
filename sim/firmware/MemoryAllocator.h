// The simulated firmware's allocators of physical memory: bump allocators that
// hand out boot-services pool from the pool part of RAM, the registry's cells
// and blocks from the reserved part, and SMM pool from the first SMRAM range.
// None of them hands out bytes of an SMRAM range placed inside RAM. Nothing is
// ever given back: a run is short, and a freed buffer stays where it was.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/firmware/PhysicalMemory.h"

namespace errlog::sim {

class MemoryAllocator {
public:
  explicit MemoryAllocator(const std::vector<MemoryRange> &smram);

  // Each returns 0 when its part of memory is exhausted.
  uint64_t AllocateRam(uint64_t size, uint64_t align = 16);
  uint64_t AllocateReserved(uint64_t size, uint64_t align = 16);
  uint64_t AllocateSmram(uint64_t size, uint64_t align = 16);

  // Where the three allocators stand, for a snapshot to return to.
  struct Position {
    uint64_t ramNext = 0;
    uint64_t reservedNext = 0;
    uint64_t smramNext = 0;
  };
  Position Where() const { return {ramNext_, reservedNext_, smramNext_}; }
  void ReturnTo(const Position &position);

private:
  uint64_t Allocate(uint64_t &next, uint64_t end, uint64_t size, uint64_t align);

  std::vector<MemoryRange> smram_;
  uint64_t ramNext_ = kPoolBase;
  uint64_t reservedNext_ = kReservedBase;
  uint64_t smramNext_ = 0;
};

} // namespace errlog::sim
