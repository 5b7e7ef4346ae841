// The board's values: everything in which one board differs from the next,
// fixed when the driver is built, under the names the driver uses.
//
//   PCIE_CONFIG_BASE        the PCI Express configuration window (256 MiB)
//   PRIVATE_CONFIG_BASE     the chipset's private register space (16 MiB)
//   SCI_GPIO_PAD            the pad whose input inversion raises the SCI
//   LOGGING_ENABLE_SW_SMI   the software SMI value that opens the logging gate
//   LOGGING_DISABLE_SW_SMI  the one that closes it
//   BOARD_EXTRA_SMRAM_*     SMRAM that the board knows of and that the SMM
//                           access protocol's map leaves out (at most four
//                           ranges; a size of 0 is an unused slot)
//
// The values come from ERRORLOG_BOARD_* macros. The CMake build passes them
// from its cache variables (ERRORLOG_PCIE_CONFIG_BASE and so on); an EDK2
// build (ERRORLOG_EDK2_BUILD) takes them from the module's fixed-at-build
// PCDs, whose values AutoGen.h holds as literals. Where neither gives a value,
// the default board's hold (BoardDefaults.h), without extra SMRAM.
//
// Every value is checked here, when the driver is compiled: a board whose
// values would make the driver write where it must not, or name a pad that no
// series has, does not build. Each message names the value and its rule.
#pragma once

#include "driver/platform/Uefi.h"

#if defined(ERRORLOG_EDK2_BUILD)

#define ERRORLOG_BOARD_PCIE_CONFIG_BASE FixedPcdGet64(PcdPciExpressBaseAddress)
#define ERRORLOG_BOARD_PRIVATE_CONFIG_BASE FixedPcdGet32(PcdErrorLogPrivateConfigBase)
#define ERRORLOG_BOARD_SCI_GPIO_PAD FixedPcdGet32(PcdErrorLogSciGpioPad)
#define ERRORLOG_BOARD_ENABLE_SW_SMI FixedPcdGet8(PcdErrorLogEnableSwSmi)
#define ERRORLOG_BOARD_DISABLE_SW_SMI FixedPcdGet8(PcdErrorLogDisableSwSmi)
#define ERRORLOG_BOARD_EXTRA_SMRAM_BASE_0 FixedPcdGet64(PcdErrorLogExtraSmramBase0)
#define ERRORLOG_BOARD_EXTRA_SMRAM_SIZE_0 FixedPcdGet64(PcdErrorLogExtraSmramSize0)
#define ERRORLOG_BOARD_EXTRA_SMRAM_BASE_1 FixedPcdGet64(PcdErrorLogExtraSmramBase1)
#define ERRORLOG_BOARD_EXTRA_SMRAM_SIZE_1 FixedPcdGet64(PcdErrorLogExtraSmramSize1)
#define ERRORLOG_BOARD_EXTRA_SMRAM_BASE_2 FixedPcdGet64(PcdErrorLogExtraSmramBase2)
#define ERRORLOG_BOARD_EXTRA_SMRAM_SIZE_2 FixedPcdGet64(PcdErrorLogExtraSmramSize2)
#define ERRORLOG_BOARD_EXTRA_SMRAM_BASE_3 FixedPcdGet64(PcdErrorLogExtraSmramBase3)
#define ERRORLOG_BOARD_EXTRA_SMRAM_SIZE_3 FixedPcdGet64(PcdErrorLogExtraSmramSize3)

// Where the messages below name a value, they name it as the platform sets it.
#define BOARD_NAME_PCIE_CONFIG_BASE "gEfiMdePkgTokenSpaceGuid.PcdPciExpressBaseAddress"
#define BOARD_NAME_PRIVATE_CONFIG_BASE "PcdErrorLogPrivateConfigBase"
#define BOARD_NAME_SCI_GPIO_PAD "PcdErrorLogSciGpioPad"
#define BOARD_NAME_SW_SMI "PcdErrorLogEnableSwSmi and PcdErrorLogDisableSwSmi"
#define BOARD_NAME_ENABLE_SW_SMI "PcdErrorLogEnableSwSmi"
#define BOARD_NAME_DISABLE_SW_SMI "PcdErrorLogDisableSwSmi"
#define BOARD_NAME_EXTRA_SMRAM(n) "PcdErrorLogExtraSmramBase" #n "/Size" #n

