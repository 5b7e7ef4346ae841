// GPE routing and GPE status of a pad.
//
// The power-management controller (bus 0, device 31, function 2) routes up to
// three GPIO groups to GPEs of their own, one 4-bit group field each in its
// GPE routing register; the pads of every other group share GPE 111, and a
// pad's event there shows in its group's GPE status register. The SCI
// notification polls that status; nothing here clears it. Until the platform
// locks SMM the routing and the controller base are read afresh on every
// call; from the lock on the base must still be the one recorded then, and the
// routing recorded then is used, so that an operating system that moves the
// base (over SMRAM, say, or onto another device's registers) steers no read
// of the driver.
#include "driver/base/HardwareAccess.h"
#include "driver/chipset/ChipsetId.h"
#include "driver/chipset/GpioGroups.h"

#define PMC_VENDOR_ID_OFFSET PCI_CONFIG_OFFSET(0, 31, 2, 0x00)
#define PMC_BASE_OFFSET PCI_CONFIG_OFFSET(0, 31, 2, 0x48)
#define PMC_BASE_MASK 0xFFFF0000U
#define PMC_GPE_ROUTING 0x120
// The GPE that every group without a field of its own shares.
#define GPE_SHARED 111U
// The GPE blocks of the three directly routed groups: 32 GPEs each, the pad
// number selecting one of them.
#define GPE_DIRECT_BLOCK 32U
#define GPE_ROUTING_FIELDS 3
// Each routing field is a 4-bit group index, field 0 in bits 3:0.
#define GPE_ROUTING_FIELD_BITS 4
#define GPE_ROUTING_FIELD_MASK 0xF
// The pad's GPE within its block: the pad number's low 5 bits.
#define GPE_DIRECT_BLOCK_MASK (GPE_DIRECT_BLOCK - 1)

extern "C" {

PMC_BASE_RECORD mPmcBaseRecord;
UINT32 mPmcBaseRefusals;

VOID FixPmcBase(BOOLEAN Present, UINT32 Base, BOOLEAN Usable) {
  if (mPmcBaseRecord.Fixed) {
    return;
  }
  mPmcBaseRecord.Base = Present ? Base : 0;
  mPmcBaseRecord.Usable = (Present && Usable) ? TRUE : FALSE;
  mPmcBaseRecord.GpeRouting =
      mPmcBaseRecord.Usable ? MmioRead32((UINT64)Base + PMC_GPE_ROUTING) : 0;
  mPmcBaseRecord.Fixed = TRUE;
}

// The routing register: read through the base before the lock, the recorded
// value after it, and then only while the base is still the recorded one.
static EFI_STATUS ReadGpeRouting(UINT32 Base, UINT32 *Routing) {
  if (!mPmcBaseRecord.Fixed) {
    *Routing = MmioRead32((UINT64)Base + PMC_GPE_ROUTING);
    return EFI_SUCCESS;
  }
  if (!mPmcBaseRecord.Usable || Base != mPmcBaseRecord.Base) {
    mPmcBaseRefusals++;
    return EFI_ACCESS_DENIED;
  }
  *Routing = mPmcBaseRecord.GpeRouting;
  return EFI_SUCCESS;
}

EFI_STATUS GetPmcBase(UINT32 *Base) {
  if (Base == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (PcieConfigRead16(PMC_VENDOR_ID_OFFSET) == 0xFFFF) {
    return EFI_UNSUPPORTED; // the controller is absent
  }
  *Base = PcieConfigRead32(PMC_BASE_OFFSET) & PMC_BASE_MASK;
  return EFI_SUCCESS;
}

// The GPE of a pad that FindPadGroup has accepted.
static EFI_STATUS GpeNumberOfPad(GPIO_PAD Pad, UINT32 *GpeNumber) {
  // A field holds a group index of the running series; the series offset
  // turns it into a group identifier. A narrow-series field can never name a
  // pad of the wide table.
  const UINT32 SeriesOffset = GetChipsetSeries() == CHIPSET_SERIES_NARROW ? 0x200 : 0x100;
  UINT32 Base = 0;
  EFI_STATUS Status = GetPmcBase(&Base);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT32 Routing = 0;
  Status = ReadGpeRouting(Base, &Routing);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The first field that names the pad's group wins.
  for (UINT32 Field = 0; Field < GPE_ROUTING_FIELDS; Field++) {
    if (SeriesOffset + ((Routing >> (GPE_ROUTING_FIELD_BITS * Field)) & GPE_ROUTING_FIELD_MASK) ==
        GPIO_PAD_GROUP_ID(Pad)) {
      *GpeNumber = GPE_DIRECT_BLOCK * Field + (GPIO_PAD_NUMBER(Pad) & GPE_DIRECT_BLOCK_MASK);
      return EFI_SUCCESS;
    }
  }
  *GpeNumber = GPE_SHARED;
  return EFI_SUCCESS;
}

EFI_STATUS PadGetGpeNumber(GPIO_PAD Pad, UINT32 *GpeNumber) {
  if (GpeNumber == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (FindPadGroup(Pad) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return GpeNumberOfPad(Pad, GpeNumber);
}

EFI_STATUS PadGetGpeStatus(GPIO_PAD Pad, UINT32 *Status) {
  if (Status == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // "No status" until the bit has been read.
  *Status = 0xFFFFFFFF;
  const GPIO_GROUP_DESCRIPTOR *Group = FindPadGroup(Pad);
  if (Group == nullptr || Group->GpeStatusOffset == GPIO_NO_REGISTER) {
    return EFI_INVALID_PARAMETER;
  }
  // A directly routed group signals its own GPE; its status is not the
  // group's to give.
  UINT32 GpeNumber = 0;
  if (EFI_ERROR(GpeNumberOfPad(Pad, &GpeNumber)) || GpeNumber != GPE_SHARED) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 PadNumber = GPIO_PAD_NUMBER(Pad);
  const UINT32 Value =
      PrivateRead32(GroupPort(Group), PadBitRegisterOffset(Group->GpeStatusOffset, PadNumber));
  *Status = (Value & PadBitMask(PadNumber)) != 0 ? 1 : 0;
  return EFI_SUCCESS;
}

} // extern "C"
