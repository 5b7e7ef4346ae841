// errorlog_bench: what each member of ERROR_LOG_PROTOCOL, and the driver's
// start-up, costs inside an SMI.
//
//   errorlog_bench [benchmark flags]     host time per call (Google Benchmark)
//   errorlog_bench --help                the options below
//   errorlog_bench --instructions N      runs each scenario N times for
//                                        callgrind, one profile dump each
//   errorlog_bench --table [options]     the whole report:
//       --callgrind PREFIX   instructions from the dumps of an --instructions run
//       --image PATH         the firmware image whose sections are reported
//       --access-us X        cost of one uncached register access (default 1)
//       --instructions-per-us Y   the driver's instruction rate (default 1000)
//       --budget-us Z        the SMI budget (default 150)
//       --min-time S         host timing per scenario, seconds (default 0.2)
//
// Every figure but the host time comes from the simulated platform and the
// model of the register sequences; the host time is the simulator's.
#include <CLI/CLI.hpp>
#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/Callgrind.h"
#include "bench/Scenarios.h"
#include "sim/PeImage.h"

using namespace errlog;
using namespace errlog::bench;

namespace {

// Settings taken from the command line; the initialisers are also the defaults that the help
// shows. Zero instructions means no profiling run, and an empty callgrind prefix leaves the
// instruction figures out of the table.
struct Options {
  bool table = false;
  uint64_t instructions = 0;
  std::string callgrind;
  std::string image;
  double accessUs = 1.0;
  double instructionsPerUs = 1000.0;
  double budgetUs = 150.0;
  double minTime = 0.2;
};

// Statuses without a name here fall back to hexadecimal. The longest such text, 0x and sixteen
// digits with the terminator, takes 19 of the 32 bytes.
std::string StatusText(EFI_STATUS status) {
  switch (status) {
  case EFI_SUCCESS:
    return "SUCCESS";
  case EFI_NOT_READY:
    return "NOT_READY";
  case EFI_NOT_FOUND:
    return "NOT_FOUND";
  case EFI_OUT_OF_RESOURCES:
    return "OUT_OF_RESOURCES";
  case EFI_INVALID_PARAMETER:
    return "INVALID_PARAMETER";
  default: {
    char text[32];
    std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(status));
    return text;
  }
  }
}

// --- host time ----------------------------------------------------------------

void TimeScenario(benchmark::State &state, const Scenario *scenario) {
  // One session serves the whole loop. It keeps a reference to the scenario, which must therefore
  // outlive it.
  Session session(*scenario);
  for (auto _ : state) {
    session.Begin();
    // The clock is read right around Call, so the platform work in Begin and End stays out of the
    // figure.
    const auto start = std::chrono::steady_clock::now();
    const EFI_STATUS status = session.Call();
    const auto stop = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(status);
    session.End();
    // The benchmark is registered with manual time, so each iteration must report its own
    // duration, in seconds.
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
}

// Registers one benchmark per scenario under its Name(), by which RunTable finds the result again.
// The benchmarks keep the address of the scenario and run later, so the vector behind Scenarios()
// must stay in place until they have finished.
void RegisterTimings() {
  for (const Scenario &scenario : Scenarios()) {
    auto *b = benchmark::RegisterBenchmark(scenario.Name().c_str(), TimeScenario, &scenario);
    b->UseManualTime()->Unit(benchmark::kNanosecond);
    if (scenario.FreshEachCall()) {
      // Each call needs a platform of its own: a fixed, modest count.
      b->Iterations(200);
    }
  }
}

// Stands in for the console reporter, so that the timings end up in a map instead of being printed
// into the middle of the report.
class CollectingReporter : public benchmark::BenchmarkReporter {
public:
  // Returning false here would make the library skip the benchmarks.
  bool ReportContext(const Context &) override { return true; }
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      // Aggregate rows such as mean and median are passed over, and a run without iterations would
      // divide by zero.
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        // The key is the bare registered name; the full run name carries suffixes for manual time
        // and fixed iterations and would not match Scenario::Name(). The time is a total in
        // seconds: 0.2 s over 1,000,000 iterations gives 200 ns per call. A repeated run replaces
        // the earlier figure.
        nsPerCall[run.run_name.function_name] =
            run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations);
      }
    }
  }
  std::map<std::string, double> nsPerCall;
};

