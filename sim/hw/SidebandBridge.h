// The chipset's sideband bridge, bus 0, device 31, function 1: carries one
// message at a time into a register of the private register space.
//
// Registers: 0x00 vendor id (read-only), 0xD0 address (port id 31:24, offset
// 15:0), 0xD4 data, 0xD8 status and control (bit 0 busy, and writing 1 while
// idle starts a message; bits 2:1 the response of the last message, read-only;
// bit 7 posted; bits 15:8 opcode), 0xDA routing, 0xDC extended address (offset
// bits 31:16), 0xE1 hide control (1 hides the bridge). While hidden, every
// register reads all ones and only 0xE1 takes writes.
//
// A started message is in flight for a chosen number of status reads (by
// default one: the first read after the start shows busy), then completes
// with the chosen response. The bridge carries only what it supports: routing
// 0xF000, opcode 0x13 (register write), not posted. A write message with
// response 0 writes its data into the target register; any other message
// completes with response 1 and goes nowhere, and its start is flagged. A
// start while the bridge is busy is ignored by the hardware and flagged.
// Faults: hidden, busy before any message for a number of reads or forever, a
// message that never completes, a non-zero response.
//
// A poke sets the registers themselves: the vendor id, the busy bit (1: busy
// until a poke clears it) and the response field of 0xD8, the hide control.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/hw/PciConfigSpace.h"

namespace errlog::sim {

class PrivateRegisterSpace;

constexpr uint64_t kBusyForever = ~0ULL;

struct SidebandMessageRecord {
  uint8_t port;
  uint32_t offset; // 0xD0 bits 15:0 plus 0xDC << 16
  uint8_t opcode;
  uint32_t data;
  uint16_t routing;
  bool posted;
  bool completed = false;
  uint8_t response = 0;
  bool delivered = false; // the data reached a register
  bool supported = true;  // routing, opcode and posted bit as the bridge carries them
};

class SidebandBridge : public PciFunction {
public:
  explicit SidebandBridge(PrivateRegisterSpace &target);

  uint8_t Read8(uint32_t reg) override { return uint8_t(Read(reg, 8)); }
  void Write8(uint32_t reg, uint8_t value) override { Write(reg, 8, value); }
  uint64_t Read(uint32_t reg, unsigned width) override;
  void Write(uint32_t reg, unsigned width, uint64_t value) override;
  uint64_t Peek(uint32_t reg, unsigned width) override;
  void Poke(uint32_t reg, unsigned width, uint64_t value) override;

  void SetHidden(bool hidden) { hidden_ = hidden; }
  bool Hidden() const { return hidden_; }
  // Busy with an earlier message for this many status reads (kBusyForever).
  void SetBusy(uint64_t reads) { busyReads_ = reads; }
  // Status reads a started message stays in flight; kBusyForever: it never
  // completes.
  void SetCompletionReads(uint64_t reads) { completionReads_ = reads; }
  void SetResponse(uint8_t response) { response_ = uint8_t(response & 3); }

  const std::vector<SidebandMessageRecord> &Messages() const { return messages_; }
  uint64_t StatusReads() const { return statusReads_; }
  // Starts written while the bridge was busy: the hardware ignored them.
  uint64_t StartsWhileBusy() const { return startsWhileBusy_; }

private:
  uint64_t Assemble(uint32_t reg, unsigned width) const;
  void Complete();

  PrivateRegisterSpace &target_;
  bool hidden_ = false;
  uint64_t busyReads_ = 0;
  uint64_t completionReads_ = 1;
  uint8_t response_ = 0;
  uint8_t lastResponse_ = 0;
  bool inFlight_ = false;
  uint64_t statusReads_ = 0;
  uint64_t startsWhileBusy_ = 0;
  std::vector<SidebandMessageRecord> messages_;
};

} // namespace errlog::sim
