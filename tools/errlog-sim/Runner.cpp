#include "tools/errlog-sim/Runner.h"

#include <setjmp.h>
#include <signal.h>

#include <cstring>
#include <memory>

#include "sim/DriverState.h"
#include "sim/Platform.h"
#include "sim/hw/PciFunctions.h"
#include "sim/hw/PrivateRegisterSpace.h"
#include "tools/errlog-sim/EfiStatus.h"

namespace errlog::cli {

// An error outranks failed expectations: a run with both gives 2. Failed expectations alone give
// 1, and a run with neither gives 0.
int RunResult::ExitCode() const {
  if (error) {
    return 2;
  }
  return expectationsFailed > 0 ? 1 : 0;
}

namespace {

const char *SourceName(bool corrected) {
  return corrected ? "corrected" : "uncorrected";
}

// What fixed the blocks, as the report names it, by sim::LockCause; a lock
// that has run with no cause or with one the driver does not define is
// "unknown".
const char *FixedByName(sim::LockCause by) {
  static constexpr const char *kNames[] = {
      "unknown",     "end-of-dxe",   "ready-to-lock", "exit-boot-services",
      "legacy-boot", "driver-entry", "unknown"};
  static_assert(std::size(kNames) == size_t(sim::LockCause::Unknown) + 1);
  return kNames[size_t(by)];
}

// The driver reaches memory through plain pointers. Where the host cannot put
// a window of unbacked memory (beyond the addresses it can map, or where the
// simulator itself lives) an access of the driver faults; the run then stops
// at that step with an error instead of taking the whole report with it.
//
// The handler stays installed for the whole run: from before the platform is
// built until after it is gone. The firmware image's loader (sim/PeImage.h)
// installs its own handler on top of it when the load step maps the image,
// takes the faults of the image's hardware accesses and CPUID, and passes
// every other fault down to this one; when the image is unloaded it puts this
// one back. Installed only around each call into the driver, this handler
// would sit above the loader's in every later step, and its removal at the end
// of the load step would drop the loader's for good.
sigjmp_buf gFaultJump;
volatile sig_atomic_t gInDriver = 0;
volatile uintptr_t gFaultAddress = 0;
struct sigaction gBeforeRunSegv = {}, gBeforeRunBus = {};

void OnDriverFault(int signal, siginfo_t *info, void *) {
  if (gInDriver == 0) {
    // A fault of the simulator itself: let the handler that was there before
    // the run (or the default action) see it when the instruction runs again.
    sigaction(signal, signal == SIGBUS ? &gBeforeRunBus : &gBeforeRunSegv, nullptr);
    return;
  }
  gFaultAddress = reinterpret_cast<uintptr_t>(info->si_addr);
  siglongjmp(gFaultJump, 1);
}

// Installs the handler for as long as it lives; one run at a time.
class DriverFaults {
public:
  DriverFaults() {
    struct sigaction action = {};
    action.sa_sigaction = OnDriverFault;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &gBeforeRunSegv);
    sigaction(SIGBUS, &action, &gBeforeRunBus);
  }
  ~DriverFaults() {
    sigaction(SIGSEGV, &gBeforeRunSegv, nullptr);
    sigaction(SIGBUS, &gBeforeRunBus, nullptr);
  }
  DriverFaults(const DriverFaults &) = delete;
  DriverFaults &operator=(const DriverFaults &) = delete;
};

// Runs f with faults caught; false, with the faulting address, if one came.
template <typename F>
bool CatchingFaults(F &&f, uint64_t *faultAddress) {
  bool ok = true;
  if (sigsetjmp(gFaultJump, 1) == 0) {
    gInDriver = 1;
    f();
  } else {
    ok = false;
    *faultAddress = gFaultAddress;
  }
  gInDriver = 0;
  return ok;
}

class Run {
public:
  Run(const Scenario &scenario, const RunOptions &options)
      : scenario_(scenario), options_(options) {
    result_.file = scenario.file;
  }

