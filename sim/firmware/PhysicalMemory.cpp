#include "sim/firmware/PhysicalMemory.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace errlog::sim {

namespace {
constexpr uint64_t kPage = 4096;
bool gMemoryExists = false;

uint64_t AlignUp(uint64_t value, uint64_t align) {
  return (value + align - 1) & ~(align - 1);
}

void MapAt(uint64_t base, uint64_t size) {
  void *want = reinterpret_cast<void *>(base);
  void *got = mmap(want, size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  if (got == MAP_FAILED || got != want) {
    if (got != MAP_FAILED) {
      munmap(got, size);
    }
    throw std::runtime_error("cannot map simulated memory at " + std::to_string(base) + ": " +
                             std::strerror(errno));
  }
}
} // namespace

PhysicalMemory::PhysicalMemory(const std::vector<MemoryRange> &smram) : smram_(smram) {
  if (gMemoryExists) {
    throw std::logic_error("only one simulated platform may exist at a time");
  }
  for (const MemoryRange &range : smram_) {
    if (range.size == 0 || range.base < 0x100000 || range.base + range.size > kMappableLimit ||
        range.base + range.size < range.base) {
      throw std::runtime_error("SMRAM range outside the simulated physical memory "
                               "(0x100000 to 0x7FFF0000)");
    }
  }
  MapAt(kRamBase, kRamSize);
  mapped_.push_back({kRamBase, kRamSize});
  try {
    for (const MemoryRange &range : smram_) {
      uint64_t start = range.base & ~(kPage - 1);
      const uint64_t end = AlignUp(range.base + range.size, kPage);
      // Map the parts not yet mapped, page by page runs.
      uint64_t page = start;
      while (page < end) {
        if (Contains(page, kPage)) {
          page += kPage;
          continue;
        }
        uint64_t runEnd = page;
        while (runEnd < end && !Contains(runEnd, kPage)) {
          runEnd += kPage;
        }
        MapAt(page, runEnd - page);
        mapped_.push_back({page, runEnd - page});
        page = runEnd;
      }
    }
  } catch (...) {
    for (const MemoryRange &range : mapped_) {
      munmap(reinterpret_cast<void *>(range.base), range.size);
    }
    throw;
  }
  if (!smram_.empty()) {
    smramNext_ = smram_.front().base;
  }
  gMemoryExists = true;
}

PhysicalMemory::~PhysicalMemory() {
  for (const MemoryRange &range : mapped_) {
    munmap(reinterpret_cast<void *>(range.base), range.size);
  }
  gMemoryExists = false;
}

bool PhysicalMemory::Contains(uint64_t address, uint64_t length) const {
  if (length == 0) {
    return true;
  }
  if (address + length < address) {
    return false;
  }
  // Walk the mapped ranges until the whole span is covered.
  uint64_t cursor = address;
  const uint64_t end = address + length;
  bool progressed = true;
  while (cursor < end && progressed) {
    progressed = false;
    for (const MemoryRange &range : mapped_) {
      if (cursor >= range.base && cursor < range.base + range.size) {
        cursor = range.base + range.size;
        progressed = true;
      }
    }
  }
  return cursor >= end;
}

bool PhysicalMemory::InSmram(uint64_t address, uint64_t length) const {
  for (const MemoryRange &range : smram_) {
    if (address < range.base + range.size && range.base < address + length) {
      return true;
    }
  }
  return false;
}

uint64_t PhysicalMemory::Read(uint64_t address, unsigned width) const {
  uint64_t value = 0;
  std::memcpy(&value, Pointer(address), width / 8);
  return value;
}

void PhysicalMemory::Write(uint64_t address, unsigned width, uint64_t value) {
  std::memcpy(Pointer(address), &value, width / 8);
}

std::vector<uint8_t> PhysicalMemory::Bytes(uint64_t address, uint64_t length) const {
  const uint8_t *p = Pointer(address);
  return std::vector<uint8_t>(p, p + length);
}

uint64_t PhysicalMemory::Allocate(uint64_t &next, uint64_t end, uint64_t size, uint64_t align) {
  uint64_t at = AlignUp(next, align);
  // Allocations never land in an SMRAM range placed inside RAM.
  for (bool moved = true; moved;) {
    moved = false;
    for (const MemoryRange &range : smram_) {
      if (at < range.base + range.size && range.base < at + size) {
        at = AlignUp(range.base + range.size, align);
        moved = true;
      }
    }
  }
  if (size > end || at > end - size) {
    return 0;
  }
  next = at + size;
  return at;
}

uint64_t PhysicalMemory::AllocateRam(uint64_t size, uint64_t align) {
  return Allocate(ramNext_, kPoolEnd, size, align);
}

uint64_t PhysicalMemory::AllocateReserved(uint64_t size, uint64_t align) {
  return Allocate(reservedNext_, kReservedBase + kReservedSize, size, align);
}

namespace {
void SetProtection(uint64_t base, uint64_t size, int protection) {
  if (size != 0 && mprotect(reinterpret_cast<void *>(base), size, protection) != 0) {
    throw std::runtime_error(std::string("cannot change the protection of simulated memory: ") +
                             std::strerror(errno));
  }
}
} // namespace

void PhysicalMemory::Protect(const std::vector<MemoryRange> &writable) {
  for (const MemoryRange &range : mapped_) {
    SetProtection(range.base, range.size, PROT_READ);
  }
  for (const MemoryRange &want : writable) {
    if (want.size == 0 || want.base + want.size < want.base) {
      continue;
    }
    const uint64_t first = want.base & ~(kPage - 1);
    const uint64_t end = AlignUp(want.base + want.size, kPage);
    // Only the parts that are mapped: the rest faults anyway.
    for (const MemoryRange &range : mapped_) {
      const uint64_t from = first > range.base ? first : range.base;
      const uint64_t to = end < range.base + range.size ? end : range.base + range.size;
      if (from < to) {
        SetProtection(from, to - from, PROT_READ | PROT_WRITE);
      }
    }
  }
}

void PhysicalMemory::Unprotect() {
  for (const MemoryRange &range : mapped_) {
    SetProtection(range.base, range.size, PROT_READ | PROT_WRITE);
  }
}

uint64_t PhysicalMemory::AllocateSmram(uint64_t size, uint64_t align) {
  if (smram_.empty()) {
    return 0;
  }
  const MemoryRange &range = smram_.front();
  const uint64_t at = AlignUp(smramNext_, align);
  if (at + size > range.base + range.size) {
    return 0;
  }
  smramNext_ = at + size;
  return at;
}

} // namespace errlog::sim
