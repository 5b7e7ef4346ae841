// The watch over a checked call: the bytes it may store to and the rest of
// their pages as they were before (StoreWatch), and simulated memory made
// read-only but for those bytes, with every hardware access checked against a
// rule, for as long as the call runs (Watched).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "fuzz/targets/Harness.h"

namespace errlog::fuzz {

constexpr uint64_t kPage = 4096;

// The bytes a call may store to, and the rest of their pages, as they were
// before the call.
class StoreWatch {
public:
  StoreWatch(sim::Platform &p, std::vector<sim::MemoryRange> ranges);

  const std::vector<sim::MemoryRange> &Ranges() const { return ranges_; }

  bool IsWindow(uint64_t page) const;
  const std::vector<uint8_t> &Before(size_t index) const { return before_[index]; }

  // The first changed byte of the pages outside the ranges, or 0. A page the
  // call wrote differs inside its block: the parts outside are compared, gap
  // by gap.
  uint64_t ChangedOutside() const;

  // The first changed byte of a range, or 0.
  uint64_t ChangedInside(size_t index) const;

private:
  struct Page {
    uint64_t address;
    std::array<uint8_t, kPage> bytes;
  };
  sim::Platform &p_;
  std::vector<sim::MemoryRange> ranges_;
  std::vector<std::vector<uint8_t>> before_;
  std::vector<Page> pages_;
};

// Simulated memory read-only but for the ranges, and every hardware access
// checked against the rule, for as long as it lives.
class Watched {
public:
  Watched(sim::Platform &p, const std::vector<sim::MemoryRange> &writable, const HardwareRule &rule,
          const char *what);
  ~Watched();
  Watched(const Watched &) = delete;
  Watched &operator=(const Watched &) = delete;
  uint64_t Accesses() const { return accesses_; }

private:
  sim::Platform &p_;
  const char *what_;
  uint64_t accesses_ = 0;
};

} // namespace errlog::fuzz
