// The memory-mapped PCI Express configuration window: 256 buses of 32 devices
// of 8 functions, 4 KiB of configuration space each. A function that is not
// modelled reads all ones and ignores writes, as an empty slot does. A modelled
// function is a PciFunction: plain 4 KiB of registers by default, or a device
// model with behaviour of its own (the chipset's blocks on device 31).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>

#include "driver/platform/BoardConfig.h"
#include "sim/hw/AddressSpace.h"

namespace errlog::sim {

// Where the board the driver was built for has its window. A platform can
// decode it elsewhere (PlatformConfig::pcieWindowBase), as firmware that
// programmed PCIEXBAR differently would.
constexpr uint64_t kPcieConfigBase = PCIE_CONFIG_BASE;
constexpr uint64_t kPcieConfigSize = PCIE_CONFIG_SIZE;

struct PciAddress {
  uint8_t bus;
  uint8_t device;   // 0..31
  uint8_t function; // 0..7
  uint32_t Key() const { return (uint32_t(bus) << 8) | (uint32_t(device) << 3) | function; }
  uint64_t WindowOffset() const {
    return (uint64_t(bus) << 20) | (uint64_t(device) << 15) | (uint64_t(function) << 12);
  }
};

// One function's configuration space. The default behaviour is a plain
// register file; subclasses model registers with behaviour.
class PciFunction {
public:
  virtual ~PciFunction() = default;
  virtual uint8_t Read8(uint32_t reg) { return space_[reg & 0xFFF]; }
  virtual void Write8(uint32_t reg, uint8_t value) { space_[reg & 0xFFF] = value; }
  // Whole-width accesses of aligned registers; the default assembles bytes.
  virtual uint64_t Read(uint32_t reg, unsigned width);
  virtual void Write(uint32_t reg, unsigned width, uint64_t value);
  virtual uint64_t Peek(uint32_t reg, unsigned width) { return Read(reg, width); }
  // The platform setting the registers themselves: read-only bits included.
  virtual void Poke(uint32_t reg, unsigned width, uint64_t value) {
    for (unsigned i = 0; i < width / 8; i++) {
      Set8(reg + i, uint8_t(value >> (8 * i)));
    }
  }

  // Direct access to the register file, for building functions.
  void Set8(uint32_t reg, uint8_t value) { space_[reg & 0xFFF] = value; }
  void Set16(uint32_t reg, uint16_t value);
  void Set32(uint32_t reg, uint32_t value);
  uint8_t Get8(uint32_t reg) const { return space_[reg & 0xFFF]; }
  uint16_t Get16(uint32_t reg) const;
  uint32_t Get32(uint32_t reg) const;
  std::array<uint8_t, 4096> &Bytes() { return space_; }

private:
  std::array<uint8_t, 4096> space_{};
};

class PciConfigSpace : public Device {
public:
  // Adds a plain function (zeroed configuration space), or returns the one
  // already there.
  PciFunction &AddFunction(PciAddress address);
  // Puts a device model at an address, replacing what was there.
  PciFunction &Install(PciAddress address, std::unique_ptr<PciFunction> function);
  PciFunction *Find(PciAddress address);
  void Remove(PciAddress address);

  uint64_t Read(uint64_t offset, unsigned width) override;
  void Write(uint64_t offset, unsigned width, uint64_t value) override;
  uint64_t Peek(uint64_t offset, unsigned width) override;
  void Poke(uint64_t offset, unsigned width, uint64_t value) override;

private:
  PciFunction *FunctionAt(uint64_t offset);
  uint64_t Access(uint64_t offset, unsigned width, bool write, uint64_t value, bool peek);

  std::map<uint32_t, std::unique_ptr<PciFunction>> functions_;
};

} // namespace errlog::sim
