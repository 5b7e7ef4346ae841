// The chipset's GPIO communities as the hardware lays them out: each port of
// the private register space holds a run of groups, and each register block of
// the port has one dword a group (host ownership, GPE status, GPE enable), a
// pair a group (configuration lock, TX lock) or 8 bytes a pad (DW0, DW1).
//
// Register behaviour:
//   DW0       bit 1 (RX state) is read-only and shows the level at the pad;
//             while the pad's configuration lock is set, host writes change
//             only bit 0 (TX state), and not even that while its TX lock is
//             set. DW1 is frozen by the configuration lock.
//   GPE status  write 1 to clear. A pad sets its bit when its receiver is on
//             (DW0 bit 9 clear), it is routed to the SCI (DW0 bit 19) and the
//             level it reports (input XOR RX invert, DW0 bit 23) changes: at
//             once, after a chosen number of further reads of the register, or
//             never.
//   GPE enable, host ownership  plain read-write.
//   locks     host writes are ignored; only a sideband write message changes
//             them.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace errlog::sim {

enum class ChipsetSeries { Wide, Narrow, Unlisted };

// The series of an LPC bridge device id.
ChipsetSeries SeriesOfLpcId(uint16_t id);

struct GpioGroupLayout {
  unsigned index; // the chipset's group number
  uint8_t port;
  unsigned padCount;
  uint16_t hostOwnership, gpeStatus, gpeEnable, padConfigLock, padConfigLockTx, padConfig;
};

// The groups of a series in the chipset's order; none for an unlisted chipset.
std::vector<GpioGroupLayout> GpioLayout(ChipsetSeries series);

// Reset values.
constexpr uint32_t kUnusedPadDw0 = 0x44000300; // GPIO mode, TX and RX buffers off
// The SCI pad: edge RX event, routed to the SCI, TX off, RX on, not inverted.
constexpr uint32_t kSciPadDw0 = 0x44080100;
constexpr unsigned kSciPadGroup = 0;
constexpr unsigned kSciPadNumber = 12;

constexpr uint32_t kDw0TxState = 1u << 0;
constexpr uint32_t kDw0RxState = 1u << 1;
constexpr uint32_t kDw0RxDisable = 1u << 9;
constexpr uint32_t kDw0RouteSci = 1u << 19;
constexpr uint32_t kDw0RxInvert = 1u << 23;

// A GPE latency that never lets the status show.
constexpr int kGpeNever = -1;

struct GpioPad {
  uint32_t dw0 = kUnusedPadDw0;
  uint32_t dw1 = 0;
  bool input = false;    // the level driven onto the pad from outside
  int gpeLatency = 0;    // further GPE status reads before an event shows, or kGpeNever
  int pendingReads = -1; // an event waiting to show: reads still to go

  bool Level() const { return input != ((dw0 & kDw0RxInvert) != 0); }
};

struct GpioGroup {
  GpioGroupLayout layout;
  uint32_t hostOwnership = 0;
  uint32_t gpeStatus = 0;
  uint32_t gpeEnable = 0;
  uint32_t padConfigLock = 0;
  uint32_t padConfigLockTx = 0;
  std::vector<GpioPad> pads;
};

class GpioCommunity {
public:
  GpioCommunity(uint8_t port, const std::vector<GpioGroupLayout> &groups);

  uint8_t Port() const { return port_; }
  // Whether the dword at this offset is a modelled GPIO register.
  bool Decodes(uint16_t offset) const { return decode_.count(offset & 0xFFFC) != 0; }

  // Dword accesses of modelled registers (offset dword-aligned).
  uint32_t Read(uint16_t offset);       // by the driver: a GPE status read counts
  uint32_t Peek(uint16_t offset) const; // no side effects
  // A host write; byteMask selects the bytes it carries (the byte enables of a
  // narrower access). Bytes it does not carry stay as they are, so a narrow
  // write to GPE status clears nothing outside its own bytes.
  void Write(uint16_t offset, uint32_t value, uint32_t byteMask = 0xFFFFFFFF);
  void Poke(uint16_t offset, uint32_t value); // raw store, no event
  // A sideband write message, the only way into the locks; elsewhere as Write.
  void SidebandWrite(uint16_t offset, uint32_t value, uint32_t byteMask = 0xFFFFFFFF);

  void SetInput(unsigned localGroup, unsigned pad, bool level);

  bool SciAsserted() const;
  void AcknowledgeSci();

  std::vector<GpioGroup> &Groups() { return groups_; }

private:
  enum class Reg { Dw0, Dw1, HostOwnership, GpeStatus, GpeEnable, Lock, LockTx };
  struct Decoded {
    Reg reg;
    unsigned group;
    unsigned pad;
  };
  uint32_t &Storage(const Decoded &d);
  void LevelChanged(GpioGroup &group, unsigned pad);
  void WriteDw0(GpioGroup &group, unsigned pad, uint32_t value);

  uint8_t port_;
  std::vector<GpioGroup> groups_;
  std::unordered_map<uint16_t, Decoded> decode_;
};

} // namespace errlog::sim