  // Builds the platform, carries out the steps and turns whatever stops them into result_.error,
  // so a stopped run still returns the steps it got through.
  RunResult Go() {
    try {
      Build();
      for (const Step &step : scenario_.steps) {
        // Kept for messages: Fail and the handler below take the line from it, or 0 before the
        // first step.
        current_ = &step;
        Execute(step);
      }
    } catch (const ScenarioError &e) {
      // Already names its file and line, so it is kept as it is.
      result_.error = e;
    } catch (const std::exception &e) {
      // The platform refused something that the script asked for.
      result_.error = ScenarioError(scenario_.file, current_ ? current_->line : 0, e.what());
    }
    // The platform is missing when its construction failed; there is then no state to read. After
    // an error in a step it still exists, and its state at that point is reported.
    if (platform_) {
      Snapshot();
    }
    platform_.reset();
    return std::move(result_);
  }

private:
  [[noreturn]] void Fail(const std::string &message) const {
    throw ScenarioError(scenario_.file, current_ ? current_->line : 0, message);
  }

  void Build() {
    try {
      platform_ = std::make_unique<sim::Platform>(scenario_.config);
    } catch (const std::exception &e) {
      // No step is current yet, so the error names the scenario's SMRAM line.
      throw ScenarioError(scenario_.file, scenario_.smramLine,
                          std::string("the simulated platform cannot be set up: ") + e.what());
    }
    platform_->Bus().SetTraceLimit(kDefaultTraceLimit);
    platform_->Bus().SetTracing(options_.trace);
  }

  sim::Platform &P() { return *platform_; }

  // Runs one step and cuts its share out of lists that grow over the whole run: the sizes are
  // noted before the action, and whatever lies beyond them afterwards belongs to this step.
  void Execute(const Step &step) {
    StepResult r;
    r.line = step.line;
    r.command = step.command;
    // Read before the action, so a step that turns tracing on is itself untraced and one that
    // turns it off still counts as traced.
    r.traced = P().Bus().Tracing();
    if (r.traced) {
      P().Bus().ClearTrace(); // the limit holds for each step
    }
    const size_t faultsBefore = P().Bus().Faults().size();
    const size_t servicesBefore = P().Services().size();
    const size_t osBefore = P().Os().Interrupts().size();
    const size_t registrationsBefore = P().Reg().Registrations().size();

    // Keep the step even when it fails, so that a report shows how far the
    // run came; the error itself travels up as an exception.
    result_.steps.push_back(r);
    // The overload of Do is chosen by the action's type, and a step type without one does not
    // compile. The reference to the last step stays valid because no Do adds to result_.steps. If
    // the action throws, the collecting below is skipped and the step keeps just what its Do
    // wrote.
    std::visit([&](const auto &action) { Do(action, result_.steps.back()); }, step.action);
    StepResult &done = result_.steps.back();

    const auto &faults = P().Bus().Faults();
    done.faults.assign(faults.begin() + long(faultsBefore), faults.end());
    if (done.traced) {
      done.trace = P().Bus().Trace();
      // Taken before the tail is appended, as it marks the gap between the two parts. With 3
      // accesses at the head and 2 at the tail it is 3, in a trace of 5.
      done.traceOmittedAt = done.trace.size();
      done.traceOmitted = P().Bus().TraceOmitted();
      const std::vector<sim::Access> tail = P().Bus().TraceTail();
      done.trace.insert(done.trace.end(), tail.begin(), tail.end());
      const auto &services = P().Services();
      done.services.assign(services.begin() + long(servicesBefore), services.end());
    }
    const auto &interrupts = P().Os().Interrupts();
    // The events go to the run-wide list and the step keeps their indices. If two events are
    // already there and this step brings one more, the step holds index 2.
    for (size_t i = osBefore; i < interrupts.size(); i++) {
      done.interrupts.push_back(result_.os.size());
      result_.os.push_back({step.line, interrupts[i]});
    }
    for (size_t i = registrationsBefore; i < P().Reg().Registrations().size(); i++) {
      // An index into the registry's own list, which Snapshot later copies in the same order.
      done.registrations.push_back(i);
    }
  }

  // Platform commands took effect when the platform was built.
  void Do(const ConfigStep &, StepResult &) {}

  void Do(const ChipsetStep &s, StepResult &) { P().Chip().SetLpcDeviceId(s.lpcDeviceId); }

