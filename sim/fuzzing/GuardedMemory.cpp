#include "sim/fuzzing/GuardedMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace errlog::sim {

namespace {
constexpr uint64_t kPage = 4096;

void SetProtection(uint64_t base, uint64_t size, int protection) {
  if (size != 0 && mprotect(reinterpret_cast<void *>(base), size, protection) != 0) {
    throw std::runtime_error(std::string("cannot change the protection of simulated memory: ") +
                             std::strerror(errno));
  }
}

uint64_t AlignUp(uint64_t value, uint64_t align) {
  return (value + align - 1) & ~(align - 1);
}
} // namespace

struct GuardedMemory::Snapshot {
  // The pages that held anything but zeros, by address.
  std::unordered_map<uint64_t, std::array<uint8_t, kPage>> pages;
};

GuardedMemory::GuardedMemory(PhysicalMemory &memory) : memory_(memory) {
  for (const MemoryRange &range : memory_.Mapped()) {
    SetProtection(range.base, range.size, PROT_READ);
  }
  memory_.SetStoreObserver(this);
}

GuardedMemory::~GuardedMemory() {
  memory_.SetStoreObserver(nullptr);
  if (!memory_.Detached()) {
    for (const MemoryRange &range : memory_.Mapped()) {
      mprotect(reinterpret_cast<void *>(range.base), range.size, PROT_READ | PROT_WRITE);
    }
  }
}

void GuardedMemory::Stored(uint64_t address, uint64_t length) {
  const uint64_t page = address & ~(kPage - 1);
  if (snapshot_) {
    dirty_.push_back(page);
  }
  // A page kept open for comparison takes the store into its copy too: it is
  // not the call's.
  for (WatchedPage &watched : watched_) {
    if (watched.address == page) {
      std::memcpy(watched.bytes.data() + (address & (kPage - 1)), memory_.WritableView(address),
                  length);
    }
  }
}

void GuardedMemory::Park() {
  if (memory_.Detached()) {
    return;
  }
  memory_.Detach();
  open_.clear();
  watched_.clear();
}

void GuardedMemory::Unpark() {
  memory_.Attach(true);
}

void GuardedMemory::OpenPage(uint64_t page) {
  for (uint64_t open : open_) {
    if (open == page) {
      return;
    }
  }
  SetProtection(page, kPage, PROT_READ | PROT_WRITE);
  open_.push_back(page);
}

void GuardedMemory::TakeSnapshot() {
  auto snapshot = std::make_unique<Snapshot>();
  // Pages never touched read as zeros and need no copy: only the parts of
  // the memory files that hold pages are looked at.
  for (const MemoryFile &file : memory_.Files()) {
    for (off_t at = 0; at < off_t(file.size);) {
      const off_t data = lseek(file.fd, at, SEEK_DATA);
      if (data < 0) {
        if (errno == ENXIO) {
          break; // nothing but holes from here on
        }
        throw std::runtime_error(
            std::string("cannot see which pages of simulated memory are used: ") +
            std::strerror(errno));
      }
      off_t hole = lseek(file.fd, data, SEEK_HOLE);
      if (hole < 0) {
        hole = off_t(file.size);
      }
      for (off_t offset = data & ~off_t(kPage - 1); offset < hole; offset += off_t(kPage)) {
        const uint8_t *page = file.alias + offset;
        bool zero = true;
        for (uint64_t b = 0; b < kPage && zero; b++) {
          zero = page[b] == 0;
        }
        if (!zero) {
          std::memcpy(snapshot->pages[file.base + uint64_t(offset)].data(), page, kPage);
        }
      }
      at = hole;
    }
  }
  for (uint64_t page : open_) {
    SetProtection(page, kPage, PROT_READ);
  }
  open_.clear();
  watched_.clear();
  dirty_.clear();
  snapshot_ = std::move(snapshot);
}

void GuardedMemory::RestoreSnapshot() {
  if (!snapshot_) {
    throw std::logic_error("no snapshot of simulated memory to return to");
  }
  memory_.CloseWindows();
  std::sort(dirty_.begin(), dirty_.end());
  dirty_.erase(std::unique(dirty_.begin(), dirty_.end()), dirty_.end());
  // Through the alias: the protection of every page stays as it is, and the
  // next Protect changes only what the next call needs.
  for (uint64_t page : dirty_) {
    const auto saved = snapshot_->pages.find(page);
    if (saved != snapshot_->pages.end()) {
      std::memcpy(memory_.WritableView(page), saved->second.data(), kPage);
    } else {
      std::memset(memory_.WritableView(page), 0, kPage);
    }
  }
  // The pages open for the last call stay open; the next Protect closes those
  // the next call may not write, and they are restored again after it.
  dirty_ = open_;
}

void GuardedMemory::Protect(const std::vector<MemoryRange> &writable) {
  // The mapped pages of the ranges.
  std::vector<uint64_t> want;
  for (const MemoryRange &range : writable) {
    if (range.size == 0 || range.size - 1 > ~0ULL - range.base) {
      continue;
    }
    const uint64_t end = AlignUp(range.base + range.size, kPage);
    for (uint64_t page = range.base & ~(kPage - 1); page < end && page != 0; page += kPage) {
      if (memory_.Contains(page, kPage)) {
        want.push_back(page);
      }
    }
  }
  auto wanted = [&want](uint64_t page) {
    return std::find(want.begin(), want.end(), page) != want.end();
  };
  // Guarded memory is read-only but for the pages open for the last calls.
  // One the next call may not write either stays open and is compared after
  // the call (a copy and a comparison cost far less than closing and opening
  // it again, and the pages of the blocks calls write are few and the same),
  // or, beyond the few that are kept so, is closed.
  for (auto page = open_.begin(); page != open_.end();) {
    if (wanted(*page)) {
      ++page;
    } else if (watched_.size() < kWatchedPagesMax) {
      WatchedPage copy{*page, {}};
      std::memcpy(copy.bytes.data(), memory_.Pointer(*page), kPage);
      watched_.push_back(copy);
      ++page;
    } else {
      SetProtection(*page, kPage, PROT_READ);
      page = open_.erase(page);
    }
  }
  for (uint64_t page : want) {
    OpenPage(page);
  }
  // While guarded, the simulator's stores and the pages a call may write are
  // the only ways into memory: together they are what a snapshot must
  // restore.
  if (snapshot_) {
    dirty_.insert(dirty_.end(), want.begin(), want.end());
  }
}

uint64_t GuardedMemory::Unprotect() {
  // The call's pages stay writable until the next Protect: stores of the
  // simulator in between (the OS acknowledging the block) need no change.
  uint64_t stray = 0;
  for (const WatchedPage &page : watched_) {
    const uint8_t *now = memory_.Pointer(page.address);
    if (stray == 0 && std::memcmp(now, page.bytes.data(), kPage) != 0) {
      for (uint64_t b = 0; b < kPage && stray == 0; b++) {
        stray = now[b] != page.bytes[b] ? page.address + b : 0;
      }
    }
  }
  watched_.clear();
  return stray;
}

} // namespace errlog::sim
