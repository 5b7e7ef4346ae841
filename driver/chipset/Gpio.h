// GPIO pad services: the pad identifier, the pad configuration record and the
// operations on one pad of the chipset's GPIO groups - configuration read and
// write, input inversion, locks, GPE number and GPE status.
//
// Every service checks the pad against the group table of the chipset series
// before it touches a register, and refuses a pad that does not exist (or any
// pad on a chipset that is not supported) with EFI_INVALID_PARAMETER without
// reading or writing anything. The services run inside an SMI on one
// processor; none of them keeps state.
#pragma once

#include "driver/platform/BoardConfig.h"
#include "driver/platform/Uefi.h"

// A pad: bits 31:24 the chipset series it belongs to, bits 23:16 the group
// index (the row of the series' group table), bits 15:0 the pad number within
// the group. Bits 31:16 together are the pad's group identifier, which the
// power-management controller's GPE routing names.
typedef UINT32 GPIO_PAD;

#define GPIO_PAD_SERIES(Pad) ((UINT32)(Pad) >> 24)
#define GPIO_PAD_GROUP_SHIFT 16
#define GPIO_PAD_GROUP_INDEX(Pad) (((UINT32)(Pad) >> GPIO_PAD_GROUP_SHIFT) & 0xFFU)
#define GPIO_PAD_GROUP_ID(Pad) ((UINT32)(Pad) >> 16)
#define GPIO_PAD_NUMBER(Pad) ((UINT32)(Pad)&0xFFFFU)

// SCI_GPIO_PAD, the pad whose input inversion raises the corrected-error SCI,
// is the board's (BoardConfig.h); by default wide series, group 0, pad 12.

// The RX-invert bit of a pad's DW0, carried in place.
#define PAD_DW0_RX_INVERT_SHIFT 23
#define PAD_DW0_RX_INVERT (1U << PAD_DW0_RX_INVERT_SHIFT)

// One pad's configuration, gathered from its two pad-configuration registers
// (DW0, DW1), its bits in the group's host-ownership, GPE enable and lock
// registers. Each field is a small number whose lowest bit is a marker: a
// field value of (hardware value << 1) | 1 gives a setting, 0 leaves the
// hardware alone. A read returns every setting with its marker set.
#pragma pack(push, 1)
struct GPIO_PAD_CONFIG {
  UINT32 Dword0;
  UINT32 Dword1;
};
#pragma pack(pop)
static_assert(sizeof(GPIO_PAD_CONFIG) == 8, "GPIO_PAD_CONFIG size");
static_assert(offsetof(GPIO_PAD_CONFIG, Dword1) == 4, "GPIO_PAD_CONFIG Dword1 offset");

// Fields of Dword0: first bit and width.
#define PAD_CONFIG_MODE_SHIFT 0             // DW0 12:10, pad mode
#define PAD_CONFIG_HOST_OWNERSHIP_SHIFT 4   // the pad's host-ownership bit
#define PAD_CONFIG_DIRECTION_SHIFT 6        // DW0 9:8, TX disable and RX disable
#define PAD_CONFIG_INVERSION_SHIFT 9        // DW0 23, RX invert
#define PAD_CONFIG_OUTPUT_STATE_SHIFT 11    // DW0 0, TX state
#define PAD_CONFIG_INTERRUPT_ROUTE_SHIFT 13 // DW0 20:17, NMI, SMI, SCI, I/O APIC routes
#define PAD_CONFIG_RX_EVENT_SHIFT 18        // DW0 26:25, RX event configuration
#define PAD_CONFIG_RESET_SHIFT 21           // DW0 31:30, pad reset configuration
#define PAD_CONFIG_TERMINATION_SHIFT 25     // DW1 13:10, termination
#define PAD_CONFIG_TOLERANCE_SHIFT 30       // DW1 25, voltage tolerance
// Bit 24 of Dword0 belongs to no field.
#define PAD_CONFIG_DWORD0_UNUSED 0x01000000U

// Markers in Dword0 that the register writes test directly.
#define PAD_CONFIG_HOST_OWNERSHIP_MARKER (1U << 4)
#define PAD_CONFIG_HOST_OWNERSHIP_SET (1U << 5)
#define PAD_CONFIG_INTERRUPT_ROUTE_MARKER (1U << 13)
#define PAD_CONFIG_ROUTE_SCI (1U << 16) // the SCI route, DW0 bit 19

// Fields of Dword1. Bits 31:5 belong to no field and are never touched.
#define PAD_CONFIG_LOCK_MARKER (1U << 0)
#define PAD_CONFIG_LOCK_PAD_CONFIG (1U << 1) // the pad's configuration-lock bit
#define PAD_CONFIG_LOCK_TX (1U << 2)         // the pad's TX-lock bit
#define PAD_CONFIG_RX_RAW_OVERRIDE_SHIFT 3   // DW0 28, RX raw override

// Lock kinds: which of the group's two lock registers.
#define PAD_LOCK_CONFIG 4U
#define PAD_LOCK_TX 5U

extern "C" {

// Configuration read and write (PadConfig.cpp). Both refuse a pad of the other
// chipset series. A null Config is refused before any register is touched.
EFI_STATUS PadReadConfig(GPIO_PAD Pad, GPIO_PAD_CONFIG *Config);
EFI_STATUS PadWriteConfig(GPIO_PAD Pad, const GPIO_PAD_CONFIG *Config);

// Input inversion (PadRxInvert.cpp). Values travel in place: 0 or
// PAD_DW0_RX_INVERT.
EFI_STATUS PadAccessRxInvert(GPIO_PAD Pad, BOOLEAN Write, UINT32 *Value);
EFI_STATUS PadSetRxInvert(GPIO_PAD Pad, UINT32 Invert);

// Locks (PadLock.cpp): read through the private register space, set through
// a sideband write message.
EFI_STATUS PadReadLockRegister(UINT32 LockKind, UINT8 GroupIndex, UINT32 DwordIndex, UINT32 *Value);
EFI_STATUS PadSetLock(UINT32 LockKind, GPIO_PAD Pad);

// GPE routing and status (GpeRouting.cpp).
EFI_STATUS GetPmcBase(UINT32 *Base);
EFI_STATUS PadGetGpeNumber(GPIO_PAD Pad, UINT32 *GpeNumber);
EFI_STATUS PadGetGpeStatus(GPIO_PAD Pad, UINT32 *Status);

// The controller's base as the lock found it. Until FixPmcBase runs, every
// GPE lookup reads the base and the routing register behind it afresh. From
// then on a lookup reads the base register only to compare it: the routing
// value is the one recorded, nothing is read through the base, and a base that
// differs from the recorded one (or any base, where the lock found none it
// could use) is refused with EFI_ACCESS_DENIED and counted in
// mPmcBaseRefusals.
#define PMC_MEMORY_SIZE 0x10000U
struct PMC_BASE_RECORD {
  BOOLEAN Fixed;     // the lock has run
  BOOLEAN Usable;    // it found a controller whose base it accepted
  UINT32 Base;       // the base it found (0: none)
  UINT32 GpeRouting; // the routing register read through it then
};
extern PMC_BASE_RECORD mPmcBaseRecord;
extern UINT32 mPmcBaseRefusals;

// Run once, at the lock, with what GetPmcBase returned there: Present FALSE
// where the controller was absent; Usable FALSE where the caller refused the
// base. Reads the routing register through a usable base and records both.
VOID FixPmcBase(BOOLEAN Present, UINT32 Base, BOOLEAN Usable);

} // extern "C"