  void Do(const PciStep &s, StepResult &) {
    const sim::PciAddress at{s.at.bus, s.at.device, s.at.function};
    sim::PciFunction &f = P().Pci().Install(at, std::make_unique<sim::PciFunction>());
    if (s.bridge) {
      sim::BridgeSpec spec;
      spec.primaryBus = s.at.bus;
      spec.secondaryBus = uint8_t(s.at.bus + 1);
      spec.subordinateBus = uint8_t(s.at.bus + 1);
      sim::MakeBridge(f, spec);
    } else {
      sim::MakeEndpoint(f, sim::EndpointSpec{});
    }
    if (s.caps) {
      // A bridge at the top of a hierarchy is a root port.
      sim::SetStandardCapabilities(
          f,
          {sim::PcieCapability(
              0x40, s.bridge ? sim::kPciePortTypeRootPort : sim::kPciePortTypeEndpoint, s.slot)});
    }
    if (s.aer) {
      sim::SetExtendedCapabilities(f, {sim::AerCapability(0x100)});
    }
  }

  // Sets state from the script's side, without the driver. Plain memory is checked and an address
  // outside it stops the run; a block is checked against its length alone, since it may lie where
  // nothing backs memory.
  void Do(const PokeStep &s, StepResult &) {
    switch (s.target) {
    case PokeTarget::Cfg: {
      const sim::PciAddress at{s.function.bus, s.function.device, s.function.function};
      sim::PciFunction *f = P().Pci().Find(at);
      if (f == nullptr) {
        // A poke brings a missing function into being. The matching expectation does not add one
        // but reads all ones.
        f = &P().Pci().AddFunction(at);
      }
      f->Poke(uint32_t(s.offset), s.width, s.value);
      break;
    }
    case PokeTarget::Pcr:
      // The chipset's private register space as the driver addresses it:
      // base | (port << 16) | offset.
      P().Bus().Poke(sim::Space::Mmio, sim::kPrivateConfigBase | (s.address << 16) | s.offset,
                     s.width, s.value);
      break;
    case PokeTarget::Mmio:
      P().Bus().Poke(sim::Space::Mmio, s.address, s.width, s.value);
      break;
    case PokeTarget::Io:
      P().Bus().Poke(sim::Space::Io, s.address, s.width, s.value);
      break;
    case PokeTarget::Mem:
      WriteMemory(s.address, s.width, s.value);
      break;
    case PokeTarget::Block: {
      const uint64_t block = BlockOrFail(s.corrected, "poke");
      if (!WithinBlock(s.offset, s.width, P().BlockLength(s.corrected))) {
        Fail("offset " + Hex(s.offset) + " lies beyond the " + SourceName(s.corrected) +
             " block's length of " + std::to_string(P().BlockLength(s.corrected)) + " bytes");
      }
      // A block where nothing backs memory takes the write and drops it.
      P().Memory().Write(block + s.offset, s.width, s.value);
      break;
    }
    }
  }

  // Overwrites the source's cell, in full at 64 bits. The registry must have placed it first, so a
  // script needs a successful setup before this step.
  void Do(const CellStep &s, StepResult &) {
    const sim::RegisteredSource *source =
        s.corrected ? P().Reg().Corrected() : P().Reg().Uncorrected();
    if (source == nullptr || source->cell == 0) {
      Fail(std::string("the ") + SourceName(s.corrected) +
           " source has no cell: the registry has not placed one");
    }
    WriteMemory(source->cell, 64, s.value);
  }

  void Do(const SidebandStep &s, StepResult &) {
    sim::SidebandBridge &sideband = P().Chip().Sideband();
    switch (s.kind) {
    case SidebandStep::Kind::Hidden:
      sideband.SetHidden(true);
      break;
    case SidebandStep::Kind::Busy:
      // Without a count the bridge stays busy for good; with one, the count says how long.
      // SetCompletionReads below treats a missing count alike.
      sideband.SetBusy(s.count ? *s.count : sim::kBusyForever);
      break;
    case SidebandStep::Kind::Response:
      sideband.SetResponse(uint8_t(s.response));
      break;
    case SidebandStep::Kind::Completion:
      sideband.SetCompletionReads(s.count ? *s.count : sim::kBusyForever);
      break;
    }
  }

