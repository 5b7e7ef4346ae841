// errlog-sim: runs the driver on the simulated platform through a scenario and
// shows what the OS saw (decoded error records, interrupts) and what the
// hardware saw (every register access); decodes raw status blocks; writes the
// HEST that the registry published.
//
// Exit status: 0 when the run completed, 1 when an expectation failed (or, for
// decode, when the block has a problem), 2 for a usage or scenario error.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/errlog-sim/Demo.h"
#include "tools/errlog-sim/Language.h"
#include "tools/errlog-sim/Report.h"
#include "tools/errlog-sim/Runner.h"
#include "tools/errlog-sim/Scenario.h"

namespace {

using namespace errlog::cli;

constexpr int kOk = 0;
constexpr int kUsage = 2;

constexpr const char *kOverview = R"(usage: errlog-sim [COMMAND] [OPTIONS]

Runs the ErrorLogSmm driver on a simulated platform through a scenario and shows
what the OS saw (decoded error records, interrupts) and, with --trace, what the
hardware saw (every register access and firmware service call).

Commands:
  demo [--json] [--trace]         run the built-in demo (the default command)
  run FILE [--json] [--trace]     run a scenario script; FILE - reads standard input
  decode FILE [--json]            decode a raw Generic Error Status Block and list
                                  its problems and whom each concerns
  hest [--output FILE] [SCENARIO] run a scenario (default: the demo) and write the
                                  ACPI HEST the registry published (iasl -d reads it)
  help [COMMAND]                  this text, or a command's

Options: --json prints one JSON object instead of text; --trace records hardware
accesses and service calls from the start; --help, --version.

Exit status: 0 the run completed, 1 an expectation failed, 2 a usage or scenario
error (the file and line are named on standard error).
)";

// The scenario language: every command, from the table the parser accepts
// commands by.
std::string LanguageText() {
  return "\nScenario language (docs/errlog-sim.md has the full reference):\n"
         "  One command a line; '#' starts a comment. Numbers are decimal or 0x-hexadecimal.\n"
         "  Locations are SSSS:BB:DD.F in hexadecimal (each part at most 0xff).\n"
         "  The board's values may stand wherever a number does, as NAME or NAME+OFFSET:\n"
         "  PCIE_CONFIG_BASE, PRIVATE_CONFIG_BASE, LOGGING_ENABLE_SW_SMI,\n"
         "  LOGGING_DISABLE_SW_SMI (the report shows the numbers they stand for).\n\n" +
         LanguageHelp() +
         "\nExample:\n"
         "  pci 0000:00:1c.0 bridge aer\n"
         "  load\n"
         "  swsmi LOGGING_ENABLE_SW_SMI\n"
         "  call LogPcieError 24 0000:00:1c.0\n"
         "  call NotifyOs\n"
         "  expect sci 1\n";
}

constexpr const char *kRunHelp = R"(usage: errlog-sim run FILE [--json] [--trace]

Runs the scenario script FILE (- reads standard input) on a fresh simulated
platform. The text report has one line a step with its status, the records the
OS decoded after each interrupt and, with --trace, every register access and
firmware service call. --json prints one JSON object instead.
)";

constexpr const char *kDemoHelp = R"(usage: errlog-sim demo [--json] [--trace]

Runs the built-in demo, also shipped as scenarios/demo.txt: a wide-series
chipset and a root port with AER; the driver is loaded and logging opened with
software SMI LOGGING_ENABLE_SW_SMI; a correctable PCI Express error is logged and NotifyOs raises
an SCI, after which the OS prints the decoded record; then an uncorrected memory
error is logged and NotifyOs raises an NMI, and its record is printed.
)";

constexpr const char *kDecodeHelp = R"(usage: errlog-sim decode FILE [--json]

Decodes the bytes of one ACPI Generic Error Status Block (written by this tool,
or taken from a memory dump of a real machine) as an OS reads it: the block
header, each Generic Error Data Entry and its CPER section field by field, and
every departure from the ACPI and UEFI layouts, each with whom it concerns:
Linux 6.1 refusing the block, Linux reading it otherwise, or the layout only.
FILE - reads standard input. Exit status 0 when the block has no problem, 1
when it has one.
)";

