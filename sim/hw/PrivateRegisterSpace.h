// The chipset's private register space, where the board the driver was built
// for has it (PRIVATE_CONFIG_BASE, 0xFD000000 by default): 256 ports of 64 KiB,
// port id in address bits 23:16 and the register offset in bits 15:0. The
// GPIO communities of the chipset's series sit in their ports; the TCO base
// register sits at port 0xEF, offset 0x2778. Every other register is a plain
// register file: it reads what was last written, 0 at reset.
//
// The driver's accesses to a GPIO register must be aligned and 32 bits wide,
// those to the TCO base register 16 or 32 bits wide; others are refused (a
// read gives all ones, a write is dropped) and flagged. Pokes and peeks of any
// width reach the registers' state.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "driver/platform/BoardConfig.h"
#include "sim/hw/AddressSpace.h"
#include "sim/hw/GpioCommunity.h"

namespace errlog::sim {

constexpr uint64_t kPrivateConfigBase = PRIVATE_CONFIG_BASE;
constexpr uint64_t kPrivateConfigSize = PRIVATE_CONFIG_SIZE;
constexpr uint8_t kTcoBasePort = 0xEF;
constexpr uint16_t kTcoBaseOffset = 0x2778;

class Tco;

class PrivateRegisterSpace : public Device {
public:
  explicit PrivateRegisterSpace(Tco &tco) : tco_(tco) {}

  // Builds the GPIO communities of a series afresh, at their reset values,
  // then sets the SCI pad up as platform firmware leaves it.
  void BuildGpio(ChipsetSeries series);
  GpioCommunity *Community(uint8_t port);
  const std::vector<GpioGroupLayout> &Layout() const { return layout_; }

  uint64_t Read(uint64_t offset, unsigned width) override;
  void Write(uint64_t offset, unsigned width, uint64_t value) override;
  uint64_t Peek(uint64_t offset, unsigned width) override;
  void Poke(uint64_t offset, unsigned width, uint64_t value) override;

  // A write message delivered by the sideband bridge: reaches registers that
  // the host cannot write (the GPIO locks).
  void SidebandWrite(uint8_t port, uint16_t offset, uint32_t value);

private:
  enum class Mode { Read, Peek, Write, Poke, Sideband };
  bool Supported(uint64_t offset, unsigned width);
  uint64_t Access(uint64_t offset, unsigned width, uint64_t value, Mode mode);
  uint32_t DwordAccess(uint8_t port, uint16_t offset, uint32_t value, uint32_t byteMask, Mode mode);
  // The plain register file: the dword at address, and a store of its bytes
  // that byteMask selects.
  uint32_t PlainRead(uint32_t address) const;
  void PlainWrite(uint32_t address, uint32_t value, uint32_t byteMask);

  Tco &tco_;
  std::vector<GpioGroupLayout> layout_;
  std::unordered_map<uint8_t, std::unique_ptr<GpioCommunity>> communities_;
  std::unordered_map<uint32_t, uint8_t> plain_; // bytes by offset in the space
};

} // namespace errlog::sim
