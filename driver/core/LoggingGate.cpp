// The logging gate and the installation of ERROR_LOG_PROTOCOL.
//
// Logging stays refused until the OS-facing firmware raises the software SMI
// LOGGING_ENABLE_SW_SMI (0x9E by default); LOGGING_DISABLE_SW_SMI (0x9D)
// refuses it again. Opening or closing the gate touches nothing else:
// pending notifications and block contents survive a close and a later open.
#include "driver/core/LoggingGate.h"

#include "driver/base/DebugLog.h"
#include "driver/base/PlatformServices.h"
#include "driver/core/ErrorLogMembers.h"
#include "driver/core/NotifyOs.h"
#include "driver/platform/Guids.h"

extern "C" {

// The slots are fixed when the driver is built.
ERROR_LOG_PROTOCOL mErrorLogProtocol = {
    ClearAllErrors, ClearErrorBlock,   NotifyOs,       LogMemoryError,
    LogPcieError,   LogPciDeviceError, LogPcieErrorEx,
};

// Register contexts live as long as the handlers: a dispatcher may keep the
// pointer and hand it back as the handler's Context.
static EFI_SMM_SW_REGISTER_CONTEXT mEnableContext;
static EFI_SMM_SW_REGISTER_CONTEXT mDisableContext;

// What a failed driver entry must withdraw: the dispatcher and the handles it
// gave, and the handle that carries the protocol. Null when not in place.
static EFI_SMM_SW_DISPATCH2_PROTOCOL *mSwDispatch;
static EFI_HANDLE mEnableHandle;
static EFI_HANDLE mDisableHandle;
static EFI_HANDLE mErrorLogHandle;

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

  // 3-6. The two software-SMI handlers, the opening one first. Their statuses are not
  // looked at; without SW Dispatch2 neither is registered and the gate stays
  // closed. The handles are kept only in case the driver entry fails and must
  // withdraw them; a registration that failed leaves its handle null.
  mSmmBaseProtocol->GetSmstLocation(mSmmBaseProtocol, &mSmmServicesTable);
  EFI_SMM_SW_DISPATCH2_PROTOCOL *SwDispatch = nullptr;
  if (mSmmServicesTable != nullptr) {
    mSmmServicesTable->SmmLocateProtocol(&gEfiSmmSwDispatch2ProtocolGuid, nullptr,
                                         (VOID **)&SwDispatch);
  }
  if (SwDispatch == nullptr) {
    DRIVER_LOG_ERROR("ErrorLogSmm: no SMM SW Dispatch2: logging can never be enabled\n");
  }
  if (SwDispatch != nullptr) {
    mSwDispatch = SwDispatch;
    EFI_HANDLE DispatchHandle = nullptr;
    mEnableContext.SwSmiInputValue = LOGGING_ENABLE_SW_SMI;
    EFI_STATUS Status =
        SwDispatch->Register(SwDispatch, EnableLoggingHandler, &mEnableContext, &DispatchHandle);
    if (!EFI_ERROR(Status)) {
      mEnableHandle = DispatchHandle;
    } else {
      DRIVER_LOG_ERROR("ErrorLogSmm: software SMI 0x%x refused: %r\n",
                       (UINT32)LOGGING_ENABLE_SW_SMI, Status);
    }
    DispatchHandle = nullptr;
    mDisableContext.SwSmiInputValue = LOGGING_DISABLE_SW_SMI;
    Status =
        SwDispatch->Register(SwDispatch, DisableLoggingHandler, &mDisableContext, &DispatchHandle);
    if (!EFI_ERROR(Status)) {
      mDisableHandle = DispatchHandle;
    } else {
      DRIVER_LOG_ERROR("ErrorLogSmm: software SMI 0x%x refused: %r\n",
                       (UINT32)LOGGING_DISABLE_SW_SMI, Status);
    }
  }

  // 7. The protocol goes into the boot-services database on a new handle, where
  // SMM error handlers look it up.
  EFI_HANDLE Handle = nullptr;
  const EFI_STATUS Status = mBootServicesTable->InstallProtocolInterface(
      &Handle, &gErrorLogProtocolGuid, EFI_NATIVE_INTERFACE, &mErrorLogProtocol);
  if (!EFI_ERROR(Status)) {
    mErrorLogHandle = Handle;
  } else {
    DRIVER_LOG_ERROR("ErrorLogSmm: ERROR_LOG_PROTOCOL not installed: %r\n", Status);
  }
  return EFI_SUCCESS;
}

VOID WithdrawGateAndProtocol(VOID) {
  if (mSwDispatch != nullptr) {
    if (mEnableHandle != nullptr) {
      (void)mSwDispatch->UnRegister(mSwDispatch, mEnableHandle);
      mEnableHandle = nullptr;
    }
    if (mDisableHandle != nullptr) {
      (void)mSwDispatch->UnRegister(mSwDispatch, mDisableHandle);
      mDisableHandle = nullptr;
    }
  }
  if (mErrorLogHandle != nullptr) {
    (void)mBootServicesTable->UninstallProtocolInterface(mErrorLogHandle, &gErrorLogProtocolGuid,
                                                         &mErrorLogProtocol);
    mErrorLogHandle = nullptr;
  }
}

} // extern "C"
