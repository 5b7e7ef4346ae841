/*
 * Models a PCI function through which a driver sends register writes to the private register
 * space, one at a time. Write stores the address, data and control bytes and, on a start bit,
 * records a message; Read counts down the status reads that the message stays in flight, and
 * Complete then settles its response and delivers the data. The hidden flag, busy count and last
 * response live in members, and Assemble lays them over the stored bytes on each read.
 */
#include "sim/hw/SidebandBridge.h"

#include "sim/hw/PrivateRegisterSpace.h"

namespace errlog::sim {

namespace {
constexpr uint32_t kStatusControl = 0xD8;
constexpr uint32_t kHide = 0xE1;
constexpr uint8_t kOpcodeWrite = 0x13;
constexpr uint16_t kRouting = 0xF000;
constexpr uint8_t kResponseUnsupported = 1;
} // namespace

SidebandBridge::SidebandBridge(PrivateRegisterSpace &target) : target_(target) {
  Set16(0x00, 0x8086);
  Set16(0x02, 0xA1A0);
  Set32(0x08, 0x05800000); // other memory controller
}

uint64_t SidebandBridge::Assemble(uint32_t reg, unsigned width) const {
  uint64_t value = 0;
  for (unsigned i = 0; i < width / 8; i++) {
    uint8_t byte = Get8(reg + i);
    // Bits 2:0 come from live state: a last response of 1 while busy gives (1 << 1) | 1 = 3.
    if (reg + i == kStatusControl) {
      byte = uint8_t((byte & ~0x07) | (lastResponse_ << 1) | (busyReads_ > 0 ? 1 : 0));
    } else if (reg + i == kHide) {
      byte = hidden_ ? 1 : 0;
    }
    value |= uint64_t(byte) << (8 * i);
  }
  return value;
}

uint64_t SidebandBridge::Peek(uint32_t reg, unsigned width) {
  return hidden_ ? WidthMask(width) : Assemble(reg, width);
}

uint64_t SidebandBridge::Read(uint32_t reg, unsigned width) {
  if (hidden_) {
    return WidthMask(width);
  }
  // An access counts when it covers byte 0xD8: 32 bits at 0xD4 end just before it, 64 bits there
  // include it.
  if (reg > kStatusControl || reg + width / 8 <= kStatusControl) {
    return Assemble(reg, width);
  }
  // A status read: it shows busy while a message is in flight and counts
  // down the flight.
  statusReads_++;
  const uint64_t value = Assemble(reg, width);
  // The value was assembled first, so with one completion read this read still shows busy and the
  // next one shows the result.
  if (busyReads_ != 0 && busyReads_ != kBusyForever && --busyReads_ == 0 && inFlight_) {
    Complete();
  }
  return value;
}

void SidebandBridge::Complete() {
  inFlight_ = false;
  SidebandMessageRecord &message = messages_.back();
  lastResponse_ = message.supported ? response_ : kResponseUnsupported;
  message.completed = true;
  message.response = lastResponse_;
  if (lastResponse_ == 0 && message.offset <= 0xFFFF) {
    target_.SidebandWrite(message.port, uint16_t(message.offset), message.data);
    message.delivered = true;
  }
}

void SidebandBridge::Write(uint32_t reg, unsigned width, uint64_t value) {
  bool start = false;
  for (unsigned i = 0; i < width / 8; i++) {
    const uint32_t r = reg + i;
    const uint8_t byte = uint8_t(value >> (8 * i));
    if (r == kHide) {
      hidden_ = (byte & 1) != 0;
      continue;
    }
    if (hidden_ || r < 0x04) {
      continue; // hidden, or an identification register
    }
    if (r == kStatusControl) {
      Set8(r, uint8_t(byte & ~0x07));
      start = (byte & 1) != 0;
      continue;
    }
    Set8(r, byte);
  }
  // Starting after the loop lets one write carry everything: 0xF0001301 to 0xD8 stores opcode 0x13
  // and routing 0xF000 before they are read here.
  if (!start) {
    return;
  }
  if (busyReads_ != 0) {
    startsWhileBusy_++;
    AddressSpace::Flag("sideband bridge: message started while busy (ignored)");
    return;
  }
  const uint32_t address = Get32(0xD0);
  // The record is a copy, so register writes during the flight do not alter the message.
  SidebandMessageRecord message{uint8_t(address >> 24),
                                (address & 0xFFFF) + (Get32(0xDC) << 16),
                                Get8(0xD9),
                                Get32(0xD4),
                                Get16(0xDA),
                                (Get8(kStatusControl) & 0x80) != 0};
  message.supported = message.routing == kRouting && message.opcode == kOpcodeWrite &&
                      !message.posted && (address & 0x00FF0000) == 0;
  if (!message.supported) {
    AddressSpace::Flag("sideband bridge: routing, opcode or posted bit not supported");
  }
  messages_.push_back(message);
  inFlight_ = true;
  busyReads_ = completionReads_;
  if (busyReads_ == 0) {
    Complete();
  }
}

void SidebandBridge::Poke(uint32_t reg, unsigned width, uint64_t value) {
  for (unsigned i = 0; i < width / 8; i++) {
    const uint32_t r = reg + i;
    const uint8_t byte = uint8_t(value >> (8 * i));
    if (r == kHide) {
      hidden_ = (byte & 1) != 0;
    } else if (r == kStatusControl) {
      busyReads_ = (byte & 1) != 0 ? kBusyForever : 0;
      // A poked busy bit belongs to no message, so clearing it later delivers nothing.
      inFlight_ = false;
      lastResponse_ = uint8_t((byte >> 1) & 3);
      Set8(r, uint8_t(byte & ~0x07));
    } else {
      Set8(r, byte);
    }
  }
}

} // namespace errlog::sim
