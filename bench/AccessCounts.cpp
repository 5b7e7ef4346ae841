/*
 * Tallies hardware accesses in one flat array and turns the tallies into totals, differences and
 * text. A slot is found from region, direction and width in that order, so At, RegionTotal and
 * Text must agree on the same layout. RegionOf classifies a memory-mapped address, and the caller
 * passes the result to Add.
 */
#include "bench/AccessCounts.h"

#include "sim/hw/PciConfigSpace.h"
#include "sim/hw/PrivateRegisterSpace.h"

namespace errlog::bench {

// Widths other than 8, 16 and 32 share the last slot, which Text prints as 64.
unsigned AccessCounts::WidthIndex(unsigned width) {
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

// Eight slots per region: four read widths, then four write widths. A 16-bit write to Private is 1
// * 8 + 4 + 1 = slot 13.
uint64_t &AccessCounts::At(Region region, bool write, unsigned width) {
  return n[static_cast<unsigned>(region) * 8 + (write ? 4 : 0) + WidthIndex(width)];
}

uint64_t AccessCounts::At(Region region, bool write, unsigned width) const {
  return n[static_cast<unsigned>(region) * 8 + (write ? 4 : 0) + WidthIndex(width)];
}

uint64_t AccessCounts::Total() const {
  uint64_t total = 0;
  for (uint64_t count : n) {
    total += count;
  }
  return total;
}

uint64_t AccessCounts::RegionTotal(Region region) const {
  uint64_t total = 0;
  for (unsigned i = 0; i < 8; i++) {
    total += n[static_cast<unsigned>(region) * 8 + i];
  }
  return total;
}

// Counts are unsigned, so other must be the earlier snapshot; a larger count there would wrap.
AccessCounts AccessCounts::operator-(const AccessCounts &other) const {
  AccessCounts result;
  for (size_t i = 0; i < n.size(); i++) {
    result.n[i] = n[i] - other.n[i];
  }
  return result;
}

std::string AccessCounts::Text() const {
  static const char *const kRegionNames[kRegionCount] = {"cfg", "pcr", "mmio", "io"};
  static const unsigned kWidths[4] = {8, 16, 32, 64};
  std::string text;
  for (unsigned region = 0; region < kRegionCount; region++) {
    std::string part;
    for (unsigned write = 0; write < 2; write++) {
      for (unsigned w = 0; w < 4; w++) {
        const uint64_t count = n[region * 8 + write * 4 + w];
        if (count != 0) {
          part += std::string(" ") + (write ? "w" : "r") + std::to_string(kWidths[w]) + " " +
                  std::to_string(count);
        }
      }
    }
    if (!part.empty()) {
      text += (text.empty() ? "" : "; ") + std::string(kRegionNames[region]) + part;
    }
  }
  return text.empty() ? "none" : text;
}

// Never returns Io: port accesses carry no memory address, so the caller must pick that region
// itself.
Region RegionOf(uint64_t address) {
  if (address >= sim::kPcieConfigBase && address - sim::kPcieConfigBase < sim::kPcieConfigSize) {
    return Region::Config;
  }
  if (address >= sim::kPrivateConfigBase &&
      address - sim::kPrivateConfigBase < sim::kPrivateConfigSize) {
    return Region::Private;
  }
  return Region::Mmio;
}

} // namespace errlog::bench