#else

#include "driver/platform/BoardDefaults.h"

#ifndef ERRORLOG_BOARD_PCIE_CONFIG_BASE
#define ERRORLOG_BOARD_PCIE_CONFIG_BASE ERRORLOG_DEFAULT_PCIE_CONFIG_BASE
#endif
#ifndef ERRORLOG_BOARD_PRIVATE_CONFIG_BASE
#define ERRORLOG_BOARD_PRIVATE_CONFIG_BASE ERRORLOG_DEFAULT_PRIVATE_CONFIG_BASE
#endif
#ifndef ERRORLOG_BOARD_SCI_GPIO_PAD
#define ERRORLOG_BOARD_SCI_GPIO_PAD ERRORLOG_DEFAULT_SCI_GPIO_PAD
#endif
#ifndef ERRORLOG_BOARD_ENABLE_SW_SMI
#define ERRORLOG_BOARD_ENABLE_SW_SMI ERRORLOG_DEFAULT_ENABLE_SW_SMI
#endif
#ifndef ERRORLOG_BOARD_DISABLE_SW_SMI
#define ERRORLOG_BOARD_DISABLE_SW_SMI ERRORLOG_DEFAULT_DISABLE_SW_SMI
#endif
#ifndef ERRORLOG_BOARD_EXTRA_SMRAM_BASE_0
#define ERRORLOG_BOARD_EXTRA_SMRAM_BASE_0 0
#endif
#ifndef ERRORLOG_BOARD_EXTRA_SMRAM_SIZE_0
#define ERRORLOG_BOARD_EXTRA_SMRAM_SIZE_0 0
#endif
#ifndef ERRORLOG_BOARD_EXTRA_SMRAM_BASE_1
#define ERRORLOG_BOARD_EXTRA_SMRAM_BASE_1 0
#endif
#ifndef ERRORLOG_BOARD_EXTRA_SMRAM_SIZE_1
#define ERRORLOG_BOARD_EXTRA_SMRAM_SIZE_1 0
#endif
#ifndef ERRORLOG_BOARD_EXTRA_SMRAM_BASE_2
#define ERRORLOG_BOARD_EXTRA_SMRAM_BASE_2 0
#endif
#ifndef ERRORLOG_BOARD_EXTRA_SMRAM_SIZE_2
#define ERRORLOG_BOARD_EXTRA_SMRAM_SIZE_2 0
#endif
#ifndef ERRORLOG_BOARD_EXTRA_SMRAM_BASE_3
#define ERRORLOG_BOARD_EXTRA_SMRAM_BASE_3 0
#endif
#ifndef ERRORLOG_BOARD_EXTRA_SMRAM_SIZE_3
#define ERRORLOG_BOARD_EXTRA_SMRAM_SIZE_3 0
#endif

#define BOARD_NAME_PCIE_CONFIG_BASE "ERRORLOG_PCIE_CONFIG_BASE"
#define BOARD_NAME_PRIVATE_CONFIG_BASE "ERRORLOG_PRIVATE_CONFIG_BASE"
#define BOARD_NAME_SCI_GPIO_PAD "ERRORLOG_SCI_GPIO_PAD"
#define BOARD_NAME_SW_SMI "ERRORLOG_ENABLE_SW_SMI and ERRORLOG_DISABLE_SW_SMI"
#define BOARD_NAME_ENABLE_SW_SMI "ERRORLOG_ENABLE_SW_SMI"
#define BOARD_NAME_DISABLE_SW_SMI "ERRORLOG_DISABLE_SW_SMI"
#define BOARD_NAME_EXTRA_SMRAM(n) "ERRORLOG_EXTRA_SMRAM range " #n

