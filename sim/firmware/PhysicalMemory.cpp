#include "sim/firmware/PhysicalMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

namespace errlog::sim {

namespace {
constexpr uint64_t kPage = 4096;
// The memory whose ranges are in place at their physical addresses.
const PhysicalMemory *gActive = nullptr;

// Every range of simulated memory is a memory file mapped twice: at its
// physical address, where the driver reaches it and where protection changes
// while a call runs, and at an alias the kernel chooses, always writable, that
// the simulator's own stores and the snapshot's restores go through. So a
// store of the simulator never changes the protection of a page, and guarded
// memory changes it only for the pages a call may write.
// Mappings kept for the next platform (KeepMapped).
bool gKeepMapped = false;
std::vector<MemoryFile> gKept;

uint64_t AlignUp(uint64_t value, uint64_t align) {
  return (value + align - 1) & ~(align - 1);
}

void SetProtection(uint64_t base, uint64_t size, int protection) {
  if (size != 0 && mprotect(reinterpret_cast<void *>(base), size, protection) != 0) {
    throw std::runtime_error(std::string("cannot change the protection of simulated memory: ") +
                             std::strerror(errno));
  }
}

void Unmap(const MemoryFile &mapping) {
  munmap(reinterpret_cast<void *>(mapping.base), mapping.size);
  munmap(mapping.alias, mapping.size);
  close(mapping.fd);
}

MemoryFile MapAt(uint64_t base, uint64_t size) {
  for (auto kept = gKept.begin(); kept != gKept.end(); ++kept) {
    if (kept->base == base && kept->size == size) {
      // Its pages were given back when the last platform ended: zeros again.
      const MemoryFile mapping = *kept;
      gKept.erase(kept);
      SetProtection(base, size, PROT_READ | PROT_WRITE);
      return mapping;
    }
  }
  // A kept mapping in the way goes.
  for (auto kept = gKept.begin(); kept != gKept.end();) {
    if (kept->base < base + size && base < kept->base + kept->size) {
      Unmap(*kept);
      kept = gKept.erase(kept);
    } else {
      ++kept;
    }
  }
  const auto fail = [base](const char *what) {
    return std::runtime_error(std::string("cannot ") + what + " simulated memory at " +
                              std::to_string(base) + ": " + std::strerror(errno));
  };
  MemoryFile mapping{base, size, memfd_create("simulated-memory", MFD_CLOEXEC), nullptr};
  if (mapping.fd < 0) {
    throw fail("make");
  }
  if (ftruncate(mapping.fd, off_t(size)) != 0) {
    const std::runtime_error error = fail("size");
    close(mapping.fd);
    throw error;
  }
  void *want = reinterpret_cast<void *>(base);
  void *got = mmap(want, size, PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_NORESERVE | MAP_FIXED_NOREPLACE, mapping.fd, 0);
  if (got == MAP_FAILED || got != want) {
    const std::runtime_error error = fail("map");
    if (got != MAP_FAILED) {
      munmap(got, size);
    }
    close(mapping.fd);
    throw error;
  }
  void *alias =
      mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, mapping.fd, 0);
  if (alias == MAP_FAILED) {
    const std::runtime_error error = fail("map an alias of");
    munmap(want, size);
    close(mapping.fd);
    throw error;
  }
  mapping.alias = static_cast<uint8_t *>(alias);
  return mapping;
}

void Release(const MemoryFile &mapping) {
  if (gKeepMapped) {
    // The file's pages go back to the system; both views read zeros again.
    if (fallocate(mapping.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, off_t(mapping.size)) !=
        0) {
      Unmap(mapping);
      return;
    }
    gKept.push_back(mapping);
  } else {
    Unmap(mapping);
  }
}

// What unbacked memory reads as.
constexpr uint8_t kFloatingByte = 0xFF;
} // namespace

void PhysicalMemory::KeepMapped(bool on) {
  gKeepMapped = on;
  if (!on && gActive == nullptr) {
    for (const MemoryFile &mapping : gKept) {
      Unmap(mapping);
    }
    gKept.clear();
  }
}