constexpr const char *kHestHelp = R"(usage: errlog-sim hest [--output FILE] [SCENARIO]

Runs SCENARIO (default: the demo) and writes the ACPI HEST that the platform's
error-source registry published from what the driver registered: the binary
table, which iasl -d (Debian package acpica-tools) disassembles. Without
--output the table goes to standard output, which must then not be a terminal.
)";

int Usage(const std::string &message) {
  std::cerr << "errlog-sim: " << message << "\n(errlog-sim --help explains the commands)\n";
  return kUsage;
}

// A file an operand names ("-": standard input), and the name messages use.
struct Input {
  std::string text;
  std::string name;
};

// The most an input may hold. Scripts and status blocks are a few KiB; the
// limit keeps a wrong operand (a disk image, /dev/zero) from reading until
// memory runs out.
constexpr size_t kInputLimit = 16u << 20;

// Reads at most kInputLimit bytes of the descriptor; false, with the error
// set, on a read error or when there is more.
bool ReadLimited(int fd, const std::string &name, std::string &text, std::string &error) {
  char chunk[65536];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      error = "cannot read " + name + ": " + std::strerror(errno);
      return false;
    }
    if (got == 0) {
      return true;
    }
    if (text.size() + size_t(got) > kInputLimit) {
      error = name + " holds more than " + std::to_string(kInputLimit >> 20) +
              " MiB, the most errlog-sim reads";
      return false;
    }
    text.append(chunk, size_t(got));
  }
}

// Only a regular file, or standard input (which may be a pipe). A directory,
// a device or a FIFO as an operand is a mistake on the command line; every
// error names the file, with control bytes in its name escaped.
std::optional<Input> ReadInput(const std::string &path, std::string &error) {
  Input input;
  if (path == "-") {
    input.name = "<stdin>";
    if (!ReadLimited(STDIN_FILENO, "standard input", input.text, error)) {
      return std::nullopt;
    }
    return input;
  }
  input.name = path;
  const std::string shown = EscapeControl(path);
  // Not blocking on a FIFO that no one writes; a regular file ignores it.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot read " + shown + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat st {};
  bool ok = fstat(fd, &st) == 0;
  if (!ok) {
    error = "cannot read " + shown + ": " + std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    error = shown + " is a directory, not a file";
    ok = false;
  } else if (!S_ISREG(st.st_mode)) {
    error = shown + " is not a regular file (a device, a FIFO or a socket)";
    ok = false;
  } else if (uint64_t(st.st_size) > kInputLimit) {
    error = shown + " holds more than " + std::to_string(kInputLimit >> 20) +
            " MiB, the most errlog-sim reads";
    ok = false;
  } else {
    ok = ReadLimited(fd, shown, input.text, error);
  }
  close(fd);
  if (!ok) {
    return std::nullopt;
  }
  return input;
}

void PrintError(const ScenarioError &e) {
  std::cerr << e.File() << ":" << e.Line() << ": error: " << e.Message() << "\n";
}

// A script parsed, or none after its first mistake has gone to standard error
// (and, where asked for, into *mistake).
std::optional<Scenario> Parse(const Input &script,
                              std::optional<ScenarioError> *mistake = nullptr) {
  try {
    return ParseScenario(script.text, script.name);
  } catch (const ScenarioError &e) {
    PrintError(e);
    if (mistake != nullptr) {
      *mistake = e;
    }
    return std::nullopt;
  }
}

// What the command line gave one command.
struct Options {
  bool json = false;
  bool trace = false;
  bool help = false;
  std::optional<std::string> output;
  std::vector<std::string> operands;
  // What the command does not take, in the order given.
  std::vector<std::string> unknown;
};

// Parses and runs a script; prints the report. Returns the exit status.
int RunScript(const Input &script, const Options &o) {
  std::optional<ScenarioError> mistake;
  const std::optional<Scenario> scenario = Parse(script, &mistake);
  if (!scenario) {
    if (o.json) {
      // A program that reads the report gets one for a script that does not
      // parse as well: the report of a run that stopped before its first
      // step, in the shape of one that a run-time error stops.
      RunResult none;
      none.file = script.name;
      none.error = mistake;
      std::cout << errlog::JsonText(RunJson(none)) << "\n";
    }
    return kUsage;
  }
  const RunResult run = RunScenario(*scenario, RunOptions{o.trace});
  if (o.json) {
    std::cout << errlog::JsonText(RunJson(run)) << "\n";
  } else {
    std::cout << RunText(run);
  }
  std::cout.flush();
  if (run.error) {
    PrintError(*run.error);
  }
  return run.ExitCode();
}

