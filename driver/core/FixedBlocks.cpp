// Fixing the status blocks at the end of DXE or at SMM ready-to-lock.
//
// The SMM core installs EFI_SMM_END_OF_DXE_PROTOCOL and then
// EFI_SMM_READY_TO_LOCK_PROTOCOL in the SMM protocol database, each with a
// null interface, when the platform signals the events; the driver registers
// one notification function for both during its entry. The first of them to
// arrive records each source's block; later ones change nothing. The records
// are module data in SMRAM, which the operating system cannot reach.
#include "driver/core/FixedBlocks.h"

#include "driver/base/DebugLog.h"
#include "driver/platform/Guids.h"

extern "C" {

BOOLEAN mBlocksFixed;
FIXED_BLOCK mFixedBlocks[ERROR_SOURCE_COUNT];

// The SMM core's registrations, null while not in place.
static VOID *mReadyToLockRegistration;
static VOID *mEndOfDxeRegistration;

VOID FixBlocks(VOID) {
  if (mBlocksFixed) {
    return;
  }
  for (UINTN Index = 0; Index < ERROR_SOURCE_COUNT; Index++) {
    const GENERIC_ERROR_SOURCE_DATA *Data = mErrorSources[Index].SourceData;
    const UINT64 CellAddress = Data->ErrorStatusAddress.Address;
    // One read of the cell, as a member call makes it; a source without a
    // cell, or whose cell holds 0, stays without a block.
    const UINT64 Block = CellAddress == 0 ? 0 : *(volatile const UINT64 *)(UINTN)CellAddress;
    mFixedBlocks[Index].Address = Block;
    mFixedBlocks[Index].Length = SourceClearLength(Data);
  }
  mBlocksFixed = TRUE;
  DRIVER_LOG_INFO("ErrorLogSmm: SMM locked: corrected block 0x%lx, uncorrected block 0x%lx\n",
                  mFixedBlocks[0].Address, mFixedBlocks[ERROR_SOURCE_COUNT - 1].Address);
}

EFI_STATUS EFIAPI SmmLockNotify(const EFI_GUID *Protocol, VOID *Interface, EFI_HANDLE Handle) {
  (void)Protocol;
  (void)Interface;
  (void)Handle;
  FixBlocks();
  return EFI_SUCCESS;
}

VOID WatchForSmmLock(VOID) {
  EFI_SMM_SYSTEM_TABLE2 *Smst = mSmmServicesTable;
  if (Smst == nullptr) {
    return;
  }
  // 1. Both notifications, ready-to-lock first. A registration the SMM core
  //    refuses leaves its handle null.
  if (Smst->SmmRegisterProtocolNotify != nullptr) {
    VOID *Registration = nullptr;
    if (!EFI_ERROR(Smst->SmmRegisterProtocolNotify(&gEfiSmmReadyToLockProtocolGuid, SmmLockNotify,
                                                   &Registration))) {
      mReadyToLockRegistration = Registration;
    }
    Registration = nullptr;
    if (!EFI_ERROR(Smst->SmmRegisterProtocolNotify(&gEfiSmmEndOfDxeProtocolGuid, SmmLockNotify,
                                                   &Registration))) {
      mEndOfDxeRegistration = Registration;
    }
  }
  // 2. An event already signalled: the protocol is in the database. Both carry
  //    a null interface, so only the status tells.
  if (Smst->SmmLocateProtocol != nullptr) {
    VOID *Interface = nullptr;
    if (!EFI_ERROR(Smst->SmmLocateProtocol(&gEfiSmmReadyToLockProtocolGuid, nullptr, &Interface)) ||
        !EFI_ERROR(Smst->SmmLocateProtocol(&gEfiSmmEndOfDxeProtocolGuid, nullptr, &Interface))) {
      FixBlocks();
    }
  }
}

VOID WithdrawSmmLockWatch(VOID) {
  EFI_SMM_SYSTEM_TABLE2 *Smst = mSmmServicesTable;
  if (Smst == nullptr || Smst->SmmRegisterProtocolNotify == nullptr) {
    return;
  }
  // A null function with the registration handed out withdraws it (PI,
  // SmmRegisterProtocolNotify).
  if (mReadyToLockRegistration != nullptr) {
    (void)Smst->SmmRegisterProtocolNotify(&gEfiSmmReadyToLockProtocolGuid, nullptr,
                                          &mReadyToLockRegistration);
    mReadyToLockRegistration = nullptr;
  }
  if (mEndOfDxeRegistration != nullptr) {
    (void)Smst->SmmRegisterProtocolNotify(&gEfiSmmEndOfDxeProtocolGuid, nullptr,
                                          &mEndOfDxeRegistration);
    mEndOfDxeRegistration = nullptr;
  }
}

BOOLEAN IsFixedBlock(const ERROR_SOURCE_ENTRY *Source, UINT64 Block, UINT32 Length) {
  if (!mBlocksFixed) {
    return TRUE;
  }
  for (UINTN Index = 0; Index < ERROR_SOURCE_COUNT; Index++) {
    if (Source == &mErrorSources[Index]) {
      return (Block == mFixedBlocks[Index].Address && Length == mFixedBlocks[Index].Length) ? TRUE
                                                                                            : FALSE;
    }
  }
  return FALSE;
}

} // extern "C"
