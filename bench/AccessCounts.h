// Hardware accesses of one protocol call, by region, direction and width.
//
// The regions are the address ranges the driver reaches: the PCI Express
// configuration window (256 MiB) and the chipset's private register space
// (16 MiB) where the board has them, other memory-mapped registers (the
// power-management controller's block) and legacy I/O ports (through SmmIo).
// Each counts reads and writes of 8, 16 and 32 bits.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace errlog::bench {

enum class Region { Config, Private, Mmio, Io };
constexpr unsigned kRegionCount = 4;

struct AccessCounts {
  // [region][write][width index: 8, 16, 32, 64 bits]
  std::array<uint64_t, kRegionCount * 2 * 4> n{};

  static unsigned WidthIndex(unsigned width);
  uint64_t &At(Region region, bool write, unsigned width);
  uint64_t At(Region region, bool write, unsigned width) const;
  void Add(Region region, bool write, unsigned width, uint64_t count = 1) {
    At(region, write, width) += count;
  }
  uint64_t Total() const;
  uint64_t RegionTotal(Region region) const;
  AccessCounts operator-(const AccessCounts &other) const;
  bool operator==(const AccessCounts &other) const { return n == other.n; }
  // "cfg r8 59 r16 4 r32 20; io r8 6 w8 6": the non-zero counts, by region.
  std::string Text() const;
};

// The region of a memory-mapped physical address.
Region RegionOf(uint64_t address);

} // namespace errlog::bench
