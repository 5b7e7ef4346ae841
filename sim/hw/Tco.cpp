/*
 * Emulates the chipset registers that steer NMIs, reached through four I/O windows that share one
 * set of registers. Each window splits an access into bytes and passes them, with its port number
 * or -1 for the block, to ReadByte, WriteByte or PokeByte. A write that newly sets NMI now ends in
 * RaiseNmi, which counts the NMI as delivered, masked or turned into an SMI. Until Map has run, a
 * new base is only stored and nothing is decoded.
 */
#include "sim/hw/Tco.h"

namespace errlog::sim {

namespace {
constexpr uint16_t kStatusLow = 0x04;
constexpr uint16_t kStatusHigh = 0x05;
constexpr uint16_t kControlHigh = 0x09;
constexpr uint8_t kNmiNow = 0x01;
constexpr uint8_t kNmiToSmi = 0x02;
constexpr int kNmiStatusControlPort = 0x61;
constexpr int kRtcIndexPort = 0x70;
constexpr int kRtcIndexReadBack = 0x74;
constexpr uint8_t kSerrStatus = 0x80;
constexpr uint8_t kSerrDisable = 0x04;
constexpr uint8_t kNmiMask = 0x80;
} // namespace

Tco::Tco() = default;

void Tco::Map(AddressSpace &bus) {
  bus_ = &bus;
  // The legacy ports are mapped before Decode runs, so a block at 0x60, which would cover 0x61,
  // 0x70 and 0x74, finds them taken and stays undecoded.
  bus.Map(Space::Io, kNmiStatusControlPort, 1, &port61Window_);
  bus.Map(Space::Io, kRtcIndexPort, 1, &port70Window_);
  bus.Map(Space::Io, kRtcIndexReadBack, 1, &port74Window_);
  Decode();
}

void Tco::SetBaseRegister(uint16_t value) {
  baseRegister_ = value;
  Decode();
}

void Tco::Decode() {
  if (bus_ == nullptr) {
    return;
  }
  // The old window is removed first, so the block answers at one base at most; a register value of
  // 0x0413 decodes at 0x0400.
  bus_->Unmap(Space::Io, &blockWindow_);
  decodedBase_ = uint16_t(baseRegister_ & kTcoBaseMask);
  // A base of 0 is an unprogrammed register; a block over the legacy ports
  // loses to them.
  decoded_ =
      decodedBase_ != 0 && bus_->TryMap(Space::Io, decodedBase_, kTcoBlockSize, &blockWindow_);
}

void Tco::SetStatusBit0(bool on) {
  status_ = uint16_t(on ? (status_ | 1) : (status_ & ~1u));
}

void Tco::SetSerrNmiStatus(bool on) {
  port61_ = uint8_t(on ? (port61_ | kSerrStatus) : (port61_ & ~kSerrStatus));
}

unsigned Tco::TakeNmis() {
  // Taking resets the count, so each delivered NMI is handed out once; the other two counters keep
  // growing.
  const unsigned n = nmis_;
  nmis_ = 0;
  return n;
}

void Tco::RaiseNmi() {
  // NMI-to-SMI is tested before the mask, so an NMI raised with both set counts as an SMI.
  if ((control_ & kNmiToSmi) != 0) {
    nmisToSmi_++;
  } else if ((rtcIndex_ & kNmiMask) != 0) {
    nmisMasked_++;
  } else {
    nmis_++;
  }
}

uint8_t Tco::ReadByte(int legacyPort, uint16_t offset) const {
  switch (legacyPort) {
  case kNmiStatusControlPort:
    return port61_;
  case kRtcIndexPort:
    return 0xFF; // write-only
  case kRtcIndexReadBack:
    return rtcIndex_;
  default:
    break;
  }
  switch (offset) {
  case kStatusLow:
    return uint8_t(status_);
  case kStatusHigh:
    return uint8_t(status_ >> 8);
  case kControlHigh:
    return control_;
  default:
    return block_[offset % kTcoBlockSize];
  }
}

void Tco::WriteByte(int legacyPort, uint16_t offset, uint8_t value) {
  switch (legacyPort) {
  case kNmiStatusControlPort:
    port61_ = uint8_t((port61_ & 0xF0) | (value & 0x0F));
    // With 0x80 held, writing 0x04 leaves 0x04: the status nibble is kept first, then the SERR bit
    // is dropped.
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
    // Stored before RaiseNmi, which reads it: from the reset value 0x02, writing 0x01 clears
    // NMI-to-SMI and goes on to the mask test, while writing 0x03 counts as an SMI.
    control_ = next;
    if (!wasSet && (next & kNmiNow) != 0) {
      RaiseNmi();
    }
    return;
  }
  default:
    block_[offset % kTcoBlockSize] = value;
  }
}

void Tco::PokeByte(int legacyPort, uint16_t offset, uint8_t value) {
  switch (legacyPort) {
  case kNmiStatusControlPort:
    port61_ = value;
    return;
  case kRtcIndexPort:
  case kRtcIndexReadBack:
    rtcIndex_ = value;
    return;
  default:
    break;
  }
  switch (offset) {
  case kStatusLow:
    status_ = uint16_t((status_ & 0xFF00) | value);
    return;
  case kStatusHigh:
    status_ = uint16_t((status_ & 0x00FF) | (uint16_t(value) << 8));
    return;
  case kControlHigh:
    control_ = value;
    return;
  default:
    block_[offset % kTcoBlockSize] = value;
  }
}

uint64_t Tco::Window::Read(uint64_t offset, unsigned width) {
  uint64_t value = 0;
  for (unsigned i = 0; i < width / 8; i++) {
    // A wide access at a legacy port reaches only that port; the bytes past it
    // float high.
    const uint8_t byte = legacyPort_ >= 0 && offset + i > 0
                             ? 0xFF
                             : tco_.ReadByte(legacyPort_, uint16_t(offset + i));
    value |= uint64_t(byte) << (8 * i);
  }
  return value;
}

void Tco::Window::Write(uint64_t offset, unsigned width, uint64_t value) {
  for (unsigned i = 0; i < width / 8; i++) {
    // Bytes past a legacy port are dropped, so a 16-bit write at 0x70 sets the index from its low
    // byte alone.
    if (legacyPort_ < 0 || offset + i == 0) {
      tco_.WriteByte(legacyPort_, uint16_t(offset + i), uint8_t(value >> (8 * i)));
    }
  }
}

void Tco::Window::Poke(uint64_t offset, unsigned width, uint64_t value) {
  for (unsigned i = 0; i < width / 8; i++) {
    if (legacyPort_ < 0 || offset + i == 0) {
      tco_.PokeByte(legacyPort_, uint16_t(offset + i), uint8_t(value >> (8 * i)));
    }
  }
}

} // namespace errlog::sim