// The first option a command does not take, as a usage error; none when there
// is none.
std::optional<int> UnknownOption(const Options &o) {
  if (o.unknown.empty()) {
    return std::nullopt;
  }
  return Usage("unknown option " + o.unknown[0]);
}

int Run(const Options &o, bool demo) {
  if (const auto e = UnknownOption(o)) {
    return *e;
  }
  if (o.help) {
    std::cout << (demo ? kDemoHelp : kRunHelp) << LanguageText();
    return kOk;
  }
  if (demo) {
    if (!o.operands.empty()) {
      return Usage("demo takes no file: " + o.operands[0]);
    }
    return RunScript(Input{std::string(DemoScenario()), "demo"}, o);
  }
  if (o.operands.size() != 1) {
    return Usage("run needs exactly one scenario file (- for standard input)");
  }
  std::string error;
  const auto script = ReadInput(o.operands[0], error);
  if (!script) {
    return Usage(error);
  }
  return RunScript(*script, o);
}

int Decode(const Options &o) {
  if (const auto e = UnknownOption(o)) {
    return *e;
  }
  if (o.help) {
    std::cout << kDecodeHelp;
    return kOk;
  }
  if (o.operands.size() != 1) {
    return Usage("decode needs exactly one file (- for standard input)");
  }
  std::string error;
  const auto input = ReadInput(o.operands[0], error);
  if (!input) {
    return Usage(error);
  }
  const std::vector<uint8_t> bytes(input->text.begin(), input->text.end());
  const std::string &name = input->name;
  const errlog::Json report = DecodeJson(name, bytes);
  if (o.json) {
    std::cout << errlog::JsonText(report) << "\n";
  } else {
    std::cout << DecodeText(name, bytes);
  }
  return report.at("acceptable").get<bool>() ? kOk : 1;
}

int Hest(const Options &o) {
  if (const auto e = UnknownOption(o)) {
    return *e;
  }
  if (o.help) {
    std::cout << kHestHelp;
    return kOk;
  }
  if (o.operands.size() > 1) {
    return Usage("hest takes at most one scenario file");
  }
  if (!o.output && isatty(STDOUT_FILENO)) {
    return Usage("the HEST is binary; give --output FILE or redirect standard output");
  }
  Input script{std::string(DemoScenario()), "demo"};
  if (!o.operands.empty()) {
    std::string error;
    auto read = ReadInput(o.operands[0], error);
    if (!read) {
      return Usage(error);
    }
    script = std::move(*read);
  }
  const std::optional<Scenario> scenario = Parse(script);
  if (!scenario) {
    return kUsage;
  }
  const RunResult run = RunScenario(*scenario);
  if (run.error) {
    PrintError(*run.error);
    return kUsage;
  }
  const std::string table(run.hest.begin(), run.hest.end());
  if (o.output) {
    std::ofstream out(*o.output, std::ios::binary | std::ios::trunc);
    out << table;
    out.close();
    if (!out) {
      std::cerr << "errlog-sim: cannot write " << *o.output << ": " << std::strerror(errno) << "\n";
      return kUsage;
    }
  } else {
    std::cout << table;
    std::cout.flush();
  }
  return run.ExitCode();
}

int Help(const std::vector<std::string> &topics) {
  if (topics.empty()) {
    std::cout << kOverview << LanguageText();
    return kOk;
  }
  const std::string &topic = topics[0];
  if (topic == "run" || topic == "demo") {
    std::cout << (topic == "run" ? kRunHelp : kDemoHelp) << LanguageText();
  } else if (topic == "decode") {
    std::cout << kDecodeHelp;
  } else if (topic == "hest") {
    std::cout << kHestHelp;
  } else {
    return Usage("no help on " + topic);
  }
  return kOk;
}

