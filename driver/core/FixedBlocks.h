// Status blocks fixed when the platform locks SMM.
//
// Before the platform locks SMM only firmware runs, and the driver follows
// each source's cell to its block through the write policy (WritePolicy.h).
// Once the SMM core announces the end of DXE or that SMM is ready to lock -
// whichever comes first - third-party code and then the operating system run,
// and the cells lie in memory they can write. At that moment the driver reads
// each source's descriptor and cell once and records the block it finds; from
// then on a call writes a block only when the cell still names exactly that
// block. The records live in the driver's module data, in SMRAM. This is the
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
};

extern "C" {

// FALSE until the lock; then TRUE for good.
extern BOOLEAN mBlocksFixed;
// By position in mErrorSources.
extern FIXED_BLOCK mFixedBlocks[ERROR_SOURCE_COUNT];

// Run by the driver entry once the sources are registered: asks the SMM core
// to notify the driver of ready-to-lock and of the end of DXE. A notification
// runs only for an installation after its registration, so an event that the
// platform signalled before the driver started is looked up in the SMM
// protocol database, and fixes the blocks at once. Without an SMST, or where
// the SMM core refuses the registrations, nothing is ever fixed.
VOID WatchForSmmLock(VOID);

// A failed start-up withdraws both registrations (the SMM core frees the
// image, and a notification would run freed code).
VOID WithdrawSmmLockWatch(VOID);

// The notification of both protocols: fixes the blocks the first time.
EFI_STATUS EFIAPI SmmLockNotify(const EFI_GUID *Protocol, VOID *Interface, EFI_HANDLE Handle);

// Reads each source's descriptor and cell once and records its block; only
// the first call does anything.
VOID FixBlocks(VOID);

// TRUE before the lock; after it, TRUE only when Block and Length are the
// recorded block of the source (its entry in mErrorSources).
BOOLEAN IsFixedBlock(const ERROR_SOURCE_ENTRY *Source, UINT64 Block, UINT32 Length);

} // extern "C"
