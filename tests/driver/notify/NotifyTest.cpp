// The NMI and SCI notifications and NotifyOs, checked on the access trace and
// on what the OS model receives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "driver/platform/SmmServices.h"
#include "support/PadServices.h"

using errlog::sim::Access;
using errlog::sim::ChipsetSeries;
using errlog::sim::GpioGroupLayout;
using errlog::sim::kGpeNever;
using errlog::sim::kNarrowSeriesLpcId;
using errlog::sim::kUnlistedLpcId;
using errlog::sim::kWideSeriesLpcId;
using errlog::sim::Platform;
using errlog::sim::Space;
using namespace errlog::test;

namespace {

// Loaded with logging opened; the accesses of the opening are not traced.
std::unique_ptr<Platform> Opened(uint16_t lpcId = kWideSeriesLpcId) {
  auto p = Loaded(lpcId, false);
  p->SwSmi(LOGGING_ENABLE_SW_SMI);
  p->Bus().SetTracing(true);
  return p;
}

void SetPending(Platform &p, bool sci, bool nmi) {
  *p.Image().Variable<BOOLEAN>("mSciPending") = sci ? TRUE : FALSE;
  *p.Image().Variable<BOOLEAN>("mNmiPending") = nmi ? TRUE : FALSE;
}

bool IsNmiPathAccess(const Access &a) {
  return a.space == Space::Io || a.address == (PRIVATE_CONFIG_BASE | 0xEF2778);
}

bool IsIo(const Access &a) {
  return a.space == Space::Io;
}

// --- NotifyNmi --------------------------------------------------------------

TEST(NotifyNmi, PortSequenceRaisesOneNmi) {
  auto p = Opened();
  p->Chip().TcoBlock().SetRtcIndex(0x0D);
  PadServices s(*p);
  ASSERT_EQ(s.Nmi(), EFI_SUCCESS);
  const std::vector<std::string> expected = {
      "R16 FDEF2778=400",                // TCO base
      "R8 io:409=2",                     // NMI-to-SMI set by the platform
      "W8 io:409=0",                     // NMIs to the processor
      "R8 io:74=D",                      // RTC index saved
      "W8 io:70=D",                      // NMIs unmasked
      "R8 io:409=0",      "W8 io:409=1", // NMI now
      "R8 io:409=1",      "W8 io:409=1", // and once more: re-armed
      "R16 io:404=0",     "W16 io:404=1000", "R16 io:404=0",
      "W8 io:70=D", // RTC index restored
  };
  EXPECT_EQ(Texts(p->Bus().Trace()), expected);
  EXPECT_EQ(p->Chip().TakeNmis(), 1u);
  EXPECT_EQ(p->Chip().TcoBlock().Control() & 0x03, 0);

  // The double write re-armed NMI now: the next call raises another NMI.
  ASSERT_EQ(s.Nmi(), EFI_SUCCESS);
  EXPECT_EQ(p->Chip().TakeNmis(), 1u);
}

struct NmiCase {
  const char *name;
  uint16_t tcoBase;
  bool statusBit0;
  uint8_t port61Status; // bits 7:4
  uint8_t port61Stored; // bits 3:0
  uint8_t rtcIndex;
  std::vector<std::string> port61; // the accesses to port 0x61
};

void PrintTo(const NmiCase &c, std::ostream *os) {
  *os << c.name;
}

class NotifyNmiBranches : public ::testing::TestWithParam<NmiCase> {};

TEST_P(NotifyNmiBranches, Port61AndRtcIndex) {
  const NmiCase &c = GetParam();
  auto p = Opened();
  auto &tco = p->Chip().TcoBlock();
  tco.SetBaseRegister(c.tcoBase);
  tco.SetStatusBit0(c.statusBit0);
  p->Bus().Poke(Space::Io, 0x61, 8, c.port61Stored);
  tco.SetNmiStatusBits(c.port61Status);
  tco.SetRtcIndex(c.rtcIndex);
  PadServices s(*p);
  ASSERT_EQ(s.Nmi(), EFI_SUCCESS);

  std::vector<std::string> port61;
  std::vector<std::string> rtc;
  for (const auto &a : Filter(p->Bus().Trace(), IsIo)) {
    if (a.address == 0x61) {
      port61.push_back(Text(a));
    } else if (a.address == 0x70) {
      rtc.push_back(Text(a));
    } else if (a.address != 0x74) {
      EXPECT_TRUE(a.address >= 0x400 && a.address < 0x420) << Text(a);
    }
  }
  EXPECT_EQ(port61, c.port61);
  char unmasked[32], restored[32];
  std::snprintf(unmasked, sizeof unmasked, "W8 io:70=%X", c.rtcIndex & 0x7F);
  std::snprintf(restored, sizeof restored, "W8 io:70=%X", c.rtcIndex);
  EXPECT_EQ(rtc, (std::vector<std::string>{unmasked, restored}));
  EXPECT_EQ(tco.RtcIndex(), c.rtcIndex);
  EXPECT_EQ(p->Chip().TakeNmis(), 1u); // unmasked for the length of the call
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotifyNmiBranches,
    ::testing::Values(NmiCase{"StatusClearLeaves61Alone", 0x0400, false, 0x80, 0x0, 0x0D, {}},
                      NmiCase{"LowBaseBitsIgnored", 0x041F, false, 0x00, 0x0, 0x0D, {}},
                      NmiCase{"SerrClearReadOnce", 0x0400, true, 0x00, 0x3, 0x0D, {"R8 io:61=3"}},
                      NmiCase{"SerrSetAllOnes",
                              0x0400,
                              true,
                              0xF0,
                              0xF,
                              0x0D,
                              {"R8 io:61=FF", "R8 io:61=FF", "W8 io:61=F", "W8 io:61=B"}},
                      NmiCase{"SerrSetKeepsSpeakerBits",
                              0x0400,
                              true,
                              0x80,
                              0x3,
                              0x0D,
                              {"R8 io:61=83", "R8 io:61=83", "W8 io:61=7", "W8 io:61=3"}},
                      NmiCase{"MaskedBeforeStaysMasked", 0x0400, false, 0x00, 0x0, 0x8D, {}}),
    [](const ::testing::TestParamInfo<NmiCase> &row) { return std::string(row.param.name); });

// Every value the sequence writes, for starting states with each bit of
// interest set and clear. The TCO control byte (T + 9) is the upper byte of
// the TCO control register: besides NMI now (bit 0) and NMI-to-SMI (bit 1) it
// holds the TCO timer halt (bit 3) and the TCO lock (bit 4), which every write
// must carry over as read - a 0 written to the halt bit starts the TCO
// watchdog, which resets the machine when it runs out. The RTC index byte
// keeps its index bits, the TCO status write keeps every bit but 12 as read,
// and port 0x61 keeps bits 0, 1 and 3. The model clears NMI now on a write of
// 1 while it is set, so a control byte read with NMI now set is written back
// clearing it.
struct NmiWritesCase {
  const char *name;
  uint8_t control;    // T + 9 before the call
  uint8_t rtcIndex;   // as port 0x74 reads it back
  uint16_t tcoStatus; // T + 4, bit 0 included
  uint8_t port61;     // all eight bits
  std::vector<std::string> writes;
};

void PrintTo(const NmiWritesCase &c, std::ostream *os) {
  *os << c.name;
}

class NotifyNmiWrites : public ::testing::TestWithParam<NmiWritesCase> {};

TEST_P(NotifyNmiWrites, EveryWriteCarriesTheBitsItMustKeep) {
  const NmiWritesCase &c = GetParam();
  auto p = Opened();
  auto &tco = p->Chip().TcoBlock();
  tco.SetControl(c.control);
  tco.SetRtcIndex(c.rtcIndex);
  p->Bus().Poke(Space::Io, 0x404, 16, c.tcoStatus);
  p->Bus().Poke(Space::Io, 0x61, 8, c.port61);
  PadServices s(*p);
  ASSERT_EQ(s.Nmi(), EFI_SUCCESS);

  std::vector<std::string> writes;
  for (const auto &a : p->Bus().Trace()) {
    if (a.write) {
      writes.push_back(Text(a));
    }
  }
  EXPECT_EQ(writes, c.writes);
  EXPECT_EQ(tco.Control() & 0x18, c.control & 0x18) << "timer halt and lock as found";
  EXPECT_EQ(tco.Control() & 0x03, 0) << "NMI now re-armed, NMI-to-SMI left clear";
  EXPECT_EQ(tco.RtcIndex(), c.rtcIndex);
  EXPECT_EQ(p->Chip().TakeNmis(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    ControlBytes, NotifyNmiWrites,
    ::testing::Values(NmiWritesCase{"ResetControl",
                                    0x02,
                                    0x0D,
                                    0x0000,
                                    0x00,
                                    {"W8 io:409=0", "W8 io:70=D", "W8 io:409=1", "W8 io:409=1",
                                     "W16 io:404=1000", "W8 io:70=D"}},
                      NmiWritesCase{"TimerHaltedAndLocked",
                                    0x1A,
                                    0x0D,
                                    0x0000,
                                    0x00,
                                    {"W8 io:409=18", "W8 io:70=D", "W8 io:409=19", "W8 io:409=19",
                                     "W16 io:404=1000", "W8 io:70=D"}},
                      NmiWritesCase{"LockedTimerRunning",
                                    0x12,
                                    0x7F,
                                    0x0801,
                                    0x8B,
                                    {"W8 io:409=10", "W8 io:70=7F", "W8 io:409=11", "W8 io:409=11",
                                     "W16 io:404=1801", "W8 io:61=F", "W8 io:61=B", "W8 io:70=7F"}},
                      NmiWritesCase{"TimerHaltedUnlocked",
                                    0x0A,
                                    0x8D,
                                    0x1001,
                                    0x87,
                                    {"W8 io:409=8", "W8 io:70=D", "W8 io:409=9", "W8 io:409=9",
                                     "W16 io:404=1001", "W8 io:61=7", "W8 io:61=3", "W8 io:70=8D"}},
                      NmiWritesCase{"EveryBitSet",
                                    0xFF,
                                    0xFF,
                                    0xFFFF,
                                    0xFF,
                                    {"W8 io:409=FD", "W8 io:70=7F", "W8 io:409=FD", "W8 io:409=FD",
                                     "W16 io:404=FFFF", "W8 io:61=F", "W8 io:61=B", "W8 io:70=FF"}},
                      NmiWritesCase{"NoBitSet",
                                    0x00,
                                    0x00,
                                    0x0001,
                                    0x80,
                                    {"W8 io:409=0", "W8 io:70=0", "W8 io:409=1", "W8 io:409=1",
                                     "W16 io:404=1001", "W8 io:61=4", "W8 io:61=0", "W8 io:70=0"}},
                      NmiWritesCase{"NmiNowAlreadySet",
                                    0x01,
                                    0x80,
                                    0x1000,
                                    0x00,
                                    {"W8 io:409=1", "W8 io:70=0", "W8 io:409=1", "W8 io:409=1",
                                     "W16 io:404=1000", "W8 io:70=80"}}),
    [](const ::testing::TestParamInfo<NmiWritesCase> &row) { return std::string(row.param.name); });

TEST(NotifyNmi, SerrStatusIsClearedAndTcoStatusBit0Stays) {
  auto p = Opened();
  auto &tco = p->Chip().TcoBlock();
  tco.SetStatusBit0(true);
  tco.SetStatus(0x0004); // another latched status bit: cleared by the write back
  tco.SetSerrNmiStatus(true);
  PadServices s(*p);
  ASSERT_EQ(s.Nmi(), EFI_SUCCESS);
  EXPECT_EQ(tco.NmiStatusControl() & 0x80, 0);
  EXPECT_EQ(tco.NmiStatusControl() & 0x04, 0); // SERR NMI enabled again
  EXPECT_EQ(tco.Status(), 0x0001);
}

// A TCO base register that reads 0 (never programmed: the accesses would reach
// the legacy DMA controller at ports 0x04 and 0x09), whose base bits are 0, or
// that reads all ones (nothing decodes there: ports 0xFFE4 and 0xFFE9). The
// notification reads the register and touches no port at all, the RTC index
// and port 0x61 included; no NMI is raised, and NotifyOs still succeeds.
class NotifyNmiBadTcoBase : public ::testing::TestWithParam<uint16_t> {};

TEST_P(NotifyNmiBadTcoBase, MakesNoIoAccess) {
  auto p = Opened();
  auto &tco = p->Chip().TcoBlock();
  tco.SetBaseRegister(GetParam());
  tco.SetRtcIndex(0x8D);
  tco.SetSerrNmiStatus(true);
  const uint8_t port61 = tco.NmiStatusControl();
  PadServices s(*p);
  ASSERT_EQ(s.Nmi(), EFI_SUCCESS);
  char read[32];
  std::snprintf(read, sizeof read, "R16 FDEF2778=%X", GetParam());
  EXPECT_EQ(Texts(p->Bus().Trace()), (std::vector<std::string>{read}));
  EXPECT_EQ(p->Chip().TakeNmis(), 0u);
  EXPECT_EQ(tco.RtcIndex(), 0x8D);
  EXPECT_EQ(tco.NmiStatusControl(), port61);

  // Through NotifyOs with only the NMI pending: the same single read.
  p->Bus().ClearTrace();
  SetPending(*p, false, true);
  EXPECT_EQ(p->NotifyOs(), EFI_SUCCESS);
  EXPECT_TRUE(Filter(p->Bus().Trace(), IsIo).empty());
  EXPECT_EQ(p->Chip().TakeNmis(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Bases, NotifyNmiBadTcoBase, ::testing::Values(0x0000, 0x001F, 0xFFFF),
                         [](const ::testing::TestParamInfo<uint16_t> &row) {
                           char name[16];
                           std::snprintf(name, sizeof name, "Register%04X", row.param);
                           return std::string(name);
                         });

TEST(NotifyNmi, OutsideSmmTouchesNothing) {
  auto p = Opened();
  *p.get()->Image().Variable<EFI_SMM_SYSTEM_TABLE2 *>("mSmmServicesTable") = nullptr;
  p->Bus().ClearTrace();
  PadServices s(*p);
  EXPECT_EQ(s.Nmi(), EFI_SUCCESS);
  EXPECT_TRUE(p->Bus().Trace().empty());
  EXPECT_EQ(p->Chip().TakeNmis(), 0u);
}

// --- NotifyOs ---------------------------------------------------------------

TEST(NotifyOs, GateClosedTouchesNothing) {
  auto p = Opened();
  p->SwSmi(LOGGING_DISABLE_SW_SMI);
  SetPending(*p, true, true);
  p->Bus().ClearTrace();
  EXPECT_EQ(p->NotifyOs(), EFI_NOT_READY);
  EXPECT_TRUE(p->Bus().Trace().empty());
  EXPECT_EQ(p->Os().Scis() + p->Os().Nmis(), 0u);
}

TEST(NotifyOs, NothingPendingTouchesNothing) {
  auto p = Opened();
  p->Bus().ClearTrace();
  EXPECT_EQ(p->NotifyOs(), EFI_SUCCESS);
  EXPECT_TRUE(p->Bus().Trace().empty());
  EXPECT_EQ(p->Os().Scis() + p->Os().Nmis(), 0u);
}

TEST(NotifyOs, OnlyNmiPendingTouchesNoGpioRegister) {
  auto p = Opened();
  SetPending(*p, false, true);
  EXPECT_EQ(p->NotifyOs(), EFI_SUCCESS);
  EXPECT_TRUE(Filter(p->Bus().Trace(), IsGpioAccess).empty());
  EXPECT_EQ(p->Os().Nmis(), 1u);
  EXPECT_EQ(p->Os().Scis(), 0u);
}

TEST(NotifyOs, OnlySciPendingRaisesTheSciThroughThePad) {
  auto p = Opened();
  SetPending(*p, true, false);
  EXPECT_EQ(p->NotifyOs(), EFI_SUCCESS);
  EXPECT_TRUE(Filter(p->Bus().Trace(), IsNmiPathAccess).empty());
  EXPECT_EQ(p->Os().Scis(), 1u);
  EXPECT_EQ(p->Os().Nmis(), 0u);
  // The pad ends inverted, as the configuration write left it.
  EXPECT_EQ(p->Chip().SciPad().dw0, errlog::sim::kSciPadDw0Configured);
}

TEST(NotifyOs, BothPendingSciPathEndsBeforeTheNmiPathAndRepeats) {
  auto p = Opened();
  SetPending(*p, true, true);
  ASSERT_EQ(p->NotifyOs(), EFI_SUCCESS);
  const auto &trace = p->Bus().Trace();
  const auto firstNmi = std::find_if(trace.begin(), trace.end(), IsNmiPathAccess);
  ASSERT_NE(firstNmi, trace.end());
  EXPECT_EQ(Text(*firstNmi), "R16 FDEF2778=400");
  // Nothing of the SCI path after the NMI path has started.
  for (auto it = firstNmi; it != trace.end(); ++it) {
    EXPECT_TRUE(IsNmiPathAccess(*it)) << Text(*it);
  }
  // The SCI sequence: configuration read, write, read, flip, wait, flip back.
  std::vector<std::string> dw0;
  for (auto it = trace.begin(); it != firstNmi; ++it) {
    if (it->address == SciDw0()) {
      dw0.push_back(Text(*it));
    }
  }
  // The SCI pad's DW0 at its address (0xFDAF0460 on the default board).
  auto at = [](const char *access, uint32_t value) {
    char text[48];
    std::snprintf(text, sizeof text, "%s %llX=%X", access,
                  static_cast<unsigned long long>(SciDw0()), value);
    return std::string(text);
  };
  const std::vector<std::string> expected = {
      // As platform firmware left it: receiver off. Made an inverted input,
      // which reads low from the pull-up.
      at("R32", 0x42080300), at("R32", 0x42080300), at("W32", 0x42880100), // config
      at("R32", 0x42880102),                                               // read back
      at("R32", 0x42880102), at("R32", 0x42880102), at("W32", 0x42080102), // flip: rises
      at("R32", 0x42080102),                                               //
      at("R32", 0x42080102), at("R32", 0x42080102), at("W32", 0x42880102), // back
      at("R32", 0x42880102),
  };
  EXPECT_EQ(dw0, expected);
  EXPECT_EQ(Reads(trace, SciRegister(&GpioGroupLayout::gpeStatus)),
            1u); // the status showed at the first call
  EXPECT_EQ(p->Os().Scis(), 1u);
  EXPECT_EQ(p->Os().Nmis(), 1u);
  EXPECT_TRUE(*p->Image().Variable<BOOLEAN>("mSciPending"));
  EXPECT_TRUE(*p->Image().Variable<BOOLEAN>("mNmiPending"));

  ASSERT_EQ(p->NotifyOs(), EFI_SUCCESS);
  EXPECT_EQ(p->Os().Scis(), 2u);
  EXPECT_EQ(p->Os().Nmis(), 2u);
}

TEST(NotifyOs, WaitTakesFourCallsWhenTheStatusShowsAfterThreeReads) {
  auto p = Opened();
  p->Chip().SciPad().gpeLatency = 3;
  SetPending(*p, true, false);
  ASSERT_EQ(p->NotifyOs(), EFI_SUCCESS);
  const auto &trace = p->Bus().Trace();
  EXPECT_EQ(Reads(trace, SciRegister(&GpioGroupLayout::gpeStatus)), 4u);
  EXPECT_EQ(Reads(trace, 0xFE000120), 4u); // the routing is read on every call
  // The flip back comes after the last status read.
  const auto lastStatus = std::find_if(trace.rbegin(), trace.rend(), [](const Access &a) {
    return a.address == SciRegister(&GpioGroupLayout::gpeStatus);
  });
  size_t writesAfter = 0;
  for (auto it = trace.rbegin(); it != lastStatus; ++it) {
    writesAfter += (it->write && it->address == SciDw0()) ? 1 : 0;
  }
  EXPECT_EQ(writesAfter, 1u);
  EXPECT_EQ(p->Os().Scis(), 1u);
}

TEST(NotifyOs, WaitIsBoundedWhenTheStatusNeverShows) {
  auto p = Opened();
  p->Chip().SciPad().gpeLatency = kGpeNever;
  SetPending(*p, true, true);
  ASSERT_EQ(p->NotifyOs(), EFI_SUCCESS);
  const auto &trace = p->Bus().Trace();
  EXPECT_EQ(Reads(trace, SciRegister(&GpioGroupLayout::gpeStatus)), 16u); // the bound of the wait
  EXPECT_EQ(p->Chip().SciPad().dw0 & 0x00800000u, 0x00800000u);           // flipped back
  EXPECT_EQ(p->Os().Scis(), 0u);
  EXPECT_EQ(p->Os().Nmis(), 1u); // the NMI path still runs
  // The whole call stays within the budget of 150 register accesses.
  EXPECT_LE(trace.size(), 150u);
}

TEST(NotifyOs, LockedPadStaysWithinTheAccessBudget) {
  auto p = Opened();
  auto &group = p->Chip().Group(errlog::sim::kSciPadGroup);
  group.padConfigLock = kSciBit;
  group.padConfigLockTx = kSciBit;
  p->Chip().Sideband().SetHidden(true);
  p->Chip().TcoBlock().SetStatusBit0(true);
  p->Chip().TcoBlock().SetSerrNmiStatus(true);
  p->Chip().SciPad().gpeLatency = kGpeNever;
  SetPending(*p, true, true);
  ASSERT_EQ(p->NotifyOs(), EFI_SUCCESS);
  EXPECT_EQ(p->Chip().Sideband().Messages().size(), 2u);
  EXPECT_LE(p->Bus().Trace().size(), 150u);
  // The lock froze the pad: the inversion could not be flipped, so no SCI.
  EXPECT_EQ(p->Os().Scis(), 0u);
}

TEST(NotifyOs, PadGroupOnItsOwnGpeEndsTheWaitAtOnce) {
  auto p = Opened();
  // The second field names the pad's group: GPE 32 + pad number (44 for pad 12).
  p->Chip().Pmc().SetGpeRouting(0x00000200 | (errlog::sim::kSciPadGroup << 4) | 1);
  SetPending(*p, true, false);
  ASSERT_EQ(p->NotifyOs(), EFI_SUCCESS);
  const auto &trace = p->Bus().Trace();
  EXPECT_EQ(Reads(trace, 0xFE000120), 1u); // one status call
  EXPECT_EQ(Reads(trace, SciRegister(&GpioGroupLayout::gpeStatus)),
            0u); // the group's status is not read
  EXPECT_EQ(p->Chip().SciPad().dw0 & 0x00800000u, 0x00800000u);
}

TEST(NotifyOs, NarrowSeriesFlipsWithoutWritingTheConfiguration) {
  auto p = Opened(kNarrowSeriesLpcId);
  SetPending(*p, true, false);
  ASSERT_EQ(p->NotifyOs(), EFI_SUCCESS);
  const auto &trace = p->Bus().Trace();
  size_t dw0Writes = 0;
  for (const auto &a : trace) {
    dw0Writes += (a.write && a.address == SciDw0(ChipsetSeries::Narrow)) ? 1 : 0;
    EXPECT_FALSE(a.write && a.address != SciDw0(ChipsetSeries::Narrow) && IsGpioAccess(a))
        << Text(a);
  }
  EXPECT_EQ(dw0Writes, 2u); // the flip and the flip back
  EXPECT_EQ(Reads(trace, SciRegister(&GpioGroupLayout::gpeStatus, ChipsetSeries::Narrow)), 1u);
  EXPECT_EQ(p->Chip().SciPad().dw0, errlog::sim::kSciPadDw0Configured); // as before the call
  EXPECT_EQ(p->Os().Scis(), 1u);
}

TEST(NotifyOs, UnsupportedChipsetTouchesNoGpioRegisterAndSucceeds) {
  auto p = Opened(kUnlistedLpcId);
  SetPending(*p, true, false);
  EXPECT_EQ(p->NotifyOs(), EFI_SUCCESS);
  EXPECT_TRUE(Filter(p->Bus().Trace(), IsGpioAccess).empty());
  EXPECT_EQ(Reads(p->Bus().Trace(), kPmcConfig), 0u);
}

} // namespace
