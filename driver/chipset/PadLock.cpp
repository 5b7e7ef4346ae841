// Pad locks: the group's pad-configuration lock and TX lock registers, one bit
// a pad. They read like every other GPIO register, through the private
// register space, but a lock is set by a sideband write message: the host
// cannot write them directly. A lock, once set, is never cleared here.
#include "driver/base/HardwareAccess.h"
#include "driver/chipset/GpioGroups.h"
#include "driver/chipset/Sideband.h"

extern "C" {

// The group's lock register of the kind, or GPIO_NO_REGISTER for another kind
// or a group without one.
static UINT32 LockRegisterOffset(const GPIO_GROUP_DESCRIPTOR *Group, UINT32 LockKind) {
  switch (LockKind) {
  case PAD_LOCK_CONFIG:
    return Group->PadConfigLockOffset;
  case PAD_LOCK_TX:
    return Group->PadConfigLockTxOffset;
  default:
    return GPIO_NO_REGISTER;
  }
}

// The group descriptor of an index, on a supported chipset only.
static const GPIO_GROUP_DESCRIPTOR *GroupAt(UINT32 GroupIndex) {
  // Pad 0 exists in every group, so this is the group-index check alone.
  return FindPadGroup((GPIO_PAD)(GroupIndex << GPIO_PAD_GROUP_SHIFT));
}

EFI_STATUS PadReadLockRegister(UINT32 LockKind, UINT8 GroupIndex, UINT32 DwordIndex,
                               UINT32 *Value) {
  if (Value == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const GPIO_GROUP_DESCRIPTOR *Group = GroupAt(GroupIndex);
  if (Group == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 Offset = LockRegisterOffset(Group, LockKind);
  if (Offset == GPIO_NO_REGISTER || DwordIndex > ((Group->PadCount - 1) >> PAD_BIT_DWORD_SHIFT)) {
    return EFI_INVALID_PARAMETER;
  }
  *Value =
      PrivateRead32(GroupPort(Group), (Offset + 4 * DwordIndex) & PRIVATE_REGISTER_OFFSET_MASK);
  return EFI_SUCCESS;
}

EFI_STATUS PadSetLock(UINT32 LockKind, GPIO_PAD Pad) {
  const GPIO_GROUP_DESCRIPTOR *Group = GroupAt(GPIO_PAD_GROUP_INDEX(Pad));
  if (Group == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 Offset = LockRegisterOffset(Group, LockKind);
  const UINT32 PadNumber = GPIO_PAD_NUMBER(Pad);
  if (Offset == GPIO_NO_REGISTER || PadNumber >= Group->PadCount) {
    return EFI_INVALID_PARAMETER;
  }

  // The message writes the whole dword: every other pad's lock bit goes back
  // as it was read, with this pad's bit added.
  UINT32 Locks = 0;
  EFI_STATUS Status = PadReadLockRegister(LockKind, (UINT8)GPIO_PAD_GROUP_INDEX(Pad),
                                          PadNumber >> PAD_BIT_DWORD_SHIFT, &Locks);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Locks |= PadBitMask(PadNumber);
  UINT8 Response = 0;
  return SidebandMessage(GroupPort(Group), Offset + 4 * (PadNumber >> PAD_BIT_DWORD_SHIFT),
                         SIDEBAND_OPCODE_WRITE, &Locks, &Response);
}

} // extern "C"
