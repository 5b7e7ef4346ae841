// The logging gate and the installation of ERROR_LOG_PROTOCOL.
//
// Logging stays refused until the OS-facing firmware raises software SMI 0x9E;
// 0x9D refuses it again. Opening or closing the gate touches nothing else:
// pending notifications and block contents survive a close and a later open.
#include "driver/core/LoggingGate.h"

#include "driver/core/DriverEntry.h"
#include "driver/core/ErrorLogMembers.h"
#include "driver/notify/Notify.h"
#include "driver/platform/Guids.h"

extern "C" {

BOOLEAN mLoggingEnabled;

// The slots are fixed when the driver is built.
ERROR_LOG_PROTOCOL mErrorLogProtocol = {
    ClearAllErrors, ClearErrorBlock,   NotifyOs,       LogMemoryError,
    LogPcieError,   LogPciDeviceError, LogPcieErrorEx,
};

// Register contexts live as long as the handlers: a dispatcher may keep the
// pointer and hand it back as the handler's Context.
static EFI_SMM_SW_REGISTER_CONTEXT mEnableContext;
static EFI_SMM_SW_REGISTER_CONTEXT mDisableContext;

EFI_STATUS EFIAPI EnableLoggingHandler(EFI_HANDLE DispatchHandle, const VOID *Context,
                                       VOID *CommBuffer, UINTN *CommBufferSize) {
  (void)DispatchHandle;
  (void)Context;
  (void)CommBuffer;
  (void)CommBufferSize;
  mLoggingEnabled = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DisableLoggingHandler(EFI_HANDLE DispatchHandle, const VOID *Context,
                                        VOID *CommBuffer, UINTN *CommBufferSize) {
  (void)DispatchHandle;
  (void)Context;
  (void)CommBuffer;
  (void)CommBufferSize;
  mLoggingEnabled = FALSE;
  return EFI_SUCCESS;
}

EFI_STATUS InstallGateAndProtocol(VOID) {
  // 1-2. Nothing is registered or installed outside SMM.
  mBootServicesTable->LocateProtocol(&gEfiSmmBase2ProtocolGuid, nullptr,
                                     (VOID **)&mSmmBaseProtocol);
  if (mSmmBaseProtocol == nullptr) {
    return EFI_SUCCESS;
  }
  BOOLEAN InSmram = FALSE;
  mSmmBaseProtocol->InSmm(mSmmBaseProtocol, &InSmram);
  if (!InSmram) {
    return EFI_SUCCESS;
  }

  // 3-6. The two software-SMI handlers, 0x9E first. Their statuses are not
  // looked at; without SW Dispatch2 neither is registered and the gate stays
  // closed. The dispatch handles are not kept: the handlers stay for good.
  mSmmBaseProtocol->GetSmstLocation(mSmmBaseProtocol, &mSmmServicesTable);
  EFI_SMM_SW_DISPATCH2_PROTOCOL *SwDispatch = nullptr;
  if (mSmmServicesTable != nullptr) {
    mSmmServicesTable->SmmLocateProtocol(&gEfiSmmSwDispatch2ProtocolGuid, nullptr,
                                         (VOID **)&SwDispatch);
  }
  if (SwDispatch != nullptr) {
    EFI_HANDLE DispatchHandle = nullptr;
    mEnableContext.SwSmiInputValue = LOGGING_ENABLE_SW_SMI;
    (void)SwDispatch->Register(SwDispatch, EnableLoggingHandler, &mEnableContext, &DispatchHandle);
    DispatchHandle = nullptr;
    mDisableContext.SwSmiInputValue = LOGGING_DISABLE_SW_SMI;
    (void)SwDispatch->Register(SwDispatch, DisableLoggingHandler, &mDisableContext,
                               &DispatchHandle);
  }

  // 7. The protocol goes into the boot-services database on a new handle, where
  // SMM error handlers look it up.
  EFI_HANDLE Handle = nullptr;
  (void)mBootServicesTable->InstallProtocolInterface(&Handle, &gErrorLogProtocolGuid,
                                                     EFI_NATIVE_INTERFACE, &mErrorLogProtocol);
  return EFI_SUCCESS;
}

} // extern "C"
