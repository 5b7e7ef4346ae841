// A pad's input inversion: the RX-invert bit, DW0 bit 23, read or written in
// place without disturbing the rest of DW0.
//
// The SCI notification raises its event by flipping this bit on its pad and
// flipping it back. Unlike the configuration services these make no series
// test: on a narrow-series chipset the SCI pad's group 0 is still there and
// its inversion is still flipped.
#include "driver/base/HardwareAccess.h"
#include "driver/chipset/GpioGroups.h"

extern "C" {

EFI_STATUS PadAccessRxInvert(GPIO_PAD Pad, BOOLEAN Write, UINT32 *Value) {
  if (Value == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const GPIO_GROUP_DESCRIPTOR *Group = FindPadGroup(Pad);
  if (Group == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT8 Port = GroupPort(Group);
  const UINT32 Dw0Offset = PadDw0Offset(Group, GPIO_PAD_NUMBER(Pad));
  const UINT32 Dw0 = PrivateRead32(Port, Dw0Offset);
  if (Write) {
    // Read-modify-write of the whole dword: only bit 23 of *Value counts.
    PrivateWrite32(Port, Dw0Offset, (Dw0 & ~PAD_DW0_RX_INVERT) | (*Value & PAD_DW0_RX_INVERT));
  } else {
    *Value = Dw0 & PAD_DW0_RX_INVERT;
  }
  return EFI_SUCCESS;
}

EFI_STATUS PadSetRxInvert(GPIO_PAD Pad, UINT32 Invert) {
  // Bit 0 of Invert lands in the RX-invert bit; every other bit is shifted out
  // of it.
  UINT32 Value = Invert << PAD_DW0_RX_INVERT_SHIFT;
  return PadAccessRxInvert(Pad, TRUE, &Value);
}

} // extern "C"
