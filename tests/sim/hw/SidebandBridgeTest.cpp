// The sideband bridge (0:31.1): hidden, it reads all ones; a message is busy
// for one read, then delivered; what it does not carry is flagged.
#include <gtest/gtest.h>

#include "sim/Platform.h"
#include "tests/sim/hw/SciPadRegisters.h"

using namespace errlog::sim;
using namespace errlog::test::sci;

namespace {

TEST(ChipsetModel, SidebandBridgeHiddenReadsAllOnesAndTakesOnlyE1) {
  Platform p;
  p.Bus().Write(Space::Mmio, kBridge + 0xE1, 8, 1);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kBridge, 16), 0xFFFFu);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kBridge + 0xD8, 16), 0xFFFFu);
  p.Bus().Write(Space::Mmio, kBridge + 0xD0, 32, 0x12345678);
  p.Bus().Write(Space::Mmio, kBridge + 0xE1, 8, 0);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kBridge, 16), 0x8086u);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kBridge + 0xD0, 32), 0u);
}

TEST(ChipsetModel, SidebandMessageIsBusyForOneReadThenDelivers) {
  Platform p;
  p.Bus().Write(Space::Mmio, kBridge + 0xD0, 32, 0xAF000094);
  p.Bus().Write(Space::Mmio, kBridge + 0xDC, 32, 0);
  p.Bus().Write(Space::Mmio, kBridge + 0xD4, 32, 0x00001000);
  p.Bus().Write(Space::Mmio, kBridge + 0xDA, 16, 0xF000);
  p.Bus().Write(Space::Mmio, kBridge + 0xD8, 16, 0x1301);
  EXPECT_EQ(p.Chip().Group(0).padConfigLockTx, 0u); // in flight
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kBridge + 0xD8, 16), 0x1301u);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kBridge + 0xD8, 16), 0x1300u);
  EXPECT_EQ(p.Chip().Group(0).padConfigLockTx, 0x1000u);
  // The response field is read-only; a write of it changes nothing.
  p.Chip().Sideband().SetResponse(3);
  p.Bus().Write(Space::Mmio, kBridge + 0xD8, 16, 0x1301);
  p.Bus().Read(Space::Mmio, kBridge + 0xD8, 16);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kBridge + 0xD8, 16), 0x1306u);
  p.Bus().Write(Space::Mmio, kBridge + 0xD8, 16, 0x1300);
  EXPECT_EQ(p.Bus().Read(Space::Mmio, kBridge + 0xD8, 16), 0x1306u);
}

TEST(ChipsetModel, SidebandBridgeCarriesOnlyWhatItSupportsAndFlagsTheRest) {
  Platform p;
  auto send = [&](uint16_t routing, uint16_t control) {
    p.Bus().Write(Space::Mmio, kBridge + 0xD0, 32, 0xAF000090);
    p.Bus().Write(Space::Mmio, kBridge + 0xD4, 32, 0x00001000);
    p.Bus().Write(Space::Mmio, kBridge + 0xDA, 16, routing);
    p.Bus().Write(Space::Mmio, kBridge + 0xD8, 16, control);
    p.Bus().Read(Space::Mmio, kBridge + 0xD8, 16);
    return p.Bus().Read(Space::Mmio, kBridge + 0xD8, 16);
  };
  EXPECT_EQ(send(0x0000, 0x1301), 0x1302u); // another routing: response 1
  EXPECT_EQ(send(0xF000, 0x1201), 0x1202u); // another opcode
  EXPECT_EQ(send(0xF000, 0x1381), 0x1382u); // posted
  EXPECT_EQ(p.Chip().Group(0).padConfigLock, 0u);
  EXPECT_EQ(p.Bus().Faults().size(), 3u);
  for (const auto &m : p.Chip().Sideband().Messages()) {
    EXPECT_FALSE(m.supported);
    EXPECT_FALSE(m.delivered);
  }
  // A start while the bridge is busy is ignored and flagged.
  p.Chip().Sideband().SetBusy(5);
  p.Bus().Write(Space::Mmio, kBridge + 0xDA, 16, 0xF000);
  p.Bus().Write(Space::Mmio, kBridge + 0xD8, 16, 0x1301);
  EXPECT_EQ(p.Chip().Sideband().StartsWhileBusy(), 1u);
  EXPECT_EQ(p.Chip().Sideband().Messages().size(), 3u);
  ASSERT_EQ(p.Bus().Faults().size(), 4u);
  EXPECT_NE(std::string(p.Bus().Faults().back().fault).find("busy"), std::string::npos);
  // The supported message goes through.
  p.Chip().Sideband().SetBusy(0);
  EXPECT_EQ(send(0xF000, 0x1301), 0x1300u);
  EXPECT_EQ(p.Chip().Group(0).padConfigLock, 0x1000u);
}

} // namespace