#endif

// The values as the driver uses them.
#define PCIE_CONFIG_BASE ((UINT64)(ERRORLOG_BOARD_PCIE_CONFIG_BASE))
#define PRIVATE_CONFIG_BASE ((UINT32)(ERRORLOG_BOARD_PRIVATE_CONFIG_BASE))
#define SCI_GPIO_PAD ((UINT32)(ERRORLOG_BOARD_SCI_GPIO_PAD))
#define LOGGING_ENABLE_SW_SMI ((UINT8)(ERRORLOG_BOARD_ENABLE_SW_SMI))
#define LOGGING_DISABLE_SW_SMI ((UINT8)(ERRORLOG_BOARD_DISABLE_SW_SMI))

#define BOARD_EXTRA_SMRAM_BASE_0 ((UINT64)(ERRORLOG_BOARD_EXTRA_SMRAM_BASE_0))
#define BOARD_EXTRA_SMRAM_SIZE_0 ((UINT64)(ERRORLOG_BOARD_EXTRA_SMRAM_SIZE_0))
#define BOARD_EXTRA_SMRAM_BASE_1 ((UINT64)(ERRORLOG_BOARD_EXTRA_SMRAM_BASE_1))
#define BOARD_EXTRA_SMRAM_SIZE_1 ((UINT64)(ERRORLOG_BOARD_EXTRA_SMRAM_SIZE_1))
#define BOARD_EXTRA_SMRAM_BASE_2 ((UINT64)(ERRORLOG_BOARD_EXTRA_SMRAM_BASE_2))
#define BOARD_EXTRA_SMRAM_SIZE_2 ((UINT64)(ERRORLOG_BOARD_EXTRA_SMRAM_SIZE_2))
#define BOARD_EXTRA_SMRAM_BASE_3 ((UINT64)(ERRORLOG_BOARD_EXTRA_SMRAM_BASE_3))
#define BOARD_EXTRA_SMRAM_SIZE_3 ((UINT64)(ERRORLOG_BOARD_EXTRA_SMRAM_SIZE_3))

// The lengths of the two windows: 256 buses of 32 devices of 8 functions of
// 4 KiB, and 256 ports of 64 KiB.
#define PCIE_CONFIG_SIZE 0x10000000ULL
#define PRIVATE_CONFIG_SIZE 0x01000000ULL

// The extra SMRAM ranges as a table: base and size, unused slots of size 0.
struct BOARD_SMRAM_RANGE {
  UINT64 Base;
  UINT64 Size;
};
#define BOARD_EXTRA_SMRAM_SLOTS 4
inline constexpr BOARD_SMRAM_RANGE kBoardExtraSmram[BOARD_EXTRA_SMRAM_SLOTS] = {
    {BOARD_EXTRA_SMRAM_BASE_0, BOARD_EXTRA_SMRAM_SIZE_0},
    {BOARD_EXTRA_SMRAM_BASE_1, BOARD_EXTRA_SMRAM_SIZE_1},
    {BOARD_EXTRA_SMRAM_BASE_2, BOARD_EXTRA_SMRAM_SIZE_2},
    {BOARD_EXTRA_SMRAM_BASE_3, BOARD_EXTRA_SMRAM_SIZE_3},
};
// How many of the slots are used (in any order).
inline constexpr UINTN kBoardExtraSmramCount =
    (BOARD_EXTRA_SMRAM_SIZE_0 != 0) + (BOARD_EXTRA_SMRAM_SIZE_1 != 0) +
    (BOARD_EXTRA_SMRAM_SIZE_2 != 0) + (BOARD_EXTRA_SMRAM_SIZE_3 != 0);

// --- The rules -----------------------------------------------------------------

#define BOARD_STRINGIFY_(x) #x
#define BOARD_STRINGIFY(x) BOARD_STRINGIFY_(x)

