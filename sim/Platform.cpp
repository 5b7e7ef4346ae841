#include "sim/Platform.h"

#include <stdexcept>

#include "driver/platform/Guids.h"
#include "sim/hw/PowerManagement.h"
#include "sim/hw/PrivateRegisterSpace.h"

namespace errlog::sim {

void DefaultMemoryMap(MemoryMap &map, const std::vector<MemoryRange> &smram,
                      uint64_t pcieWindowBase) {
  map.Clear();
  map.Set(kRamBase, kRamSize, MemoryType::Conventional);
  map.Set(kReservedBase, kReservedSize, MemoryType::Reserved);
  map.Set(kAcpiNvsBase, kRuntimeDataBase - kAcpiNvsBase, MemoryType::AcpiNvs);
  map.Set(kRuntimeDataBase, kRamBase + kRamSize - kRuntimeDataBase,
          MemoryType::RuntimeServicesData);
  for (const MemoryRange &range : smram) {
    map.Set(range.base, range.size, MemoryType::Reserved);
  }
  map.Set(pcieWindowBase, kPcieConfigSize, MemoryType::MemoryMappedIo);
  map.Set(kPrivateConfigBase, kPrivateConfigSize, MemoryType::MemoryMappedIo);
  map.Set(kPmcBase, kPmcBlockSize, MemoryType::MemoryMappedIo);
}

// The host bridge at bus 0, device 0, function 0, which every PCI Express
// platform has: the function the driver reads to tell whether the window
// decodes where it was built to look.
void AddHostBridge(PciConfigSpace &pci) {
  PciFunction &bridge = pci.AddFunction({0, 0, 0});
  bridge.Set16(0x00, kHostBridgeVendorId);
  bridge.Set16(0x02, kHostBridgeDeviceId);
  bridge.Set32(0x08, 0x06000000); // host bridge
}

Platform::Platform(const PlatformConfig &config)
    : config_(config), memory_(config.smram), allocator_(config.smram),
      cpu_(config.physicalAddressBits) {
  bus_.Map(Space::Mmio, config_.pcieWindowBase, kPcieConfigSize, &pci_);
  AddHostBridge(pci_);
  chipset_ = std::make_unique<Chipset>(bus_, pci_, config.lpcDeviceId);
  firmware_ = std::make_unique<Firmware>(config.firmware, memory_, allocator_, bus_, services_);
  DefaultMemoryMap(firmware_->Map(), config.smram, config.pcieWindowBase);
  for (const MemoryMapEdit &edit : config.memoryMap) {
    firmware_->Map().Set(edit.base, edit.size, edit.type,
                         edit.attribute.value_or(DefaultAttribute(edit.type)));
  }
  registry_ =
      std::make_unique<Registry>(config.registry, *firmware_, memory_, allocator_, services_);
  os_ = std::make_unique<OsModel>(memory_, *registry_, *chipset_);
  mmioBus_ = SIM_MMIO_BUS{this, BusRead, BusWrite, BusCpuid};
}

void Platform::BuildDevices() {
  // The same sequence as the constructor's, on what it made.
  os_.reset();
  chipset_.reset();
  pci_ = PciConfigSpace{};
  const bool tracing = bus_.Tracing();
  bus_ = AddressSpace{};
  bus_.SetTracing(tracing);
  bus_.Map(Space::Mmio, config_.pcieWindowBase, kPcieConfigSize, &pci_);
  AddHostBridge(pci_);
  chipset_ = std::make_unique<Chipset>(bus_, pci_, config_.lpcDeviceId);
}

Platform::~Platform() {
  // The image goes first: nothing may call into a platform that is half gone.
  image_.reset();
}

// The context is the platform pointer stored in mmioBus_. The width counts bits: the binding
// passes 8, 16 or 32.
uint64_t Platform::BusRead(void *context, uint64_t address, unsigned width) {
  return static_cast<Platform *>(context)->bus_.Read(Space::Mmio, address, width);
}

void Platform::BusWrite(void *context, uint64_t address, unsigned width, uint64_t value) {
  static_cast<Platform *>(context)->bus_.Write(Space::Mmio, address, width, value);
}

// CpuidRead takes the four slots as EAX, EBX, ECX and EDX, so the processor model's values must
// come in that order.
void Platform::BusCpuid(void *context, uint32_t leaf, uint32_t subleaf, uint32_t registers[4]) {
  const auto values = static_cast<Platform *>(context)->cpu_.Cpuid(leaf, subleaf);
  for (size_t i = 0; i < values.size(); i++) {
    registers[i] = values[i];
  }
}

EFI_STATUS Platform::Load() {
  if (image_) {
    throw std::logic_error("the driver is loaded once a run");
  }
  image_ = std::make_unique<DriverImage>(config_.driverPath.empty() ? DefaultDriverPath()
                                                                    : config_.driverPath);
  image_->AttachBus(&mmioBus_);
  entryStatus_ = image_->EntryPoint()(firmware_->ImageHandle(), firmware_->SystemTable());
  os_->Deliver();
  return *entryStatus_;
}

size_t Platform::Signal(SmmEvent event) {
  const size_t ran = firmware_->Signal(event);
  os_->Deliver();
  return ran;
}

size_t Platform::SwSmi(uint64_t value) {
  const size_t ran = firmware_->RaiseSwSmi(value);
  os_->Deliver();
  return ran;
}

ERROR_LOG_PROTOCOL *Platform::Protocol() {
  return static_cast<ERROR_LOG_PROTOCOL *>(firmware_->FindProtocol(gErrorLogProtocolGuid));
}

ERROR_LOG_PROTOCOL *Platform::Members() {
  ERROR_LOG_PROTOCOL *protocol = Protocol();
  if (protocol == nullptr) {
    throw std::runtime_error("ERROR_LOG_PROTOCOL is not installed");
  }
  return protocol;
}

EFI_STATUS Platform::Call(const MemberCall &call, Self self) {
  ERROR_LOG_PROTOCOL *table = Members();
  const EFI_STATUS status = CallMember(*table, self.value_or(table), call);
  os_->Deliver();
  return status;
}

EFI_STATUS Platform::ClearAllErrors(Self self) {
  return Call({.member = Member::ClearAllErrors}, self);
}

EFI_STATUS Platform::ClearErrorBlock(uint8_t selector, Self self) {
  return Call({.member = Member::ClearErrorBlock, .selector = selector}, self);
}

EFI_STATUS Platform::NotifyOs(Self self) {
  return Call({.member = Member::NotifyOs}, self);
}

EFI_STATUS Platform::LogMemoryError(uint16_t type, MEMORY_ERROR_INFO *record, Self self) {
  return Call({.member = Member::LogMemoryError, .type = type, .record = record}, self);
}

EFI_STATUS Platform::LogPcieError(uint16_t type, PCI_LOCATION *location, Self self) {
  return Call({.member = Member::LogPcieError, .type = type, .location = location}, self);
}

EFI_STATUS Platform::LogPciDeviceError(uint16_t type, PCI_LOCATION *location, Self self) {
  return Call({.member = Member::LogPciDeviceError, .type = type, .location = location}, self);
}

EFI_STATUS Platform::LogPcieErrorEx(uint16_t type, PCI_LOCATION *location, uint32_t value,
                                    Self self) {
  return Call(
      {.member = Member::LogPcieErrorEx, .type = type, .location = location, .value = value}, self);
}

// Two steps lead to the block: the descriptor's ErrorStatusAddress names a cell, and the 64-bit
// value in that cell is the block's address. With ErrorStatusAddress 0x1000 and 0x2000 stored
// there, the result is 0x2000. The cell must lie in simulated memory; the block's own range is
// checked in BlockBytes.
uint64_t Platform::BlockAddress(bool corrected) const {
  const RegisteredSource *source = corrected ? registry_->Corrected() : registry_->Uncorrected();
  if (source == nullptr) {
    return 0;
  }
  const uint64_t cell = source->descriptor->ErrorStatusAddress.Address;
  if (cell == 0 || !memory_.Contains(cell, 8)) {
    return 0;
  }
  return memory_.Read(cell, 64);
}

uint32_t Platform::BlockLength(bool corrected) const {
  const RegisteredSource *source = corrected ? registry_->Corrected() : registry_->Uncorrected();
  return source == nullptr ? 0 : source->descriptor->ErrorStatusBlockLength;
}

std::vector<uint8_t> Platform::BlockBytes(bool corrected) const {
  const uint64_t block = BlockAddress(corrected);
  const uint32_t length = BlockLength(corrected);
  if (block == 0 || !memory_.Contains(block, length)) {
    return {};
  }
  return memory_.Bytes(block, length);
}

Platform::Checkpoint Platform::Mark() const {
  Checkpoint mark;
  mark.allocation = allocator_.Where();
  mark.services = services_.size();
  mark.smmProtocols = firmware_->SmmProtocolCount();
  mark.accesses = bus_.AccessCount();
  mark.acknowledge = os_->Acknowledging();
  mark.decoding = os_->Decoding();
  return mark;
}

void Platform::ReturnTo(Checkpoint &checkpoint, bool devicesChanged) {
  if (image_) {
    image_->AttachBus(&mmioBus_);
  }
  allocator_.ReturnTo(checkpoint.allocation);
  if (devicesChanged || bus_.AccessCount() != checkpoint.accesses) {
    BuildDevices();
    checkpoint.accesses = bus_.AccessCount();
  } else {
    os_.reset();
    bus_.ClearTrace();
  }
  bus_.SetWatcher(nullptr);
  os_ = std::make_unique<OsModel>(memory_, *registry_, *chipset_);
  os_->SetAcknowledge(checkpoint.acknowledge);
  os_->SetDecoding(checkpoint.decoding);
  services_.resize(checkpoint.services);
  firmware_->DropSmmProtocolsFrom(checkpoint.smmProtocols);
}

} // namespace errlog::sim
