/*
 * Turns raw fuzz bytes into arguments for the cases: an SMRAM layout, a type code, a memory record
 * and a PCI location. The functions keep no state of their own. How many bytes the readers take
 * from the input depends on the choice byte they read first, so calling them in another order
 * gives the same input another meaning.
 */
#include "fuzz/targets/Inputs.h"

#include <cstring>

#include "driver/platform/Uefi.h"
#include "integration/edk2/ErrorLogSmmPkg/Include/Protocol/ErrorLog.h"
#include "sim/Platform.h"

namespace errlog::fuzz {

std::vector<sim::MemoryRange> SmramLayout(uint8_t choice) {
  std::vector<sim::MemoryRange> ranges{{sim::kDefaultSmramBase, sim::kDefaultSmramSize}};
  switch (choice % 5) {
  case 1:
    ranges.push_back({0x10100000, 0x10000});
    break;
  case 2:
    // The registry places cell, block, cell, block from the start of RAM, a
    // page each.
    ranges.push_back({sim::kRamBase + 0x4000, 0x1000});
    break;
  case 3:
    // The 0x2000 stride leaves a page free between ranges, so no two touch; the last starts at
    // 0x10220000.
    for (uint64_t i = 0; i < 17; i++) {
      ranges.push_back({0x10200000 + i * 0x2000, 0x1000});
    }
    break;
  case 4:
    // Ends at 0x10102001, one byte into a third page.
    ranges.push_back({0x10100800, 0x1801});
    break;
  default:
    break;
  }
  return ranges;
}

uint16_t ChooseType(FuzzInput &in) {
  static const uint16_t kTypes[] = {
      0,  3,  16, 17, // memory: corrected, corrected, recoverable, uncorrected
      24, 25, 26,     // PCI Express
      40, 41, 42,     // PCI device
      44, 45, 47,     // short PCI Express
      23, 27, 39, 43, 46, 48, 0xFFFF,
  };
  const uint8_t pick = in.U8();
  if (pick >= 0xF0) {
    return in.U16();
  }
  // 240 values over 20 codes give each code twelve; 23, for instance, leaves 3 and picks 17.
  return kTypes[pick % (sizeof kTypes / sizeof kTypes[0])];
}

std::unique_ptr<uint8_t[]> ChooseMemoryRecord(FuzzInput &in) {
  const uint8_t form = in.U8() % 8;
  if (form == 7) {
    return nullptr;
  }
  std::unique_ptr<uint8_t[]> record(new uint8_t[sizeof(MEMORY_ERROR_INFO)]);
  in.Bytes(record.get(), sizeof(MEMORY_ERROR_INFO));
  // Forms 2 to 6 keep whatever revision the input bytes hold.
  const uint16_t revision = form == 0   ? 0x201
                            : form == 1 ? MEMORY_ERROR_INFO_REVISION_LONG
                                        : uint16_t(0);
  if (form <= 1) {
    std::memcpy(record.get() + offsetof(MEMORY_ERROR_INFO, Revision), &revision, 2);
  }
  return record;
}

std::unique_ptr<PCI_LOCATION> ChooseLocation(FuzzInput &in) {
  const uint8_t form = in.U8() % 8;
  if (form == 7) {
    return nullptr;
  }
  auto location = std::make_unique<PCI_LOCATION>();
  location->Segment = in.U8();
  location->Bus = in.U8();
  location->Device = in.U8();
  location->Function = in.U8();
  // Form 6 keeps device and function numbers out of range; otherwise device 37 becomes 5.
  if (form != 6) {
    location->Device %= 32;
    location->Function %= 8;
  }
  return location;
}

} // namespace errlog::fuzz
