// The processor's identification as CPUID reports it, for what the driver
// asks: the highest extended leaf (0x80000000) and the address sizes of leaf
// 0x80000008 (EAX bits 7:0 the physical address width, bits 15:8 the linear
// one). A processor that does not report its address sizes has 0x80000004 as
// its highest extended leaf. Every other leaf reads as zeros.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace errlog::sim {

constexpr unsigned kDefaultPhysicalAddressBits = 39;
// Linear addresses of 4-level paging.
constexpr unsigned kLinearAddressBits = 48;

class Processor {
public:
  // No width: leaf 0x80000008 is not reported.
  explicit Processor(std::optional<unsigned> physicalAddressBits = kDefaultPhysicalAddressBits)
      : physicalAddressBits_(physicalAddressBits) {}

  std::optional<unsigned> PhysicalAddressBits() const { return physicalAddressBits_; }
  // EAX, EBX, ECX, EDX of the leaf and subleaf.
  std::array<uint32_t, 4> Cpuid(uint32_t leaf, uint32_t subleaf) const;

private:
  std::optional<unsigned> physicalAddressBits_;
};

} // namespace errlog::sim
