// The test platform's error injector: it stands in for the SMM error handlers
// of a real platform, which find ERROR_LOG_PROTOCOL once when they start and
// call it from SMM when hardware reports an error.
//
// An SMM driver. It locates ERROR_LOG_PROTOCOL at its start-up (its dependency
// expression holds it back until the protocol and the software-SMI dispatcher
// exist) and registers a handler for software SMI 0xE0. The OS side chooses the
// error by writing a byte to the APM status port 0xB3 before it writes 0xE0 to
// the APM control port 0xB2. The handler logs the error, calls NotifyOs, and
// leaves the logging status in port 0xB3: 0 for success, else 0x80 with the
// low bits of the EFI status code (0x86: EFI_NOT_READY, the gate is closed), or
// 0xFF for an unknown choice or a missing protocol. Choice 0x0A logs two
// corrected records (memory, then PCIe) before one NotifyOs; choice 0x0B calls
// NotifyOs alone and leaves its status in port 0xB3.
//
// It does not clear the blocks: as on a real platform, the OS acknowledges a
// block once it has read it (BlockStatus 0), and the driver starts the block
// afresh with the next record. A choice with bit 6 (0x40) set clears the
// block that the error goes to first (ClearErrorBlock), as a handler that
// starts every record afresh does. The statuses of the clear and of the
// logging call go to the debug console in full. It also says there when the
// SMM core announces the end of DXE and ready-to-lock, the moments the
// platform locks SMM.
//
// It also offers the OS ACPI's error injection interface (EINJ, software SMI
// 0xE1: EinjInjector.cpp), which needs the ACPI table protocol as well.
#include "q35-test-platform/Einj.h"
#include "q35-test-platform/TestPlatform.h"

#include "integration/edk2/ErrorLogSmmPkg/Include/Protocol/ErrorLog.h"

// The choices and the values of their records, from the real-SMM tests'
// scenario (q35-test-platform/notify-scenario).
#include "InjectorChoices.h"

