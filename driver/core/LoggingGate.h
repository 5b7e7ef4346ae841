// The logging gate (software SMI LOGGING_ENABLE_SW_SMI opens it,
// LOGGING_DISABLE_SW_SMI closes it: the board's values, by default 0x9E and
// 0x9D, BoardConfig.h) and the installation of ERROR_LOG_PROTOCOL.
#pragma once

#include "driver/platform/BoardConfig.h"
#include "driver/platform/ErrorLogProtocol.h"

extern "C" {

// The protocol's table of members; the gate flag they read is declared with
// them (ErrorLogMembers.h).
extern ERROR_LOG_PROTOCOL mErrorLogProtocol;

EFI_STATUS InstallGateAndProtocol(VOID);

// Withdraws what InstallGateAndProtocol installed, for a driver entry that
// fails: the SMM core then frees the image, and no handler or interface may
// point into it. Unregisters the opening and then the closing handler through the
// dispatcher that registered them, then uninstalls ERROR_LOG_PROTOCOL from its
// handle; each only if it was in place. Statuses are of no use here.
VOID WithdrawGateAndProtocol(VOID);

EFI_STATUS EFIAPI EnableLoggingHandler(EFI_HANDLE DispatchHandle, const VOID *Context,
                                       VOID *CommBuffer, UINTN *CommBufferSize);
EFI_STATUS EFIAPI DisableLoggingHandler(EFI_HANDLE DispatchHandle, const VOID *Context,
                                        VOID *CommBuffer, UINTN *CommBufferSize);

} // extern "C"