// The number of pads of each group of the two series' GPIO tables
// (chipset/GpioGroups.cpp, whose tests check that the two agree): a pad must
// name a group and a pad that its series has.
inline constexpr UINT32 kBoardWidePadCounts[] = {24, 24, 24, 24, 13, 24, 24, 24, 11, 12};
inline constexpr UINT32 kBoardNarrowPadCounts[] = {24, 24, 24, 24, 24, 24, 8, 12};

constexpr bool BoardPadIsListed(UINT64 Pad) {
  const UINT64 Series = Pad >> 24;
  const UINT64 Group = (Pad >> 16) & 0xFF;
  const UINT64 Number = Pad & 0xFFFF;
  if (Pad > 0xFFFFFFFFULL) {
    return false;
  }
  if (Series == 1) {
    return Group < sizeof(kBoardWidePadCounts) / sizeof(kBoardWidePadCounts[0]) &&
           Number < kBoardWidePadCounts[Group];
  }
  if (Series == 2) {
    return Group < sizeof(kBoardNarrowPadCounts) / sizeof(kBoardNarrowPadCounts[0]) &&
           Number < kBoardNarrowPadCounts[Group];
  }
  return false;
}

// Whether [Base, Base + Size) and [OtherBase, OtherBase + OtherSize) share a
// byte; neither range wraps.
constexpr bool BoardRangesOverlap(UINT64 Base, UINT64 Size, UINT64 OtherBase, UINT64 OtherSize) {
  return Size != 0 && OtherSize != 0 && Base < OtherBase + OtherSize && OtherBase < Base + Size;
}

// An extra SMRAM range: unused (size 0), or page aligned at both ends, not
// wrapping past the top of the address space, clear of the two windows.
constexpr bool BoardSmramRangeIsPageAligned(UINT64 Base, UINT64 Size) {
  return Size == 0 || ((Base | Size) & 0xFFF) == 0;
}
constexpr bool BoardSmramRangeDoesNotWrap(UINT64 Base, UINT64 Size) {
  return Size == 0 || Base + Size - 1 >= Base;
}
constexpr bool BoardSmramRangeIsClearOfWindows(UINT64 Base, UINT64 Size) {
  return Size == 0 || !BoardSmramRangeDoesNotWrap(Base, Size) ||
         (!BoardRangesOverlap(Base, Size, PCIE_CONFIG_BASE, PCIE_CONFIG_SIZE) &&
          !BoardRangesOverlap(Base, Size, PRIVATE_CONFIG_BASE, PRIVATE_CONFIG_SIZE));
}

