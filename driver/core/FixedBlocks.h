// Status blocks, and the chipset bases the notifications read through, fixed
// when the platform locks SMM.
//
// Before the platform locks SMM only firmware runs, and the driver follows
// each source's cell to its block through the write policy (WritePolicy.h).
// Once the SMM core announces the end of DXE, that SMM is ready to lock, the
// exit of boot services or a legacy boot - whichever comes first - third-party
// code or the operating system runs, and the cells lie in memory they can
// write. At that moment the driver reads each source's descriptor and cell
// once and records the block it finds, if it accepts it: the block the
// registry wrote into the cell while the source registered, where it wrote
// one, and in any case one that the write policy allows. From then on a call
// writes a block only when the cell still names exactly that block. It also
// records the power-management controller's base with its GPE routing, and
// the TCO base. The records live in the driver's module data, in SMRAM. This is the
// fixed-buffer rule of the Windows SMM Security Mitigations Table
// (FIXED_COMM_BUFFERS, COMM_BUFFER_NESTED_PTR_PROTECTION): a pointer read from
// memory the OS can write is checked against buffers fixed before the OS ran.
#pragma once

#include "driver/base/PlatformServices.h"
#include "driver/core/ErrorSources.h"

// A source's block as the driver found it at the lock: the address its cell
// held (0: the source had no block) and the bytes a call may touch there.
struct FIXED_BLOCK {
  UINT64 Address;
  UINT32 Length;
  // The cell named a block at the lock that the driver did not accept (not
  // the registered one, or one the write policy refuses): every call on the
  // source is refused from then on, whatever the cell holds.
  BOOLEAN Refused;
};

// What fixed the blocks: nothing yet, one of the SMM core's four events, or
// the end of the driver's own entry where it could not watch for all of them.
#define LOCK_NOT_YET 0
#define LOCK_AT_END_OF_DXE 1
#define LOCK_AT_READY_TO_LOCK 2
#define LOCK_AT_EXIT_BOOT_SERVICES 3
#define LOCK_AT_LEGACY_BOOT 4
#define LOCK_AT_DRIVER_ENTRY 5

extern "C" {

// FALSE until the lock; then TRUE for good.
extern BOOLEAN mBlocksFixed;
// By position in mErrorSources.
extern FIXED_BLOCK mFixedBlocks[ERROR_SOURCE_COUNT];
// One of the LOCK_ values.
extern UINT8 mBlocksFixedBy;
// By position in mErrorSources: what each cell held right after the source
// registered (0: nothing yet; the registry may fill the cell later).
extern UINT64 mRegisteredBlocks[ERROR_SOURCE_COUNT];

// Run by the driver entry right after the registrations: reads each source's
// cell once and keeps what the registry wrote there.
VOID RecordRegisteredBlocks(VOID);

// Run by the driver entry at its end: asks the SMM core to notify the driver
// of ready-to-lock, the end of DXE, the exit of boot services and a legacy
// boot. A notification runs only for an installation after its registration,
// so an event that the platform signalled before the driver started is looked
// up in the SMM protocol database, and fixes the blocks at once. Without an
// SMST, or where the SMM core refuses any of the registrations, the driver
// cannot tell that the OS is about to run, and fixes the blocks right away.
VOID WatchForSmmLock(VOID);

// A failed start-up withdraws every registration (the SMM core frees the
// image, and a notification would run freed code).
VOID WithdrawSmmLockWatch(VOID);

// The notification of the four protocols: fixes the blocks the first time.
EFI_STATUS EFIAPI SmmLockNotify(const EFI_GUID *Protocol, VOID *Interface, EFI_HANDLE Handle);

// Reads each source's descriptor and cell once and records its block, and
// records the two chipset bases; only the first call does anything. By is the
// LOCK_ value of what called it.
VOID FixBlocks(UINT8 By);

// TRUE before the lock; after it, TRUE only when Block and Length are the
// recorded block of the source (its entry in mErrorSources) and the source's
// block was not refused at the lock.
BOOLEAN IsFixedBlock(const ERROR_SOURCE_ENTRY *Source, UINT64 Block, UINT32 Length);

} // extern "C"
