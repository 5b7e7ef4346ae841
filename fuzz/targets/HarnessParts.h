// What the harness's files share among themselves (Harness.h is what the
// cases see): the platform in place, the case's digest, what the lock fixed,
// and the chipset registers that both the hardware rules and the checked
// calls name.
#pragma once

#include <cstdint>

#include "fuzz/targets/Harness.h"

namespace errlog::fuzz {

// The platform StartPlatform put in place, which every case and check runs on
// (PlatformCache.cpp).
sim::ReusablePlatform &InPlace(sim::Platform &p);

// Starts the digest of a case afresh; every checked call mixes its outcome
// into it (CheckedCalls.cpp).
void StartDigest();

// signalled the lock (CheckedSignal); an input starts unlocked.
struct LockState {
  bool locked = false;
  uint64_t address[2] = {0, 0}; // corrected, uncorrected
  uint32_t length[2] = {0, 0};
  bool refused[2] = {false, false}; // the cell's block at the lock was not taken
  // The chipset bases at the lock: the controller's (and whether its window
  // was acceptable there) and the TCO base (0: the register held none).
  bool pmcUsable = false;
  uint64_t pmcBase = 0;
  uint64_t tcoBase = 0;
};
extern LockState gLock; // BlockOracle.cpp

// The place of a block at this address (BlockOracle.cpp).
void Classify(sim::Platform &p, BlockPlace &place, uint64_t address);
// The block the registry wrote into a source's cell when it registered it:
// none while its cells hold no block yet, or where it gives no cell.
uint64_t RegisteredBlock(sim::Platform &p, bool corrected);

// Whether a register window at Base may be read through, stated from the
// platform's side: it wraps around nothing, the SMRAM map is known and the
// window touches none of it, and no write-back range of the memory map
// (memory) shares a byte with it, with the map one the driver can keep: read
// at all, and with no more write-back ranges, neighbours merged, than it keeps.
bool WindowAcceptable(sim::Platform &p, uint64_t base, uint64_t length);

constexpr uint64_t kPrivateBase = sim::kPrivateConfigBase;
constexpr uint64_t kTcoBaseRegister =
    kPrivateBase | (uint64_t(sim::kTcoBasePort) << 16) | sim::kTcoBaseOffset;

// The SCI pad's registers on the chipset's series; none on an unlisted one.
struct SciPadRegisters {
  bool present = false;
  uint8_t port = 0;
  uint16_t dw0 = 0, dw1 = 0, ownership = 0, gpeStatus = 0, gpeEnable = 0, lock = 0, lockTx = 0;
  uint32_t bit = 0;
};
SciPadRegisters SciPad(sim::Platform &p);

// The address of a register of a function on bus 0 in the configuration
// window.
uint64_t ConfigAddress(uint8_t device, uint8_t function, uint32_t reg);

} // namespace errlog::fuzz
