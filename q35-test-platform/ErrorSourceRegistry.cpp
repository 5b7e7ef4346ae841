// The error-source registry of the test platform: ERROR_SOURCE_REGISTRY_PROTOCOL
// for a DXE firmware, with its status blocks and its ACPI HEST.
//
// A DXE driver. At its start it reserves, below 4 GiB and as ACPI NVS memory
// that the OS neither uses nor reclaims, one page of 64-bit cells and one 4 KiB
// status block per source it can take, points each cell at its block, and
// installs the protocol in the boot-services database. An SMM driver calls
// RegisterErrorSource during its own start-up, from SMM: the registry writes
// the cell's address into the caller's descriptor during the call (the
// descriptor lives in SMRAM and is not read again), copies the descriptor and
// the arguments, and answers. When the platform is ready to boot it publishes
// one HEST generic hardware error source (type 9) per registered source
// through the ACPI table protocol, from the descriptor as the caller gave it.
//
// Two options, read from QEMU fw_cfg files at start, change that for a test:
//   opt/errorlogsmm/refuse-registration = N: refuse the N-th registration
//     (1-based) with EFI_OUT_OF_RESOURCES, writing nothing;
//   opt/errorlogsmm/poll-sci-sources = MS: publish a source whose notification
//     is an SCI as a polled source with a poll interval of MS milliseconds
//     instead (QEMU's q35 has no chipset block to raise the driver's SCI).
// Each option says on the debug console what it changed.
#include "q35-test-platform/TestPlatform.h"

