// The simulated firmware the driver meets: an EFI_SYSTEM_TABLE with real boot
// services (protocol database, boot-services pool, the UEFI memory map), the
// SMM system table with
// SMM pool, the SMM protocol database and SmmIo, SMM Base2, SMM Access2 with the
// SMRAM map, SW Dispatch2 with its handlers, and the SMM protocol database's
// notifications (SmmRegisterProtocolNotify) through which the driver learns
// that the platform locks SMM. Tables have the layouts that
// UEFI and PI firmware uses and are made anew for every run.
//
// Every service call the driver makes is appended to the service log.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "driver/platform/SmmServices.h"
#include "sim/firmware/MemoryAllocator.h"
#include "sim/firmware/MemoryMap.h"
#include "sim/firmware/PhysicalMemory.h"
#include "sim/firmware/ServiceLog.h"
#include "sim/hw/AddressSpace.h"

namespace errlog::sim {

struct FirmwareConfig {
  bool inSmm = true;
  bool smmBasePresent = true;
  bool smmAccessPresent = true;
  bool smmPoolFails = false;
  bool swDispatchPresent = true;
  // A Register of this SwSmiInputValue is refused.
  std::optional<uint64_t> swDispatchRefuse;
  // SmmIo I/O accesses that fail with EFI_DEVICE_ERROR without reaching the
  // bus (a read leaves the caller's buffer as it was): every port, or these.
  bool smmIoFailsAll = false;
  std::vector<uint64_t> smmIoFailingPorts;
  // PhysicalStart reported for the SMRAM range mapped at this CpuStart, where
  // the two differ (the processor sees the range elsewhere than the bus).
  std::vector<std::pair<uint64_t, uint64_t>> smramPhysicalStart; // {CpuStart, PhysicalStart}
  // SMRAM ranges (by CpuStart) that GetCapabilities leaves out, as q35 leaves
  // out the default SMBASE range it locks.
  std::vector<uint64_t> smramUnlisted;
  // GetMemoryMap fails (EFI_UNSUPPORTED) instead of reporting the map.
  bool memoryMapFails = false;
  // The map gains this many descriptors before every GetMemoryMap call, as if
  // other firmware allocated pages in between (a map that outgrows every
  // buffer when large enough).
  uint64_t memoryMapGrowth = 0;
  // Bytes GetMemoryMap reports for each descriptor. Firmware reports more than
  // the 40 bytes of EFI_MEMORY_DESCRIPTOR so that readers step by what it says.
  uint64_t memoryDescriptorSize = 48;
  // SmmRegisterProtocolNotify refuses every registration of a function
  // (EFI_OUT_OF_RESOURCES); withdrawals still work.
  bool smmNotifyRefused = false;
};

// The events of the platform's SMM lock, as the SMM core announces them: a
// protocol installed in the SMM database, end of DXE before ready-to-lock;
// then, as EDK2's SMM core announces the OS loader's takeover, the exit of
// boot services or a legacy boot.
enum class SmmEvent { EndOfDxe, ReadyToLock, ExitBootServices, LegacyBoot };
// "end-of-dxe", "ready-to-lock", "exit-boot-services", "legacy-boot"
const char *SmmEventName(SmmEvent event);

// Standard name of a protocol GUID known to the simulator, or its registry form.
std::string ProtocolName(const EFI_GUID &guid);

class Firmware {
public:
  Firmware(const FirmwareConfig &config, PhysicalMemory &memory, MemoryAllocator &allocator,
           AddressSpace &bus, ServiceLog &log);
  ~Firmware();
  Firmware(const Firmware &) = delete;
  Firmware &operator=(const Firmware &) = delete;

  EFI_SYSTEM_TABLE *SystemTable() { return &systemTable_; }
  EFI_HANDLE ImageHandle() { return imageHandle_; }
  const FirmwareConfig &Config() const { return config_; }

