// Runs a parsed scenario on a fresh simulated platform and keeps what a report
// needs: each step's outcome, the accesses and service calls made while tracing
// was on, the interrupts the OS model took, and the state of the registry, the
// sources and the blocks when the run ended. The result outlives the platform,
// so a report can be written after the driver image has been unloaded.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/firmware/PhysicalMemory.h"
#include "sim/firmware/Registry.h"
#include "sim/firmware/ServiceLog.h"
#include "sim/hw/AddressSpace.h"
#include "sim/os/OsModel.h"
#include "tools/errlog-sim/Scenario.h"

namespace errlog::cli {

// Accesses kept in the trace of one step unless the scenario sets another
// limit: the first half of them and the last half.
constexpr size_t kDefaultTraceLimit = 100000;

struct RunOptions {
  bool trace = false; // tracing on from the start, as `trace on` before the first command
};

// What `dump` saw: a block over its length, or the HEST.
struct DumpResult {
  DumpStep::What what;
  std::optional<uint64_t> address; // of a block
  std::vector<uint8_t> bytes;
  bool present = false;
  std::string note; // why there is nothing to show
};

// What the driver's entry found at the configuration window it was built for.
struct ConfigWindowResult {
  uint64_t base = 0;
  uint16_t hostBridgeVendorId = 0;
  bool decodes = false;
};

struct StepResult {
  size_t line = 0;
  std::string command;
  std::optional<uint64_t> status;  // load and call
  std::optional<size_t> handled;   // swsmi
  std::optional<size_t> notified;  // signal: the notifications that ran
  bool traced = false;             // tracing was on during the step
  std::vector<sim::Access> trace;  // with a trace limit: the first accesses, then the last
  uint64_t traceOmitted = 0;       // accesses left out between them
  size_t traceOmittedAt = 0;       // index in trace where they were left out
  std::vector<sim::Access> faults; // accesses the hardware refused, traced or not
  std::vector<sim::ServiceCall> services;
  std::vector<size_t> interrupts;    // indices into RunResult::os
  std::vector<size_t> registrations; // indices into RunResult::registrations
  std::optional<bool> passed;        // expect
  std::string detail;                // expect: what was found; others: a remark
  std::optional<DumpResult> dump;
  std::optional<ConfigWindowResult> configWindow; // load, in SMM
  // Blocks the driver was handed where nothing backs memory (they read all
  // ones), and the bytes it stored there, which vanished.
  struct UnbackedBlock {
    bool corrected;
    uint64_t address;
  };
  std::vector<UnbackedBlock> unbackedBlocks;
  std::vector<sim::MemoryRange> unbackedWrites;
};

struct SourceState {
  uint16_t sourceId = 0;
  std::array<uint8_t, 50> descriptor{}; // as it is now
  std::optional<uint64_t> cell;         // the descriptor's status address, if any
  std::optional<uint64_t> block;        // the address in the cell, if any
  uint32_t length = 0;
};

// What the driver fixed when the platform locked SMM, read from its module
// data when the run ended; the refusals it counted since.
struct LockState {
  std::string fixedBy; // empty while nothing is fixed; else the event, or "driver-entry"
  struct Block {
    std::optional<uint64_t> address; // none: no block recorded
    bool refused = false;            // the cell's block was refused at the lock
  };
  std::array<Block, 2> blocks{};               // corrected, uncorrected
  std::optional<uint64_t> pmcBase, gpeRouting; // none: absent or refused at the lock
  std::optional<uint64_t> tcoBase;             // none: the register held none
  uint32_t pmcRefusals = 0, tcoRefusals = 0;
};

struct OsEvent {
  size_t line; // of the step after which the OS took the interrupt
  sim::OsInterrupt interrupt;
};

struct RunResult {
  std::string file;
  std::vector<StepResult> steps; // the steps that ran, the failing one included
  std::vector<sim::Registration> registrations;
  std::vector<uint64_t> swsmiHandlers;
  bool protocolInstalled = false;
  std::optional<ConfigWindowResult> configWindow; // none before the load, or outside SMM
  std::optional<SourceState> corrected, uncorrected;
  std::optional<std::vector<uint8_t>> correctedBlock, uncorrectedBlock;
  std::optional<LockState> lock; // while the driver was loaded
  unsigned scis = 0, nmis = 0;
  std::vector<OsEvent> os;
  std::vector<uint8_t> hest; // the table the registry published at the end
  std::optional<ScenarioError> error;
  size_t expectationsPassed = 0, expectationsFailed = 0;

  // 0 when the run completed, 1 when an expectation failed, 2 for an error.
  int ExitCode() const;
};

// Never throws for a mistake in the scenario: a command that cannot be carried
// out ends the run with RunResult::error set.
RunResult RunScenario(const Scenario &scenario, const RunOptions &options = {});

} // namespace errlog::cli
