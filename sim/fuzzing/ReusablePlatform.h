// A platform that a fuzzer runs input after input on: one platform and one
// loaded driver per configuration, returned before every input to the state
// loading left, and parked while the platform of another configuration is in
// place. Tests that make one platform a run have no need of it.
#pragma once

#include <memory>
#include <optional>

#include "sim/Platform.h"
#include "sim/fuzzing/GuardedMemory.h"

namespace errlog::sim {

class ReusablePlatform {
public:
  explicit ReusablePlatform(const PlatformConfig &config);
  ~ReusablePlatform();
  ReusablePlatform(const ReusablePlatform &) = delete;
  ReusablePlatform &operator=(const ReusablePlatform &) = delete;

  Platform &Get() { return *platform_; }

  // Guards the platform's memory (GuardedMemory); once, after loading. Null
  // before.
  void Guard();
  GuardedMemory *Guarded() { return guarded_.get(); }

  // The device models, for an input that changes them: asking for them tells
  // the snapshot to build them anew when it is returned to. Reading them
  // through the platform does not.
  PciConfigSpace &ChangePci();
  Chipset &ChangeChip();

  // The state once the driver is loaded (it needs guarded memory, which sees
  // every page written after it, and the host build of the driver), and back
  // to it. Returning restores
  //   - the driver's module data,
  //   - every page of simulated memory written since (and drops the windows),
  //     and where the allocators stood,
  //   - the device models, built anew as loading left them (loading touches no
  //     hardware), when the driver has accessed the bus or ChangePci() or
  //     ChangeChip() has been asked for since; otherwise they are as they were,
  //   - the OS model, the service log and the bus's trace and counts,
  //   - the SMM protocol database (the lock's events signalled since go).
  // The firmware, the registry and the configuration stay as they are: after
  // loading, nothing but the driver's entry point changes them.
  void TakeSnapshot();
  bool HasSnapshot() const { return snapshot_ != nullptr; }
  void RestoreSnapshot();

  // Park takes this platform's memory away from its physical addresses and
  // its firmware and registry out of the services' reach; Unpark puts them
  // back and returns to the snapshot (which also hands the driver back this
  // platform's data and bus). A parked platform may be destroyed; only one
  // platform is in place at a time.
  void Park();
  void Unpark();

private:
  struct Snapshot;
  std::unique_ptr<Platform> platform_;
  std::unique_ptr<GuardedMemory> guarded_;
  std::unique_ptr<Snapshot> snapshot_;
  bool devicesTouched_ = false;
};

} // namespace errlog::sim