// --- instructions -------------------------------------------------------------

int RunInstructions(uint64_t calls) {
  // This only warns. Outside valgrind the callgrind requests do nothing, so the calls still run
  // but no dump is written.
  if (RUNNING_ON_VALGRIND == 0) {
    std::fprintf(stderr, "--instructions is meant to run under valgrind --tool=callgrind "
                         "--collect-atstart=no (see scripts/bench)\n");
  }
  for (const Scenario &scenario : Scenarios()) {
    Session session(scenario);
    for (uint64_t i = 0; i < calls; i++) {
      session.Begin();
      // The macro flips collection rather than switching it on, so collection must be off at the
      // start, hence --collect-atstart=no. Were it on, the pair would record Begin and End and
      // leave out the call.
      CALLGRIND_TOGGLE_COLLECT;
      const EFI_STATUS status = session.Call();
      CALLGRIND_TOGGLE_COLLECT;
      benchmark::DoNotOptimize(status);
      session.End();
    }
    // The label is a contract with RunTable, which looks for the name followed by " x" and reads
    // the call count after it, as in "ImageEntryPoint/typical x100".
    const std::string name = scenario.Name() + " x" + std::to_string(calls);
    // Dumping also resets the counters to zero, so each dump holds the cost of one scenario's
    // calls.
    CALLGRIND_DUMP_STATS_AT(name.c_str());
  }
  return 0;
}

// --- the table ----------------------------------------------------------------

struct Row {
  // Points into the vector of Scenarios(). The optional fields below stay empty when a figure was
  // not obtained, which the table shows differently from a measured zero.
  const Scenario *scenario;
  EFI_STATUS status = EFI_SUCCESS;
  AccessCounts measured;
  bool repeatable = true; // a second call makes the same accesses
  bool busAgrees = true;  // the bus's own counts agree with the watcher's
  std::optional<double> instructions;
  std::optional<uint64_t> bindingInstructions;
  std::optional<double> hostNs;
  uint64_t smmPoolBytes = 0;
};

// Makes the call twice, each time from the state that Begin provides. The first round supplies the
// reported figures; the second only checks that status and accesses come out the same.
Row Measure(const Scenario &scenario) {
  Row row;
  row.scenario = &scenario;
  Session session(scenario);
  AccessCounts first;
  for (int round = 0; round < 2; round++) {
    session.Begin();
    // Read after Begin, which may put a new platform in place; a count taken earlier could belong
    // to another bus or include the preparation.
    const uint64_t mmioBefore = session.BusCount(sim::Space::Mmio);
    const uint64_t ioBefore = session.BusCount(sim::Space::Io);
    // The session's counts are read before and after, so that the difference covers this call
    // alone.
    const AccessCounts before = session.Counted();
    session.CountAccesses(true);
    const EFI_STATUS status = session.Call();
    session.CountAccesses(false);
    const AccessCounts delta = session.Counted() - before;
    const uint64_t mmio = session.BusCount(sim::Space::Mmio) - mmioBefore;
    const uint64_t io = session.BusCount(sim::Space::Io) - ioBefore;
    // Two independent counts must agree. The bus knows only two address spaces, so the comparison
    // is of the overall total and the port total; with 10 memory-mapped and 4 port accesses, the
    // watcher must report 14 in total and 4 in the Io region. Agreement on both implies agreement
    // on the memory-mapped rest.
    if (mmio + io != delta.Total() || io != delta.RegionTotal(Region::Io)) {
      row.busAgrees = false;
    }
    if (round == 0) {
      row.status = status;
      first = delta;
      row.smmPoolBytes = session.SmmPoolBytes();
    } else if (!(delta == first) || status != row.status) {
      row.repeatable = false;
    }
    session.End();
  }
  row.measured = first;
  return row;
}

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.*f", decimals, value);
  return text;
}

