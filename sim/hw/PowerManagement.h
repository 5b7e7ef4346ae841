// The chipset's power-management controller, bus 0, device 31, function 2:
// vendor id 0x8086 (all ones while absent), its memory base in register 0x48
// (bits 31:16), and behind that base the register block holding the GPE
// routing register at + 0x120: three 4-bit group fields (bits 3:0, 7:4,
// 11:8), each naming a GPIO group that signals a GPE of its own.
//
// The register block is decoded at the base register 0x48 holds (0xFE000000
// at reset) and follows it when it changes, as a memory BAR does; while the
// base is 0, the controller is absent, or the block would overlap another
// device's range, nothing decodes it and its old place reads all ones.
//
// A poke of configuration space sets the registers themselves, the read-only
// ids included; a poke of the block is a plain store.
#pragma once

#include <array>
#include <cstdint>

#include "sim/hw/AddressSpace.h"
#include "sim/hw/PciConfigSpace.h"

namespace errlog::sim {

constexpr uint32_t kPmcBase = 0xFE000000;
constexpr uint32_t kPmcBlockSize = 0x10000;
constexpr uint32_t kPmcGpeRouting = 0x120;
// Groups 2, 3 and 4 signal GPEs of their own; on either series the SCI pad's
// group 0 is left on the shared GPE 111.
constexpr uint32_t kPmcGpeRoutingReset = 0x00000432;

class PowerManagement : public PciFunction {
public:
  PowerManagement();
  PowerManagement(const PowerManagement &) = delete;
  PowerManagement &operator=(const PowerManagement &) = delete;
  // Decodes the register block in the bus's memory space from now on.
  void Attach(AddressSpace &bus);

  uint64_t Read(uint32_t reg, unsigned width) override;
  void Write(uint32_t reg, unsigned width, uint64_t value) override;
  uint8_t Read8(uint32_t reg) override { return uint8_t(Read(reg, 8)); }
  void Write8(uint32_t reg, uint8_t value) override { Write(reg, 8, value); }
  uint64_t Peek(uint32_t reg, unsigned width) override { return Read(reg, width); }
  void Poke(uint32_t reg, unsigned width, uint64_t value) override;

  void SetPresent(bool present);
  void SetBaseRegister(uint32_t value);
  // Where the block is decoded now; 0 while nowhere.
  uint32_t DecodedBase() const { return decodedBase_; }
  void SetGpeRouting(uint32_t value) { block_.SetRouting(value); }
  uint32_t GpeRouting() const { return block_.Routing(); }

  Device &Block() { return block_; }

private:
  // The memory-mapped registers: a plain register file.
  class RegisterBlock : public Device {
  public:
    RegisterBlock();
    uint64_t Read(uint64_t offset, unsigned width) override;
    void Write(uint64_t offset, unsigned width, uint64_t value) override;
    void SetRouting(uint32_t value) { Write(kPmcGpeRouting, 32, value); }
    uint32_t Routing() const;

  private:
    std::array<uint8_t, kPmcBlockSize> bytes_{};
  };

  void Decode();

  AddressSpace *bus_ = nullptr;
  uint32_t decodedBase_ = 0;
  bool present_ = true;
  RegisterBlock block_;
};

} // namespace errlog::sim