namespace {

constexpr UINTN kMaxSources = 4;
constexpr UINTN kBlockLength = 0x1000;

#pragma pack(push, 1)

// ACPI HEST generic hardware error source, type 9 (64 bytes): the header the
// registry fills from the arguments, then the caller's descriptor from its
// MaxRawDataLength on (its RelatedSourceId sits earlier, in the header).
struct HEST_GENERIC_ERROR_SOURCE {
  UINT16 Type;
  UINT16 SourceId;
  UINT16 RelatedSourceId;
  UINT8 Flags;
  UINT8 Enabled;
  UINT32 NumberOfRecordsToPreAllocate;
  UINT32 MaxSectionsPerRecord;
  UINT32 MaxRawDataLength;
  ACPI_GENERIC_ADDRESS ErrorStatusAddress;
  ACPI_HARDWARE_ERROR_NOTIFICATION Notification;
  UINT32 ErrorStatusBlockLength;
};
static_assert(sizeof(HEST_GENERIC_ERROR_SOURCE) == 64, "HEST type 9 entry size");
static_assert(offsetof(HEST_GENERIC_ERROR_SOURCE, MaxRawDataLength) == 16, "MaxRawDataLength");
static_assert(offsetof(HEST_GENERIC_ERROR_SOURCE, ErrorStatusAddress) == 20, "GAS offset");
static_assert(offsetof(HEST_GENERIC_ERROR_SOURCE, Notification) == 32, "Notification offset");

struct HEST_TABLE {
  ACPI_TABLE_HEADER Header;
  UINT32 ErrorSourceCount;
  HEST_GENERIC_ERROR_SOURCE Sources[kMaxSources];
};
static_assert(offsetof(HEST_TABLE, Sources) == 40, "HEST entries follow the count");

#pragma pack(pop)

#define ACPI_NOTIFICATION_TYPE_POLLED 0

EFI_BOOT_SERVICES *mBootServices;
UINT64 *mCells;       // one page: a cell per source
UINT8 *mBlocks;       // kMaxSources blocks of kBlockLength
UINTN mRegistrations; // calls so far, accepted or not
UINTN mSourceCount;   // sources accepted
HEST_GENERIC_ERROR_SOURCE mSources[kMaxSources];
UINTN mRefuseRegistration; // 0: refuse none
UINT32 mPollSciSourcesMs;  // 0: publish SCI sources as given
BOOLEAN mPublished;

UINTN ParseDecimal(const char *Text) {
  UINTN Value = 0;
  for (; *Text >= '0' && *Text <= '9'; Text++) {
    Value = Value * 10 + (UINTN)(*Text - '0');
  }
  return Value;
}

EFI_STATUS EFIAPI RegisterErrorSource(ERROR_SOURCE_REGISTRY_PROTOCOL *This, UINT16 Type,
                                      UINT32 Flags, BOOLEAN Enabled, UINT16 *SourceId,
                                      UINT32 NumberOfRecordsToPreAllocate,
                                      UINT32 MaxSectionsPerRecord,
                                      GENERIC_ERROR_SOURCE_DATA *SourceData) {
  (void)This;
  mRegistrations++;
  q35::PrintLine("ErrorSourceRegistry: registration ", mRegistrations);
  if (mRegistrations == mRefuseRegistration) {
    q35::Print("ErrorSourceRegistry: option refuse-registration: refused it\n");
    return EFI_OUT_OF_RESOURCES;
  }
  if (Type != HEST_TYPE_GENERIC_HARDWARE_ERROR_SOURCE || SourceData == nullptr ||
      SourceId == nullptr || mSourceCount == kMaxSources) {
    return EFI_INVALID_PARAMETER;
  }
  if (SourceData->ErrorStatusBlockLength > kBlockLength ||
      SourceData->MaxRawDataLength > kBlockLength) {
    return EFI_UNSUPPORTED;
  }
  const UINTN Index = mSourceCount++;
  UINT64 *Cell = &mCells[Index];
  *Cell = (UINT64)(UINTN)(mBlocks + Index * kBlockLength);
  // The caller's descriptor learns its cell now, during the call.
  SourceData->ErrorStatusAddress.Address = (UINT64)(UINTN)Cell;
  *SourceId = (UINT16)Index;

  HEST_GENERIC_ERROR_SOURCE *Entry = &mSources[Index];
  Entry->Type = Type;
  Entry->SourceId = (UINT16)Index;
  Entry->RelatedSourceId = SourceData->RelatedSourceId;
  Entry->Flags = (UINT8)Flags;
  Entry->Enabled = Enabled;
  Entry->NumberOfRecordsToPreAllocate = NumberOfRecordsToPreAllocate;
  Entry->MaxSectionsPerRecord = MaxSectionsPerRecord;
  q35::CopyBytes(&Entry->MaxRawDataLength, &SourceData->MaxRawDataLength,
                 sizeof(GENERIC_ERROR_SOURCE_DATA) -
                     offsetof(GENERIC_ERROR_SOURCE_DATA, MaxRawDataLength));
  q35::PrintLine("ErrorSourceRegistry:   notification type ", Entry->Notification.Type);
  q35::PrintLine("ErrorSourceRegistry:   cell ", (UINT64)(UINTN)Cell);
  q35::PrintLine("ErrorSourceRegistry:   block ", *Cell);
  return EFI_SUCCESS;
}

ERROR_SOURCE_REGISTRY_PROTOCOL mRegistry = {RegisterErrorSource};

UINT8 Checksum(const UINT8 *Bytes, UINTN Length) {
  UINT8 Sum = 0;
  for (UINTN Index = 0; Index < Length; Index++) {
    Sum = (UINT8)(Sum + Bytes[Index]);
  }
  return (UINT8)(0 - Sum);
}

// At ready-to-boot: the HEST, and what became of the driver's protocol.
VOID EFIAPI PublishHest(EFI_EVENT Event, VOID *Context) {
  (void)Event;
  (void)Context;
  if (mPublished) {
    return;
  }
  mPublished = TRUE;

  VOID *ErrorLog = nullptr;
  mBootServices->LocateProtocol(&gErrorLogProtocolGuid, nullptr, &ErrorLog);
  q35::PrintLine(ErrorLog != nullptr ? "ErrorSourceRegistry: ERROR_LOG_PROTOCOL is installed at "
                                     : "ErrorSourceRegistry: ERROR_LOG_PROTOCOL is not installed ",
                 (UINT64)(UINTN)ErrorLog);

  if (mSourceCount == 0) {
    q35::Print("ErrorSourceRegistry: no source registered, no HEST\n");
    return;
  }
  HEST_TABLE Hest;
  q35::ZeroBytes(&Hest, sizeof Hest);
  const UINTN Length =
      offsetof(HEST_TABLE, Sources) + mSourceCount * sizeof(HEST_GENERIC_ERROR_SOURCE);
  Hest.Header.Signature = 0x54534548; // "HEST"
  Hest.Header.Length = (UINT32)Length;
  Hest.Header.Revision = 1;
  q35::CopyBytes(Hest.Header.OemId, "ERRLOG", 6);
  q35::CopyBytes(Hest.Header.OemTableId, "Q35TEST ", 8);
  Hest.Header.OemRevision = 1;
  Hest.Header.CreatorId = 0x474F4C45; // "ELOG"
  Hest.Header.CreatorRevision = 1;
  Hest.ErrorSourceCount = (UINT32)mSourceCount;
  for (UINTN Index = 0; Index < mSourceCount; Index++) {
    Hest.Sources[Index] = mSources[Index];
    ACPI_HARDWARE_ERROR_NOTIFICATION *Notification = &Hest.Sources[Index].Notification;
    if (mPollSciSourcesMs != 0 && Notification->Type == ACPI_NOTIFICATION_TYPE_SCI) {
      q35::PrintLine("ErrorSourceRegistry: option poll-sci-sources: source published as polled, "
                     "poll interval (ms) ",
                     mPollSciSourcesMs);
      Notification->Type = ACPI_NOTIFICATION_TYPE_POLLED;
      Notification->PollInterval = mPollSciSourcesMs;
    }
  }
  Hest.Header.Checksum = Checksum((const UINT8 *)&Hest, Length);

  EFI_ACPI_TABLE_PROTOCOL *AcpiTable = nullptr;
  mBootServices->LocateProtocol(&gEfiAcpiTableProtocolGuid, nullptr, (VOID **)&AcpiTable);
  if (AcpiTable == nullptr) {
    q35::Print("ErrorSourceRegistry: no ACPI table protocol, no HEST\n");
    return;
  }
  UINTN TableKey = 0;
  const EFI_STATUS Status = AcpiTable->InstallAcpiTable(AcpiTable, &Hest, Length, &TableKey);
  q35::PrintLine("ErrorSourceRegistry: HEST installed, sources ", mSourceCount);
  q35::PrintLine("ErrorSourceRegistry: HEST installation status ", Status);
}

} // namespace