  // The UEFI memory map. Boot-services pool turns the conventional pages it
  // takes into boot-services data, as firmware's pool does.
  MemoryMap &Map() { return map_; }
  const MemoryMap &Map() const { return map_; }

  // Protocol database of the boot services. Platform components install their
  // protocols here before the driver loads; the lookups below are not logged.
  struct InstalledProtocol {
    EFI_HANDLE handle;
    EFI_GUID guid;
    void *interface;
    bool byDriver;
  };
  void InstallPlatformProtocol(const EFI_GUID &guid, void *interface);
  void *FindProtocol(const EFI_GUID &guid) const;
  const std::vector<InstalledProtocol> &Protocols() const { return protocols_; }

  // Software SMIs.
  struct SwHandler {
    uint64_t value;
    EFI_SMM_HANDLER_ENTRY_POINT2 function;
    const EFI_SMM_SW_REGISTER_CONTEXT *context;
    EFI_HANDLE handle;
  };
  const std::vector<SwHandler> &SwHandlers() const { return swHandlers_; }
  // Runs every handler registered for the value, as the SMI dispatcher does
  // when software writes the value to the APM control port. Returns how many ran.
  size_t RaiseSwSmi(uint64_t value);

  // The SMM protocol database. InstallSmmProtocol installs a protocol on a
  // new handle, as the SMM core does, and runs every notification registered
  // for it (SmmRegisterProtocolNotify); it returns how many ran. Ready-to-lock
  // and the end of DXE come this way, with a null interface.
  size_t InstallSmmProtocol(const EFI_GUID &guid, void *interface);
  bool SmmProtocolInstalled(const EFI_GUID &guid) const;
  // The event's protocol (null interface), as the SMM core installs it.
  size_t Signal(SmmEvent event);
  // For a platform's snapshot: the size of the SMM protocol database, and
  // back to a size taken before (protocols installed since are dropped).
  size_t SmmProtocolCount() const { return smmProtocols_.size(); }
  void DropSmmProtocolsFrom(size_t count);
  struct SmmNotify {
    EFI_GUID guid;
    EFI_SMM_NOTIFY_FN function;
    void *registration;
  };
  const std::vector<SmmNotify> &SmmNotifies() const { return smmNotifies_; }

  struct Allocation {
    uint64_t address;
    uint64_t size;
    bool smm;
    bool freed;
  };
  const std::vector<Allocation> &Allocations() const { return allocations_; }

  static Firmware *Current();
  // The services reach their firmware through Current(): a platform that is
  // parked (set aside while another is in place) takes its firmware away from
  // there, and puts it back when it returns. MakeCurrent throws std::logic_error while another
  // firmware is current.
  void MakeCurrent();
  void StopBeingCurrent();

private:
  friend struct FirmwareThunks;
  void Log(ServiceCall call) { log_.push_back(std::move(call)); }
  void TakeConventionalPages(uint64_t address, uint64_t size);
  void GrowMap(uint64_t descriptors);

  FirmwareConfig config_;
  PhysicalMemory &memory_;
  MemoryAllocator &allocator_;
  AddressSpace &bus_;
  ServiceLog &log_;

  EFI_SYSTEM_TABLE systemTable_{};
  EFI_BOOT_SERVICES bootServices_{};
  EFI_SMM_SYSTEM_TABLE2 smst_{};
  EFI_SMM_BASE2_PROTOCOL smmBase_{};
  EFI_SMM_ACCESS2_PROTOCOL smmAccess_{};
  EFI_SMM_SW_DISPATCH2_PROTOCOL swDispatch_{};
  MemoryMap map_;
  uint64_t grown_ = 0;
  EFI_HANDLE imageHandle_;
  uint64_t nextHandle_ = 0x1000;

  std::vector<InstalledProtocol> protocols_;
  std::vector<InstalledProtocol> smmProtocols_;
  std::vector<SmmNotify> smmNotifies_;
  std::vector<SwHandler> swHandlers_;
  std::vector<Allocation> allocations_;
};

} // namespace errlog::sim