  void Do(const GpioStep &s, StepResult &) {
    if (s.kind == GpioStep::Kind::Input) {
      try {
        // The result is dropped: the call is there for the out_of_range it throws, which becomes a
        // message with the script's own numbers.
        P().Chip().Pad(s.group, s.pad); // that it exists
      } catch (const std::out_of_range &) {
        Fail("this chipset has no pad " + std::to_string(s.pad) + " in GPIO group " +
             std::to_string(s.group));
      }
      P().Chip().SetPadInput(s.group, s.pad, s.level);
      return;
    }
    sim::GpioPad *pad = nullptr;
    try {
      pad = &P().Chip().SciPad();
    } catch (const std::out_of_range &) {
      Fail("this chipset has no GPIO pads (its LPC bridge device id is not of a known series)");
    }
    // The pad is set here, because Fail does not return. A missing latency means that the event
    // does not come at all.
    pad->gpeLatency = s.gpeLatency ? int(*s.gpeLatency) : sim::kGpeNever;
  }

  void Do(const PmcStep &, StepResult &) { P().Chip().Pmc().SetPresent(false); }

  void Do(const OsAckStep &s, StepResult &) { P().Os().SetAcknowledge(s.on); }

  void Do(const OsGpeStep &s, StepResult &) { P().Os().HandleGpe(s.gpe); }

  void Do(const LoadStep &, StepResult &r) {
    EFI_STATUS status = EFI_SUCCESS;
    std::string loadError;
    DriverCall(r, [&] {
      try {
        status = P().Load();
      } catch (const std::exception &e) {
        loadError = e.what();
      }
    });
    if (!loadError.empty()) {
      Fail("the driver image cannot be loaded: " + loadError);
    }
    r.status = status;
    lastStatus_ = status;
    // What the driver found of the configuration window during its entry
    // (the host build only: the firmware image exports no variables).
    if (const auto window = sim::ReadConfigWindow(P().Image())) {
      r.configWindow =
          ConfigWindowResult{sim::kPcieConfigBase, window->hostBridgeVendorId, window->decodes};
      result_.configWindow = r.configWindow;
    }
  }

  void Do(const SwSmiStep &s, StepResult &r) {
    size_t handled = 0;
    DriverCall(r, [&] { handled = P().SwSmi(s.value); });
    r.handled = handled;
  }

  // The notifications run driver code, as SMI handlers do.
  void Do(const SignalStep &s, StepResult &r) {
    size_t notified = 0;
    DriverCall(r, [&] { notified = P().Signal(s.event); });
    r.notified = notified;
  }

  // The driver runs: every block it may be handed that lies where nothing
  // backs memory gets a window of all ones first, and afterwards whatever it
  // stored there vanishes again (and is reported).
  template <typename F>
  void DriverCall(StepResult &r, F &&f) {
    for (bool corrected : {true, false}) {
      const sim::RegisteredSource *source =
          corrected ? P().Reg().Corrected() : P().Reg().Uncorrected();
      // The descriptor lives in the driver image and cannot be read without it. The first load
      // therefore opens no windows.
      if (source == nullptr || !P().Loaded()) {
        continue;
      }
      const uint64_t block = P().BlockAddress(corrected);
      // The larger of the two lengths, so that the window covers what either field permits: 4096
      // and 1024 give 4096 bytes.
      const uint64_t length =
          source->descriptor->MaxRawDataLength > source->descriptor->ErrorStatusBlockLength
              ? source->descriptor->MaxRawDataLength
              : source->descriptor->ErrorStatusBlockLength;
      // Zero means the source has no block. A block wholly inside simulated memory needs no
      // window.
      if (block == 0 || P().Memory().Contains(block, length)) {
        continue;
      }
      // Said once, at the first step that meets the block there.
      std::optional<uint64_t> &said = corrected ? unbackedCorrected_ : unbackedUncorrected_;
      // An unset optional differs from any address, so the first meeting is reported. So is a
      // block that has since moved to another unbacked address.
      if (said != block) {
        r.unbackedBlocks.push_back({corrected, block});
        said = block;
      }
      P().Memory().OpenWindow(block, length, true);
    }
    uint64_t fault = 0;
    const bool ok = CatchingFaults(f, &fault);
    // Done before the error below is thrown, so that even a faulting call closes its windows and
    // reports what it had stored.
    const std::vector<sim::MemoryRange> written = P().Memory().SettleWindows();
    r.unbackedWrites.insert(r.unbackedWrites.end(), written.begin(), written.end());
    if (!ok) {
      Fail("the driver's access at " + Hex(fault) +
           " faulted: the simulator cannot model memory there (beyond what the host can map, "
           "or where the simulator itself lives)");
    }
  }

