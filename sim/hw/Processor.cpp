/*
 * Answers CPUID queries from one optional address width and ignores the subleaf; the default
 * 39-bit width makes EAX 0x3027 for leaf 0x80000008.
 */
#include "sim/hw/Processor.h"

namespace errlog::sim {

std::array<uint32_t, 4> Processor::Cpuid(uint32_t leaf, uint32_t subleaf) const {
  (void)subleaf;
  switch (leaf) {
  case 0x80000000:
    return {physicalAddressBits_ ? 0x80000008u : 0x80000004u, 0, 0, 0};
  case 0x80000008:
    if (physicalAddressBits_) {
      return {(kLinearAddressBits << 8) | (*physicalAddressBits_ & 0xFF), 0, 0, 0};
    }
    return {0, 0, 0, 0};
  default:
    return {0, 0, 0, 0};
  }
}

} // namespace errlog::sim