// Runs after the table has been printed. An unreadable image is reported in the text and does not
// change the exit status of the run.
void PrintImage(const std::string &path, uint64_t poolBytes) {
  std::printf("\n### Image\n\n");
  if (path.empty()) {
    std::printf("No firmware image given (--image); section sizes not read.\n");
    return;
  }
  try {
    const sim::PeFile file = sim::PeFile::Read(path);
    std::printf("`%s`: %zu bytes on disk, SizeOfImage %u bytes (sections aligned to %u).\n\n",
                path.c_str(), file.FileSize(), file.sizeOfImage, file.sectionAlignment);
    std::printf("| Section | Kind | Bytes in memory | Bytes in file |\n|---|---|---:|---:|\n");
    uint64_t code = 0, data = 0, other = 0;
    for (const sim::PeSection &section : file.Sections()) {
      std::string kind;
      // The order of the tests matters: an executable section counts as code even if it is also
      // discardable, and only what is neither falls through to data.
      if (section.Executable() || section.Code()) {
        kind = "code and constants";
        code += section.MemorySize();
      } else if ((section.characteristics & sim::kPeScnDiscardable) != 0) {
        kind = "load-time only (discardable)";
        other += section.MemorySize();
      } else {
        kind = section.Writable() ? "data (writable)" : "data (read-only)";
        data += section.MemorySize();
      }
      std::printf("| %s | %s | %u | %u |\n", section.name.c_str(), kind.c_str(),
                  section.MemorySize(), section.rawSize);
    }
    std::printf("\nCode and constants %llu bytes, data %llu bytes, relocations %llu bytes.\n",
                static_cast<unsigned long long>(code), static_cast<unsigned long long>(data),
                static_cast<unsigned long long>(other));
    // The image is counted by SizeOfImage, not by the sum of its sections, because headers and
    // alignment gaps take up memory too. For example, 20480 bytes of image and 4096 bytes of pool
    // make 24576 bytes.
    std::printf("SMRAM at run time: the image's %u bytes (SizeOfImage, whole pages) + the SMRAM "
                "map's pool allocation of %llu bytes = %llu bytes, plus the SMM core's pool "
                "header for the one allocation.\n",
                file.sizeOfImage, static_cast<unsigned long long>(poolBytes),
                static_cast<unsigned long long>(file.sizeOfImage + poolBytes));
  } catch (const std::exception &error) {
    std::printf("Cannot read the image %s: %s\n", path.c_str(), error.what());
  }
}

