// Image entry, start-up and teardown.
//
// The SMM core calls ImageEntryPoint once. Start-up keeps the boot services,
// SMM Base2 and the SMST and reads the SMRAM map into SMM pool; the driver entry
// installs the logging gate and ERROR_LOG_PROTOCOL, registers the two error
// sources and then takes the memory map and address width that the write
// policy needs, and asks to be notified when the platform locks SMM (the
// blocks are fixed then, FixedBlocks.h). When the driver entry fails, the SMM
// core frees the image's pages: before it returns the error, the image entry
// withdraws the gate's handlers, ERROR_LOG_PROTOCOL and the lock
// notifications, which would otherwise point into freed SMRAM, and gives the
// SMRAM map back to SMM pool.
#include "driver/core/DriverEntry.h"

#include "driver/base/DebugLog.h"
#include "driver/base/HardwareAccess.h"
#include "driver/base/PlatformServices.h"
#include "driver/core/ErrorSources.h"
#include "driver/core/FixedBlocks.h"
#include "driver/core/LoggingGate.h"
#include "driver/core/WritePolicy.h"
#include "driver/platform/Guids.h"

extern "C" {

EFI_STATUS mEntryStatus;
EFI_SMRAM_DESCRIPTOR *mSmramMap;
UINTN mSmramMapCount;
UINT32 mConfigWindowState;
UINT16 mHostBridgeVendorId;

VOID InitializePlatformServices(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  EFI_BOOT_SERVICES *BootServices = SystemTable->BootServices;

  // 1-2. SMM Base2, and through it the SMST when the driver runs in SMM.
  BootServices->LocateProtocol(&gEfiSmmBase2ProtocolGuid, nullptr, (VOID **)&mSmmBaseProtocol);
  if (mSmmBaseProtocol != nullptr) {
    BOOLEAN InSmram = FALSE;
    mSmmBaseProtocol->InSmm(mSmmBaseProtocol, &InSmram);
    if (InSmram) {
      mSmmBaseProtocol->GetSmstLocation(mSmmBaseProtocol, &mSmmServicesTable);
    }
  }

  // 3. Every later boot-service call goes through this table.
  mBootServicesTable = BootServices;

  // 4-8. The SMRAM map: ask its size, allocate it from SMM pool, read it. No
  // status is looked at; without a table, protocol or buffer the map stays
  // empty (no buffer, count 0), which serves everything teardown needs.
  EFI_SMM_ACCESS2_PROTOCOL *SmmAccess = nullptr;
  BootServices->LocateProtocol(&gEfiSmmAccess2ProtocolGuid, nullptr, (VOID **)&SmmAccess);
  if (SmmAccess == nullptr) {
    DRIVER_LOG_ERROR("ErrorLogSmm: no SMM Access2, no SMRAM map: every block will be refused\n");
    return;
  }
  UINTN MapSize = 0;
  SmmAccess->GetCapabilities(SmmAccess, &MapSize, nullptr);
  if (mSmmServicesTable == nullptr || MapSize == 0) {
    if (mSmmServicesTable != nullptr) {
      DRIVER_LOG_ERROR("ErrorLogSmm: SMM Access2 reports an empty SMRAM map: every block will be "
                       "refused\n");
    }
    return;
  }
  VOID *Buffer = nullptr;
  if (EFI_ERROR(mSmmServicesTable->SmmAllocatePool(EfiRuntimeServicesData, MapSize, &Buffer))) {
    Buffer = nullptr;
  }
  mSmramMap = (EFI_SMRAM_DESCRIPTOR *)Buffer;
  if (mSmramMap == nullptr) {
    DRIVER_LOG_ERROR(
        "ErrorLogSmm: no SMM pool for the SMRAM map (0x%lx bytes): every block will be "
        "refused\n",
        (UINT64)MapSize);
    return;
  }
  const UINTN AllocatedSize = MapSize;
  SmmAccess->GetCapabilities(SmmAccess, &MapSize, mSmramMap);
  // A second answer larger than the first would describe descriptors beyond the
  // buffer; only what the buffer holds is used.
  if (MapSize > AllocatedSize) {
    MapSize = AllocatedSize;
  }
  mSmramMapCount = MapSize / sizeof(EFI_SMRAM_DESCRIPTOR);

  // The write policy keeps its own copy of the ranges.
  SnapshotSmramRanges(mSmramMap, mSmramMapCount);
}

// The driver was built for a configuration window at PCIE_CONFIG_BASE; the
// platform's firmware decides where the window really is (the host bridge's
// PCIEXBAR). Every PCI Express platform has its host bridge at bus 0, device
// 0, function 0, so its vendor id tells whether the window answers: 0xFFFF is
// what a bus reads where nothing decodes, 0x0000 what QEMU reads there. The
// result is only recorded: the chipset services and the PCI error entries go
// on reading what they read, absent functions included.
UINT32 CheckConfigWindow(VOID) {
  mHostBridgeVendorId = PcieConfigRead16(PCI_CONFIG_OFFSET(0, 0, 0, 0));
  mConfigWindowState = (mHostBridgeVendorId == 0x0000 || mHostBridgeVendorId == 0xFFFF)
                           ? CONFIG_WINDOW_NOT_DECODING
                           : CONFIG_WINDOW_DECODES;
  return mConfigWindowState;
}

EFI_STATUS InitializeErrorLog(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  (void)SystemTable;

  // 1-2. Outside SMM the driver installs and registers nothing.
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
  // In SMM: is the configuration window where the driver was built to look?
  // Looked at once, whatever the answer.
  if (CheckConfigWindow() == CONFIG_WINDOW_NOT_DECODING) {
    DRIVER_LOG_ERROR("ErrorLogSmm: no host bridge in the PCI Express configuration window at "
                     "0x%lx (vendor id 0x%x): the window is elsewhere, every PCI record will "
                     "read nothing\n",
                     (UINT64)PCIE_CONFIG_BASE, (UINT32)mHostBridgeVendorId);
  } else {
    DRIVER_LOG_INFO("ErrorLogSmm: host bridge 0x%x in the configuration window at 0x%lx\n",
                    (UINT32)mHostBridgeVendorId, (UINT64)PCIE_CONFIG_BASE);
  }

  // 3. The gate and the protocol; the result is always success.
  (void)InstallGateAndProtocol();

  // 4. The registry. A lookup that reports success but hands back no instance
  // is treated as not found rather than called through.
  ERROR_SOURCE_REGISTRY_PROTOCOL *Registry = nullptr;
  EFI_STATUS Status = mBootServicesTable->LocateProtocol(&gErrorSourceRegistryProtocolGuid, nullptr,
                                                         (VOID **)&Registry);
  if (EFI_ERROR(Status)) {
    DRIVER_LOG_ERROR("ErrorLogSmm: no error-source registry: LocateProtocol %r\n", Status);
    return Status;
  }
  if (Registry == nullptr) {
    DRIVER_LOG_ERROR("ErrorLogSmm: the error-source registry's LocateProtocol gave no instance\n");
    return EFI_NOT_FOUND;
  }

  // 5. Both sources; the uncorrected source's status is the result.
  Status = RegisterErrorSources(Registry);
  // What the registry wrote into the cells: at the lock, a cell must still
  // name that block.
  RecordRegisteredBlocks();

  // 6. What the write policy needs from firmware, now that the registry has
  //    placed the sources' blocks: the memory map and the address width. Taken
  //    whatever the registrations returned, so that it never depends on the
  //    outcome of start-up; without it every block is refused.
  SnapshotFirmwareMemory();

  // 7. The notification of the lock (end of DXE, ready-to-lock, the exit of
  //    boot services or a legacy boot), at which the blocks the cells name
  //    then are fixed for good; registered whatever the registrations
  //    returned, and withdrawn by a failed image entry. Where the driver cannot
  //    watch for them all, the blocks are fixed here.
  WatchForSmmLock();
  return Status;
}

EFI_STATUS EFIAPI ImageEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  InitializePlatformServices(ImageHandle, SystemTable);

  mEntryStatus = EFI_LOAD_ERROR;
  const EFI_STATUS Status = InitializeErrorLog(ImageHandle, SystemTable);
  // The status recorded before the driver entry is always the EFI_LOAD_ERROR
  // set above, so the driver entry's status, success or error, replaces it.
  if (!EFI_ERROR(Status) || EFI_ERROR(mEntryStatus)) {
    mEntryStatus = Status;
  }

  if (EFI_ERROR(mEntryStatus)) {
    DRIVER_LOG_ERROR("ErrorLogSmm: start-up failed: %r; the SMI handlers, ERROR_LOG_PROTOCOL and "
                     "the lock notifications are withdrawn\n",
                     mEntryStatus);
    WithdrawGateAndProtocol();
    WithdrawSmmLockWatch();
  }
  if (EFI_ERROR(mEntryStatus) && mSmramMap != nullptr) {
    // Start-up takes the map from SMM pool only, and only where it has the
    // SMST to take it from: it goes back there, whatever ranges it describes.
    // A map that leaves out the range its own buffer lies in (firmware may
    // leave SMRAM out of the map, as q35 does its default SMBASE range) still
    // lives in SMM pool, which boot services' FreePool knows nothing of. The
    // status of the release is of no use here.
    (void)mSmmServicesTable->SmmFreePool(mSmramMap);
  }
  return mEntryStatus;
}

} // extern "C"
