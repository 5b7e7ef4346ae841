// What a loaded host build of the driver holds in its module data, read by
// name: what its entry found of the configuration window, and what it fixed
// when the platform locked SMM. This is where the simulator knows the layouts
// of those variables, so that what reports them (errlog-sim) needs nothing
// but the protocol's public header from the driver. The firmware image
// exports no symbols: for it there is nothing to read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "sim/DriverImage.h"

namespace errlog::sim {

// What the driver entry found at the configuration window it was built for.
struct ConfigWindowFound {
  bool decodes = false;
  uint16_t hostBridgeVendorId = 0; // as read there
};
// None for the firmware image, and while the entry has not looked (it looks
// in SMM only).
std::optional<ConfigWindowFound> ReadConfigWindow(const DriverImage &image);

// What fixed the blocks: nothing yet, one of the SMM core's four events, the
// end of the driver's entry (where it could not watch for them), or a value
// the driver does not define.
enum class LockCause {
  NotYet,
  EndOfDxe,
  ReadyToLock,
  ExitBootServices,
  LegacyBoot,
  DriverEntry,
  Unknown
};

struct LockRecord {
  bool fixed = false; // the lock has run
  LockCause by = LockCause::NotYet;
  struct Block {
    uint64_t address = 0; // 0: the source had no block, or it was refused
    bool refused = false; // the cell's block was not taken at the lock
  };
  std::array<Block, 2> blocks{}; // corrected, uncorrected
  // The power-management controller: whether the lock recorded its base, and
  // found one it could use, with the GPE routing read through it then.
  bool pmcFixed = false, pmcUsable = false;
  uint32_t pmcBase = 0, gpeRouting = 0;
  bool tcoFixed = false;
  uint16_t tcoBase = 0; // 0: the register held none
  // Calls refused since, for a base register that had moved.
  uint32_t pmcRefusals = 0, tcoRefusals = 0;
};
// None for the firmware image.
std::optional<LockRecord> ReadLockRecord(const DriverImage &image);

} // namespace errlog::sim
