// Scenario files that name the SCI pad of the default board by its registers:
// pad 12 of the wide series' group 0, whose DW0 is at 0x460 of port 0xAF (its
// locks at 0x90 and 0x94) and whose GPE is 12 where its group is routed. They hold on a board whose
// SCI pad is that one; on any other board the tests that run them say so and skip them. The C++
// tests of the SCI path follow the configured pad.
#pragma once

#include <string>

#include "driver/platform/BoardConfig.h"

namespace errlog::test {

// Why the scenario FILE (a name without folder) does not hold on this board,
// or "" when it does.
inline std::string PinnedToTheDefaultSciPad(const std::string &file) {
  static const char *const kPinned[] = {
      "block-in-chipset-registers.txt", "block-in-hardware-windows-reported-write-back.txt",
      "sci-gpe-routed-elsewhere.txt",   "sci-needs-the-pad-configuration.txt",
      "sideband-busy-forever.txt",
  };
  if (SCI_GPIO_PAD == 0x0100000CU) {
    return "";
  }
  for (const char *pinned : kPinned) {
    if (file == pinned) {
      return file + " checks the registers of the default board's SCI pad (0x0100000C: port "
                    "0xAF, DW0 at 0x460, locks at 0x90/0x94, GPE 12 when routed); this "
                    "board's pad is another";
    }
  }
  return "";
}

} // namespace errlog::test
