// The settings in which the benchmark runs each member of ERROR_LOG_PROTOCOL
// and the driver's start-up, on the simulated platform.
//
// A scenario shapes the platform (PCI functions and their capability lists,
// the SCI pad's locks, the sideband bridge, the GPE and TCO state, the fill of
// the status blocks) and carries, beside it, the accesses that the register
// sequences need in that shape (RequiredAccesses.h). A Session runs one
// scenario: it builds the platform once, then makes the call as often as asked,
// restoring the state between calls so that every call meets the same
// platform. Only the call itself is measured.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/AccessCounts.h"
#include "driver/platform/Uefi.h"
#include "sim/DriverImage.h"
#include "sim/Platform.h"

namespace errlog::bench {

struct Scenario {
  std::string member;  // ImageEntryPoint or the protocol member
  std::string setting; // "typical", "worst", ...
  std::string shape;   // what the platform looks like, one line
  bool startup = false;
  // Warm the chipset caches with one call before measuring (a first call of
  // the driver's life is a scenario of its own).
  bool warmUp = true;
  // A shape no working platform has; measured to show the bound, not held to
  // the budget.
  bool adversarial = false;
  std::function<void(sim::Platform &)> configure; // before the driver loads
  std::function<void(sim::Platform &)> prepare;   // after the load and the gate's opening
  std::function<EFI_STATUS(sim::Platform &)> call;
  std::function<void(sim::Platform &)> reset; // between calls, not measured
  EFI_STATUS expected = EFI_SUCCESS;
  AccessCounts required;
  std::string note; // shown under the table

  std::string Name() const { return member + "/" + setting; }
  // Every call needs a platform and a driver of its own.
  bool FreshEachCall() const { return startup || !warmUp; }
};

const std::vector<Scenario> &Scenarios();

// One scenario on a platform of its own.
class Session {
public:
  explicit Session(const Scenario &scenario);
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  // Unmeasured preparation of one call: a fresh platform and image for every
  // call of a start-up scenario, and for every call after the first of a
  // scenario without warm-up.
  void Begin();
  // The measured call.
  EFI_STATUS Call();
  // Unmeasured restoration after it.
  void End();

  // Counts the driver's accesses of the calls made while it is on.
  void CountAccesses(bool on);
  const AccessCounts &Counted() const { return counted_; }
  // Accesses of an address space as the bus counts them, for the cross-check.
  uint64_t BusCount(sim::Space space) const;

  sim::Platform &Platform() { return *platform_; }
  // SMM pool bytes that start-up keeps (the SMRAM map); start-up only.
  uint64_t SmmPoolBytes() const { return smmPoolBytes_; }

private:
  void BuildPlatform();
  // Platform, driver loaded, logging opened, scenario prepared and warmed up.
  void StartDriver();
  void TearDownStartup();

  const Scenario &scenario_;
  std::unique_ptr<sim::Platform> platform_;
  std::unique_ptr<sim::DriverImage> image_; // start-up: loaded by the session
  SIM_MMIO_BUS bus_{};
  bool counting_ = false;
  bool called_ = false;
  AccessCounts counted_;
  uint64_t smmPoolBytes_ = 0;
};

} // namespace errlog::bench
