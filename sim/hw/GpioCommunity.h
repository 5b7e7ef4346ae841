// The chipset's GPIO communities as the hardware lays them out: each port of
// the private register space holds a run of groups, and each register block of
// the port has one dword a group (host ownership, GPE status, GPE enable), a
// pair a group (configuration lock, TX lock) or 8 bytes a pad (DW0, DW1).
//
// Register behaviour:
//   DW0       bit 1 (RX state) is read-only and shows the level at the pad
//             while the receiver is on (bit 9 clear), 0 while it is off;
//             while the pad's configuration lock is set, host writes change
//             only bit 0 (TX state), and not even that while its TX lock is
//             set. DW1 is frozen by the configuration lock.
//   GPE status  write 1 to clear. A pad's GPE logic sees its input, inverted
//             when DW0 bit 23 (RX invert) is set, but only while the pad is in
//             GPIO mode (DW0 bits 12:10 zero) with its receiver on; otherwise
//             it sees 0. The RX event configuration (DW0 bits 26:25) decides
//             what is an event: 0 the level being 1 (the status sets again
//             after a clear while it stays 1), 1 a rising edge, 2 nothing
//             (the receiver drives 0), 3 either edge. An event sets the pad's
//             status bit only while the pad is routed to the SCI (DW0 bit 19)
//             and owned by ACPI (its host ownership bit clear, as the GPIO
//             driver of the OS would own it otherwise): at once, after a
//             chosen number of further reads of the register, or never.
//   GPE enable, host ownership  plain read-write.
//   locks     host writes are ignored; only a sideband write message changes
//             them.
// Only aligned 32-bit accesses reach these registers (the private register
// space refuses others).
//
// A poke stores the value itself, without an event: DW0's RX state bit sets
// the level at the pad, the GPE status and lock bits are set as given.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "driver/platform/BoardConfig.h"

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

// Reset values. Every pad comes out of reset unused: GPIO mode, both buffers
// off, RX event configuration 2 (no event), host ownership, GPE enable and
// locks clear.
constexpr uint32_t kUnusedPadDw0 = 0x44000300;
// The SCI pad as platform firmware leaves it before this driver runs (the
// board's SCI_GPIO_PAD, by default pad 12 of group 0, held high by its 20k
// pull-up): routed to the SCI, rising-edge
// events, owned by ACPI. On the pad's own series (the wide one by default) both
// buffers are still off and its GPE enable clear: the driver's configuration
// write turns the receiver on, inverts it and sets the GPE enable. The other
// series, where the driver cannot write the pad's configuration, has it left
// as that write would: RX on, TX off, inverted, GPE enable set.
constexpr uint32_t kSciPadDw0Reset = 0x42080300;
constexpr uint32_t kSciPadDw0Configured = 0x42880100;
constexpr uint32_t kSciPadDw1 = 0x00003000; // 20k pull-up
// The series the pad belongs to: the driver configures it only there.
constexpr ChipsetSeries kSciPadSeries =
    (SCI_GPIO_PAD >> 24) == 2 ? ChipsetSeries::Narrow : ChipsetSeries::Wide;
constexpr unsigned kSciPadGroup = (SCI_GPIO_PAD >> 16) & 0xFF;
constexpr unsigned kSciPadNumber = SCI_GPIO_PAD & 0xFFFF;

constexpr uint32_t kDw0TxState = 1u << 0;
constexpr uint32_t kDw0RxState = 1u << 1;
constexpr uint32_t kDw0TxDisable = 1u << 8;
constexpr uint32_t kDw0RxDisable = 1u << 9;
constexpr uint32_t kDw0PadMode = 7u << 10;
constexpr uint32_t kDw0RouteSci = 1u << 19;
constexpr uint32_t kDw0RxInvert = 1u << 23;
constexpr unsigned kDw0RxEventShift = 25; // bits 26:25
enum RxEvent : unsigned { kRxEventLevel = 0, kRxEventEdge = 1, kRxEventNone = 2, kRxEventBoth = 3 };

// A GPE latency that never lets the status show.
constexpr int kGpeNever = -1;

struct GpioPad {
  uint32_t dw0 = kUnusedPadDw0;
  uint32_t dw1 = 0;
  bool input = false;    // the level driven onto the pad from outside
  int gpeLatency = 0;    // further GPE status reads before an event shows, or kGpeNever
  int pendingReads = -1; // an event waiting to show: reads still to go

  bool signal = false; // what the GPE logic saw last

  bool ReceiverOn() const { return (dw0 & (kDw0RxDisable | kDw0PadMode)) == 0; }
  // What the GPE logic sees now.
  bool Signal() const { return ReceiverOn() && input != ((dw0 & kDw0RxInvert) != 0); }
  unsigned RxEvent() const { return (dw0 >> kDw0RxEventShift) & 3; }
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
  bool Decodes(uint16_t offset) const { return decode_->count(offset & 0xFFFC) != 0; }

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

  // Status bits set together with their enable bits, by local group.
  uint32_t Pending(unsigned localGroup) const;
  // The GPE method's write-1-to-clear of status bits; a level event that
  // still holds sets its bit again.
  void ClearStatus(unsigned localGroup, uint32_t bits);

  std::vector<GpioGroup> &Groups() { return groups_; }

private:
  enum class Reg { Dw0, Dw1, HostOwnership, GpeStatus, GpeEnable, Lock, LockTx };
  struct Decoded {
    Reg reg;
    unsigned group;
    unsigned pad;
  };
  uint32_t &Storage(const Decoded &d);
  // Looks at the pad's signal after a change of its configuration, input or
  // ownership, and raises an event where its RX event configuration says so.
  void Update(GpioGroup &group, unsigned pad);
  void Event(GpioGroup &group, unsigned pad);
  void WriteDw0(GpioGroup &group, unsigned pad, uint32_t value);

  uint8_t port_;
  std::vector<GpioGroup> groups_;
  using DecodeTable = std::unordered_map<uint16_t, Decoded>;
  std::shared_ptr<const DecodeTable> decode_; // shared by every community of the layout
};

} // namespace errlog::sim
