// Telling the operating system that records are waiting: an SCI for the
// corrected-error source, an NMI for the uncorrected one. ERROR_LOG_PROTOCOL's
// NotifyOs member decides which of the two run.
#pragma once

#include "driver/platform/Uefi.h"

extern "C" {

EFI_STATUS NotifySci(VOID);
EFI_STATUS NotifyNmi(VOID);

// The TCO I/O base as the lock found it (bits 15:5 of the TCO base register;
// 0 where the register read 0 or all ones). From the lock on, an NMI
// notification that reads another base from the register touches no I/O port
// at all and counts the refusal in mTcoBaseRefusals: the operating system
// could otherwise move the driver's read-modify-writes of base + 4 and base + 9
// onto ports of its choice, where the platform leaves the register unlocked.
extern BOOLEAN mTcoBaseFixed;
extern UINT16 mFixedTcoBase;
extern UINT32 mTcoBaseRefusals;

// Reads the TCO base register once and records the base; run once, at the
// lock.
VOID FixTcoBase(VOID);

} // extern "C"
