// The logging frame and the members that log and clear: the two clear
// members and the four logging members, each of which runs the frame and then
// hands the block to its entry builder.
//
// Every member first reads the gate. A logging member then marks the
// notification of the source that its type code picks as pending - before any
// other test, and whatever it returns afterwards - and follows the source's
// descriptor to its status block. Blocks live in memory that the operating
// system can write, so the block address is taken from the cell once per call;
// once SMM is locked it must be the block recorded then (FixedBlocks.h), and
// the write policy (WritePolicy.h) checks it before anything is written.
#include "driver/core/ErrorLogMembers.h"

#include "driver/base/BaseLib.h"
#include "driver/core/FixedBlocks.h"
#include "driver/core/WritePolicy.h"
#include "driver/records/MemoryErrorEntry.h"
#include "driver/records/PciDeviceErrorEntry.h"
#include "driver/records/PciEntryKind.h"
#include "driver/records/PcieErrorEntry.h"
#include "driver/records/PcieErrorEntryEx.h"

extern "C" {

BOOLEAN mLoggingEnabled;
BOOLEAN mSciPending;
BOOLEAN mNmiPending;

EFI_STATUS FindErrorBlock(const ERROR_SOURCE_ENTRY *Source, ERROR_BLOCK_REF *Ref) {
  const GENERIC_ERROR_SOURCE_DATA *Data = Source->SourceData;
  const UINT64 CellAddress = Data->ErrorStatusAddress.Address;
  if (CellAddress == 0) {
    return EFI_NOT_FOUND;
  }
  // One read of the cell: the operating system may change it at any time, and
  // the address that was checked must be the address that is written.
  const UINT64 BlockAddress = *(volatile const UINT64 *)(UINTN)CellAddress;
  const UINT32 BlockLength = Data->ErrorStatusBlockLength;
  const UINT32 ClearLength = SourceClearLength(Data);
  // Once the platform has locked SMM, the cell must name the block it named
  // then, over the same length (0 only where there was no block then either):
  // whatever else the OS writes into it is refused before anything else.
  if (!IsFixedBlock(Source, BlockAddress, ClearLength)) {
    return EFI_ACCESS_DENIED;
  }
  if (BlockAddress == 0) {
    return EFI_NOT_FOUND;
  }

  // Every store of the call lies in this range; the write policy decides
  // whether the driver may make them at all.
  if (!IsBlockWritable(BlockAddress, ClearLength)) {
    return EFI_ACCESS_DENIED;
  }

  Ref->Block = (ERROR_STATUS_BLOCK *)(UINTN)BlockAddress;
  Ref->BlockLength = BlockLength;
  Ref->ClearLength = ClearLength;
  return EFI_SUCCESS;
}

EFI_STATUS BeginLogging(BOOLEAN Corrected, ERROR_BLOCK_REF *Ref) {
  UINT16 Key;
  if (Corrected) {
    mSciPending = TRUE;
    Key = ERROR_SOURCE_KEY_CORRECTED;
  } else {
    mNmiPending = TRUE;
    Key = ERROR_SOURCE_KEY_UNCORRECTED;
  }

  ERROR_SOURCE_ENTRY *Source;
  if (EFI_ERROR(FindErrorSource(Key, &Source))) {
    return EFI_NOT_FOUND;
  }
  return FindErrorBlock(Source, Ref);
}

EFI_STATUS EFIAPI ClearAllErrors(ERROR_LOG_PROTOCOL *This) {
  (void)This;
  if (!mLoggingEnabled) {
    return EFI_NOT_READY;
  }
  mSciPending = FALSE;
  mNmiPending = FALSE;

  // A source without a usable block is passed over.
  for (UINTN Index = 0; Index < ERROR_SOURCE_COUNT; Index++) {
    ERROR_BLOCK_REF Ref;
    if (!EFI_ERROR(FindErrorBlock(&mErrorSources[Index], &Ref))) {
      ZeroMem(Ref.Block, Ref.ClearLength);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ClearErrorBlock(ERROR_LOG_PROTOCOL *This, UINT8 Selector) {
  (void)This;
  if (!mLoggingEnabled) {
    return EFI_NOT_READY;
  }
  // Both notifications drop, whichever block is chosen.
  mSciPending = FALSE;
  mNmiPending = FALSE;

  // Selectors whose two low bits are 01 (the fatal severity code) pick the
  // uncorrected block; every other selector picks the corrected one.
  const UINT16 Key =
      (Selector & 3) == 1 ? ERROR_SOURCE_KEY_UNCORRECTED : ERROR_SOURCE_KEY_CORRECTED;
  ERROR_SOURCE_ENTRY *Source;
  if (EFI_ERROR(FindErrorSource(Key, &Source))) {
    return EFI_NOT_FOUND;
  }
  ERROR_BLOCK_REF Ref;
  const EFI_STATUS Status = FindErrorBlock(Source, &Ref);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ZeroMem(Ref.Block, Ref.ClearLength);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LogMemoryError(ERROR_LOG_PROTOCOL *This, UINT16 ErrorType,
                                 MEMORY_ERROR_INFO *Record) {
  (void)This;
  if (!mLoggingEnabled) {
    return EFI_NOT_READY;
  }
  ERROR_BLOCK_REF Ref;
  const EFI_STATUS Status = BeginLogging(ErrorType != ERROR_TYPE_MEMORY_UNCORRECTED, &Ref);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return BuildMemoryErrorEntry(ErrorType, Record, Ref.Block, Ref.BlockLength);
}

EFI_STATUS EFIAPI LogPcieError(ERROR_LOG_PROTOCOL *This, UINT16 ErrorType, PCI_LOCATION *Location) {
  (void)This;
  if (!mLoggingEnabled) {
    return EFI_NOT_READY;
  }
  ERROR_BLOCK_REF Ref;
  const EFI_STATUS Status = BeginLogging(PciEntryCorrected(&mPcieEntryKind, ErrorType), &Ref);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return BuildPcieErrorEntry(ErrorType, Location, Ref.Block, Ref.BlockLength);
}

EFI_STATUS EFIAPI LogPcieErrorEx(ERROR_LOG_PROTOCOL *This, UINT16 ErrorType, PCI_LOCATION *Location,
                                 UINT32 Value) {
  (void)This;
  if (!mLoggingEnabled) {
    return EFI_NOT_READY;
  }
  ERROR_BLOCK_REF Ref;
  const EFI_STATUS Status = BeginLogging(PciEntryCorrected(&mPcieExEntryKind, ErrorType), &Ref);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return BuildPcieErrorEntryEx(ErrorType, Location, Ref.Block, Ref.BlockLength, Value);
}

EFI_STATUS EFIAPI LogPciDeviceError(ERROR_LOG_PROTOCOL *This, UINT16 ErrorType,
                                    PCI_LOCATION *Location) {
  (void)This;
  if (!mLoggingEnabled) {
    return EFI_NOT_READY;
  }
  ERROR_BLOCK_REF Ref;
  const EFI_STATUS Status = BeginLogging(PciEntryCorrected(&mPciDeviceEntryKind, ErrorType), &Ref);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return BuildPciDeviceErrorEntry(ErrorType, Location, Ref.Block, Ref.BlockLength);
}

} // extern "C"
