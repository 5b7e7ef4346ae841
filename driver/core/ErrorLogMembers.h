// The members of ERROR_LOG_PROTOCOL and the frame the four logging members
// share. The members are the only callers of the entry builders in records/
// and of the notifications in notify/.
#pragma once

#include "driver/core/ErrorSources.h"
#include "driver/platform/ErrorLogProtocol.h"
#include "driver/records/ErrorStatusBlock.h"

// Where a source's status block lies for the length of one member call.
struct ERROR_BLOCK_REF {
  ERROR_STATUS_BLOCK *Block;
  UINT32 BlockLength; // ErrorStatusBlockLength: what entries may fill
  UINT32 ClearLength; // the larger of raw-data and block length: what a clear zero-fills
};

extern "C" {

// The logging gate: every member reads it first and refuses with
// EFI_NOT_READY while it is clear. Only the gate's software-SMI handlers
// (LoggingGate.cpp) write it; it lives here, with its readers, so that the gate,
// which installs the members, includes them and they never include the gate.
extern BOOLEAN mLoggingEnabled;

extern BOOLEAN mSciPending;
extern BOOLEAN mNmiPending;

// Follows the source's descriptor to its cell and the cell to the block. The
// cell is read once; the value read is the block for the whole call.
// EFI_NOT_FOUND while the descriptor's address or the cell is 0; EFI_ACCESS_DENIED
// when, after the lock, the cell names another block than the one recorded
// then (FixedBlocks.h), or when the write policy refuses the range.
EFI_STATUS FindErrorBlock(const ERROR_SOURCE_ENTRY *Source, ERROR_BLOCK_REF *Ref);

// Steps of the logging frame after the gate test: marks the chosen source's
// notification as pending (before any further test, and for good), looks the
// source up and finds its block.
EFI_STATUS BeginLogging(BOOLEAN Corrected, ERROR_BLOCK_REF *Ref);

EFI_STATUS EFIAPI ClearAllErrors(ERROR_LOG_PROTOCOL *This);
EFI_STATUS EFIAPI ClearErrorBlock(ERROR_LOG_PROTOCOL *This, UINT8 Selector);
EFI_STATUS EFIAPI LogMemoryError(ERROR_LOG_PROTOCOL *This, UINT16 ErrorType,
                                 MEMORY_ERROR_INFO *Record);
EFI_STATUS EFIAPI LogPcieError(ERROR_LOG_PROTOCOL *This, UINT16 ErrorType, PCI_LOCATION *Location);
EFI_STATUS EFIAPI LogPciDeviceError(ERROR_LOG_PROTOCOL *This, UINT16 ErrorType,
                                    PCI_LOCATION *Location);
EFI_STATUS EFIAPI LogPcieErrorEx(ERROR_LOG_PROTOCOL *This, UINT16 ErrorType, PCI_LOCATION *Location,
                                 UINT32 Value);

} // extern "C"
