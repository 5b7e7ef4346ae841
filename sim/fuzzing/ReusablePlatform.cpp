/*
 * Keeps one platform, the guard over its memory and a snapshot of its state together, for running
 * many inputs on the same loaded driver. Guard has to come before TakeSnapshot, and TakeSnapshot
 * before RestoreSnapshot or Unpark. Driver data and the platform checkpoint are stored here, while
 * the guard keeps the memory pages itself.
 */
#include "sim/fuzzing/ReusablePlatform.h"

#include <stdexcept>

namespace errlog::sim {

struct ReusablePlatform::Snapshot {
  std::vector<DriverImage::DataCopy> data;
  Platform::Checkpoint platform;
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
    guarded_ = std::make_unique<GuardedMemory>(platform_->Memory());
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
  if (!p.Loaded() || p.Image().IsFirmwareImage()) {
    throw std::logic_error("a snapshot needs the loaded host build of the driver");
  }
  if (!guarded_) {
    throw std::logic_error("a snapshot of simulated memory needs guarded memory");
  }
  // Built in a local and moved into snapshot_ last, so an exception on the way leaves the previous
  // Snapshot object and devicesTouched_ as they were.
  auto snapshot = std::make_unique<Snapshot>();
  snapshot->data = p.Image().CopyData();
  guarded_->TakeSnapshot();
  snapshot->platform = p.Mark();
  snapshot_ = std::move(snapshot);
  devicesTouched_ = false;
}

void ReusablePlatform::RestoreSnapshot() {
  if (!snapshot_) {
    throw std::logic_error("no snapshot to return to");
  }
  Platform &p = *platform_;
  p.Image().RestoreData(snapshot_->data);
  guarded_->RestoreSnapshot();
  // The flag is read before it is cleared; it is true only if ChangePci or ChangeChip ran since
  // the last snapshot or restore.
  p.ReturnTo(snapshot_->platform, devicesTouched_);
  devicesTouched_ = false;
}

void ReusablePlatform::Park() {
  if (guarded_) {
    guarded_->Park();
  } else {
    platform_->Memory().Detach();
  }
  platform_->Fw().StopBeingCurrent();
  platform_->Reg().StopBeingCurrent();
}

void ReusablePlatform::Unpark() {
  if (!snapshot_) {
    throw std::logic_error("only a platform with a snapshot comes back from being parked");
  }
  // guarded_ needs no check here: a snapshot exists only if TakeSnapshot found it set, and only
  // the destructor resets it.
  guarded_->Unpark();
  platform_->Fw().MakeCurrent();
  platform_->Reg().MakeCurrent();
  RestoreSnapshot();
}

} // namespace errlog::sim
