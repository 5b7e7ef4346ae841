// One run of the driver on the simulated platform: memory, firmware services,
// the error-source registry, the hardware behind the configuration window and
// the chipset, the OS model, and the driver image itself, loaded afresh.
//
// A test or scenario sets the platform up, calls Load() once, then raises
// software SMIs and calls protocol members as SMM error handlers do; after each
// SMI the OS model takes the interrupts that the chipset raised.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/platform/ErrorLogProtocol.h"
#include "sim/DriverImage.h"
#include "sim/ProtocolMembers.h"
#include "sim/firmware/Firmware.h"
#include "sim/firmware/MemoryAllocator.h"
#include "sim/firmware/PhysicalMemory.h"
#include "sim/firmware/Registry.h"
#include "sim/hw/AddressSpace.h"
#include "sim/hw/Chipset.h"
#include "sim/hw/PciConfigSpace.h"
#include "sim/hw/Processor.h"
#include "sim/os/OsModel.h"

struct MEMORY_ERROR_INFO;
struct PCI_LOCATION;

namespace errlog::sim {

// The host bridge (0:0.0): Intel's vendor id and the device id of the host
// bridge of the q35 machine.
constexpr uint16_t kHostBridgeVendorId = 0x8086;
constexpr uint16_t kHostBridgeDeviceId = 0x29C0;

constexpr uint64_t kDefaultSmramBase = 0x7F000000ULL;
constexpr uint64_t kDefaultSmramSize = 8ULL << 20;

// A change of the UEFI memory map on top of the platform's own.
struct MemoryMapEdit {
  uint64_t base;
  uint64_t size;
  MemoryType type;
  // None: the type's own (DefaultAttribute).
  std::optional<uint64_t> attribute = std::nullopt;
};

struct PlatformConfig {
  FirmwareConfig firmware;
  std::vector<MemoryRange> smram{{kDefaultSmramBase, kDefaultSmramSize}};
  // Applied in order to the default memory map (see DefaultMemoryMap).
  std::vector<MemoryMapEdit> memoryMap;
  // The processor's physical address width; none: CPUID does not report it.
  std::optional<unsigned> physicalAddressBits = kDefaultPhysicalAddressBits;
  RegistryMode registry = RegistryMode::Present;
  uint16_t lpcDeviceId = kWideSeriesLpcId;
  // Where the PCI Express configuration window decodes: where the board the
  // driver was built for has it, or elsewhere, as on a platform whose
  // firmware programmed PCIEXBAR to another base than the driver was built
  // with (the driver then reads nothing there).
  uint64_t pcieWindowBase = kPcieConfigBase;
  std::string driverPath; // empty: DefaultDriverPath()
};

// The UEFI memory map the platform's firmware reports before any edit: the
// registry's reserved MiB at the bottom of RAM, conventional memory (the pool
// takes its pages from there), ACPI NVS and runtime-services data in the top
// 2 MiB of RAM, every SMRAM range as reserved memory (as firmware reports
// TSEG), and the memory-mapped I/O of the configuration window, the chipset's
// private register space and the power-management controller.
void DefaultMemoryMap(MemoryMap &map, const std::vector<MemoryRange> &smram,
                      uint64_t pcieWindowBase = kPcieConfigBase);
void AddHostBridge(PciConfigSpace &pci);

class Platform {
public:
  explicit Platform(const PlatformConfig &config = {});
  ~Platform();
  Platform(const Platform &) = delete;
  Platform &operator=(const Platform &) = delete;

  PhysicalMemory &Memory() { return memory_; }
  MemoryAllocator &Allocator() { return allocator_; }
  AddressSpace &Bus() { return bus_; }
  PciConfigSpace &Pci() { return pci_; }
  Chipset &Chip() { return *chipset_; }
  Firmware &Fw() { return *firmware_; }
  Registry &Reg() { return *registry_; }
  OsModel &Os() { return *os_; }
  const Processor &Cpu() const { return cpu_; }
  const ServiceLog &Services() const { return services_; }
  // Where the configuration window decodes on this platform.
  uint64_t PcieWindowBase() const { return config_.pcieWindowBase; }

  // Loads the driver image and runs ImageEntryPoint; once per platform.
  EFI_STATUS Load();
  bool Loaded() const { return image_ != nullptr; }
  DriverImage &Image() { return *image_; }
  std::optional<EFI_STATUS> EntryStatus() const { return entryStatus_; }