PhysicalMemory::PhysicalMemory(const std::vector<MemoryRange> &smram) : smram_(smram) {
  if (gActive != nullptr) {
    throw std::logic_error("only one simulated platform may be in place at a time");
  }
  for (const MemoryRange &range : smram_) {
    if (range.size == 0 || range.base < kLowestMappable ||
        range.base + range.size > kMappableLimit || range.base + range.size < range.base) {
      throw std::runtime_error("SMRAM range outside the simulated physical memory "
                               "(0x10000 to 0x7FFF0000)");
    }
  }
  files_.push_back(MapAt(kRamBase, kRamSize));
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
        files_.push_back(MapAt(page, runEnd - page));
        mapped_.push_back({page, runEnd - page});
        page = runEnd;
      }
    }
  } catch (...) {
    for (const MemoryFile &mapping : files_) {
      Release(mapping);
    }
    throw;
  }
  // Kept mappings this platform does not have would take stores that must
  // fault.
  for (const MemoryFile &mapping : gKept) {
    Unmap(mapping);
  }
  gKept.clear();
  gActive = this;
}

PhysicalMemory::~PhysicalMemory() {
  if (detached_) {
    for (const MemoryFile &file : files_) {
      munmap(file.alias, file.size);
      close(file.fd);
    }
    return;
  }
  for (const MemoryRange &range : windows_) {
    munmap(reinterpret_cast<void *>(range.base), range.size);
  }
  for (const MemoryFile &mapping : files_) {
    Release(mapping);
  }
  gActive = nullptr;
}

void PhysicalMemory::Detach() {
  if (detached_) {
    return;
  }
  CloseWindows();
  for (const MemoryFile &file : files_) {
    munmap(reinterpret_cast<void *>(file.base), file.size);
  }
  detached_ = true;
  gActive = nullptr;
}

void PhysicalMemory::Attach(bool readOnly) {
  if (!detached_) {
    return;
  }
  if (gActive != nullptr) {
    throw std::logic_error("only one simulated platform may be in place at a time");
  }
  // Mappings kept from platforms that ended would take stores that must
  // fault, or lie in the way.
  for (const MemoryFile &mapping : gKept) {
    Unmap(mapping);
  }
  gKept.clear();
  const int protection = readOnly ? PROT_READ : PROT_READ | PROT_WRITE;
  for (size_t i = 0; i < files_.size(); i++) {
    void *want = reinterpret_cast<void *>(files_[i].base);
    void *got = mmap(want, files_[i].size, protection,
                     MAP_SHARED | MAP_NORESERVE | MAP_FIXED_NOREPLACE, files_[i].fd, 0);
    if (got != want) {
      const std::runtime_error error("cannot put simulated memory back in place at " +
                                     std::to_string(files_[i].base) + ": " + std::strerror(errno));
      if (got != MAP_FAILED) {
        munmap(got, files_[i].size);
      }
      for (size_t j = 0; j < i; j++) {
        munmap(reinterpret_cast<void *>(files_[j].base), files_[j].size);
      }
      throw error;
    }
  }
  detached_ = false;
  gActive = this;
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
  // Page by page: an unbacked page drops its part; the rest goes through the
  // alias, whatever the protection of the page at its physical address.
  uint64_t done = 0;
  while (done < length) {
    const uint64_t at = address + done;
    const uint64_t inPage = kPage - (at & (kPage - 1));
    const uint64_t chunk = length - done < inPage ? length - done : inPage;
    if (Contains(at, chunk)) {
      uint8_t *target = WritableView(at);
      if (fill) {
        std::memset(target, *bytes, chunk);
      } else {
        std::memcpy(target, bytes + done, chunk);
      }
      if (observer_ != nullptr) {
        observer_->Stored(at, chunk);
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
  // Backing comes in whole pages: copy the backed ones, leave the rest all
  // ones.
  std::vector<uint8_t> bytes(length, kFloatingByte);
  for (uint64_t i = 0; i < length;) {
    const uint64_t at = address + i; // wraps as the processor's address would
    const uint64_t inPage = kPage - (at & (kPage - 1));
    const uint64_t chunk = length - i < inPage ? length - i : inPage;
    if (Contains(at, chunk)) {
      std::memcpy(bytes.data() + i, Pointer(at), chunk);
    }
    i += chunk;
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

void PhysicalMemory::CloseWindows() {
  for (const MemoryRange &range : windows_) {
    munmap(reinterpret_cast<void *>(range.base), range.size);
  }
  windows_.clear();
  windowWritable_.clear();
}

uint8_t *PhysicalMemory::WritableView(uint64_t address) const {
  for (size_t i = 0; i < mapped_.size(); i++) {
    if (address >= mapped_[i].base && address - mapped_[i].base < mapped_[i].size) {
      return files_[i].alias + (address - mapped_[i].base);
    }
  }
  return Pointer(address);
}

} // namespace errlog::sim
