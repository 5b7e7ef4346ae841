#include "sim/fuzzing/ReusablePlatform.h"

#include <stdexcept>

namespace errlog::sim {

struct ReusablePlatform::Snapshot {
  std::vector<DriverImage::DataCopy> data;
  MemoryAllocator::Position allocation;
  size_t services = 0;
  size_t smmProtocols = 0; // the SMM protocol database's size: the lock's events since go
  uint64_t accesses = 0; // the bus's count when it was taken
  bool acknowledge = true;
  bool decoding = true;
};

ReusablePlatform::ReusablePlatform(const PlatformConfig &config)
    : platform_(std::make_unique<Platform>(config)) {}

ReusablePlatform::~ReusablePlatform() {
  // The guard goes before the memory it watches.
  guarded_.reset();
  platform_.reset();
}

void ReusablePlatform::Guard() {
  if (!guarded_) {
    guarded_ = std::make_unique<GuardedMemory>(platform_->memory_);
  }
}

PciConfigSpace &ReusablePlatform::ChangePci() {
  devicesTouched_ = true;
  return platform_->Pci();
}

Chipset &ReusablePlatform::ChangeChip() {
  devicesTouched_ = true;
  return platform_->Chip();
}

void ReusablePlatform::TakeSnapshot() {
  Platform &p = *platform_;
  if (!p.image_ || p.image_->IsFirmwareImage()) {
    throw std::logic_error("a snapshot needs the loaded host build of the driver");
  }
  if (!guarded_) {
    throw std::logic_error("a snapshot of simulated memory needs guarded memory");
  }
  auto snapshot = std::make_unique<Snapshot>();
  snapshot->data = p.image_->CopyData();
  snapshot->services = p.services_.size();
  snapshot->smmProtocols = p.firmware_->SmmProtocolCount();
  snapshot->acknowledge = p.os_->Acknowledging();
  snapshot->decoding = p.os_->Decoding();
  guarded_->TakeSnapshot();
  snapshot->allocation = p.allocator_.Where();
  snapshot_ = std::move(snapshot);
  snapshot_->accesses = p.bus_.AccessCount();
  devicesTouched_ = false;
}

void ReusablePlatform::RestoreSnapshot() {
  if (!snapshot_) {
    throw std::logic_error("no snapshot to return to");
  }
  Platform &p = *platform_;
  p.image_->RestoreData(snapshot_->data);
  p.image_->AttachBus(&p.mmioBus_);
  guarded_->RestoreSnapshot();
  p.allocator_.ReturnTo(snapshot_->allocation);
  if (devicesTouched_ || p.bus_.AccessCount() != snapshot_->accesses) {
    p.BuildDevices();
    snapshot_->accesses = p.bus_.AccessCount();
  } else {
    p.os_.reset();
    p.bus_.ClearTrace();
  }
  p.bus_.SetWatcher(nullptr);
  p.os_ = std::make_unique<OsModel>(p.memory_, *p.registry_, *p.chipset_);
  p.os_->SetAcknowledge(snapshot_->acknowledge);
  p.os_->SetDecoding(snapshot_->decoding);
  p.services_.resize(snapshot_->services);
  p.firmware_->DropSmmProtocolsFrom(snapshot_->smmProtocols);
  devicesTouched_ = false;
}

void ReusablePlatform::Park() {
  if (guarded_) {
    guarded_->Park();
  } else {
    platform_->memory_.Detach();
  }
  platform_->firmware_->StopBeingCurrent();
  platform_->registry_->StopBeingCurrent();
}

void ReusablePlatform::Unpark() {
  if (!snapshot_) {
    throw std::logic_error("only a platform with a snapshot comes back from being parked");
  }
  guarded_->Unpark();
  platform_->firmware_->MakeCurrent();
  platform_->registry_->MakeCurrent();
  RestoreSnapshot();
}

} // namespace errlog::sim
