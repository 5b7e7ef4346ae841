// The platforms of the fuzz cases: the ones of the configurations met last,
// kept loaded and returned to their snapshots, so that a case starts from the
// state a fresh process would be in without loading the driver again.
#include <memory>

#include "fuzz/targets/FuzzCases.h"
#include "fuzz/targets/HarnessParts.h"

namespace errlog::fuzz {

namespace {

// The platforms of the configurations met last, the one in place last, the
// others parked. Never destroyed at exit: the case that made one may be the
// last one, and libFuzzer reads the image's counters after it.
struct KeptPlatform {
  uint64_t key;
  std::unique_ptr<sim::ReusablePlatform> platform;
};
constexpr size_t kPlatformsKept = 32;
std::vector<KeptPlatform> &Kept() {
  static auto *kept = new std::vector<KeptPlatform>;
  return *kept;
}

// The platform in place, which every case and check runs on.

} // namespace

sim::ReusablePlatform &InPlace(sim::Platform &p) {
  std::vector<KeptPlatform> &kept = Kept();
  if (kept.empty() || &kept.back().platform->Get() != &p) {
    Fail("a case ran on a platform that StartPlatform did not put in place");
  }
  return *kept.back().platform;
}

void EndCase() {
  // The one in place first, so that the parked ones end while none is.
  std::vector<KeptPlatform> &kept = Kept();
  while (!kept.empty()) {
    kept.pop_back();
  }
}

sim::Platform &StartPlatform(uint64_t key, const sim::PlatformConfig &config) {
  StartDigest();
  gLock = LockState{};
  std::vector<KeptPlatform> &kept = Kept();
  if (!kept.empty() && kept.back().key == key && kept.back().platform->HasSnapshot()) {
    kept.back().platform->RestoreSnapshot();
    return kept.back().platform->Get();
  }
  // The platform in place steps aside: parked if it can come back (it has a
  // snapshot), ended if not.
  if (!kept.empty()) {
    if (kept.back().platform->HasSnapshot()) {
      kept.back().platform->Park();
    } else {
      kept.pop_back();
    }
  }
  for (size_t i = 0; i < kept.size(); i++) {
    if (kept[i].key == key) {
      KeptPlatform again = std::move(kept[i]);
      kept.erase(kept.begin() + long(i));
      kept.push_back(std::move(again));
      kept.back().platform->Unpark();
      return kept.back().platform->Get();
    }
  }
  // A configuration not met lately: the one met longest ago makes room.
  if (kept.size() >= kPlatformsKept) {
    kept.erase(kept.begin());
  }
  sim::DriverImage::KeepResident(true);
  sim::PhysicalMemory::KeepMapped(true);
  auto reusable = std::make_unique<sim::ReusablePlatform>(config);
  sim::Platform &platform = reusable->Get();
  platform.Load();
  reusable->Guard();
  platform.Os().SetDecoding(false);
  if (!platform.Image().IsFirmwareImage()) {
    reusable->TakeSnapshot();
  }
  kept.push_back({key, std::move(reusable)});
  return kept.back().platform->Get();
}

sim::PciConfigSpace &ChangePci(sim::Platform &p) {
  return InPlace(p).ChangePci();
}

sim::Chipset &ChangeChip(sim::Platform &p) {
  return InPlace(p).ChangeChip();
}

} // namespace errlog::fuzz
