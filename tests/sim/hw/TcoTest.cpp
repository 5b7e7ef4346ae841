// The TCO block and the legacy NMI ports in I/O space: the status and NMI
// controls, the block following its base register, ports 0x61, 0x70 and 0x74.
#include <gtest/gtest.h>

#include "sim/Platform.h"

using namespace errlog::sim;

namespace {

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
  EXPECT_EQ(p.Chip().TakeNmis(), 0u);
}

TEST(ChipsetModel, TcoBlockFollowsItsBaseRegister) {
  Platform p;
  Tco &tco = p.Chip().TcoBlock();
  tco.SetStatusBit0(true);
  // Moved through the register, as platform firmware programs it.
  p.Bus().Write(Space::Mmio, (PRIVATE_CONFIG_BASE | 0xEF2778), 16,
                0x0560 | 0x1F); // bits 4:0 do not count
  EXPECT_EQ(tco.DecodedBase(), 0x0560);
  EXPECT_EQ(p.Bus().Read(Space::Io, 0x564, 16), 0x0001u);
  EXPECT_EQ(p.Bus().Read(Space::Io, 0x404, 16), 0xFFFFu); // nothing there now
  p.Bus().Write(Space::Io, 0x569, 8, 0x00);               // NMI-to-SMI cleared
  p.Bus().Write(Space::Io, 0x569, 8, 0x01);
  EXPECT_EQ(p.Chip().TakeNmis(), 1u);
  // A base of 0, or a block over the legacy ports, decodes nowhere.
  for (uint16_t base : {uint16_t(0x0000), uint16_t(0x0060)}) {
    tco.SetBaseRegister(base);
    EXPECT_FALSE(tco.Decoded()) << base;
    EXPECT_EQ(p.Bus().Read(Space::Io, base + 4, 16), 0xFFFFu) << base;
  }
  EXPECT_EQ(p.Bus().Read(Space::Io, 0x61, 8), 0x00u); // the legacy ports stay
  tco.SetBaseRegister(0xFFFF);
  EXPECT_EQ(p.Bus().Read(Space::Io, 0xFFE4, 16), 0x0001u);
}

TEST(ChipsetModel, LegacyNmiPorts) {
  Platform p;
  p.Bus().Write(Space::Io, 0x70, 8, 0x8D);
  EXPECT_EQ(p.Bus().Read(Space::Io, 0x70, 8), 0xFFu); // write-only
  EXPECT_EQ(p.Bus().Read(Space::Io, 0x74, 8), 0x8Du);
  p.Bus().Write(Space::Io, 0x74, 8, 0x0C);
  EXPECT_EQ(p.Bus().Read(Space::Io, 0x74, 8), 0x0Cu);

  p.Chip().TcoBlock().SetSerrNmiStatus(true);
  p.Bus().Write(Space::Io, 0x61, 8, 0xF3); // status bits are not written
  EXPECT_EQ(p.Bus().Read(Space::Io, 0x61, 8), 0x83u);
  p.Bus().Write(Space::Io, 0x61, 8, 0x07); // SERR NMI disabled: status cleared
  EXPECT_EQ(p.Bus().Read(Space::Io, 0x61, 8), 0x07u);
}

} // namespace
