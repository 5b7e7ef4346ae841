// The chipset's TCO block and the legacy NMI ports, in I/O space.
//
// The TCO base register (private port 0xEF, offset 0x2778; bits 15:5 the base
// T) holds 0x0400 at reset, and the block is decoded at that base. At T + 4
// the TCO status word: bit 0 is read-only and set by the platform, the other
// bits are write-1-to-clear. At T + 9 the upper byte of the TCO control word:
// bit 0 NMI now (a write of 1 while it is clear sets it and raises an NMI, a
// write of 1 while it is set clears it, a write of 0 leaves it), bit 1
// NMI-to-SMI (while set, an NMI is turned into an SMI); it resets with bit 1
// set, as platform firmware leaves it so that SMM sees NMIs first.
//
// Port 0x70 (RTC index and NMI mask, bit 7) is write-only and reads 0xFF;
// port 0x74 reads back the last byte written to port 0x70 or 0x74. At port
// 0x61 bits 7:4 are read-only status (bit 7 SERR NMI status) and bits 3:0 are
// stored; a write with bit 2 (SERR NMI disable) set clears the SERR status.
//
// An NMI reaches the processor when NMI now is raised while NMI-to-SMI is
// clear and NMIs are unmasked at port 0x70.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/hw/AddressSpace.h"

namespace errlog::sim {

constexpr uint16_t kTcoBaseReset = 0x0400;
constexpr uint16_t kTcoBlockSize = 0x20;
constexpr uint8_t kTcoControlReset = 0x02; // NMI-to-SMI set

class Tco {
public:
  Tco();
  // Decodes the block at the base the register holds now, and the legacy
  // ports, in the I/O space.
  void Map(AddressSpace &bus);

  uint16_t BaseRegister() const { return baseRegister_; }
  void SetBaseRegister(uint16_t value) { baseRegister_ = value; }

  // What the platform sets.
  void SetStatusBit0(bool on);
  void SetStatus(uint16_t bits) { status_ = uint16_t(status_ | (bits & ~1u)); } // latched bits
  uint16_t Status() const { return status_; }
  uint8_t Control() const { return control_; }
  void SetControl(uint8_t value) { control_ = value; }
  void SetSerrNmiStatus(bool on);
  // Bits 7:4 of port 0x61 as the platform drives them (bit 7 SERR, bit 6
  // IOCHK, bit 5 timer 2 output, bit 4 refresh toggle).
  void SetNmiStatusBits(uint8_t bits) { port61_ = uint8_t((port61_ & 0x0F) | (bits & 0xF0)); }
  uint8_t NmiStatusControl() const { return port61_; }
  void SetRtcIndex(uint8_t value) { rtcIndex_ = value; }
  uint8_t RtcIndex() const { return rtcIndex_; }

  unsigned TakeNmis();
  unsigned NmisToSmi() const { return nmisToSmi_; }
  unsigned NmisMasked() const { return nmisMasked_; }

  uint8_t IoRead(uint16_t port);
  void IoWrite(uint16_t port, uint8_t value);

private:
  class Window : public Device {
  public:
    Window(Tco &tco, uint16_t base) : tco_(tco), base_(base) {}
    uint64_t Read(uint64_t offset, unsigned width) override;
    void Write(uint64_t offset, unsigned width, uint64_t value) override;

  private:
    Tco &tco_;
    uint16_t base_;
  };
  void RaiseNmi();

  uint16_t baseRegister_ = kTcoBaseReset;
  uint16_t decodedBase_ = kTcoBaseReset;
  std::array<uint8_t, kTcoBlockSize> block_{};
  uint16_t status_ = 0;
  uint8_t control_ = kTcoControlReset;
  uint8_t port61_ = 0;
  uint8_t rtcIndex_ = 0;
  unsigned nmis_ = 0;
  unsigned nmisToSmi_ = 0;
  unsigned nmisMasked_ = 0;
  std::vector<std::unique_ptr<Window>> windows_;
};

} // namespace errlog::sim