  void Do(const CallStep &s, StepResult &r) {
    if (P().Protocol() == nullptr) {
      Fail(std::string("cannot call ") + MemberName(s.member) + ": ERROR_LOG_PROTOCOL is not " +
           "installed (" +
           (P().Loaded() ? "the driver did not install it" : "load has not run yet") + ")");
    }
    sim::Platform::Self self;
    if (s.thisNull) {
      self = nullptr;
    }
    std::optional<PCI_LOCATION> location;
    if (s.location) {
      location = PCI_LOCATION{s.location->segment, s.location->bus, s.location->device,
                              s.location->function};
    }
    std::optional<MEMORY_ERROR_INFO> record = s.record;
    sim::MemberCall call;
    call.member = s.member;
    call.type = s.type;
    call.selector = s.selector;
    call.record = record ? &*record : nullptr;
    call.location = location ? &*location : nullptr;
    call.value = s.value;
    EFI_STATUS status = EFI_SUCCESS;
    DriverCall(r, [&] { status = P().Call(call, self); });
    r.status = status;
    lastStatus_ = status;
  }

  void Do(const TraceStep &s, StepResult &) {
    // A step with a limit changes the limit alone and leaves tracing on or off as it was.
    if (s.limit) {
      P().Bus().SetTraceLimit(size_t(*s.limit));
    } else {
      P().Bus().SetTracing(s.on);
    }
  }

  void Do(const ExpectStatusStep &s, StepResult &r) {
    // Without an earlier status there is nothing to compare, so this is an error in the script and
    // not a failed expectation.
    if (!lastStatus_) {
      Fail("expect status needs a load or call before it");
    }
    Check(r, *lastStatus_ == s.status,
          "status " + StatusName(*lastStatus_) + ", expected " + StatusName(s.status));
  }

  // A missing block or an offset beyond its end counts as a failed expectation, and the run goes
  // on. The same conditions in a poke stop the run.
  void Do(const ExpectBlockStep &s, StepResult &r) {
    const uint64_t block = P().BlockAddress(s.corrected);
    const uint32_t length = P().BlockLength(s.corrected);
    const std::string what = std::string(SourceName(s.corrected)) + " block";
    if (block == 0) {
      Check(r, false,
            "the " + what + " cannot be found, expected " + Hex(s.value) + " at " + Hex(s.offset));
      return;
    }
    if (!WithinBlock(s.offset, s.width, length)) {
      Check(r, false,
            "offset " + Hex(s.offset) + " lies beyond the " + what + "'s " +
                std::to_string(length) + " bytes");
      return;
    }
    // Where nothing backs the block it reads all ones, as on hardware.
    const uint64_t found = P().Memory().Read(block + s.offset, s.width);
    Check(r, found == s.value,
          what +
              (P().Memory().Contains(block + s.offset, s.width / 8) ? "" : " (unbacked memory)") +
              " " + Hex(s.offset) + "/" + std::to_string(s.width) + " holds " + Hex(found) +
              ", expected " + Hex(s.value));
  }

  void Do(const ExpectMemStep &s, StepResult &r) {
    // Like poke mem: an address outside simulated memory is a mistake in the
    // script, not a finding about the driver.
    RequireMemory(s.address, s.width);
    const uint64_t found = P().Memory().Read(s.address, s.width);
    Check(r, found == s.value,
          "memory " + Hex(s.address) + "/" + std::to_string(s.width) + " holds " + Hex(found) +
              ", expected " + Hex(s.value));
  }

