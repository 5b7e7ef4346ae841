/*
 * Models the controller's configuration registers and keeps its memory block mapped where register
 * 0x48 says. Attaching a bus, changing presence and changing the base all end in Decode, which
 * recomputes the mapping from the current state. Before Attach, such changes are only stored and
 * take effect once a bus is there.
 */
#include "sim/hw/PowerManagement.h"

namespace errlog::sim {

PowerManagement::PowerManagement() {
  Set16(0x00, 0x8086);
  Set16(0x02, 0xA121);
  Set32(0x08, 0x05800000);
  Set32(0x48, kPmcBase);
}

void PowerManagement::Attach(AddressSpace &bus) {
  bus_ = &bus;
  Decode();
}

void PowerManagement::Decode() {
  if (bus_ == nullptr) {
    return;
  }
  // Unmapping first keeps the block's own old range from blocking a new base that overlaps it.
  bus_->Unmap(Space::Mmio, &block_);
  const uint32_t base = Get32(0x48) & 0xFFFF0000u;
  // Stays 0 unless the mapping succeeds, so DecodedBase never reports a refused base.
  decodedBase_ = 0;
  if (present_ && base != 0 && bus_->TryMap(Space::Mmio, base, kPmcBlockSize, &block_)) {
    decodedBase_ = base;
  }
}

void PowerManagement::SetPresent(bool present) {
  present_ = present;
  Decode();
}

void PowerManagement::SetBaseRegister(uint32_t value) {
  Set32(0x48, value);
  Decode();
}

void PowerManagement::Poke(uint32_t reg, unsigned width, uint64_t value) {
  for (unsigned i = 0; i < width / 8; i++) {
    Set8(reg + i, uint8_t(value >> (8 * i)));
  }
  // True when the access touches any byte of 0x48..0x4B: 16 bits at 0x4A do, 32 bits at 0x44 do
  // not.
  if (reg < 0x4C && reg + width / 8 > 0x48) {
    Decode();
  }
}

uint64_t PowerManagement::Read(uint32_t reg, unsigned width) {
  // The registers keep their contents while absent and show again once the controller is present.
  if (!present_) {
    return WidthMask(width);
  }
  uint64_t value = 0;
  for (unsigned i = 0; i < width / 8; i++) {
    value |= uint64_t(Get8(reg + i)) << (8 * i);
  }
  return value;
}

void PowerManagement::Write(uint32_t reg, unsigned width, uint64_t value) {
  if (!present_) {
    return;
  }
  for (unsigned i = 0; i < width / 8; i++) {
    // Checked per byte, so a 32-bit write at 0x02 still changes 0x04 and 0x05.
    if (reg + i >= 0x04) { // the ids are read-only
      Set8(reg + i, uint8_t(value >> (8 * i)));
    }
  }
  if (reg < 0x4C && reg + width / 8 > 0x48) {
    Decode();
  }
}

PowerManagement::RegisterBlock::RegisterBlock() {
  SetRouting(kPmcGpeRoutingReset);
}

uint64_t PowerManagement::RegisterBlock::Read(uint64_t offset, unsigned width) {
  uint64_t value = 0;
  // Bytes past the end of the block read as 0.
  for (unsigned i = 0; i < width / 8 && offset + i < bytes_.size(); i++) {
    value |= uint64_t(bytes_[offset + i]) << (8 * i);
  }
  return value;
}

void PowerManagement::RegisterBlock::Write(uint64_t offset, unsigned width, uint64_t value) {
  for (unsigned i = 0; i < width / 8 && offset + i < bytes_.size(); i++) {
    bytes_[offset + i] = uint8_t(value >> (8 * i));
  }
}

uint32_t PowerManagement::RegisterBlock::Routing() const {
  uint32_t value = 0;
  for (unsigned i = 0; i < 4; i++) {
    value |= uint32_t(bytes_[kPmcGpeRouting + i]) << (8 * i);
  }
  return value;
}

} // namespace errlog::sim
