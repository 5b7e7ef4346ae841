// The chipset models' own register behaviour, through the address spaces as a
// driver would see it: reset values, read-only and write-1-to-clear bits, the
// hidden bridge, the locks, the GPE event and the NMI controls.
#include <gtest/gtest.h>

#include "sim/Platform.h"

using namespace errlog::sim;

namespace {

// Private register addresses carry the port in bits 23:16 and the offset in bits 15:0, so this one
// is port 0xAF, offset 0x460. Pads take 8 bytes each from 0x400, and 0x400 + 12 * 8 = 0x460 makes
// it DW0 of pad 12, hence the 1u << 12 masks below.
constexpr uint64_t kSciDw0 = 0xFDAF0460;
constexpr uint64_t kGroup0Status = 0xFDAF0140;
constexpr uint64_t kGroup0Enable = 0xFDAF0160;
// This offset holds for the wide series only; on the narrow series the same lock register is at
// 0xA0.
constexpr uint64_t kGroup0Lock = 0xFDAF0090;
// Configuration space of the sideband bridge; the next 4 KB, at 0xE00FA000, belong to the PMC.
constexpr uint64_t kBridge = 0xE00F9000;

// Changes only the LPC device ID, so a platform built from it otherwise has the default
// configuration.
PlatformConfig Config(uint16_t lpcId) {
  PlatformConfig config;
  config.lpcDeviceId = lpcId;
  return config;
}

TEST(ChipsetModel, SeriesFollowsTheLpcId) {
  Platform p;
  EXPECT_EQ(p.Chip().Series(), ChipsetSeries::Wide);
  EXPECT_EQ(p.Chip().Private().Layout().size(), 10u);
  // Changing the ID on a live platform swaps the group layout at once, without a new Platform.
  p.Chip().SetLpcDeviceId(kNarrowSeriesLpcId);
  EXPECT_EQ(p.Chip().Series(), ChipsetSeries::Narrow);
  EXPECT_EQ(p.Chip().Private().Layout().size(), 8u);
  EXPECT_EQ(p.Chip().Group(6).layout.padConfig, 0x4C0);
  EXPECT_EQ(p.Chip().Group(6).layout.padConfigLock, 0xA8);
  p.Chip().SetLpcDeviceId(kUnlistedLpcId);
  EXPECT_EQ(p.Chip().Series(), ChipsetSeries::Unlisted);
  // An unlisted ID leaves no group to look up, so even index 0 throws instead of returning a stale
  // layout.
  EXPECT_THROW(p.Chip().Group(0), std::out_of_range);
}

TEST(ChipsetModel, WideLayoutOfPortAe) {
  Platform p;
  // Pad configuration offsets of groups 2 to 7. The steps are 0xC0 bytes (24 pads of 8 bytes)
  // except from 0x580 to 0x5E8, which is 0x68 bytes (13 pads), so the offsets cannot be computed
  // from the group number as the two registers below are.
  const unsigned configs[] = {0x400, 0x4C0, 0x580, 0x5E8, 0x6A8, 0x768};
  for (unsigned g = 2; g < 8; g++) {
    const auto &layout = p.Chip().Group(g).layout;
    EXPECT_EQ(layout.port, 0xAE);
    EXPECT_EQ(layout.padConfig, configs[g - 2]) << g;
    EXPECT_EQ(layout.hostOwnership, 0xD0 + 4 * (g - 2)) << g;
    // Lock registers are 8 bytes apart because each group has a second one, for the TX state, 4
    // bytes after the first. Group 7 gives 0x90 + 8 * 5 = 0xB8.
    EXPECT_EQ(layout.padConfigLock, 0x90 + 8 * (g - 2)) << g;
  }
}

TEST(ChipsetModel, SciPadResetsAsAnEnabledSciInput) {
  for (uint16_t id : {kWideSeriesLpcId, kNarrowSeriesLpcId}) {
    Platform p(Config(id));
    EXPECT_EQ(p.Bus().Read(Space::Mmio, kSciDw0, 32), kSciPadDw0);
    EXPECT_EQ(p.Bus().Read(Space::Mmio, kGroup0Enable, 32), 1u << 12);
    EXPECT_EQ(p.Bus().Read(Space::Mmio, kGroup0Status, 32), 0u);
    EXPECT_EQ(p.Bus().Read(Space::Mmio, id == kWideSeriesLpcId ? kGroup0Lock : 0xFDAF00A0, 32), 0u);
  }
}

TEST(ChipsetModel, InversionFlipSetsTheGpeStatusAndAssertsTheSci) {
  Platform p;
  EXPECT_FALSE(p.Chip().SciAsserted());
  // The pad's input does not change here; flipping the inversion bit alone changes the level seen
  // after inversion, and that counts as an event. The SCI follows because the group's enable bit
  // 12 is already set at reset.
  p.Bus().Write(Space::Mmio, kSciDw0, 32, kSciPadDw0 | kDw0RxInvert);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kGroup0Status, 32), 1u << 12);
  EXPECT_TRUE(p.Chip().SciAsserted());
  // Write 1 to clear; 0 leaves it.
  p.Bus().Write(Space::Mmio, kGroup0Status, 32, 0);
  EXPECT_TRUE(p.Chip().SciAsserted());
  p.Chip().AcknowledgeSci();
  EXPECT_FALSE(p.Chip().SciAsserted());
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kGroup0Status, 32), 0u);
}

