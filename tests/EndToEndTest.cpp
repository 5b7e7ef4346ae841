// One run from start to end: the driver loads, logging is opened, a corrected
// PCI Express error of a root port and an uncorrected memory error are logged,
// and NotifyOs tells the OS, which takes one SCI and one NMI and decodes both
// blocks. Until the blocks are cleared every NotifyOs announces them again.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/records/MemoryErrorSection.h"
#include "driver/records/PcieErrorSection.h"
#include "sim/Platform.h"
#include "sim/hw/PciFunctions.h"

using errlog::os::DecodedSection;
using errlog::sim::OsInterrupt;
using errlog::sim::Platform;

namespace {

TEST(EndToEnd, CorrectedPcieAndUncorrectedMemoryErrorReachTheOs) {
  Platform p;
  // A root port at 0:28.0 with its PCI Express and AER capabilities.
  auto &port = p.Pci().AddFunction({0, 28, 0});
  errlog::sim::MakeBridge(port, {});
  errlog::sim::SetStandardCapabilities(port, {errlog::sim::PcieCapability(0x40)});
  errlog::sim::SetExtendedCapabilities(port, {errlog::sim::AerCapability(0x100)});

  ASSERT_EQ(p.Load(), EFI_SUCCESS);
  p.SwSmi(LOGGING_ENABLE_SW_SMI);

  PCI_LOCATION rootPort{0, 0, 28, 0};
  ASSERT_EQ(p.LogPcieError(24, &rootPort), EFI_SUCCESS);
  MEMORY_ERROR_INFO memory;
  std::memset(&memory, 0, sizeof memory);
  memory.ValidationBits = 0x7;
  memory.MemoryErrorType = 3;
  memory.PhysicalAddress = 0x123456000ULL;
  ASSERT_EQ(p.LogMemoryError(17, &memory), EFI_SUCCESS);
  // Logging alone raises nothing.
  EXPECT_EQ(p.Os().Scis() + p.Os().Nmis(), 0u);

  ASSERT_EQ(p.NotifyOs(), EFI_SUCCESS);
  EXPECT_EQ(p.Os().Scis(), 1u);
  EXPECT_EQ(p.Os().Nmis(), 1u);
  const auto &events = p.Os().Interrupts();
  ASSERT_EQ(events.size(), 2u);
  // The SCI path ends before the NMI path starts.
  EXPECT_EQ(events[0].kind, OsInterrupt::Kind::Sci);
  EXPECT_EQ(events[1].kind, OsInterrupt::Kind::Nmi);
  for (const auto &event : events) {
    EXPECT_TRUE(event.blockAddress.has_value()) << event.note;
    EXPECT_TRUE(event.decoded.Acceptable());
    ASSERT_EQ(event.decoded.entries.size(), 1u);
  }
  EXPECT_EQ(events[0].decoded.entries[0].section.kind, DecodedSection::Kind::Pcie);
  EXPECT_EQ(events[0].decoded.entries[0].errorSeverity, 2u); // corrected
  EXPECT_EQ(events[1].decoded.entries[0].section.kind, DecodedSection::Kind::Memory);
  EXPECT_NE(events[1].decoded.entries[0].errorSeverity, 2u);

  // The pending marks stay: a second NotifyOs announces both again.
  ASSERT_EQ(p.NotifyOs(), EFI_SUCCESS);
  EXPECT_EQ(p.Os().Scis(), 2u);
  EXPECT_EQ(p.Os().Nmis(), 2u);
  ASSERT_EQ(p.Os().Interrupts().size(), 4u);
  EXPECT_EQ(p.Os().Interrupts()[2].decoded.entries.size(), 1u);
  EXPECT_EQ(p.Os().Interrupts()[3].decoded.entries.size(), 1u);

  // Once the blocks are cleared nothing more is announced.
  ASSERT_EQ(p.ClearAllErrors(), EFI_SUCCESS);
  ASSERT_EQ(p.NotifyOs(), EFI_SUCCESS);
  EXPECT_EQ(p.Os().Scis(), 2u);
  EXPECT_EQ(p.Os().Nmis(), 2u);
  EXPECT_EQ(p.Os().Interrupts().size(), 4u);
}

} // namespace