// Gathers everything before printing: accesses first, then instructions from the dumps, then host
// times, each filled into the rows by scenario name.
int RunTable(const Options &options, int argc, char **argv) {
  std::vector<Row> rows;
  for (const Scenario &scenario : Scenarios()) {
    rows.push_back(Measure(scenario));
  }

  std::map<std::string, ObjectInstructions> profile;
  // Without a prefix the profile stays empty, no row receives instructions, and the residency
  // column covers accesses only.
  if (!options.callgrind.empty()) {
    profile = ReadCallgrindDumps(options.callgrind, "libErrorLogSmm.so");
  }
  for (Row &row : rows) {
    for (const auto &[trigger, cost] : profile) {
      // The " x" is part of the prefix so that a scenario cannot pick up the dump of another whose
      // name merely begins with its own.
      const std::string prefix = row.scenario->Name() + " x";
      if (trigger.rfind(prefix, 0) == 0) {
        // Text that is not a number parses as 0 and is rejected below, which also keeps the
        // division valid. With a label ending in x100 and a driver cost of 45000, the row gets 450
        // instructions per call.
        const double calls = std::strtod(trigger.c_str() + prefix.size(), nullptr);
        if (calls > 0) {
          row.instructions = static_cast<double>(cost.driver) / calls;
          // Work of the simulator binding and the linker stubs is kept apart, since it does not
          // belong to the driver; it appears only in the list of settings.
          row.bindingInstructions = static_cast<uint64_t>(
              std::llround(static_cast<double>(cost.binding + cost.stubs) / calls));
        }
      }
    }
  }

  // Host time: Google Benchmark, in this process.
  RegisterTimings();
  // The minimum time goes first, so that a --benchmark_min_time given on the command line is
  // parsed later and takes precedence.
  std::vector<std::string> args = {argv[0], "--benchmark_min_time=" + Fixed(options.minTime, 3)};
  for (int i = 1; i < argc; i++) {
    if (std::strncmp(argv[i], "--benchmark_", 12) == 0) {
      args.push_back(argv[i]);
    }
  }
  std::vector<char *> cargs;
  // Pointers are taken only once args is complete; adding a string afterwards could move the
  // others and leave the pointers dangling.
  for (std::string &arg : args) {
    cargs.push_back(arg.data());
  }
  int cargc = static_cast<int>(cargs.size());
  benchmark::Initialize(&cargc, cargs.data());
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (Row &row : rows) {
    // A scenario may have no timing, for instance when a --benchmark_filter leaves it out; its
    // column then shows a dash.
    if (auto it = reporter.nsPerCall.find(row.scenario->Name()); it != reporter.nsPerCall.end()) {
      row.hostNs = it->second;
    }
  }

  std::printf("## Cost of a call\n\n");
  std::printf("Simulated SMM residency = accesses x %s us + driver instructions / %s per us; "
              "budget %s us per SMI.\n\n",
              Fixed(options.accessUs, 2).c_str(), Fixed(options.instructionsPerUs, 0).c_str(),
              Fixed(options.budgetUs, 0).c_str());
  std::printf("| Member | Setting | Result | Accesses measured | Required | Match | "
              "Driver instr./call | Residency (us) | Within %s us | Host ns/call |\n",
              Fixed(options.budgetUs, 0).c_str());
  std::printf("|---|---|---|---|---|---|---:|---:|---|---:|\n");
  bool allMatch = true;
  uint64_t poolBytes = 0;
  for (const Row &row : rows) {
    const Scenario &s = *row.scenario;
    // Compares the access counts themselves, not just their totals, so a read exchanged for a
    // write is a mismatch too.
    const bool match = row.measured == s.required;
    allMatch = allMatch && match;
    const double accessesUs = static_cast<double>(row.measured.Total()) * options.accessUs;
    const double instructionUs =
        row.instructions ? *row.instructions / options.instructionsPerUs : 0.0;
    // With the default rates, 20 accesses and 5000 instructions give 20 + 5 = 25 us, within the
    // budget of 150. Without an instruction count the sum is only a lower bound, which the text
    // added to the verdict points out.
    const double residency = accessesUs + instructionUs;
    std::string within = residency <= options.budgetUs ? "yes" : "**no**";
    if (s.adversarial) {
      within += " (faulty device)";
    }
    if (!row.instructions) {
      within += " (accesses only)";
    }
    std::string required = std::to_string(s.required.Total());
    if (!match) {
      required += ": " + s.required.Text();
    }
    std::string measured = std::to_string(row.measured.Total()) + ": " + row.measured.Text();
    if (!row.repeatable) {
      measured += " (a second call differed)";
    }
    if (!row.busAgrees) {
      measured += " (bus counts differ)";
    }
    // The strings made by Fixed and StatusText are temporaries; they live until the end of this
    // statement, so their c_str() pointers hold for the call.
    std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", s.member.c_str(),
                s.setting.c_str(), StatusText(row.status).c_str(), measured.c_str(),
                required.c_str(), match ? "yes" : "**no**",
                row.instructions ? Fixed(*row.instructions, 0).c_str() : "-",
                Fixed(residency, 1).c_str(), within.c_str(),
                row.hostNs ? Fixed(*row.hostNs, 0).c_str() : "-");
    // If several start-up scenarios exist, the last one in the list supplies the pool size for the
    // image section.
    if (s.startup) {
      poolBytes = row.smmPoolBytes;
    }
  }

  std::printf("\nSettings:\n\n");
  for (const Row &row : rows) {
    std::printf("- %s: %s", row.scenario->Name().c_str(), row.scenario->shape.c_str());
    if (row.bindingInstructions) {
      std::printf(" (plus %llu instructions/call of the simulator binding and linker stubs, "
                  "not counted)",
                  static_cast<unsigned long long>(*row.bindingInstructions));
    }
    std::printf("\n");
  }
  std::printf("\nAccesses: cfg = PCI Express configuration window, pcr = private register space, "
              "mmio = other memory-mapped registers, io = I/O ports through SmmIo; r/w and the "
              "width in bits.\n");
  std::printf("\nMeasured accesses equal the required ones in every setting: %s\n",
              allMatch ? "yes" : "NO");
  PrintImage(options.image, poolBytes);
  // Only the access comparison decides the exit status. An exceeded budget, a differing second
  // call or disagreeing bus counts show in the table but still return 0.
  return allMatch ? 0 : 1;
}

} // namespace

