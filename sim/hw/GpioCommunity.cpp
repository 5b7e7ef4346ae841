/*
 * Models the GPIO registers of one port and the logic that turns pad signals into GPE status bits.
 * A layout gives each group its register offsets, and a decode table maps an offset to a register,
 * group and pad for the access methods. Changes of input, DW0 or ownership go through Update,
 * which compares the pad's new signal with the last one seen, and Event, which decides whether the
 * status bit sets now, later or not at all. Pokes bypass that path.
 */
#include "sim/hw/GpioCommunity.h"

#include <map>
#include <memory>
#include <stdexcept>

namespace errlog::sim {

ChipsetSeries SeriesOfLpcId(uint16_t id) {
  // 0xA14C lies inside the wide range but is not one of its ids; it falls through to the switch
  // and comes out unlisted.
  if (id >= 0xA140 && id <= 0xA151 && id != 0xA14C) {
    return ChipsetSeries::Wide;
  }
  switch (id) {
  case 0x9D40:
  case 0x9D41:
  case 0x9D42:
  case 0x9D43:
  case 0x9D46:
  case 0x9D48:
    return ChipsetSeries::Narrow;
  default:
    return ChipsetSeries::Unlisted;
  }
}

namespace {

// The groups of one port in register order, given by their pad counts.
struct PortRun {
  uint8_t port;
  std::vector<unsigned> padCounts;
};

// Register blocks of a community port. The lock pairs start at 0x90 on the
// wide series and at 0xA0 on the narrow one.
constexpr uint16_t kHostOwnershipBase = 0xD0;
constexpr uint16_t kGpeStatusBase = 0x140;
constexpr uint16_t kGpeEnableBase = 0x160;
constexpr uint16_t kPadConfigBase = 0x400;

// The group index runs on across ports, while register offsets start again at each port. Wide
// group 3, the second on port 0xAE, gets host ownership 0xD4, status 0x144, enable 0x164, locks
// 0x98 and 0x9C, and pads from 0x4C0.
std::vector<GpioGroupLayout> Build(const std::vector<PortRun> &runs, uint16_t lockBase) {
  std::vector<GpioGroupLayout> layout;
  unsigned index = 0;
  for (const PortRun &run : runs) {
    uint16_t padConfig = kPadConfigBase;
    for (unsigned i = 0; i < run.padCounts.size(); i++) {
      layout.push_back(
          GpioGroupLayout{index++, run.port, run.padCounts[i], uint16_t(kHostOwnershipBase + 4 * i),
                          uint16_t(kGpeStatusBase + 4 * i), uint16_t(kGpeEnableBase + 4 * i),
                          uint16_t(lockBase + 8 * i), uint16_t(lockBase + 8 * i + 4), padConfig});
      // Pad registers are packed by actual pad count, so a short group shifts those after it: the
      // fourth group on wide port 0xAE starts at 0x400 + 8 x (24 + 24 + 13) = 0x5E8.
      padConfig = uint16_t(padConfig + 8 * run.padCounts[i]);
    }
  }
  return layout;
}

} // namespace

std::vector<GpioGroupLayout> GpioLayout(ChipsetSeries series) {
  switch (series) {
  case ChipsetSeries::Wide:
    return Build({{0xAF, {24, 24}}, {0xAE, {24, 24, 13, 24, 24, 24}}, {0xAC, {11}}, {0xAD, {12}}},
                 0x90);
  case ChipsetSeries::Narrow:
    return Build({{0xAF, {24, 24}}, {0xAE, {24, 24, 24}}, {0xAC, {24, 8}}, {0xAD, {12}}}, 0xA0);
  case ChipsetSeries::Unlisted:
    break;
  }
  return {};
}

GpioCommunity::GpioCommunity(uint8_t port, const std::vector<GpioGroupLayout> &groups)
    : port_(port) {
  // Which register an offset is depends on the layout alone, and a fuzzer
  // builds the same communities for every input: the decode table is made
  // once for each layout and shared.
  std::vector<uint32_t> key{port};
  for (const GpioGroupLayout &layout : groups) {
    if (layout.port != port) {
      continue;
    }
    // The key must hold every layout field the decode table is built from; otherwise two different
    // layouts would share one table.
    key.insert(key.end(),
               {layout.hostOwnership, layout.gpeStatus, layout.gpeEnable, layout.padConfigLock,
                layout.padConfigLockTx, layout.padConfig, layout.padCount});
  }
  static std::map<std::vector<uint32_t>, std::shared_ptr<const DecodeTable>> tables;
  std::shared_ptr<const DecodeTable> &table = tables[key];
  // Non-null only for the first community of a layout; later ones fill in their groups and reuse
  // the table.
  auto built = table ? nullptr : std::make_shared<DecodeTable>();
  for (const GpioGroupLayout &layout : groups) {
    if (layout.port != port) {
      continue;
    }
    // The position among this port's groups, which is the local group number callers pass in.
    const unsigned local = unsigned(groups_.size());
    GpioGroup group;
    group.layout = layout;
    group.pads.resize(layout.padCount);
    if (built) {
      DecodeTable &decode = *built;
      decode[layout.hostOwnership] = {Reg::HostOwnership, local, 0};
      decode[layout.gpeStatus] = {Reg::GpeStatus, local, 0};
      decode[layout.gpeEnable] = {Reg::GpeEnable, local, 0};
      decode[layout.padConfigLock] = {Reg::Lock, local, 0};
      decode[layout.padConfigLockTx] = {Reg::LockTx, local, 0};
      for (unsigned pad = 0; pad < layout.padCount; pad++) {
        decode[uint16_t(layout.padConfig + 8 * pad)] = {Reg::Dw0, local, pad};
        decode[uint16_t(layout.padConfig + 8 * pad + 4)] = {Reg::Dw1, local, pad};
      }
    }
    groups_.push_back(std::move(group));
  }
  if (built) {
    table = std::move(built);
  }
  decode_ = table;
}

// Gives the raw stored dword. For DW0 this lacks the live RX state, which Peek adds.
uint32_t &GpioCommunity::Storage(const Decoded &d) {
  GpioGroup &group = groups_[d.group];
  switch (d.reg) {
  case Reg::Dw0:
    return group.pads[d.pad].dw0;
  case Reg::Dw1:
    return group.pads[d.pad].dw1;
  case Reg::HostOwnership:
    return group.hostOwnership;
  case Reg::GpeStatus:
    return group.gpeStatus;
  case Reg::GpeEnable:
    return group.gpeEnable;
  case Reg::Lock:
    return group.padConfigLock;
  case Reg::LockTx:
    break;
  }
  return group.padConfigLockTx;
}

uint32_t GpioCommunity::Peek(uint16_t offset) const {
  // Throws std::out_of_range for an offset that is not in the table, so callers need an aligned
  // offset that Decodes accepts.
  const Decoded &d = decode_->at(offset);
  uint32_t value = const_cast<GpioCommunity *>(this)->Storage(d);
  if (d.reg == Reg::Dw0) {
    const GpioPad &pad = groups_[d.group].pads[d.pad];
    // Shows the uninverted pad level whatever the pad mode, unlike Signal(). A high pad configured
    // as 0x42880100 reads 0x42880102 although its inverted signal is 0.
    const bool rx = pad.input && (pad.dw0 & kDw0RxDisable) == 0;
    value = (value & ~kDw0RxState) | (rx ? kDw0RxState : 0);
  }
  return value;
}

uint32_t GpioCommunity::Read(uint16_t offset) {
  const Decoded &d = decode_->at(offset);
  if (d.reg == Reg::GpeStatus) {
    // Events that wait to show count this read; one whose wait is over shows
    // from this read on.
    GpioGroup &group = groups_[d.group];
    for (unsigned n = 0; n < group.pads.size(); n++) {
      GpioPad &pad = group.pads[n];
      // With a latency of 2, the first two reads count down 2 to 1 to 0 without showing the event,
      // and the third sets the bit.
      if (pad.pendingReads == 0) {
        group.gpeStatus |= 1u << n;
        pad.pendingReads = -1;
      } else if (pad.pendingReads > 0) {
        pad.pendingReads--;
      }
    }
  }
  return Peek(offset);
}

void GpioCommunity::Event(GpioGroup &group, unsigned n) {
  GpioPad &pad = group.pads[n];
  const uint32_t bit = 1u << n;
  // Routing and ownership are checked when the event happens, not again when a delayed one comes
  // to show.
  if ((pad.dw0 & kDw0RouteSci) == 0 || (group.hostOwnership & bit) != 0) {
    return; // not a GPE source, or the OS's GPIO driver owns the pad
  }
  // A further event while the bit is set or one is waiting merges into it and does not restart the
  // wait.
  if ((group.gpeStatus & bit) != 0 || pad.pendingReads >= 0 || pad.gpeLatency == kGpeNever) {
    return;
  }
  if (pad.gpeLatency == 0) {
    group.gpeStatus |= bit;
  } else {
    pad.pendingReads = pad.gpeLatency;
  }
}

void GpioCommunity::Update(GpioGroup &group, unsigned n) {
  GpioPad &pad = group.pads[n];
  const bool before = pad.signal;
  const bool now = pad.Signal();
  // Stored even if no event follows, so an edge that is refused now is not seen again later.
  pad.signal = now;
  switch (pad.RxEvent()) {
  case kRxEventLevel:
    if (now) {
      Event(group, n);
    }
    break;
  case kRxEventEdge:
    // The SCI pad, held high and configured as 0x42880100, has signal 0 because of the inversion.
    // Pulling the input low makes it 1, and that is the rising edge. A configuration change that
    // raises the signal counts as an edge too.
    if (!before && now) {
      Event(group, n);
    }
    break;
  case kRxEventBoth:
    if (before != now) {
      Event(group, n);
    }
    break;
  default:
    break; // the receiver drives 0 into the event logic
  }
}

void GpioCommunity::WriteDw0(GpioGroup &group, unsigned n, uint32_t value) {
  GpioPad &pad = group.pads[n];
  const uint32_t bit = 1u << n;
  uint32_t writable = ~kDw0RxState;
  // The configuration lock leaves only TX state writable, and the TX lock takes that bit away as
  // well. With only the first set, writing 1 to 0x42880100 gives 0x42880101.
  if ((group.padConfigLock & bit) != 0) {
    writable &= kDw0TxState;
  }
  if ((group.padConfigLockTx & bit) != 0) {
    writable &= ~kDw0TxState;
  }
  pad.dw0 = (pad.dw0 & ~writable) | (value & writable);
  Update(group, n);
}

void GpioCommunity::Write(uint16_t offset, uint32_t value, uint32_t byteMask) {
  const Decoded &d = decode_->at(offset);
  GpioGroup &group = groups_[d.group];
  // Handled before the merge below, which would fill the bytes not carried with the current
  // status, and its ones would then clear those bits.
  if (d.reg == Reg::GpeStatus) {
    ClearStatus(d.group, value & byteMask); // write 1 to clear
    return;
  }
  // Uses Peek so that a write does not count as a driver read.
  value = (Peek(offset) & ~byteMask) | (value & byteMask);
  switch (d.reg) {
  case Reg::Dw0:
    WriteDw0(group, d.pad, value);
    break;
  case Reg::Dw1:
    // The TX lock has no say over DW1.
    if ((group.padConfigLock & (1u << d.pad)) == 0) {
      group.pads[d.pad].dw1 = value;
    }
    break;
  case Reg::GpeStatus:
    break; // written above
  case Reg::HostOwnership:
    group.hostOwnership = value;
    // Edges that passed while the OS owned a pad are not replayed, since Update had already stored
    // the signal.
    for (unsigned n = 0; n < group.pads.size(); n++) {
      Update(group, n); // a level event shows once ACPI owns the pad
    }
    break;
  case Reg::GpeEnable:
    Storage(d) = value;
    break;
  case Reg::Lock:
  case Reg::LockTx:
    break; // locked against the host
  }
}

void GpioCommunity::Poke(uint16_t offset, uint32_t value) {
  const Decoded &d = decode_->at(offset);
  if (d.reg == Reg::Dw0) {
    // The RX state bit is the level at the pad; the configuration is stored
    // as given, and the GPE logic takes the new signal without an event.
    GpioPad &pad = groups_[d.group].pads[d.pad];
    pad.input = (value & kDw0RxState) != 0;
    pad.dw0 = value & ~kDw0RxState;
    pad.signal = pad.Signal();
    return;
  }
  // Locks do not hold a poke back, and events waiting to show are left waiting.
  Storage(d) = value;
}

void GpioCommunity::SidebandWrite(uint16_t offset, uint32_t value, uint32_t byteMask) {
  const Decoded &d = decode_->at(offset);
  if (d.reg == Reg::Lock || d.reg == Reg::LockTx) {
    // Bytes outside the mask keep their lock bits. Other registers take the host path below, where
    // a locked pad stays locked for sideband messages too.
    Storage(d) = (Storage(d) & ~byteMask) | (value & byteMask);
  } else {
    Write(offset, value, byteMask);
  }
}

void GpioCommunity::SetInput(unsigned localGroup, unsigned n, bool level) {
  GpioGroup &group = groups_.at(localGroup);
  group.pads.at(n).input = level;
  // Runs even if the level is unchanged: a level event can then set a cleared status bit again,
  // while an edge needs a real change.
  Update(group, n);
}

uint32_t GpioCommunity::Pending(unsigned localGroup) const {
  const GpioGroup &group = groups_.at(localGroup);
  // Status sets regardless of the enable, so turning the enable on later exposes an event already
  // recorded. One still waiting out its latency is not included.
  return group.gpeStatus & group.gpeEnable;
}

void GpioCommunity::ClearStatus(unsigned localGroup, uint32_t bits) {
  GpioGroup &group = groups_.at(localGroup);
  group.gpeStatus &= ~bits;
  for (unsigned n = 0; n < group.pads.size(); n++) {
    GpioPad &pad = group.pads[n];
    // Only the bits being cleared are looked at again. Going through Event applies the latency
    // anew, so a held level with latency 2 stays hidden for two more status reads.
    if ((bits >> n) & 1 && pad.RxEvent() == kRxEventLevel && pad.Signal()) {
      Event(group, n);
    }
  }
}

} // namespace errlog::sim