  // Shares the target description with poke, so both reach a register by the same address. Nothing
  // is created or changed by the comparison.
  void Do(const ExpectRegisterStep &s, StepResult &r) {
    const PokeStep &w = s.where;
    uint64_t found = 0;
    std::string what;
    switch (w.target) {
    case PokeTarget::Cfg: {
      const sim::PciAddress at{w.function.bus, w.function.device, w.function.function};
      sim::PciFunction *f = P().Pci().Find(at);
      // An absent PCI function reads all ones, cut to the access width: 0xFFFF for 16 bits.
      found = f == nullptr ? sim::WidthMask(w.width) : f->Peek(uint32_t(w.offset), w.width);
      what = "cfg " + w.function.Text() + " " + Hex(w.offset);
      break;
    }
    case PokeTarget::Pcr:
      found = P().Bus().Peek(sim::Space::Mmio,
                             sim::kPrivateConfigBase | (w.address << 16) | w.offset, w.width);
      what = "pcr " + Hex(w.address) + " " + Hex(w.offset);
      break;
    case PokeTarget::Mmio:
      found = P().Bus().Peek(sim::Space::Mmio, w.address, w.width);
      what = "mmio " + Hex(w.address);
      break;
    // Stands for I/O ports. Memory and blocks have expectation steps of their own.
    default:
      found = P().Bus().Peek(sim::Space::Io, w.address, w.width);
      what = "io " + Hex(w.address);
      break;
    }
    Check(r, found == w.value,
          what + "/" + std::to_string(w.width) + " holds " + Hex(found) + ", expected " +
              Hex(w.value));
  }

  // Counts from the start of the run, not from the previous expectation: after two SCIs in two
  // steps, the second check has to expect 2.
  void Do(const ExpectInterruptStep &s, StepResult &r) {
    const unsigned found = s.sci ? P().Os().Scis() : P().Os().Nmis();
    const char *name = s.sci ? "SCI" : "NMI";
    Check(r, found == s.count,
          std::to_string(found) + " " + name + (found == 1 ? "" : "s") + " so far, expected " +
              std::to_string(s.count));
  }

  // Copies the bytes at this point of the run, so later steps do not change what the report shows.
  void Do(const DumpStep &s, StepResult &r) {
    DumpResult d;
    d.what = s.what;
    if (s.what == DumpStep::What::Hest) {
      d.bytes = P().Reg().BuildHest();
      d.present = true;
    } else {
      const bool corrected = s.what == DumpStep::What::Corrected;
      const uint64_t block = P().BlockAddress(corrected);
      const uint32_t length = P().BlockLength(corrected);
      // Three outcomes: no block gives a note and no address, a block outside simulated memory
      // gives an address and a note, and a readable one gives an address and bytes. Report code
      // relies on the address being set when present is true.
      if (block == 0) {
        d.note = std::string("the ") + SourceName(corrected) + " source has no block";
      } else if (!P().Memory().Contains(block, length)) {
        d.address = block;
        d.note = "the block at " + Hex(block) + " does not lie in simulated memory";
      } else {
        d.address = block;
        d.bytes = P().Memory().Bytes(block, length);
        d.present = true;
      }
    }
    r.dump = std::move(d);
  }

  // Records the outcome and counts it. To be called once for an expectation, as a second call
  // would replace the detail but count again.
  void Check(StepResult &r, bool passed, const std::string &detail) {
    r.passed = passed;
    r.detail = detail;
    (passed ? result_.expectationsPassed : result_.expectationsFailed)++;
  }

  // [offset, offset + width) within a block of the length, compared without
  // forming a sum that could wrap.
  static bool WithinBlock(uint64_t offset, unsigned width, uint64_t length) {
    // The width is in bits. In a block of 0x400 bytes, 32 bits at 0x3FC fit, as 4 bytes remain; at
    // 0x3FD only 3 do. The first test keeps the subtraction from wrapping.
    return offset <= length && width / 8 <= length - offset;
  }

  // For steps that cannot go on without a block; the verb passed in completes the message.
  uint64_t BlockOrFail(bool corrected, const char *what) {
    const uint64_t block = P().BlockAddress(corrected);
    if (block == 0) {
      Fail(std::string("cannot ") + what + " the " + SourceName(corrected) +
           " block: the source has none");
    }
    return block;
  }

  void WriteMemory(uint64_t address, unsigned width, uint64_t value) {
    RequireMemory(address, width);
    P().Memory().Write(address, width, value);
  }