extern "C" EFI_STATUS EFIAPI ErrorSourceRegistryEntry(EFI_HANDLE ImageHandle,
                                                      EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  mBootServices = SystemTable->BootServices;

  char Option[24];
  if (q35::ReadFwCfgFile("opt/errorlogsmm/refuse-registration", Option, sizeof Option)) {
    mRefuseRegistration = ParseDecimal(Option);
    q35::PrintLine("ErrorSourceRegistry: option refuse-registration: will refuse registration ",
                   mRefuseRegistration);
  }
  if (q35::ReadFwCfgFile("opt/errorlogsmm/poll-sci-sources", Option, sizeof Option)) {
    mPollSciSourcesMs = (UINT32)ParseDecimal(Option);
  }

  // Cells and blocks: ACPI NVS below 4 GiB, zero-filled.
  EFI_PHYSICAL_ADDRESS Memory = 0xFFFFFFFF;
  const UINTN Pages = 1 + kMaxSources * kBlockLength / 0x1000;
  EFI_STATUS Status = ((EFI_ALLOCATE_PAGES)mBootServices->AllocatePages)(
      AllocateMaxAddress, EfiACPIMemoryNVS, Pages, &Memory);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  q35::ZeroBytes((VOID *)(UINTN)Memory, Pages * 0x1000);
  mCells = (UINT64 *)(UINTN)Memory;
  mBlocks = (UINT8 *)(UINTN)(Memory + 0x1000);
  // Every block is reserved now, long before the lock; those no source is
  // given stay firmware's reserved memory that no cell names.
  q35::PrintLine("ErrorSourceRegistry: blocks reserved from ", (UINT64)(UINTN)mBlocks);

  EFI_EVENT ReadyToBoot = nullptr;
  Status = ((EFI_CREATE_EVENT_EX)mBootServices->CreateEventEx)(
      EVT_NOTIFY_SIGNAL, TPL_CALLBACK, PublishHest, nullptr, &gEfiEventReadyToBootGuid,
      &ReadyToBoot);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_HANDLE Handle = nullptr;
  Status = mBootServices->InstallProtocolInterface(&Handle, &gErrorSourceRegistryProtocolGuid,
                                                   EFI_NATIVE_INTERFACE, &mRegistry);
  q35::PrintLine("ErrorSourceRegistry: ERROR_SOURCE_REGISTRY_PROTOCOL installed, status ", Status);
  if (EFI_ERROR(Status)) {
    // The DXE core unloads a driver whose entry fails: the event must go.
    ((EFI_CLOSE_EVENT)mBootServices->CloseEvent)(ReadyToBoot);
  }
  return Status;
}