  // A software SMI of the value; returns the number of handlers that ran.
  size_t SwSmi(uint64_t value);
  // The platform signals the end of DXE or ready-to-lock (Firmware::Signal);
  // returns the number of notifications that ran.
  size_t Signal(SmmEvent event);

  // ERROR_LOG_PROTOCOL as an SMM handler finds it: through boot-services
  // LocateProtocol. Null while it is not installed.
  ERROR_LOG_PROTOCOL *Protocol();

  // The members, called as an SMM error handler calls them, each followed by the
  // OS taking its interrupts. This is `self` where one is given (a null one
  // included), else the installed instance. Throw std::runtime_error when the
  // protocol is not installed.
  using Self = std::optional<ERROR_LOG_PROTOCOL *>;
  EFI_STATUS Call(const MemberCall &call, Self self = std::nullopt);
  EFI_STATUS ClearAllErrors(Self self = std::nullopt);
  EFI_STATUS ClearErrorBlock(uint8_t selector, Self self = std::nullopt);
  EFI_STATUS NotifyOs(Self self = std::nullopt);
  EFI_STATUS LogMemoryError(uint16_t type, MEMORY_ERROR_INFO *record, Self self = std::nullopt);
  EFI_STATUS LogPcieError(uint16_t type, PCI_LOCATION *location, Self self = std::nullopt);
  EFI_STATUS LogPciDeviceError(uint16_t type, PCI_LOCATION *location, Self self = std::nullopt);
  EFI_STATUS LogPcieErrorEx(uint16_t type, PCI_LOCATION *location, uint32_t value,
                            Self self = std::nullopt);

  // A source's block as the driver would find it now (descriptor's address,
  // then the cell); 0 when there is none.
  uint64_t BlockAddress(bool corrected) const;
  uint32_t BlockLength(bool corrected) const;
  // The block's bytes over its length; empty when there is no readable block.
  std::vector<uint8_t> BlockBytes(bool corrected) const;

  // A point of the run, once the driver is loaded, that the platform can go
  // back to, for a caller that runs one loaded driver many times and itself
  // puts back what the driver keeps in memory (its module data, the pages of
  // simulated memory written since). The firmware, the registry and the
  // configuration are not in it: after loading, only the driver's entry point
  // changes them.
  struct Checkpoint {
    MemoryAllocator::Position allocation;
    size_t services = 0;     // the service log's length
    size_t smmProtocols = 0; // the SMM protocol database's size
    uint64_t accesses = 0;   // the bus's count of accesses
    bool acknowledge = true; // the OS model's settings
    bool decoding = true;
  };
  Checkpoint Mark() const;
  // Back to the checkpoint: the allocators where they stood; the service log
  // and the SMM protocol database as long as they were (the lock's events
  // signalled since go); a fresh OS model with the settings of then; the
  // bus's trace cleared and its watcher gone; the driver attached to this
  // platform's bus again. The device models are built anew, as loading left
  // them (loading touches no hardware), when the bus has been accessed since
  // or devicesChanged says that the caller changed them; the checkpoint then
  // takes the new bus's count.
  void ReturnTo(Checkpoint &checkpoint, bool devicesChanged);

private:
  ERROR_LOG_PROTOCOL *Members();
  static uint64_t BusRead(void *context, uint64_t address, unsigned width);
  static void BusWrite(void *context, uint64_t address, unsigned width, uint64_t value);
  static void BusCpuid(void *context, uint32_t leaf, uint32_t subleaf, uint32_t registers[4]);

  PlatformConfig config_;
  ServiceLog services_;
  PhysicalMemory memory_;
  MemoryAllocator allocator_;
  AddressSpace bus_;
  PciConfigSpace pci_;
  Processor cpu_;
  std::unique_ptr<Chipset> chipset_;
  std::unique_ptr<Firmware> firmware_;
  std::unique_ptr<Registry> registry_;
  std::unique_ptr<OsModel> os_;
  SIM_MMIO_BUS mmioBus_{};
  std::unique_ptr<DriverImage> image_;
  void BuildDevices();
  std::optional<EFI_STATUS> entryStatus_;
};

} // namespace errlog::sim