TEST(ChipsetModel, NarrowWriteToGpeStatusClearsOnlyTheBytesWritten) {
  Platform p;
  // Events on pad 0 and on the SCI pad (12) of group 0.
  constexpr uint64_t kPad0Dw0 = 0xFDAF0400;
  // Pad 0 is first made an SCI input without inversion, so that the next write differs in the
  // inversion bit only and produces the event.
  p.Bus().Write(Space::Mmio, kPad0Dw0, 32, kSciPadDw0);
  p.Bus().Write(Space::Mmio, kPad0Dw0, 32, kSciPadDw0 | kDw0RxInvert);
  p.Bus().Write(Space::Mmio, kSciDw0, 32, kSciPadDw0 | kDw0RxInvert);
  ASSERT_EQ(p.Bus().Read(Space::Mmio, kGroup0Status, 32), (1u << 12) | 1u);
  // A byte write clears within its byte only: the other pads' events stay.
  p.Bus().Write(Space::Mmio, kGroup0Status, 8, 0x01);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kGroup0Status, 32), 1u << 12);
  // Bit 12 of the register is bit 4 of its second byte, hence 0x10 at offset 1.
  p.Bus().Write(Space::Mmio, kGroup0Status + 1, 8, 0x10);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kGroup0Status, 32), 0u);
}

TEST(ChipsetModel, NoEventWithoutReceiverOrRoute) {
  Platform p;
  // Receiver disabled.
  p.Chip().SciPad().dw0 = kSciPadDw0 | kDw0RxDisable;
  p.Bus().Write(Space::Mmio, kSciDw0, 32, kSciPadDw0 | kDw0RxDisable | kDw0RxInvert);
  EXPECT_EQ(p.Chip().Group(0).gpeStatus, 0u);
  // Not routed to the SCI.
  p.Chip().SciPad().dw0 = kSciPadDw0 & ~kDw0RouteSci;
  p.Bus().Write(Space::Mmio, kSciDw0, 32, (kSciPadDw0 & ~kDw0RouteSci) | kDw0RxInvert);
  EXPECT_EQ(p.Chip().Group(0).gpeStatus, 0u);
  // Status without enable raises no SCI.
  p.Chip().SciPad().dw0 = kSciPadDw0;
  p.Chip().Group(0).gpeEnable = 0;
  // Raising the input is an event like the inversion flip. Status latches whatever the enable
  // register says; enable only decides whether the SCI is asserted.
  p.Chip().SetPadInput(0, 12, true);
  EXPECT_EQ(p.Chip().Group(0).gpeStatus, 1u << 12);
  EXPECT_FALSE(p.Chip().SciAsserted());
}

TEST(ChipsetModel, GpeLatencyCountsStatusReads) {
  Platform p;
  // With a latency of 2, two bus reads still return 0 and the third shows the event.
  p.Chip().SciPad().gpeLatency = 2;
  p.Chip().SetPadInput(0, 12, true);
  EXPECT_EQ(p.Bus().Peek(Space::Mmio, kGroup0Status, 32), 0u); // peeks do not count
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kGroup0Status, 32), 0u);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kGroup0Status, 32), 0u);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kGroup0Status, 32), 1u << 12);
}

