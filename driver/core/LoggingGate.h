// The logging gate (software SMI 0x9E opens it, 0x9D closes it) and the
// installation of ERROR_LOG_PROTOCOL.
#pragma once

#include "driver/platform/ErrorLogProtocol.h"
#include "driver/platform/SmmServices.h"

#define LOGGING_ENABLE_SW_SMI 0x9E
#define LOGGING_DISABLE_SW_SMI 0x9D

extern "C" {

extern BOOLEAN mLoggingEnabled;
extern ERROR_LOG_PROTOCOL mErrorLogProtocol;

EFI_STATUS InstallGateAndProtocol(VOID);

EFI_STATUS EFIAPI EnableLoggingHandler(EFI_HANDLE DispatchHandle, const VOID *Context,
                                       VOID *CommBuffer, UINTN *CommBufferSize);
EFI_STATUS EFIAPI DisableLoggingHandler(EFI_HANDLE DispatchHandle, const VOID *Context,
                                        VOID *CommBuffer, UINTN *CommBufferSize);

} // extern "C"
