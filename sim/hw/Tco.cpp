#include "sim/hw/Tco.h"

namespace errlog::sim {

namespace {
constexpr uint16_t kStatusLow = 0x04;
constexpr uint16_t kStatusHigh = 0x05;
constexpr uint16_t kControlHigh = 0x09;
constexpr uint8_t kNmiNow = 0x01;
constexpr uint8_t kNmiToSmi = 0x02;
constexpr uint16_t kNmiStatusControlPort = 0x61;
constexpr uint16_t kRtcIndexPort = 0x70;
constexpr uint16_t kRtcIndexReadBack = 0x74;
constexpr uint8_t kSerrStatus = 0x80;
constexpr uint8_t kSerrDisable = 0x04;
constexpr uint8_t kNmiMask = 0x80;
} // namespace

Tco::Tco() = default;

void Tco::Map(AddressSpace &bus) {
  decodedBase_ = uint16_t(baseRegister_ & 0xFFE0);
  const std::pair<uint16_t, uint16_t> ranges[] = {{decodedBase_, kTcoBlockSize},
                                                  {kNmiStatusControlPort, 1},
                                                  {kRtcIndexPort, 1},
                                                  {kRtcIndexReadBack, 1}};
  for (const auto &[base, size] : ranges) {
    windows_.push_back(std::make_unique<Window>(*this, base));
    bus.Map(Space::Io, base, size, windows_.back().get());
  }
}

void Tco::SetStatusBit0(bool on) {
  status_ = uint16_t(on ? (status_ | 1) : (status_ & ~1u));
}

void Tco::SetSerrNmiStatus(bool on) {
  port61_ = uint8_t(on ? (port61_ | kSerrStatus) : (port61_ & ~kSerrStatus));
}

unsigned Tco::TakeNmis() {
  const unsigned n = nmis_;
  nmis_ = 0;
  return n;
}

void Tco::RaiseNmi() {
  if ((control_ & kNmiToSmi) != 0) {
    nmisToSmi_++;
  } else if ((rtcIndex_ & kNmiMask) != 0) {
    nmisMasked_++;
  } else {
    nmis_++;
  }
}

uint8_t Tco::IoRead(uint16_t port) {
  switch (port) {
  case kNmiStatusControlPort:
    return port61_;
  case kRtcIndexPort:
    return 0xFF; // write-only
  case kRtcIndexReadBack:
    return rtcIndex_;
  default:
    break;
  }
  const uint16_t offset = uint16_t(port - decodedBase_);
  switch (offset) {
  case kStatusLow:
    return uint8_t(status_);
  case kStatusHigh:
    return uint8_t(status_ >> 8);
  case kControlHigh:
    return control_;
  default:
    return offset < kTcoBlockSize ? block_[offset] : 0xFF;
  }
}

void Tco::IoWrite(uint16_t port, uint8_t value) {
  switch (port) {
  case kNmiStatusControlPort:
    port61_ = uint8_t((port61_ & 0xF0) | (value & 0x0F));
    if ((value & kSerrDisable) != 0) {
      port61_ = uint8_t(port61_ & ~kSerrStatus);
    }
    return;
  case kRtcIndexPort:
  case kRtcIndexReadBack:
    rtcIndex_ = value;
    return;
  default:
    break;
  }
  const uint16_t offset = uint16_t(port - decodedBase_);
  switch (offset) {
  case kStatusLow:
    // Bit 0 is the platform's; the others clear where 1 is written.
    status_ = uint16_t(status_ & ~(value & 0xFE));
    return;
  case kStatusHigh:
    status_ = uint16_t(status_ & ~(uint16_t(value) << 8));
    return;
  case kControlHigh: {
    const bool wasSet = (control_ & kNmiNow) != 0;
    uint8_t next = uint8_t(value & ~kNmiNow);
    if ((value & kNmiNow) == 0) {
      next = uint8_t(next | (control_ & kNmiNow));
    } else if (!wasSet) {
      next = uint8_t(next | kNmiNow);
    }
    control_ = next;
    if (!wasSet && (next & kNmiNow) != 0) {
      RaiseNmi();
    }
    return;
  }
  default:
    if (offset < kTcoBlockSize) {
      block_[offset] = value;
    }
  }
}

uint64_t Tco::Window::Read(uint64_t offset, unsigned width) {
  uint64_t value = 0;
  for (unsigned i = 0; i < width / 8; i++) {
    value |= uint64_t(tco_.IoRead(uint16_t(base_ + offset + i))) << (8 * i);
  }
  return value;
}

void Tco::Window::Write(uint64_t offset, unsigned width, uint64_t value) {
  for (unsigned i = 0; i < width / 8; i++) {
    tco_.IoWrite(uint16_t(base_ + offset + i), uint8_t(value >> (8 * i)));
  }
}

} // namespace errlog::sim