TEST(ChipsetModel, Dw0RxStateIsReadOnlyAndLocksFreezeTheConfiguration) {
  Platform p;
  p.Chip().SetPadInput(0, 12, true);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kSciDw0, 32) & kDw0RxState, kDw0RxState);
  // Clears every writable bit while the lock is still open. The input level survives in the RX
  // state bit, and the all-ones write at the end relies on this zeroed start to show which bits it
  // could change.
  p.Bus().Write(Space::Mmio, kSciDw0, 32, 0);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kSciDw0, 32), kDw0RxState);
  // Host writes to the lock register are ignored...
  p.Bus().Write(Space::Mmio, kGroup0Lock, 32, 1u << 12);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kGroup0Lock, 32), 0u);
  // ...a sideband message is not, and the lock then freezes DW0 but bit 0.
  p.Chip().Private().SidebandWrite(0xAF, 0x90, 1u << 12);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kGroup0Lock, 32), 1u << 12);
  // Only the TX state, bit 0, takes the write; the configuration bits stay at the 0 written before
  // the lock.
  p.Bus().Write(Space::Mmio, kSciDw0, 32, 0xFFFFFFFF);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kSciDw0, 32), kDw0RxState | kDw0TxState);
}

TEST(ChipsetModel, PlainPrivateRegistersAndTheTcoBase) {
  Platform p;
  EXPECT_EQ(p.Bus().Read(Space::Mmio, 0xFD123450, 32), 0u);
  p.Bus().Write(Space::Mmio, 0xFD123450, 32, 0xDEADBEEF);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, 0xFD123450, 32), 0xDEADBEEFu);
  // A narrower read picks its bytes out of the 32-bit register: offset 2 is the upper half of
  // 0xDEADBEEF.
  EXPECT_EQ(p.Bus().Read(Space::Mmio, 0xFD123452, 16), 0xDEADu);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, 0xFDEF2778, 16), kTcoBaseReset);
  // The TCO base is not plain storage like the register above: the write through private space
  // must reach the TCO block itself.
  p.Bus().Write(Space::Mmio, 0xFDEF2778, 16, 0x041F);
  EXPECT_EQ(p.Chip().TcoBlock().BaseRegister(), 0x041F);
}

TEST(ChipsetModel, SidebandBridgeHiddenReadsAllOnesAndTakesOnlyE1) {
  Platform p;
  p.Bus().Write(Space::Mmio, kBridge + 0xE1, 8, 1);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kBridge, 16), 0xFFFFu);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kBridge + 0xD8, 16), 0xFFFFu);
  // Dropped while the bridge is hidden. The bridge has to be revealed again before the read of
  // 0xD0 can prove that, since a hidden read gives all ones either way.
  p.Bus().Write(Space::Mmio, kBridge + 0xD0, 32, 0x12345678);
  p.Bus().Write(Space::Mmio, kBridge + 0xE1, 8, 0);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kBridge, 16), 0x8086u);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kBridge + 0xD0, 32), 0u);
}

TEST(ChipsetModel, SidebandMessageIsBusyForOneReadThenDelivers) {
  Platform p;
  // The top byte selects port 0xAF and the low bits offset 0x94, the TX lock register of group 0.
  // Address and data must be in place before the write to 0xD8, whose bit 0 starts the message.
  p.Bus().Write(Space::Mmio, kBridge + 0xD0, 32, 0xAF000094);
  p.Bus().Write(Space::Mmio, kBridge + 0xDC, 32, 0);
  p.Bus().Write(Space::Mmio, kBridge + 0xD4, 32, 0x00001000);
  p.Bus().Write(Space::Mmio, kBridge + 0xD8, 16, 0x1301);
  EXPECT_EQ(p.Chip().Group(0).padConfigLockTx, 0u); // in flight
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kBridge + 0xD8, 16), 0x1301u);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kBridge + 0xD8, 16), 0x1300u);
  EXPECT_EQ(p.Chip().Group(0).padConfigLockTx, 0x1000u);
  // The response field is read-only; a write of it changes nothing.
  p.Chip().Sideband().SetResponse(3);
  p.Bus().Write(Space::Mmio, kBridge + 0xD8, 16, 0x1301);
  p.Bus().Read(Space::Mmio, kBridge + 0xD8, 16);
  // The response sits in bits 2:1, so 3 reads back as 0x06 on top of 0x1300, with the busy bit
  // clear again after the first read.
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kBridge + 0xD8, 16), 0x1306u);
  p.Bus().Write(Space::Mmio, kBridge + 0xD8, 16, 0x1300);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kBridge + 0xD8, 16), 0x1306u);
}

