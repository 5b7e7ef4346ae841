// Chipset identification from the LPC bridge's device id (bus 0, device 31,
// function 0, register 2): which GPIO layout the chipset has, and whether the
// GPIO services may touch it at all. Both answers are cached.
#pragma once

#include "driver/platform/Uefi.h"

typedef UINT32 CHIPSET_SERIES;
#define CHIPSET_SERIES_WIDE ((CHIPSET_SERIES)1)
#define CHIPSET_SERIES_NARROW ((CHIPSET_SERIES)2)
#define CHIPSET_SERIES_UNLISTED ((CHIPSET_SERIES)3)

// Values of mChipsetSupported.
#define CHIPSET_SUPPORTED 1U
#define CHIPSET_NOT_SUPPORTED 2U

extern "C" {

// 3 until a listed series has been seen; then 1 or 2 for good.
extern UINT32 mChipsetSeries;
// 2 (not supported, or not yet tested) until a supported id has been seen; then 1.
extern UINT32 mChipsetSupported;

CHIPSET_SERIES GetChipsetSeries(VOID);
BOOLEAN IsChipsetSupported(VOID);

} // extern "C"
