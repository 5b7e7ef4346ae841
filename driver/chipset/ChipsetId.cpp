// Chipset identification.
//
// A listed series, once seen, is final: the device id is read once for the
// life of the driver although the GPIO services ask on every call. An unlisted
// id (0xFFFF from a hidden bridge included) is looked at again every time.
#include "driver/chipset/ChipsetId.h"

#include "driver/base/HardwareAccess.h"

extern "C" {

UINT32 mChipsetSeries = CHIPSET_SERIES_UNLISTED;
UINT32 mChipsetSupported = CHIPSET_NOT_SUPPORTED;

// LPC bridge device ids of the wide series (the run 0xA140 to 0xA151 lacks
// 0xA14C) and of the narrow series.
static const UINT16 mWideSeriesIds[] = {0xA140, 0xA141, 0xA142, 0xA143, 0xA144, 0xA145,
                                        0xA146, 0xA147, 0xA148, 0xA149, 0xA14A, 0xA14B,
                                        0xA14D, 0xA14E, 0xA14F, 0xA150, 0xA151};
static const UINT16 mNarrowSeriesIds[] = {0x9D40, 0x9D41, 0x9D42, 0x9D43, 0x9D46, 0x9D48};

#define LPC_DEVICE_ID_OFFSET PCI_CONFIG_OFFSET(0, 31, 0, 0x02)

static BOOLEAN IdListed(UINT16 Id, const UINT16 *List, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    if (List[Index] == Id) {
      return TRUE;
    }
  }
  return FALSE;
}

static CHIPSET_SERIES SeriesOf(UINT16 Id) {
  if (IdListed(Id, mWideSeriesIds, sizeof(mWideSeriesIds) / sizeof(mWideSeriesIds[0]))) {
    return CHIPSET_SERIES_WIDE;
  }
  if (IdListed(Id, mNarrowSeriesIds, sizeof(mNarrowSeriesIds) / sizeof(mNarrowSeriesIds[0]))) {
    return CHIPSET_SERIES_NARROW;
  }
  return CHIPSET_SERIES_UNLISTED;
}

CHIPSET_SERIES GetChipsetSeries(VOID) {
  if (mChipsetSeries != CHIPSET_SERIES_UNLISTED) {
    return mChipsetSeries;
  }
  mChipsetSeries = SeriesOf(PcieConfigRead16(LPC_DEVICE_ID_OFFSET));
  return mChipsetSeries;
}

BOOLEAN IsChipsetSupported(VOID) {
  // The two caches are independent: this test reads the id itself.
  if (mChipsetSupported == CHIPSET_NOT_SUPPORTED) {
    mChipsetSupported = SeriesOf(PcieConfigRead16(LPC_DEVICE_ID_OFFSET)) != CHIPSET_SERIES_UNLISTED
                            ? CHIPSET_SUPPORTED
                            : CHIPSET_NOT_SUPPORTED;
  }
  return mChipsetSupported == CHIPSET_SUPPORTED ? TRUE : FALSE;
}

} // extern "C"