// A figure of the model: a finite number above zero.
const CLI::Validator kPositive(
    [](std::string &text) {
      // The end pointer shows whether the whole text was a number: "1.5us" stops at the u and is
      // refused. The finiteness test is needed for "nan", which would pass the comparison with
      // zero. An empty result string tells CLI11 that the value is accepted.
      char *end = nullptr;
      const double value = std::strtod(text.c_str(), &end);
      if (text.empty() || *end != '\0' || !std::isfinite(value) || value <= 0) {
        return "'" + text + "' is not a positive number";
      }
      return std::string();
    },
    "POSITIVE");

int main(int argc, char **argv) {
  Options options;
  CLI::App app("What each member of ERROR_LOG_PROTOCOL, and the driver's start-up, costs "
               "inside an SMI",
               "errorlog_bench");
  app.add_flag("--table", options.table, "print the whole report");
  app.add_option("--instructions", options.instructions,
                 "run each scenario N times for callgrind, one profile dump each")
      ->type_name("N");
  app.add_option("--callgrind", options.callgrind,
                 "instructions from the dumps of an --instructions run")
      ->type_name("PREFIX");
  app.add_option("--image", options.image, "the firmware image whose sections are reported")
      ->type_name("PATH");
  app.add_option("--access-us", options.accessUs, "cost of one uncached register access")
      ->capture_default_str()
      ->check(kPositive);
  app.add_option("--instructions-per-us", options.instructionsPerUs,
                 "the driver's instruction rate")
      ->capture_default_str()
      ->check(kPositive);
  app.add_option("--budget-us", options.budgetUs, "the SMI budget")
      ->capture_default_str()
      ->check(kPositive);
  app.add_option("--min-time", options.minTime, "host timing per scenario, seconds")
      ->capture_default_str()
      ->check(kPositive);
  // Everything else (--benchmark_... flags) is Google Benchmark's.
  app.allow_extras();
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &help) {
    // A help request is itself a kind of ParseError, so it must be caught first; exit prints the
    // help and returns 0, whereas a usage error ends with 2.
    return app.exit(help);
  } catch (const CLI::ParseError &error) {
    std::fprintf(stderr, "errorlog_bench: %s\n", error.what());
    return 2;
  }
  // Kept in a named vector because rest stores pointers into these strings, and they must stay
  // valid through Initialize.
  std::vector<std::string> restArgs = app.remaining();
  std::vector<char *> rest = {argv[0]};
  for (std::string &arg : restArgs) {
    rest.push_back(arg.data());
  }
#ifdef ERRORLOG_IMAGE_PATH
  // The path set at build time is only a default; --image takes precedence.
  if (options.image.empty()) {
    options.image = ERRORLOG_IMAGE_PATH;
  }
#endif
  try {
    // Tested first, so --instructions wins when --table is given as well.
    if (options.instructions > 0) {
      return RunInstructions(options.instructions);
    }
    if (options.table) {
      // Gets the original arguments, from which RunTable picks out the --benchmark_ flags itself.
      return RunTable(options, argc, argv);
    }
    RegisterTimings();
    int restc = static_cast<int>(rest.size());
    benchmark::Initialize(&restc, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
  } catch (const std::exception &error) {
    std::fprintf(stderr, "errorlog_bench: %s\n", error.what());
    return 1;
  }
}