namespace {

using namespace q35;

ERROR_LOG_PROTOCOL *mErrorLog;

void FillMemoryRecord(MEMORY_ERROR_INFO *Record, UINT16 ErrorType) {
  q35::ZeroBytes(Record, sizeof *Record);
  // CPER memory validation bits: physical address (1), node (3), card (4),
  // module (5), bank (6), device (7), row (8), column (9), memory error type
  // (14). A recoverable error names no address: Linux would take the page off
  // line, and the test machine has no page to spare.
  Record->ValidationBits = (1ULL << 3) | (1ULL << 4) | (1ULL << 5) | (1ULL << 6) | (1ULL << 7) |
                           (1ULL << 8) | (1ULL << 9) | (1ULL << 14);
  if (ErrorType != ERROR_TYPE_MEMORY_RECOVERABLE) {
    Record->ValidationBits |= 1ULL << 1;
    Record->PhysicalAddress = kMemoryAddress;
  }
  Record->Revision = MEMORY_ERROR_INFO_REVISION_LONG;
  // CPER memory error types: 2 single-bit ECC, 3 multi-bit ECC.
  Record->MemoryErrorType = ErrorType == 0 ? 2 : 3;
  SetMemoryFields(Record);
}

UINT8 ResultByte(EFI_STATUS Status) {
  return EFI_ERROR(Status) ? (UINT8)(0x80 | (Status & 0x7F)) : 0;
}

EFI_STATUS Log(const INJECTION *Injection, BOOLEAN ClearFirst) {
  q35::Print("ErrorInjector: ");
  q35::Print(Injection->Name);
  q35::PrintLine(", type ", Injection->ErrorType);
  if (ClearFirst) {
    q35::PrintLine("ErrorInjector: clear status ",
                   mErrorLog->ClearErrorBlock(mErrorLog, Injection->ClearSelector));
  }
  EFI_STATUS Status = EFI_UNSUPPORTED;
  MEMORY_ERROR_INFO Record;
  PCI_LOCATION Location = Injection->Kind == KindPciDevice ? kPciFunction : kPcieFunction;
  switch (Injection->Kind) {
  case KindMemory:
    FillMemoryRecord(&Record, Injection->ErrorType);
    Status = mErrorLog->LogMemoryError(mErrorLog, Injection->ErrorType, &Record);
    break;
  case KindPcie:
    Status = mErrorLog->LogPcieError(mErrorLog, Injection->ErrorType, &Location);
    break;
  case KindPciDevice:
    Status = mErrorLog->LogPciDeviceError(mErrorLog, Injection->ErrorType, &Location);
    break;
  case KindPcieShort:
    Status =
        mErrorLog->LogPcieErrorEx(mErrorLog, Injection->ErrorType, &Location, kShortEntryValue);
    break;
  }
  q35::PrintLine("ErrorInjector: logging status ", Status);
  return Status;
}

EFI_STATUS EFIAPI InjectErrorHandler(EFI_HANDLE DispatchHandle, const VOID *Context,
                                     VOID *CommBuffer, UINTN *CommBufferSize) {
  (void)DispatchHandle;
  (void)Context;
  if (CommBuffer == nullptr || CommBufferSize == nullptr ||
      *CommBufferSize < sizeof(EFI_SMM_SW_CONTEXT)) {
    return EFI_SUCCESS;
  }
  const UINT8 Byte = ((const EFI_SMM_SW_CONTEXT *)CommBuffer)->DataPort;
  const BOOLEAN ClearFirst = (Byte & kClearFirst) != 0;
  const UINT8 Choice = (UINT8)(Byte & ~kClearFirst);
  if (Choice == kNotifyOnlyChoice && mErrorLog != nullptr) {
    const EFI_STATUS Status = mErrorLog->NotifyOs(mErrorLog);
    q35::PrintLine("ErrorInjector: NotifyOs alone, status ", Status);
    q35::Out8(APM_STATUS_PORT, ResultByte(Status));
    return EFI_SUCCESS;
  }
  const INJECTION *Injection = nullptr;
  for (const INJECTION &Candidate : kInjections) {
    if (Candidate.Choice == (Choice == kTwoRecordsChoice ? kTwoRecordsFirst : Choice)) {
      Injection = &Candidate;
    }
  }
  if (Injection == nullptr || mErrorLog == nullptr) {
    q35::PrintLine("ErrorInjector: nothing to inject for choice ", Byte);
    q35::Out8(APM_STATUS_PORT, 0xFF);
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = Log(Injection, ClearFirst);
  if (!EFI_ERROR(Status) && Choice == kTwoRecordsChoice) {
    Status = Log(&kSecondOfTwo, FALSE);
  }
  if (!EFI_ERROR(Status)) {
    q35::PrintLine("ErrorInjector: NotifyOs status ", mErrorLog->NotifyOs(mErrorLog));
  }
  q35::Out8(APM_STATUS_PORT, ResultByte(Status));
  return EFI_SUCCESS;
}

EFI_SMM_SW_REGISTER_CONTEXT mInjectContext;

// The platform's lock, as every SMM driver can see it: the SMM core installs
// the end-of-DXE and ready-to-lock protocols in the SMM database. Said on the
// debug console, so that a test knows the lock came before the OS.
EFI_STATUS EFIAPI SayLock(const EFI_GUID *Protocol, VOID *Interface, EFI_HANDLE Handle) {
  (void)Interface;
  (void)Handle;
  q35::Print(q35::SameGuid(Protocol, &gEfiSmmReadyToLockProtocolGuid)
                 ? "ErrorInjector: SMM ready-to-lock\n"
                 : "ErrorInjector: SMM end of DXE\n");
  return EFI_SUCCESS;
}

void WatchTheLock(EFI_SMM_SYSTEM_TABLE2 *Smst) {
  VOID *Registration = nullptr;
  Smst->SmmRegisterProtocolNotify(&gEfiSmmEndOfDxeProtocolGuid, SayLock, &Registration);
  Smst->SmmRegisterProtocolNotify(&gEfiSmmReadyToLockProtocolGuid, SayLock, &Registration);
}

} // namespace

extern "C" EFI_STATUS EFIAPI ErrorInjectorEntry(EFI_HANDLE ImageHandle,
                                                EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  EFI_BOOT_SERVICES *BootServices = SystemTable->BootServices;
  EFI_SMM_BASE2_PROTOCOL *SmmBase = nullptr;
  BootServices->LocateProtocol(&gEfiSmmBase2ProtocolGuid, nullptr, (VOID **)&SmmBase);
  EFI_SMM_SYSTEM_TABLE2 *Smst = nullptr;
  if (SmmBase != nullptr) {
    SmmBase->GetSmstLocation(SmmBase, &Smst);
  }
  EFI_SMM_SW_DISPATCH2_PROTOCOL *SwDispatch = nullptr;
  if (Smst != nullptr) {
    Smst->SmmLocateProtocol(&gEfiSmmSwDispatch2ProtocolGuid, nullptr, (VOID **)&SwDispatch);
  }
  if (SwDispatch == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The driver's protocol lives in SMRAM but is listed in the boot-services
  // database; it is looked up once, as real error handlers do.
  BootServices->LocateProtocol(&gErrorLogProtocolGuid, nullptr, (VOID **)&mErrorLog);
  q35::PrintLine("ErrorInjector: ERROR_LOG_PROTOCOL at ", (UINT64)(UINTN)mErrorLog);

  WatchTheLock(Smst);

  mInjectContext.SwSmiInputValue = ERROR_INJECT_SW_SMI;
  EFI_HANDLE Handle = nullptr;
  const EFI_STATUS Status =
      SwDispatch->Register(SwDispatch, InjectErrorHandler, &mInjectContext, &Handle);
  if (!EFI_ERROR(Status)) {
    // Without EINJ the choice-byte interface still serves.
    (void)EinjStart(BootServices, SwDispatch, mErrorLog);
  }
  return Status;
}