// A message names the value as it was set and the rule it breaks.
#define BOARD_RULE(name, value, rule) name " = " BOARD_STRINGIFY(value) ": " rule
#define BOARD_SMRAM_RULE(n, rule)                                                                  \
  BOARD_NAME_EXTRA_SMRAM(n)                                                                        \
  " = " BOARD_STRINGIFY(ERRORLOG_BOARD_EXTRA_SMRAM_BASE_##n) ":" BOARD_STRINGIFY(                  \
      ERRORLOG_BOARD_EXTRA_SMRAM_SIZE_##n) ": " rule

static_assert((ERRORLOG_BOARD_PCIE_CONFIG_BASE) % PCIE_CONFIG_SIZE == 0 &&
                  (ERRORLOG_BOARD_PCIE_CONFIG_BASE) <= 0x100000000ULL - PCIE_CONFIG_SIZE,
              BOARD_RULE(BOARD_NAME_PCIE_CONFIG_BASE, ERRORLOG_BOARD_PCIE_CONFIG_BASE,
                         "the PCI Express configuration window must be 256 MiB aligned and "
                         "lie below 4 GiB"));
static_assert((ERRORLOG_BOARD_PRIVATE_CONFIG_BASE) % PRIVATE_CONFIG_SIZE == 0 &&
                  (ERRORLOG_BOARD_PRIVATE_CONFIG_BASE) <= 0x100000000ULL - PRIVATE_CONFIG_SIZE,
              BOARD_RULE(BOARD_NAME_PRIVATE_CONFIG_BASE, ERRORLOG_BOARD_PRIVATE_CONFIG_BASE,
                         "the private register space must be 16 MiB aligned and lie below "
                         "4 GiB"));
static_assert(!BoardRangesOverlap(PCIE_CONFIG_BASE, PCIE_CONFIG_SIZE, PRIVATE_CONFIG_BASE,
                                  PRIVATE_CONFIG_SIZE),
              BOARD_RULE(BOARD_NAME_PRIVATE_CONFIG_BASE, ERRORLOG_BOARD_PRIVATE_CONFIG_BASE,
                         "the private register space must lie outside the PCI Express "
                         "configuration window"));
static_assert(BoardPadIsListed(ERRORLOG_BOARD_SCI_GPIO_PAD),
              BOARD_RULE(BOARD_NAME_SCI_GPIO_PAD, ERRORLOG_BOARD_SCI_GPIO_PAD,
                         "the SCI pad must name a chipset series (bits 31:24, 1 or 2), a group "
                         "of that series' GPIO table (bits 23:16) and a pad of that group "
                         "(bits 15:0)"));
static_assert((ERRORLOG_BOARD_ENABLE_SW_SMI) != (ERRORLOG_BOARD_DISABLE_SW_SMI), BOARD_NAME_SW_SMI
              " = " BOARD_STRINGIFY(ERRORLOG_BOARD_ENABLE_SW_SMI) ", " BOARD_STRINGIFY(
                  ERRORLOG_BOARD_DISABLE_SW_SMI) ": the software SMI values that open and close "
                                                 "the gate must differ");
static_assert((ERRORLOG_BOARD_ENABLE_SW_SMI) > 0x00 && (ERRORLOG_BOARD_ENABLE_SW_SMI) < 0xFF,
              BOARD_RULE(BOARD_NAME_ENABLE_SW_SMI, ERRORLOG_BOARD_ENABLE_SW_SMI,
                         "a software SMI value must be a byte other than 0x00 and 0xFF"));
static_assert((ERRORLOG_BOARD_DISABLE_SW_SMI) > 0x00 && (ERRORLOG_BOARD_DISABLE_SW_SMI) < 0xFF,
              BOARD_RULE(BOARD_NAME_DISABLE_SW_SMI, ERRORLOG_BOARD_DISABLE_SW_SMI,
                         "a software SMI value must be a byte other than 0x00 and 0xFF"));

#define BOARD_CHECK_EXTRA_SMRAM(n)                                                                 \
  static_assert(                                                                                   \
      BoardSmramRangeIsPageAligned(BOARD_EXTRA_SMRAM_BASE_##n, BOARD_EXTRA_SMRAM_SIZE_##n),        \
      BOARD_SMRAM_RULE(n, "an SMRAM range must be page aligned (base and size multiples of "       \
                          "4 KiB)"));                                                              \
  static_assert(                                                                                   \
      BoardSmramRangeDoesNotWrap(BOARD_EXTRA_SMRAM_BASE_##n, BOARD_EXTRA_SMRAM_SIZE_##n),          \
      BOARD_SMRAM_RULE(n, "an SMRAM range must not wrap past the top of the address space"));      \
  static_assert(                                                                                   \
      BoardSmramRangeIsClearOfWindows(BOARD_EXTRA_SMRAM_BASE_##n, BOARD_EXTRA_SMRAM_SIZE_##n),     \
      BOARD_SMRAM_RULE(n, "an SMRAM range must not overlap the PCI Express configuration "         \
                          "window or the private register space"))
BOARD_CHECK_EXTRA_SMRAM(0);
BOARD_CHECK_EXTRA_SMRAM(1);
BOARD_CHECK_EXTRA_SMRAM(2);
BOARD_CHECK_EXTRA_SMRAM(3);
#undef BOARD_CHECK_EXTRA_SMRAM
