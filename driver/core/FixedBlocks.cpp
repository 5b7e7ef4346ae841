// Fixing the status blocks and the chipset bases when the platform locks SMM.
//
// The SMM core installs EFI_SMM_END_OF_DXE_PROTOCOL and then
// EFI_SMM_READY_TO_LOCK_PROTOCOL in the SMM protocol database, each with a
// null interface, when the platform signals the events, and EDK2's core
// installs its exit-boot-services or legacy-boot protocol when the OS loader
// takes over; the driver registers one notification function for all four
// during its entry. The first of them to arrive records each source's block
// and the two bases; later ones change nothing. The records are module data in
// SMRAM, which the operating system cannot reach.
#include "driver/core/FixedBlocks.h"

#include "driver/base/BaseLib.h"
#include "driver/base/DebugLog.h"
#include "driver/chipset/Gpio.h"
#include "driver/core/WritePolicy.h"
#include "driver/notify/Notify.h"
#include "driver/platform/Guids.h"

extern "C" {

BOOLEAN mBlocksFixed;
FIXED_BLOCK mFixedBlocks[ERROR_SOURCE_COUNT];
UINT8 mBlocksFixedBy;
UINT64 mRegisteredBlocks[ERROR_SOURCE_COUNT];

// The events after which code that is not the platform's runs, in the order
// they are registered, with what each fixes the blocks as.
struct LOCK_DEADLINE {
  const EFI_GUID *Protocol;
  UINT8 By;
};
static const LOCK_DEADLINE mLockDeadlines[] = {
    {&gEfiSmmReadyToLockProtocolGuid, LOCK_AT_READY_TO_LOCK},
    {&gEfiSmmEndOfDxeProtocolGuid, LOCK_AT_END_OF_DXE},
    {&gEdkiiSmmExitBootServicesProtocolGuid, LOCK_AT_EXIT_BOOT_SERVICES},
    {&gEdkiiSmmLegacyBootProtocolGuid, LOCK_AT_LEGACY_BOOT},
};
#define LOCK_DEADLINE_COUNT (sizeof(mLockDeadlines) / sizeof(mLockDeadlines[0]))

// The SMM core's registrations, null while not in place.
static VOID *mLockRegistrations[LOCK_DEADLINE_COUNT];

// One read of a source's cell, as a member call makes it; 0 for a source
// without a cell.
static UINT64 ReadCell(const GENERIC_ERROR_SOURCE_DATA *Data) {
  const UINT64 CellAddress = Data->ErrorStatusAddress.Address;
  return CellAddress == 0 ? 0 : *(volatile const UINT64 *)(UINTN)CellAddress;
}

VOID RecordRegisteredBlocks(VOID) {
  for (UINTN Index = 0; Index < ERROR_SOURCE_COUNT; Index++) {
    mRegisteredBlocks[Index] = ReadCell(mErrorSources[Index].SourceData);
  }
}

// The block a cell names at the lock is kept only if it is the one the
// registry wrote when the source registered (where it wrote one: a registry
// may fill the cell later, up to the lock) and the write policy allows it.
// Anything else was put there by something other than the registry - a
// device's DMA, code that ran before the lock - and would become the block for
// good.
static BOOLEAN IsBlockAcceptedAtLock(UINTN Index, UINT64 Block, UINT32 Length) {
  if (mRegisteredBlocks[Index] != 0 && Block != mRegisteredBlocks[Index]) {
    return FALSE;
  }
  return IsBlockWritable(Block, Length);
}

// The power-management controller's base, refused where its 64 KiB window
// would lie over SMRAM or memory, with the routing behind it; the TCO base.
static VOID FixChipsetBases(VOID) {
  UINT32 PmcBase = 0;
  const BOOLEAN Present = EFI_ERROR(GetPmcBase(&PmcBase)) ? FALSE : TRUE;
  const BOOLEAN Usable = Present && IsRegisterWindowAcceptable(PmcBase, PMC_MEMORY_SIZE);
  if (Present && !Usable) {
    DRIVER_LOG_ERROR("ErrorLogSmm: PMC base 0x%x refused at the lock (its window is not MMIO)\n",
                     PmcBase);
  }
  FixPmcBase(Present, PmcBase, Usable);
  FixTcoBase();
}

VOID FixBlocks(UINT8 By) {
  if (mBlocksFixed) {
    return;
  }
  for (UINTN Index = 0; Index < ERROR_SOURCE_COUNT; Index++) {
    const GENERIC_ERROR_SOURCE_DATA *Data = mErrorSources[Index].SourceData;
    // A source without a cell, or whose cell holds 0, stays without a block.
    const UINT64 Block = ReadCell(Data);
    const UINT32 Length = SourceClearLength(Data);
    const BOOLEAN Refused = Block != 0 && !IsBlockAcceptedAtLock(Index, Block, Length);
    mFixedBlocks[Index].Address = Refused ? 0 : Block;
    mFixedBlocks[Index].Length = Length;
    mFixedBlocks[Index].Refused = Refused;
    if (Refused) {
      DRIVER_LOG_ERROR("ErrorLogSmm: source %u: block 0x%lx refused at the lock\n", (UINT32)Index,
                       Block);
    }
  }
  FixChipsetBases();
  mBlocksFixedBy = By;
  mBlocksFixed = TRUE;
  DRIVER_LOG_INFO("ErrorLogSmm: SMM locked: corrected block 0x%lx, uncorrected block 0x%lx\n",
                  mFixedBlocks[0].Address, mFixedBlocks[ERROR_SOURCE_COUNT - 1].Address);
}

EFI_STATUS EFIAPI SmmLockNotify(const EFI_GUID *Protocol, VOID *Interface, EFI_HANDLE Handle) {
  (void)Interface;
  (void)Handle;
  UINT8 By = LOCK_AT_READY_TO_LOCK;
  for (UINTN Index = 0; Index < LOCK_DEADLINE_COUNT; Index++) {
    if (Protocol != nullptr && CompareGuid(Protocol, mLockDeadlines[Index].Protocol)) {
      By = mLockDeadlines[Index].By;
    }
  }
  FixBlocks(By);
  return EFI_SUCCESS;
}

VOID WatchForSmmLock(VOID) {
  EFI_SMM_SYSTEM_TABLE2 *Smst = mSmmServicesTable;
  // 1. A notification for every deadline. A registration the SMM core refuses
  //    leaves its handle null, and a deadline that cannot be watched may be
  //    the first to come.
  BOOLEAN Watched = (Smst != nullptr && Smst->SmmRegisterProtocolNotify != nullptr) ? TRUE : FALSE;
  for (UINTN Index = 0; Watched && Index < LOCK_DEADLINE_COUNT; Index++) {
    VOID *Registration = nullptr;
    if (EFI_ERROR(Smst->SmmRegisterProtocolNotify(mLockDeadlines[Index].Protocol, SmmLockNotify,
                                                  &Registration))) {
      Watched = FALSE;
    } else {
      mLockRegistrations[Index] = Registration;
    }
  }
  // 2. An event already signalled: the protocol is in the database. All carry
  //    a null interface, so only the status tells.
  if (Smst != nullptr && Smst->SmmLocateProtocol != nullptr) {
    for (UINTN Index = 0; Index < LOCK_DEADLINE_COUNT; Index++) {
      VOID *Interface = nullptr;
      // MdePkg declares SmmLocateProtocol's GUID without const; it only
      // reads it.
      EFI_GUID *Protocol = const_cast<EFI_GUID *>(mLockDeadlines[Index].Protocol);
      if (!EFI_ERROR(Smst->SmmLocateProtocol(Protocol, nullptr, &Interface))) {
        FixBlocks(mLockDeadlines[Index].By);
      }
    }
  }
  // 3. Without a watch on every deadline the driver cannot tell when the OS
  //    starts: the blocks are fixed now, as the registry has placed them.
  if (!Watched) {
    DRIVER_LOG_ERROR("ErrorLogSmm: the SMM lock events cannot be watched: blocks fixed now\n");
    FixBlocks(LOCK_AT_DRIVER_ENTRY);
  }
}

VOID WithdrawSmmLockWatch(VOID) {
  EFI_SMM_SYSTEM_TABLE2 *Smst = mSmmServicesTable;
  if (Smst == nullptr || Smst->SmmRegisterProtocolNotify == nullptr) {
    return;
  }
  // A null function with the registration handed out withdraws it (PI,
  // SmmRegisterProtocolNotify).
  for (UINTN Index = 0; Index < LOCK_DEADLINE_COUNT; Index++) {
    if (mLockRegistrations[Index] != nullptr) {
      (void)Smst->SmmRegisterProtocolNotify(mLockDeadlines[Index].Protocol, nullptr,
                                            &mLockRegistrations[Index]);
      mLockRegistrations[Index] = nullptr;
    }
  }
}

BOOLEAN IsFixedBlock(const ERROR_SOURCE_ENTRY *Source, UINT64 Block, UINT32 Length) {
  if (!mBlocksFixed) {
    return TRUE;
  }
  for (UINTN Index = 0; Index < ERROR_SOURCE_COUNT; Index++) {
    if (Source == &mErrorSources[Index]) {
      if (mFixedBlocks[Index].Refused) {
        return FALSE;
      }
      return (Block == mFixedBlocks[Index].Address && Length == mFixedBlocks[Index].Length) ? TRUE
                                                                                            : FALSE;
    }
  }
  return FALSE;
}

} // extern "C"
