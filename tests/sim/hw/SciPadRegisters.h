// The registers of the board's SCI pad and of its group, and the sideband
// bridge, where the default board has them: the addresses through which the
// chipset models' tests drive the models as a driver would.
#pragma once

#include <cstdint>

#include "sim/Platform.h"
#include "support/PadServices.h"

namespace errlog::test::sci {

// The board's SCI pad and the registers of its group, and the pad's bit in them.
using test::kSciBit;
inline const sim::GpioGroupLayout kSciGroup = SciGroup();
inline const uint64_t kSciDw0 = SciDw0();
inline const uint64_t kSciHostOwnership = SciRegister(&sim::GpioGroupLayout::hostOwnership);
inline const uint64_t kSciGroupStatus = SciRegister(&sim::GpioGroupLayout::gpeStatus);
inline const uint64_t kSciGroupEnable = SciRegister(&sim::GpioGroupLayout::gpeEnable);
inline const uint64_t kSciGroupLock = SciRegister(&sim::GpioGroupLayout::padConfigLock);
constexpr uint64_t kBridge = kSidebandBridge;

} // namespace errlog::test::sci
