// Guarded simulated memory, for a fuzzer that watches every store the driver
// makes and runs input after input on one platform.
//
// While guarded, memory is read-only whenever a call runs but for the pages
// of the ranges Protect was given, and a call changes the protection of those
// few pages instead of all of them: Protect opens the pages the next call may
// write and leaves up to kWatchedPagesMax pages open from earlier calls that
// it may not, copying them, and closes the rest; Unprotect compares those
// pages with their copies (a store there does not fault, it is what Unprotect
// returns) and leaves every page as it is. The simulator's own stores
// (PhysicalMemory::Write, WriteBytes, Fill) go through the always writable
// view and change no protection.
//
// A snapshot is the contents of memory as they are when it is taken; a guard
// sees every page written after it (the simulator's stores and the pages a
// call could write), so returning to it copies back only those. Parking takes
// the memory away from its addresses, so that another platform's can stand
// there, and puts it back read-only, every page closed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/firmware/PhysicalMemory.h"

namespace errlog::sim {

class GuardedMemory final : public PhysicalMemory::StoreObserver {
public:
  static constexpr size_t kWatchedPagesMax = 4;

  // Makes every mapped page read-only. Throws std::runtime_error when the
  // protection cannot be changed.
  explicit GuardedMemory(PhysicalMemory &memory);
  // Writable again, unless parked.
  ~GuardedMemory();
  GuardedMemory(const GuardedMemory &) = delete;
  GuardedMemory &operator=(const GuardedMemory &) = delete;

  PhysicalMemory &Memory() { return memory_; }

  // Opens the pages that hold the ranges for the next call (see above).
  // Protection is page-grained; a caller that needs byte precision compares
  // the rest of the writable pages itself. Throws std::runtime_error when the
  // protection cannot be changed.
  void Protect(const std::vector<MemoryRange> &writable);
  // The first byte stored to since Protect where the call could not write,
  // or 0.
  uint64_t Unprotect();

  // The contents of memory now, and back to them: every page written since
  // is copied back and the windows go.
  void TakeSnapshot();
  bool HasSnapshot() const { return snapshot_ != nullptr; }
  void RestoreSnapshot();

  // Park takes the memory from its physical addresses, keeping its contents;
  // Unpark puts it back, read-only, every page closed. Unpark throws
  // std::logic_error while another memory is in place and std::runtime_error
  // when the ranges cannot be mapped again (the memory then stays parked).
  void Park();
  void Unpark();
  bool Parked() const { return memory_.Detached(); }

private:
  void Stored(uint64_t address, uint64_t length) override;
  void OpenPage(uint64_t page);

  PhysicalMemory &memory_;
  std::vector<uint64_t> open_; // writable pages
  struct WatchedPage {
    uint64_t address;
    std::array<uint8_t, 4096> bytes;
  };
  std::vector<WatchedPage> watched_; // open pages the running call may not write
  struct Snapshot;
  std::unique_ptr<Snapshot> snapshot_;
  std::vector<uint64_t> dirty_; // pages written, or writable for a call, since the last restore
};

} // namespace errlog::sim
