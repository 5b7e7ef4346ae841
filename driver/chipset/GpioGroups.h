// The GPIO group layout of the two chipset series: for every group the port of
// the private register space it lives in and the offsets of its registers
// there. Constant data; the pad services resolve a pad to register addresses
// through it.
#pragma once

#include "driver/base/HardwareAccess.h"
#include "driver/chipset/Gpio.h"

// One group's register map. Every field but PortId and PadCount is a register
// offset within the group's port; 0xFFFFFFFF means the group has no such
// register. The driver reads only the host-ownership, GPE, lock and pad
// configuration offsets; the others (pad ownership, interrupt, SMI and NMI
// status and enable) keep their places so that every row has the chipset's
// full layout. Groups that cannot signal an SMI or NMI have none of those four
// registers.
struct GPIO_GROUP_DESCRIPTOR {
  UINT32 PortId;                // only the low 8 bits are used
  UINT32 PadOwnershipOffset;    // four bits a pad; not used by the driver
  UINT32 HostOwnershipOffset;   // one bit a pad
  UINT32 InterruptStatusOffset; // one bit a pad; not used by the driver
  UINT32 InterruptEnableOffset; // one bit a pad; not used by the driver
  UINT32 GpeStatusOffset;       // one bit a pad
  UINT32 GpeEnableOffset;       // one bit a pad
  UINT32 SmiStatusOffset;       // one bit a pad; not used by the driver
  UINT32 SmiEnableOffset;       // one bit a pad; not used by the driver
  UINT32 NmiStatusOffset;       // one bit a pad; not used by the driver
  UINT32 NmiEnableOffset;       // one bit a pad; not used by the driver
  UINT32 PadConfigLockOffset;   // one bit a pad
  UINT32 PadConfigLockTxOffset; // one bit a pad
  UINT32 PadConfigOffset;       // DW0 of pad 0; 8 bytes of configuration a pad
  UINT32 PadCount;
};
static_assert(sizeof(GPIO_GROUP_DESCRIPTOR) == 15 * 4, "GPIO_GROUP_DESCRIPTOR size");
static_assert(offsetof(GPIO_GROUP_DESCRIPTOR, HostOwnershipOffset) == 2 * 4, "dword 2");
static_assert(offsetof(GPIO_GROUP_DESCRIPTOR, GpeStatusOffset) == 5 * 4, "dword 5");
static_assert(offsetof(GPIO_GROUP_DESCRIPTOR, GpeEnableOffset) == 6 * 4, "dword 6");
static_assert(offsetof(GPIO_GROUP_DESCRIPTOR, PadConfigLockOffset) == 11 * 4, "dword 11");
static_assert(offsetof(GPIO_GROUP_DESCRIPTOR, PadConfigOffset) == 13 * 4, "dword 13");
static_assert(offsetof(GPIO_GROUP_DESCRIPTOR, PadCount) == 14 * 4, "dword 14");

#define GPIO_NO_REGISTER 0xFFFFFFFFU
#define GPIO_GROUPS_WIDE_COUNT 10
#define GPIO_GROUPS_NARROW_COUNT 8

extern "C" {

extern const GPIO_GROUP_DESCRIPTOR mGpioGroupsWide[GPIO_GROUPS_WIDE_COUNT];
extern const GPIO_GROUP_DESCRIPTOR mGpioGroupsNarrow[GPIO_GROUPS_NARROW_COUNT];

// The table of the detected series (the wide table for an unlisted chipset).
const GPIO_GROUP_DESCRIPTOR *GetGpioGroupTable(UINTN *GroupCount);

// The group descriptor of a pad, as every pad service finds it: the table is
// taken only while the chipset is supported, and the pad's group index must be
// below its length and its pad number below the group's PadCount. Null when
// any of that fails; no GPIO register is touched either way.
const GPIO_GROUP_DESCRIPTOR *FindPadGroup(GPIO_PAD Pad);

} // extern "C"

// A pad's place in a one-bit-per-pad register of its group (host ownership,
// GPE status and enable, locks): bit n & 31 of the dword at offset + 4 * (n >> 5),
// 32 pads a dword.
#define PAD_BIT_DWORD_SHIFT 5
#define PAD_BIT_INDEX_MASK 31
static inline UINT32 PadBitRegisterOffset(UINT32 Offset, UINT32 PadNumber) {
  return (Offset + 4 * (PadNumber >> PAD_BIT_DWORD_SHIFT)) & PRIVATE_REGISTER_OFFSET_MASK;
}
static inline UINT32 PadBitMask(UINT32 PadNumber) {
  return 1U << (PadNumber & PAD_BIT_INDEX_MASK);
}
// A pad's first configuration register; DW1 follows at + 4.
static inline UINT32 PadDw0Offset(const GPIO_GROUP_DESCRIPTOR *Group, UINT32 PadNumber) {
  return (Group->PadConfigOffset + 8 * PadNumber) & PRIVATE_REGISTER_OFFSET_MASK;
}
static inline UINT8 GroupPort(const GPIO_GROUP_DESCRIPTOR *Group) {
  return (UINT8)Group->PortId;
}