// The options and operands of one command. The help texts are our own (they
// carry the scenario language), so the library's help flag gives way to ours.
CLI::App *AddCommand(CLI::App &app, const char *name, Options &o, bool json, bool trace,
                     bool output) {
  CLI::App *command = app.add_subcommand(name);
  command->set_help_flag();
  command->add_flag("-h,--help", o.help);
  if (json) {
    command->add_flag("--json", o.json);
  }
  if (trace) {
    command->add_flag("--trace", o.trace);
  }
  if (output) {
    command->add_option("--output", o.output)
        ->type_name("FILE")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  }
  command->add_option("operands", o.operands);
  // Options the command does not take are collected, not refused, so that the
  // message names the first of them as ours always did.
  command->allow_extras();
  return command;
}

// What the parser left over: "--" (the end of the options) is no option.
std::vector<std::string> Unknown(const CLI::App &app) {
  std::vector<std::string> unknown;
  for (const std::string &arg : app.remaining()) {
    if (arg != "--") {
      unknown.push_back(arg);
    }
  }
  return unknown;
}

} // namespace

int main(int argc, char **argv) {
  CLI::App app("Runs the ErrorLogSmm driver on a simulated platform", "errlog-sim");
  app.set_help_flag();
  app.require_subcommand(0, 1);
  app.allow_extras();
  bool help = false;
  bool version = false;
  // Options without a command apply to the demo: errlog-sim --json.
  Options bare;
  app.add_flag("-h,--help", help);
  app.add_flag("--version", version);
  app.add_flag("--json", bare.json);
  app.add_flag("--trace", bare.trace);

  Options demo, run, decode, hest;
  CLI::App *demoCommand = AddCommand(app, "demo", demo, true, true, false);
  CLI::App *runCommand = AddCommand(app, "run", run, true, true, false);
  CLI::App *decodeCommand = AddCommand(app, "decode", decode, true, false, false);
  CLI::App *hestCommand = AddCommand(app, "hest", hest, false, false, true);
  // help takes whatever follows it; the first word names the topic.
  CLI::App *helpCommand = app.add_subcommand("help");
  helpCommand->set_help_flag();
  helpCommand->prefix_command();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    return Usage(e.what());
  }

  if (*helpCommand) {
    return Help(helpCommand->remaining());
  }
  const std::string first = argc > 1 ? argv[1] : "";
  struct Command {
    CLI::App *app;
    Options *options;
    bool json, trace;
    int (*run)(const Options &);
  };
  const Command commands[] = {
      {demoCommand, &demo, true, true, [](const Options &o) { return Run(o, true); }},
      {runCommand, &run, true, true, [](const Options &o) { return Run(o, false); }},
      {decodeCommand, &decode, true, false, Decode},
      {hestCommand, &hest, false, false, Hest},
  };
  for (const Command &c : commands) {
    if (!*c.app) {
      continue;
    }
    if (help) {
      // errlog-sim --help run
      return Help({c.app->get_name()});
    }
    // Options before the command are the command's own: errlog-sim --json run
    // FILE. One the command does not take comes first among the unknown.
    Options &o = *c.options;
    if (bare.json && !c.json) {
      o.unknown.push_back("--json");
    }
    if (bare.trace && !c.trace) {
      o.unknown.push_back("--trace");
    }
    o.json = o.json || bare.json;
    o.trace = o.trace || bare.trace;
    for (const std::string &arg : Unknown(*c.app)) {
      o.unknown.push_back(arg);
    }
    return c.run(o);
  }

  // No command: the demo, unless the first word names something else.
  const std::vector<std::string> rest = Unknown(app);
  if (argc > 1 && (first.empty() || first[0] != '-')) {
    return Usage("unknown command " + first);
  }
  if (help) {
    // Help first is the overview; after options (errlog-sim --json --help), the
    // demo's.
    return first == "-h" || first == "--help" ? Help({}) : Help({"demo"});
  }
  if (version) {
    std::cout << "errlog-sim " << ERRLOG_SIM_VERSION << "\n";
    return kOk;
  }
  for (const std::string &arg : rest) {
    if (arg.size() > 1 && arg[0] == '-') {
      bare.unknown.push_back(arg);
    } else {
      bare.operands.push_back(arg);
    }
  }
  return Run(bare, true);
}
