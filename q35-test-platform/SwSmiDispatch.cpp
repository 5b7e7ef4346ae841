// A software-SMI dispatcher for QEMU's q35 machine: EFI_SMM_SW_DISPATCH2_PROTOCOL
// on top of the ICH9 APM control port.
//
// OVMF has no producer of the protocol. On q35 a write to the APM control port
// 0xB2 raises an SMI (OVMF enables APMC_EN in SMI_EN), and the port reads back
// the last byte written; the APM status port 0xB3 is a plain scratch byte. This
// SMM driver registers a root SMI handler with the SMM core, which runs it on
// every SMI; the handler reads the command byte and calls the child handler
// registered for that value, as PI volume 4 describes: Context is the
// registration context and CommBuffer an EFI_SMM_SW_CONTEXT with the command
// and data bytes.
//
// QEMU's ICH9 has no APM status bit in SMI_STS, so the handler cannot tell a
// software SMI from another kind; every SMI is taken as a software SMI of the
// value the port holds. OVMF's own SMIs (SMM communication, CPU hot-plug) write
// 0 or 4 to the port first, values no child here registers. The processor that
// wrote the port is taken to be the one running the SMI handlers, which is
// exact on a machine with one processor.
#include "q35-test-platform/TestPlatform.h"

namespace {

constexpr UINTN kMaxHandlers = 16;
constexpr UINTN kMaximumSwiValue = 0xFF;

struct SW_HANDLER_RECORD {
  BOOLEAN InUse;
  EFI_SMM_HANDLER_ENTRY_POINT2 Handler;
  EFI_SMM_SW_REGISTER_CONTEXT Context;
};

SW_HANDLER_RECORD mHandlers[kMaxHandlers];
EFI_SMM_SYSTEM_TABLE2 *mSmst;

BOOLEAN ValueInUse(UINTN Value) {
  for (const SW_HANDLER_RECORD &Record : mHandlers) {
    if (Record.InUse && Record.Context.SwSmiInputValue == Value) {
      return TRUE;
    }
  }
  return FALSE;
}

SW_HANDLER_RECORD *RecordOf(EFI_HANDLE DispatchHandle) {
  for (SW_HANDLER_RECORD &Record : mHandlers) {
    if ((EFI_HANDLE)&Record == DispatchHandle && Record.InUse) {
      return &Record;
    }
  }
  return nullptr;
}

EFI_STATUS EFIAPI Register(const EFI_SMM_SW_DISPATCH2_PROTOCOL *This,
                           EFI_SMM_HANDLER_ENTRY_POINT2 DispatchFunction,
                           EFI_SMM_SW_REGISTER_CONTEXT *RegisterContext,
                           EFI_HANDLE *DispatchHandle) {
  (void)This;
  if (DispatchFunction == nullptr || RegisterContext == nullptr || DispatchHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Value = RegisterContext->SwSmiInputValue;
  if (Value == (UINTN)-1) {
    // The caller asks for any free value; 0 and 4 are OVMF's own.
    for (Value = 0x10; Value <= kMaximumSwiValue && ValueInUse(Value); Value++) {
    }
    if (Value > kMaximumSwiValue) {
      return EFI_OUT_OF_RESOURCES;
    }
    RegisterContext->SwSmiInputValue = Value;
  }
  if (Value > kMaximumSwiValue || ValueInUse(Value)) {
    q35::PrintLine("SwSmiDispatch: refused a handler for software SMI ", Value);
    return EFI_INVALID_PARAMETER;
  }
  for (SW_HANDLER_RECORD &Record : mHandlers) {
    if (!Record.InUse) {
      Record.Handler = DispatchFunction;
      Record.Context.SwSmiInputValue = Value;
      Record.InUse = TRUE;
      *DispatchHandle = (EFI_HANDLE)&Record;
      q35::PrintLine("SwSmiDispatch: registered a handler for software SMI ", Value);
      return EFI_SUCCESS;
    }
  }
  return EFI_OUT_OF_RESOURCES;
}

EFI_STATUS EFIAPI UnRegister(const EFI_SMM_SW_DISPATCH2_PROTOCOL *This, EFI_HANDLE DispatchHandle) {
  (void)This;
  SW_HANDLER_RECORD *Record = RecordOf(DispatchHandle);
  if (Record == nullptr) {
    q35::Print("SwSmiDispatch: UnRegister of an unknown handle\n");
    return EFI_INVALID_PARAMETER;
  }
  Record->InUse = FALSE;
  Record->Handler = nullptr;
  q35::PrintLine("SwSmiDispatch: unregistered the handler for software SMI ",
                 Record->Context.SwSmiInputValue);
  return EFI_SUCCESS;
}

const EFI_SMM_SW_DISPATCH2_PROTOCOL mSwDispatch = {Register, UnRegister, kMaximumSwiValue};

// The root handler: one software SMI, one child at most (values are unique).
EFI_STATUS EFIAPI SwSmiRootHandler(EFI_HANDLE DispatchHandle, const VOID *Context, VOID *CommBuffer,
                                   UINTN *CommBufferSize) {
  (void)DispatchHandle;
  (void)Context;
  (void)CommBuffer;
  (void)CommBufferSize;
  const UINT8 Command = q35::In8(APM_CONTROL_PORT);
  if (Command == 0 || Command == 4) {
    return EFI_WARN_INTERRUPT_SOURCE_PENDING; // OVMF's own SMIs
  }
  for (SW_HANDLER_RECORD &Record : mHandlers) {
    if (Record.InUse && Record.Context.SwSmiInputValue == Command) {
      EFI_SMM_SW_CONTEXT SwContext;
      SwContext.SwSmiCpuIndex = mSmst->CurrentlyExecutingCpu;
      SwContext.CommandPort = Command;
      SwContext.DataPort = q35::In8(APM_STATUS_PORT);
      UINTN Size = sizeof SwContext;
      q35::PrintLine("SwSmiDispatch: software SMI ", Command);
      (void)Record.Handler((EFI_HANDLE)&Record, &Record.Context, &SwContext, &Size);
      return EFI_WARN_INTERRUPT_SOURCE_QUIESCED;
    }
  }
  q35::PrintLine("SwSmiDispatch: no handler for software SMI ", Command);
  return EFI_WARN_INTERRUPT_SOURCE_PENDING;
}

} // namespace

extern "C" EFI_STATUS EFIAPI SwSmiDispatchEntry(EFI_HANDLE ImageHandle,
                                                EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  EFI_SMM_BASE2_PROTOCOL *SmmBase = nullptr;
  SystemTable->BootServices->LocateProtocol(&gEfiSmmBase2ProtocolGuid, nullptr, (VOID **)&SmmBase);
  if (SmmBase == nullptr) {
    return EFI_NOT_FOUND;
  }
  SmmBase->GetSmstLocation(SmmBase, &mSmst);
  if (mSmst == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_HANDLE RootHandle = nullptr;
  EFI_STATUS Status = ((EFI_SMM_INTERRUPT_REGISTER)mSmst->SmiHandlerRegister)(SwSmiRootHandler,
                                                                              nullptr, &RootHandle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_HANDLE Handle = nullptr;
  Status = ((EFI_SMM_INSTALL_PROTOCOL_INTERFACE)mSmst->SmmInstallProtocolInterface)(
      &Handle, &gEfiSmmSwDispatch2ProtocolGuid, EFI_NATIVE_INTERFACE, (VOID *)&mSwDispatch);
  if (EFI_ERROR(Status)) {
    // The SMM core frees a failed driver's image: nothing may point into it.
    typedef EFI_STATUS(EFIAPI * UNREGISTER)(EFI_HANDLE);
    (void)((UNREGISTER)mSmst->SmiHandlerUnRegister)(RootHandle);
  }
  q35::PrintLine("SwSmiDispatch: EFI_SMM_SW_DISPATCH2_PROTOCOL installed, status ", Status);
  return Status;
}