  void RequireMemory(uint64_t address, unsigned width) {
    // Widths are in bits, Contains takes bytes. The whole access has to fit, not just its first
    // byte.
    if (!P().Memory().Contains(address, width / 8)) {
      // The ranges are printed with their last address included, hence the - 1.
      std::string ranges = Hex(sim::kRamBase) + "-" + Hex(sim::kRamBase + sim::kRamSize - 1);
      for (const auto &r : P().Memory().Smram()) {
        ranges += ", SMRAM " + Hex(r.base) + "-" + Hex(r.base + r.size - 1);
      }
      Fail(Hex(address) + " is not in simulated memory (RAM " + ranges + ")");
    }
  }

  // Reads the descriptor in place, so the driver must still be loaded. Cell and block stay unset
  // when zero, which the JSON report shows as null.
  std::optional<SourceState> Source(bool corrected) {
    const sim::RegisteredSource *source =
        corrected ? P().Reg().Corrected() : P().Reg().Uncorrected();
    if (source == nullptr) {
      return std::nullopt;
    }
    SourceState s;
    s.sourceId = source->sourceId;
    // Copied as raw bytes, since the snapshot is reported after the image is gone.
    std::memcpy(s.descriptor.data(), source->descriptor, s.descriptor.size());
    const uint64_t cell = source->descriptor->ErrorStatusAddress.Address;
    if (cell != 0) {
      s.cell = cell;
    }
    if (const uint64_t block = P().BlockAddress(corrected)) {
      s.block = block;
    }
    s.length = source->descriptor->ErrorStatusBlockLength;
    return s;
  }

  // None for the firmware image, which exports no module data.
  std::optional<LockState> Lock() {
    const std::optional<sim::LockRecord> record = sim::ReadLockRecord(P().Image());
    if (!record) {
      return std::nullopt;
    }
    LockState lock;
    if (record->fixed) {
      lock.fixedBy = FixedByName(record->by);
      for (size_t i = 0; i < lock.blocks.size(); i++) {
        if (record->blocks[i].address != 0) {
          lock.blocks[i].address = record->blocks[i].address;
        }
        lock.blocks[i].refused = record->blocks[i].refused;
      }
      if (record->pmcFixed && record->pmcUsable) {
        lock.pmcBase = record->pmcBase;
        lock.gpeRouting = record->gpeRouting;
      }
      if (record->tcoFixed && record->tcoBase != 0) {
        lock.tcoBase = record->tcoBase;
      }
    }
    lock.pmcRefusals = record->pmcRefusals;
    lock.tcoRefusals = record->tcoRefusals;
    return lock;
  }

  void Snapshot() {
    result_.registrations = P().Reg().Registrations();
    for (const auto &h : P().Fw().SwHandlers()) {
      result_.swsmiHandlers.push_back(h.value);
    }
    result_.protocolInstalled = P().Protocol() != nullptr;
    // The descriptors live in the driver image: read them while it is loaded.
    if (P().Loaded()) {
      result_.corrected = Source(true);
      result_.uncorrected = Source(false);
      result_.lock = Lock();
    }
    for (bool corrected : {true, false}) {
      std::vector<uint8_t> bytes = P().BlockBytes(corrected);
      if (!bytes.empty()) {
        (corrected ? result_.correctedBlock : result_.uncorrectedBlock) = std::move(bytes);
      }
    }
    result_.scis = P().Os().Scis();
    result_.nmis = P().Os().Nmis();
    result_.hest = P().Reg().BuildHest();
  }

  const Scenario &scenario_;
  RunOptions options_;
  // Made before the platform and gone after it: the image loader's handler
  // sits above this one.
  DriverFaults faults_;
  std::unique_ptr<sim::Platform> platform_;
  const Step *current_ = nullptr;
  // Status of the latest load or call that returned; unset until then.
  std::optional<uint64_t> lastStatus_;
  // The unbacked address last reported for each source, so that DriverCall does not repeat itself
  // at later steps.
  std::optional<uint64_t> unbackedCorrected_, unbackedUncorrected_;
  RunResult result_;
};

} // namespace

// The Run lives for this one call, so the scenario need not outlast it; the result holds no
// reference to the Run.
RunResult RunScenario(const Scenario &scenario, const RunOptions &options) {
  return Run(scenario, options).Go();
}

} // namespace errlog::cli
