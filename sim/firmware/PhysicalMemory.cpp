#include "sim/firmware/PhysicalMemory.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

namespace errlog::sim {

namespace {
constexpr uint64_t kPage = 4096;
bool gMemoryExists = false;

// Mappings kept for the next platform (KeepMapped).
bool gKeepMapped = false;
std::vector<MemoryRange> gKept;

uint64_t AlignUp(uint64_t value, uint64_t align) {
  return (value + align - 1) & ~(align - 1);
}

void SetProtection(uint64_t base, uint64_t size, int protection) {
  if (size != 0 && mprotect(reinterpret_cast<void *>(base), size, protection) != 0) {
    throw std::runtime_error(std::string("cannot change the protection of simulated memory: ") +
                             std::strerror(errno));
  }
}

void MapAt(uint64_t base, uint64_t size) {
  for (auto kept = gKept.begin(); kept != gKept.end(); ++kept) {
    if (kept->base == base && kept->size == size) {
      // Its pages were given back when the last platform ended: zeros again.
      gKept.erase(kept);
      SetProtection(base, size, PROT_READ | PROT_WRITE);
      return;
    }
  }
  // A kept mapping in the way goes.
  for (auto kept = gKept.begin(); kept != gKept.end();) {
    if (kept->base < base + size && base < kept->base + kept->size) {
      munmap(reinterpret_cast<void *>(kept->base), kept->size);
      kept = gKept.erase(kept);
    } else {
      ++kept;
    }
  }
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
  // Small pages, so that a page the run touches costs 4 KiB and nothing more.
  madvise(want, size, MADV_NOHUGEPAGE);
}

void Release(const MemoryRange &range) {
  if (gKeepMapped) {
    madvise(reinterpret_cast<void *>(range.base), range.size, MADV_DONTNEED);
    gKept.push_back(range);
  } else {
    munmap(reinterpret_cast<void *>(range.base), range.size);
  }
}

// What unbacked memory reads as.
constexpr uint8_t kFloatingByte = 0xFF;
} // namespace

struct PhysicalMemory::Snapshot {
  // The pages that held anything but zeros, by address.
  std::unordered_map<uint64_t, std::array<uint8_t, kPage>> pages;
  uint64_t ramNext = 0;
  uint64_t reservedNext = 0;
  uint64_t smramNext = 0;
};

void PhysicalMemory::KeepMapped(bool on) {
  gKeepMapped = on;
  if (!on && !gMemoryExists) {
    for (const MemoryRange &range : gKept) {
      munmap(reinterpret_cast<void *>(range.base), range.size);
    }
    gKept.clear();
  }
}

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
      Release(range);
    }
    throw;
  }
  // Kept mappings this platform does not have would take stores that must
  // fault.
  for (const MemoryRange &range : gKept) {
    munmap(reinterpret_cast<void *>(range.base), range.size);
  }
  gKept.clear();
  if (!smram_.empty()) {
    smramNext_ = smram_.front().base;
  }
  gMemoryExists = true;
}

PhysicalMemory::~PhysicalMemory() {
  for (const MemoryRange &range : windows_) {
    munmap(reinterpret_cast<void *>(range.base), range.size);
  }
  for (const MemoryRange &range : mapped_) {
    Release(range);
  }
  gMemoryExists = false;
}

