// The chipset's TCO block and the legacy NMI ports, in I/O space.
//
// The TCO base register (private port 0xEF, offset 0x2778; bits 15:5 the base
// T) holds 0x0400 at reset. The block's 32 ports are decoded at T and follow
// the register whenever it changes; a T of 0, or a block that would overlap
// the legacy ports below, is not decoded, and its ports read all ones. At T + 4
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
//
// A poke (Device::Poke) sets the state itself: every bit of the status word
// and of port 0x61 (read-only and write-1-to-clear bits included), the control
// byte without raising an NMI, and the RTC index at port 0x70 or 0x74.
#pragma once

#include <array>
#include <cstdint>

#include "sim/hw/AddressSpace.h"

namespace errlog::sim {

constexpr uint16_t kTcoBaseReset = 0x0400;
constexpr uint16_t kTcoBlockSize = 0x20;
constexpr uint16_t kTcoBaseMask = 0xFFE0;  // bits 15:5
constexpr uint8_t kTcoControlReset = 0x02; // NMI-to-SMI set

class Tco {
public:
  Tco();
  Tco(const Tco &) = delete;
  Tco &operator=(const Tco &) = delete;
  // Decodes the legacy ports, and the block at the base the register holds,
  // in the I/O space; from then on the block follows the register.
  void Map(AddressSpace &bus);

  uint16_t BaseRegister() const { return baseRegister_; }
  void SetBaseRegister(uint16_t value);
  // The first port of the block as decoded now; none while it is not decoded.
  bool Decoded() const { return decoded_; }
  uint16_t DecodedBase() const { return decodedBase_; }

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

private:
  // The block (offsets from T) or one legacy port (offset 0).
  class Window : public Device {
  public:
    Window(Tco &tco, int legacyPort) : tco_(tco), legacyPort_(legacyPort) {}
    uint64_t Read(uint64_t offset, unsigned width) override;
    void Write(uint64_t offset, unsigned width, uint64_t value) override;
    uint64_t Peek(uint64_t offset, unsigned width) override { return Read(offset, width); }
    void Poke(uint64_t offset, unsigned width, uint64_t value) override;

  private:
    Tco &tco_;
    int legacyPort_; // -1 for the block
  };
  uint8_t ReadByte(int legacyPort, uint16_t offset) const;
  void WriteByte(int legacyPort, uint16_t offset, uint8_t value);
  void PokeByte(int legacyPort, uint16_t offset, uint8_t value);
  void Decode();
  void RaiseNmi();

  AddressSpace *bus_ = nullptr;
  uint16_t baseRegister_ = kTcoBaseReset;
  uint16_t decodedBase_ = kTcoBaseReset;
  bool decoded_ = false;
  std::array<uint8_t, kTcoBlockSize> block_{};
  uint16_t status_ = 0;
  uint8_t control_ = kTcoControlReset;
  uint8_t port61_ = 0;
  uint8_t rtcIndex_ = 0;
  unsigned nmis_ = 0;
  unsigned nmisToSmi_ = 0;
  unsigned nmisMasked_ = 0;
  Window blockWindow_{*this, -1};
  Window port61Window_{*this, 0x61};
  Window port70Window_{*this, 0x70};
  Window port74Window_{*this, 0x74};
};

} // namespace errlog::sim
