/*
 * Turns module variables of a loaded host build into the simulator's own records. Both readers
 * look their variables up by name through DriverImage::Variable and copy the values out, so a
 * result stays valid after the image is gone. One missing symbol gives an empty optional, which is
 * also what the firmware image ends in, as its lookups return null.
 */
#include "sim/DriverState.h"

#include <utility>

#include "driver/chipset/Gpio.h"
#include "driver/core/DriverEntry.h"
#include "driver/core/FixedBlocks.h"

namespace errlog::sim {

// LockRecord holds two blocks, so a third source must stop the build here instead of being left
// out of the record.
static_assert(ERROR_SOURCE_COUNT == 2, "one block per source: corrected, uncorrected");

std::optional<ConfigWindowFound> ReadConfigWindow(const DriverImage &image) {
  const auto *state = image.Variable<UINT32>("mConfigWindowState");
  const auto *vendor = image.Variable<UINT16>("mHostBridgeVendorId");
  // An entry that has not looked yet counts as no result, so decodes == false means that it looked
  // and found no window.
  if (state == nullptr || vendor == nullptr || *state == CONFIG_WINDOW_NOT_CHECKED) {
    return std::nullopt;
  }
  return ConfigWindowFound{*state == CONFIG_WINDOW_DECODES, *vendor};
}

namespace {

// The driver's LOCK_ values and what each says.
constexpr std::pair<UINT8, LockCause> kCauses[] = {
    {LOCK_NOT_YET, LockCause::NotYet},
    {LOCK_AT_END_OF_DXE, LockCause::EndOfDxe},
    {LOCK_AT_READY_TO_LOCK, LockCause::ReadyToLock},
    {LOCK_AT_EXIT_BOOT_SERVICES, LockCause::ExitBootServices},
    {LOCK_AT_LEGACY_BOOT, LockCause::LegacyBoot},
    {LOCK_AT_DRIVER_ENTRY, LockCause::DriverEntry},
};

// A value without a row in kCauses is reported as Unknown, so a new LOCK_ value needs a row there.
LockCause CauseOf(UINT8 by) {
  for (const auto &[value, cause] : kCauses) {
    if (value == by) {
      return cause;
    }
  }
  return LockCause::Unknown;
}

} // namespace

std::optional<LockRecord> ReadLockRecord(const DriverImage &image) {
  const auto *fixed = image.Variable<BOOLEAN>("mBlocksFixed");
  const auto *by = image.Variable<UINT8>("mBlocksFixedBy");
  const auto *blocks = image.Variable<FIXED_BLOCK>("mFixedBlocks");
  const auto *pmc = image.Variable<PMC_BASE_RECORD>("mPmcBaseRecord");
  const auto *tcoFixed = image.Variable<BOOLEAN>("mTcoBaseFixed");
  const auto *tco = image.Variable<UINT16>("mFixedTcoBase");
  const auto *pmcRefusals = image.Variable<UINT32>("mPmcBaseRefusals");
  const auto *tcoRefusals = image.Variable<UINT32>("mTcoBaseRefusals");
  if (fixed == nullptr || by == nullptr || blocks == nullptr || pmc == nullptr ||
      tcoFixed == nullptr || tco == nullptr || pmcRefusals == nullptr || tcoRefusals == nullptr) {
    return std::nullopt;
  }
  LockRecord lock;
  lock.fixed = *fixed != 0;
  lock.by = CauseOf(*by);
  for (size_t i = 0; i < lock.blocks.size(); i++) {
    lock.blocks[i] = {blocks[i].Address, blocks[i].Refused != 0};
  }
  lock.pmcFixed = pmc->Fixed != 0;
  lock.pmcUsable = pmc->Usable != 0;
  lock.pmcBase = pmc->Base;
  lock.gpeRouting = pmc->GpeRouting;
  lock.tcoFixed = *tcoFixed != 0;
  lock.tcoBase = *tco;
  lock.pmcRefusals = *pmcRefusals;
  lock.tcoRefusals = *tcoRefusals;
  return lock;
}

} // namespace errlog::sim