bool PhysicalMemory::Contains(uint64_t address, uint64_t length) const {
  if (length == 0) {
    return true;
  }
  if (length - 1 > ~0ULL - address) {
    return false;
  }
  if (address + length == 0) {
    return false; // ends exactly at the top: nothing is mapped up there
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
  if (length == 0) {
    return false;
  }
  // Inclusive ends, so that a range that reaches the top of the address space
  // (or wraps past it) is compared without overflow.
  const uint64_t last = length - 1 > ~0ULL - address ? ~0ULL : address + (length - 1);
  for (const MemoryRange &range : smram_) {
    if (range.size != 0 && address <= range.base + (range.size - 1) && range.base <= last) {
      return true;
    }
  }
  return false;
}

uint64_t PhysicalMemory::Read(uint64_t address, unsigned width) const {
  const unsigned length = width / 8 > 8 ? 8 : width / 8;
  uint8_t bytes[8] = {};
  if (Contains(address, length)) {
    std::memcpy(bytes, Pointer(address), length);
  } else {
    for (unsigned i = 0; i < length; i++) {
      const uint64_t at = address + i; // wraps as the processor's address would
      bytes[i] = Contains(at, 1) ? *Pointer(at) : kFloatingByte;
    }
  }
  uint64_t value = 0;
  std::memcpy(&value, bytes, length);
  return value;
}

void PhysicalMemory::Write(uint64_t address, unsigned width, uint64_t value) {
  const unsigned length = width / 8 > 8 ? 8 : width / 8;
  uint8_t bytes[8];
  std::memcpy(bytes, &value, sizeof bytes);
  Store(address, bytes, length, false);
}

void PhysicalMemory::WriteBytes(uint64_t address, const void *bytes, uint64_t length) {
  Store(address, static_cast<const uint8_t *>(bytes), length, false);
}

void PhysicalMemory::Fill(uint64_t address, uint8_t byte, uint64_t length) {
  Store(address, &byte, length, true);
}

void PhysicalMemory::Store(uint64_t address, const uint8_t *bytes, uint64_t length, bool fill) {
  // Page by page: an unbacked page drops its part, a guarded page is opened
  // for the store and closed again.
  uint64_t done = 0;
  while (done < length) {
    const uint64_t at = address + done;
    const uint64_t inPage = kPage - (at & (kPage - 1));
    const uint64_t chunk = length - done < inPage ? length - done : inPage;
    if (Contains(at, chunk)) {
      if (guarded_) {
        OpenPage(at & ~(kPage - 1));
        if (snapshot_) {
          dirty_.push_back(at & ~(kPage - 1));
        }
      }
      if (fill) {
        std::memset(Pointer(at), *bytes, chunk);
      } else {
        std::memcpy(Pointer(at), bytes + done, chunk);
      }
    }
    done += chunk;
  }
}

std::vector<uint8_t> PhysicalMemory::Bytes(uint64_t address, uint64_t length) const {
  if (Contains(address, length)) {
    const uint8_t *p = Pointer(address);
    return std::vector<uint8_t>(p, p + length);
  }
  std::vector<uint8_t> bytes(length, kFloatingByte);
  for (uint64_t i = 0; i < length; i++) {
    if (Contains(address + i, 1)) {
      bytes[i] = *Pointer(address + i);
    }
  }
  return bytes;
}

bool PhysicalMemory::OpenWindow(uint64_t address, uint64_t length, bool writable) {
  if (length == 0) {
    return true;
  }
  if (length - 1 > ~0ULL - address || address + (length - 1) > ~0ULL - kPage) {
    return false;
  }
  const uint64_t first = address & ~(kPage - 1);
  const uint64_t end = AlignUp(address + length, kPage);
  std::vector<MemoryRange> made;
  for (uint64_t page = first; page < end; page += kPage) {
    if (Contains(page, kPage)) {
      continue;
    }
    bool known = false;
    for (size_t i = 0; i < windows_.size(); i++) {
      if (windows_[i].base == page) {
        known = true;
        if (writable && !windowWritable_[i]) {
          SetProtection(page, kPage, PROT_READ | PROT_WRITE);
          windowWritable_[i] = true;
        }
      }
    }
    if (known) {
      continue;
    }
    void *want = reinterpret_cast<void *>(page);
    void *got = mmap(want, kPage, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (got != want) {
      if (got != MAP_FAILED) {
        munmap(got, kPage);
      }
      for (const MemoryRange &range : made) {
        munmap(reinterpret_cast<void *>(range.base), range.size);
        for (size_t i = 0; i < windows_.size(); i++) {
          if (windows_[i].base == range.base) {
            windows_.erase(windows_.begin() + long(i));
            windowWritable_.erase(windowWritable_.begin() + long(i));
            break;
          }
        }
      }
      return false;
    }
    std::memset(want, kFloatingByte, kPage);
    if (!writable) {
      SetProtection(page, kPage, PROT_READ);
    }
    windows_.push_back({page, kPage});
    windowWritable_.push_back(writable);
    made.push_back({page, kPage});
  }
  return true;
}

std::vector<MemoryRange> PhysicalMemory::SettleWindows() {
  std::vector<MemoryRange> changed;
  std::vector<size_t> order(windows_.size());
  for (size_t i = 0; i < order.size(); i++) {
    order[i] = i;
  }
  std::sort(order.begin(), order.end(),
            [this](size_t a, size_t b) { return windows_[a].base < windows_[b].base; });
  for (size_t i : order) {
    if (!windowWritable_[i]) {
      continue; // a read-only window cannot have changed
    }
    uint8_t *page = Pointer(windows_[i].base);
    for (uint64_t b = 0; b < kPage; b++) {
      if (page[b] == kFloatingByte) {
        continue;
      }
      const uint64_t at = windows_[i].base + b;
      if (!changed.empty() && changed.back().base + changed.back().size == at) {
        changed.back().size++;
      } else {
        changed.push_back({at, 1});
      }
    }
    std::memset(page, kFloatingByte, kPage);
    SetProtection(windows_[i].base, kPage, PROT_READ);
    windowWritable_[i] = false;
  }
  return changed;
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

void PhysicalMemory::OpenPage(uint64_t page) {
  for (uint64_t open : open_) {
    if (open == page) {
      return;
    }
  }
  SetProtection(page, kPage, PROT_READ | PROT_WRITE);
  open_.push_back(page);
}

void PhysicalMemory::TakeSnapshot() {
  if (!guarded_) {
    throw std::logic_error("a snapshot of simulated memory needs guarded memory");
  }
  auto snapshot = std::make_unique<Snapshot>();
  // Pages never touched read as zeros and need no copy: only resident ones
  // are looked at.
  for (const MemoryRange &range : mapped_) {
    std::vector<unsigned char> resident(range.size / kPage);
    if (mincore(reinterpret_cast<void *>(range.base), range.size, resident.data()) != 0) {
      throw std::runtime_error(
          std::string("cannot see which pages of simulated memory are used: ") +
          std::strerror(errno));
    }
    for (size_t i = 0; i < resident.size(); i++) {
      if ((resident[i] & 1) == 0) {
        continue;
      }
      const uint8_t *page = Pointer(range.base + i * kPage);
      bool zero = true;
      for (uint64_t b = 0; b < kPage && zero; b++) {
        zero = page[b] == 0;
      }
      if (!zero) {
        std::memcpy(snapshot->pages[range.base + i * kPage].data(), page, kPage);
      }
    }
  }
  snapshot->ramNext = ramNext_;
  snapshot->reservedNext = reservedNext_;
  snapshot->smramNext = smramNext_;
  for (uint64_t page : open_) {
    SetProtection(page, kPage, PROT_READ);
  }
  open_.clear();
  dirty_.clear();
  snapshot_ = std::move(snapshot);
}

void PhysicalMemory::RestoreSnapshot() {
  if (!snapshot_) {
    throw std::logic_error("no snapshot of simulated memory to return to");
  }
  for (const MemoryRange &range : windows_) {
    munmap(reinterpret_cast<void *>(range.base), range.size);
  }
  windows_.clear();
  windowWritable_.clear();
  std::sort(dirty_.begin(), dirty_.end());
  dirty_.erase(std::unique(dirty_.begin(), dirty_.end()), dirty_.end());
  // The restored pages stay writable, as if the simulator had just stored to
  // them: the next Protect closes those the next call may not write, and the
  // pages of a block the inputs keep using need no change at all.
  std::vector<uint64_t> open;
  for (uint64_t page : dirty_) {
    if (std::find(open_.begin(), open_.end(), page) == open_.end()) {
      SetProtection(page, kPage, PROT_READ | PROT_WRITE);
    }
    const auto saved = snapshot_->pages.find(page);
    if (saved != snapshot_->pages.end()) {
      std::memcpy(Pointer(page), saved->second.data(), kPage);
    } else {
      std::memset(Pointer(page), 0, kPage);
    }
    open.push_back(page);
  }
  for (uint64_t page : open_) {
    if (!std::binary_search(dirty_.begin(), dirty_.end(), page)) {
      SetProtection(page, kPage, PROT_READ); // open, but untouched since the last restore
    }
  }
  open_ = open;
  dirty_.clear();
  ramNext_ = snapshot_->ramNext;
  reservedNext_ = snapshot_->reservedNext;
  smramNext_ = snapshot_->smramNext;
}

void PhysicalMemory::Protect(const std::vector<MemoryRange> &writable) {
  // The mapped pages of the ranges.
  std::vector<uint64_t> want;
  for (const MemoryRange &range : writable) {
    if (range.size == 0 || range.size - 1 > ~0ULL - range.base) {
      continue;
    }
    const uint64_t end = AlignUp(range.base + range.size, kPage);
    for (uint64_t page = range.base & ~(kPage - 1); page < end && page != 0; page += kPage) {
      if (Contains(page, kPage)) {
        want.push_back(page);
      }
    }
  }
  auto wanted = [&want](uint64_t page) {
    return std::find(want.begin(), want.end(), page) != want.end();
  };
  if (!guarded_) {
    for (const MemoryRange &range : mapped_) {
      SetProtection(range.base, range.size, PROT_READ);
    }
    open_.clear();
  }
  // Guarded memory is read-only but for the pages opened since the last call
  // (by stores of the simulator, or for the last call): only those whose
  // protection must change are changed.
  for (auto page = open_.begin(); page != open_.end();) {
    if (wanted(*page)) {
      ++page;
    } else {
      SetProtection(*page, kPage, PROT_READ);
      page = open_.erase(page);
    }
  }
  for (uint64_t page : want) {
    OpenPage(page);
  }
  // While guarded, the simulator's stores (above) and the pages a call may
  // write are the only ways into memory: together they are what a snapshot
  // must restore.
  if (guarded_ && snapshot_) {
    dirty_.insert(dirty_.end(), want.begin(), want.end());
  }
}

void PhysicalMemory::Unprotect() {
  if (guarded_) {
    // The call's pages stay writable until the next Protect: stores of the
    // simulator in between (the OS acknowledging the block) need no change.
    return;
  }
  for (const MemoryRange &range : mapped_) {
    SetProtection(range.base, range.size, PROT_READ | PROT_WRITE);
  }
  open_.clear();
}

void PhysicalMemory::SetGuarded(bool on) {
  open_.clear();
  for (const MemoryRange &range : mapped_) {
    SetProtection(range.base, range.size, on ? PROT_READ : PROT_READ | PROT_WRITE);
  }
  guarded_ = on;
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