TEST(ChipsetModel, PmcPresentAndAbsent) {
  Platform p;
  constexpr uint64_t kPmc = 0xE00FA000;
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kPmc, 16), 0x8086u);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kPmc + 0x48, 32), kPmcBase);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kPmcBase + kPmcGpeRouting, 32), kPmcGpeRoutingReset);
  // An absent device answers like an empty PCI slot, with all ones at either width.
  p.Chip().Pmc().SetPresent(false);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kPmc, 16), 0xFFFFu);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kPmc + 0x48, 32), 0xFFFFFFFFu);
}

TEST(ChipsetModel, TcoStatusAndNmiNow) {
  Platform p;
  Tco &tco = p.Chip().TcoBlock();
  tco.SetStatusBit0(true);
  tco.SetStatus(0x0104);
  p.Bus().Write(Space::Io, 0x404, 16, 0xFFFF);
  EXPECT_EQ(p.Bus().Read(Space::Io, 0x404, 16), 0x0001u); // bit 0 read-only, others cleared

  // Routed to SMI at reset: no NMI reaches the processor.
  p.Bus().Write(Space::Io, 0x409, 8, 0x03);
  EXPECT_EQ(p.Chip().TakeNmis(), 0u);
  EXPECT_EQ(tco.NmisToSmi(), 1u);
  // NMI now toggles on a written 1: it fires when the bit was clear and only clears it when it was
  // set. Each further NMI below therefore needs the bit cleared first.
  p.Bus().Write(Space::Io, 0x409, 8, 0x01); // clears NMI now, and NMI-to-SMI
  EXPECT_EQ(p.Bus().Read(Space::Io, 0x409, 8), 0x00u);
  // Masked at port 0x70.
  p.Bus().Write(Space::Io, 0x70, 8, 0x80);
  p.Bus().Write(Space::Io, 0x409, 8, 0x01);
  EXPECT_EQ(p.Chip().TakeNmis(), 0u);
  EXPECT_EQ(tco.NmisMasked(), 1u);
  p.Bus().Write(Space::Io, 0x409, 8, 0x01); // re-armed
  p.Bus().Write(Space::Io, 0x70, 8, 0x0D);
  p.Bus().Write(Space::Io, 0x409, 8, 0x00); // a 0 leaves it clear
  EXPECT_EQ(p.Chip().TakeNmis(), 0u);
  p.Bus().Write(Space::Io, 0x409, 8, 0x01);
  EXPECT_EQ(p.Chip().TakeNmis(), 1u);
  p.Bus().Write(Space::Io, 0x409, 8, 0x01); // second write only clears it
  // TakeNmis consumes what it returns, so the NMI taken just before is not reported twice.
  EXPECT_EQ(p.Chip().TakeNmis(), 0u);
}

TEST(ChipsetModel, LegacyNmiPorts) {
  Platform p;
  p.Bus().Write(Space::Io, 0x70, 8, 0x8D);
  EXPECT_EQ(p.Bus().Read(Space::Io, 0x70, 8), 0xFFu); // write-only
  // Port 0x74 is the readable view of port 0x70, mask bit included, and writes to it land in the
  // same value.
  EXPECT_EQ(p.Bus().Read(Space::Io, 0x74, 8), 0x8Du);
  p.Bus().Write(Space::Io, 0x74, 8, 0x0C);
  EXPECT_EQ(p.Bus().Read(Space::Io, 0x74, 8), 0x0Cu);

  p.Chip().TcoBlock().SetSerrNmiStatus(true);
  p.Bus().Write(Space::Io, 0x61, 8, 0xF3); // status bits are not written
  // Of 0xF3 only the low four bits are stored, giving 0x03; bit 7 comes from the SERR status set
  // above, giving 0x83.
  EXPECT_EQ(p.Bus().Read(Space::Io, 0x61, 8), 0x83u);
  p.Bus().Write(Space::Io, 0x61, 8, 0x07); // SERR NMI disabled: status cleared
  EXPECT_EQ(p.Bus().Read(Space::Io, 0x61, 8), 0x07u);
}

} // namespace
