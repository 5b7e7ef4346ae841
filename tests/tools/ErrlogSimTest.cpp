// errlog-sim as a person and a script meet it: the real program run on the
// scenario files beside this test and on standard input, its exit status, its
// messages and its JSON; decode on hand-made blocks; hest through iasl -d.
// The parser's refusals are checked in-process, a table of one line each.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "decode/CperDecoder.h"
#include "decode/HestDecoder.h"
#include "sim/util/Json.h"
#include "tools/errlog-sim/Demo.h"
#include "tools/errlog-sim/Language.h"
#include "tools/errlog-sim/Scenario.h"

// Fixture tests start errlog-sim as a child process and judge it by exit status and captured
// output. Each Sim call writes the child's input to a file, spawns it, waits for it to end and
// reads its two output files into an Outcome, which JsonOf can then parse. The files live in a
// directory that SetUp makes and TearDown removes, and successive calls within a test overwrite
// them. Some tests compare two runs with each other, and one checks the help text against the
// reference document and the scenario files. The parser tests at the end start no process: they
// call the cli functions directly and examine the thrown error or the returned Scenario.
extern char **environ;

namespace errlog::test {
namespace {

namespace fs = std::filesystem;

// Default working directory of the child, so a bare name such as gate-closed.txt resolves here and
// comes back in messages without a path.
const fs::path kScenarios = fs::path(ERRORLOG_SOURCE_DIR) / "tests/tools/scenarios";

// Binary mode and stream-buffer iterators keep newlines and NUL bytes as they are. A file that
// cannot be opened gives an empty string rather than an error, so callers that need content must
// check for it, as the help test does with its minimum counts.
std::string ReadAll(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the whole file. The string's own length is written, so blocks full of NUL bytes
// survive. The stream is closed on return, which is why Sim can hand the file to a child straight
// afterwards.
void WriteAll(const fs::path &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Turns two digits into one byte, so "1f00" becomes 0x1f, 0x00. A lone digit at the end is dropped
// by the loop condition, and a pair without hex digits, such as "zz", makes std::stoul throw.
std::vector<uint8_t> FromHex(const std::string &hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

struct Outcome {
  // Stays -1 when the child could not be started, a value that none of the expected statuses 0, 1
  // and 2 can match.
  int exit = -1;
  std::string out, err;
};

// GoogleTest builds a fresh fixture for each test, so tests never share dir_ and can run side by
// side without overwriting each other's captured streams.
class ErrlogSimTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in the buffer it is given, so it needs the string's writable
    // storage, and afterwards `pattern` holds the real path. A fatal failure here keeps the test
    // body from running without a directory.
    std::string pattern = (fs::path(::testing::TempDir()) / "errlog-sim-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the program with the arguments, `input` on standard input, in the
  // scenario directory (so that messages name files as given).
  Outcome Sim(const std::vector<std::string> &args, const std::string &input = "",
              const fs::path &cwd = kScenarios) {
    // The names are the same on each call, so a second Sim overwrites the first one's files;
    // earlier results survive because they were copied into their Outcome. Using files instead of
    // pipes lets the child write any amount of output while the parent does nothing but wait.
    const fs::path in = dir_ / "stdin", out = dir_ / "stdout", err = dir_ / "stderr";
    // Written even when the input is empty, since the child's descriptor 0 is opened from this
    // file without O_CREAT.
    WriteAll(in, input);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> argv{ERRLOG_SIM_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> cargv;
    // The pointers refer to the characters inside argv's strings, so argv must not grow or change
    // between this loop and posix_spawn. The null pointer added after the loop marks the end of
    // the list.
    for (auto &a : argv) {
      cargv.push_back(a.data());
    }
    cargv.push_back(nullptr);
    // File actions run in the order they were added. The three streams are therefore opened before
    // the directory changes, and only the operands in `args` are resolved against `cwd`. The
    // parent's own working directory stays as it was.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, cargv.data(), environ);
    // Done before the result is examined, so the failure path below releases the actions too.
    posix_spawn_file_actions_destroy(&actions);
    Outcome o;
    // posix_spawn returns the error number instead of setting errno, hence strerror on the return
    // value. ADD_FAILURE is used because the ASSERT macros need a function returning void; the
    // caller gets an Outcome whose exit is still -1.
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(spawned);
      return o;
    }
    int status = 0;
    // The output files are complete only once the child has ended, so the wait has to come before
    // ReadAll. A child that never ends would block the test here.
    waitpid(pid, &status, 0);
    // A child killed by a signal is given 128 plus the signal number, as shells do: signal 11
    // becomes 139 and signal 6 becomes 134. A crash can therefore not pass for one of the
    // program's own statuses 0, 1 or 2.
    o.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    o.out = ReadAll(out);
    o.err = ReadAll(err);
    return o;
  }

  // Output that does not parse is recorded as a failure together with the text itself, and the
  // caller then receives a default-constructed Json. The check is an EXPECT because a function
  // that returns a value cannot use ASSERT.
  Json JsonOf(const Outcome &o) {
    auto json = ParseJson(o.out);
    EXPECT_TRUE(json.has_value()) << "not JSON:\n" << o.out;
    return json ? *json : Json();
  }

  fs::path dir_;
};

// --- Scenario files, text report --------------------------------------------

struct ScriptCase {
  // Relative to kScenarios, the directory Sim starts the child in.
  const char *file;
  int exit;
  std::vector<std::string> out; // each must appear on standard output
  std::vector<std::string> err; // each must appear on standard error
};

// The rows pin down the three statuses: 0 when the run finished with its expectations met, 1 when
// an expectation failed, 2 when a mistake kept the script from running or stopped it. A refusal by
// the simulated firmware is not a failure in itself: registry-refused.txt reports
// EFI_OUT_OF_RESOURCES and still exits with 0.
TEST_F(ErrlogSimTest, ScenarioFilesGiveExitStatusAndMessages) {
  const ScriptCase cases[] = {
      {"gate-closed.txt", 0, {"EFI_NOT_READY", "expectations: 8 of 8 met"}, {}},
      {"failing-expect.txt",
       1,
       {"FAILED: status EFI_SUCCESS, expected EFI_NOT_FOUND", "FAILED: 0 NMIs so far, expected 2",
        "expectations: 1 of 3 met, 2 FAILED"},
       {}},
      {"bad-width.txt", 2, {}, {"bad-width.txt:4: error: width '12' must be 8, 16, 32 or 64"}},
      {"call-before-load.txt",
       2,
       {"stopped at line 3"},
       {"call-before-load.txt:3: error: cannot call NotifyOs: ERROR_LOG_PROTOCOL is not "
        "installed"}},
      {"platform-after-load.txt",
       2,
       {},
       {"platform-after-load.txt:2: error: 'registry' sets up the platform and must come before "
        "load (line 1)"}},
      {"registry-refused.txt",
       0,
       {"uncorrected source, notified by NMI -> EFI_OUT_OF_RESOURCES"},
       {}},
      {"os-ack-off.txt", 0, {"SCI: the OS read the corrected block", "2 of 2 met"}, {}},
      {"os-ack-on.txt", 0, {"Entry 0 at offset 20: PCI/PCI-X Device Error", "8 of 8 met"}, {}},
      {"gpe-never.txt", 0, {"0 SCIs", "1 of 1 met"}, {}},
      {"hostile-block.txt",
       0,
       {"Problems:", "DataLength 65520 runs past the end of the block"},
       {}},
  };
  for (const ScriptCase &c : cases) {
    SCOPED_TRACE(c.file);
    const Outcome o = Sim({"run", c.file});
    EXPECT_EQ(o.exit, c.exit) << o.out << o.err;
    // Texts are searched for as substrings, so the report around them may change without touching
    // the table. An empty list checks nothing about that stream.
    for (const std::string &text : c.out) {
      EXPECT_NE(o.out.find(text), std::string::npos) << "missing: " << text << "\n" << o.out;
    }
    for (const std::string &text : c.err) {
      EXPECT_NE(o.err.find(text), std::string::npos) << "missing: " << text << "\n" << o.err;
    }
    // Standard error is reserved for runs that end with 2. A failed expectation, status 1, is
    // reported on standard output and must leave standard error empty.
    if (c.exit != 2) {
      EXPECT_EQ(o.err, "");
    }
  }
}

TEST_F(ErrlogSimTest, ScriptOnStandardInputIsNamedInMessages) {
  Outcome o = Sim({"run", "-"},
                  "load\nswsmi LOGGING_ENABLE_SW_SMI\ncall NotifyOs\nexpect status EFI_SUCCESS\n");
  EXPECT_EQ(o.exit, 0) << o.err;
  EXPECT_NE(o.out.find("1 handler ran"), std::string::npos) << o.out;

  o = Sim({"run", "-"}, "load\n\n# comment\ncall LogPcieError 24 0000:00:1c\n");
  EXPECT_EQ(o.exit, 2);
  EXPECT_NE(o.err.find("<stdin>:4: error: '0000:00:1c' is not a PCI location"), std::string::npos)
      << o.err;
  EXPECT_EQ(o.out, "") << "nothing runs when the script does not parse";
}

// Some rows settle which mistake wins. An unknown command is reported even when --help follows it,
// and "--json x" counts as the demo with an operand, because options without a command belong to
// the demo.
TEST_F(ErrlogSimTest, UsageMistakesExitWithTwoAndSayWhat) {
  const struct {
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {{"run"}, "run needs exactly one scenario file (- for standard input)"},
      {{"run", "a.txt", "b.txt"}, "run needs exactly one scenario file"},
      {{"run", "no-such-file.txt"}, "cannot read no-such-file.txt: No such file or directory"},
      {{"run", "gate-closed.txt", "--bogus"}, "unknown option --bogus"},
      {{"demo", "--bogus"}, "unknown option --bogus"},
      {{"demo", "gate-closed.txt"}, "demo takes no file: gate-closed.txt"},
      {{"decode"}, "decode needs exactly one file (- for standard input)"},
      {{"decode", "x", "--trace"}, "unknown option --trace"},
      {{"--trace", "decode", "x"}, "unknown option --trace"},
      {{"hest", "--json"}, "unknown option --json"},
      {{"hest", "a.txt", "b.txt"}, "hest takes at most one scenario file"},
      {{"hest", "--output"}, "--output"},
      {{"frobnicate"}, "unknown command frobnicate"},
      {{"frobnicate", "--help"}, "unknown command frobnicate"},
      {{"--bogus"}, "unknown option --bogus"},
      {{"--json", "x"}, "demo takes no file: x"},
      {{"help", "frobnicate"}, "no help on frobnicate"},
  };
  for (const auto &c : cases) {
    // Rebuilds the command line as a user would type it, so that a failure names the row.
    std::string command;
    for (const std::string &arg : c.args) {
      command += " " + arg;
    }
    SCOPED_TRACE("errlog-sim" + command);
    const Outcome o = Sim(c.args);
    EXPECT_EQ(o.exit, 2);
    EXPECT_EQ(o.out, "");
    // rfind with position 0 can match only at the very start, which makes this a prefix test. A
    // row may therefore give just the beginning of its message.
    EXPECT_EQ(o.err.rfind(std::string("errlog-sim: ") + c.message, 0), 0u) << o.err;
    EXPECT_NE(o.err.find("(errlog-sim --help explains the commands)"), std::string::npos);
  }
}

// An operand that is not a regular file, or holds more than errlog-sim
// reads, is a usage mistake that names the file: never a crash, an abort or
// a read until memory runs out.
TEST_F(ErrlogSimTest, InputsThatAreNotFilesExitWithTwoNamingThem) {
  const fs::path directory = dir_ / "scripts";
  fs::create_directory(directory);
  const fs::path fifo = dir_ / "fifo";
  // Opening a FIFO for blocking reads waits until a writer appears, and none does here. The row
  // passes only if the program turns the file away before such an open; otherwise Sim would wait
  // with it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path huge = dir_ / "huge.bin";
  { std::ofstream(huge, std::ios::binary).put('x'); }
  // 16 MiB is 16 << 20 = 16777216 bytes, so one more byte is the smallest size over the limit. The
  // standard input row below uses the same size.
  fs::resize_file(huge, (16u << 20) + 1);       // sparse: no 16 MiB written
  // Sim writes dir_/stdin before it spawns the child, so by then the parent of "x" is a regular
  // file and the lookup fails with "Not a directory" rather than "No such file".
  const fs::path notDir = dir_ / "stdin" / "x"; // a path through a file
  // The name holds a real escape byte and no such file exists. The message must show that byte as
  // the four characters \x1b, as the last row of the table expects.
  const std::string control = (dir_ / "a\x1b[2Jb").string();
  const struct {
    std::vector<std::string> args;
    std::string message;
    std::string input = "";
  } cases[] = {
      {{"run", directory.string()}, directory.string() + " is a directory, not a file"},
      {{"decode", directory.string()}, directory.string() + " is a directory, not a file"},
      {{"hest", "--output", (dir_ / "h").string(), directory.string()},
       directory.string() + " is a directory, not a file"},
      {{"decode", "/dev/zero"}, "/dev/zero is not a regular file"},
      {{"run", fifo.string()}, fifo.string() + " is not a regular file"},
      {{"decode", huge.string()}, huge.string() + " holds more than 16 MiB"},
      {{"decode", "-"},
       "standard input holds more than 16 MiB",
       std::string((16u << 20) + 1, '\0')},
      {{"run", notDir.string()}, "cannot read " + notDir.string() + ": Not a directory"},
      {{"run", control}, "cannot read " + (dir_ / "a\\x1b[2Jb").string() + ": No such file"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const Outcome o = Sim(c.args, c.input);
    EXPECT_EQ(o.exit, 2);
    // A prefix comparison, so wording that follows the message, such as the pointer to the help,
    // is left open.
    EXPECT_EQ(o.err.rfind("errlog-sim: " + c.message, 0), 0u) << o.err;
  }
}

// Where nothing backs memory the driver meets all ones and its stores vanish,
// as on hardware, and the report says so; an access the simulator cannot
// model stops the run at its line with an error instead of a crash; offsets
// near 2^64 are refused instead of wrapping past the checks.
TEST_F(ErrlogSimTest, UnbackedMemoryAndWildOffsetsNeverCrash) {
  // Four script lines, hence steps 0 to 3, shared by the first two runs. They end by pointing the
  // corrected cell into the reserved range, so the first line appended by a run becomes step 4.
  const std::string reserved =
      "memmap 0x40000000 0x10000 reserved\nload\nswsmi LOGGING_ENABLE_SW_SMI\n"
      "cell corrected 0x40001000\n";
  Outcome o = Sim({"run", "-", "--json"}, reserved + "call LogMemoryError 3\n"
                                                     "expect block corrected 0 32 0xFFFFFFFF\n"
                                                     "call ClearErrorBlock 0\n"
                                                     "expect block corrected 0 32 0xFFFFFFFF\n");
  EXPECT_EQ(o.exit, 0) << o.out << o.err;
  Json j = JsonOf(o);
  const Json &steps = j.at("steps");
  // Four steps from the shared opening plus the four appended here. Index 4 is the LogMemoryError
  // call and index 6 the ClearErrorBlock call used below.
  ASSERT_EQ(steps.size(), 8u);
  EXPECT_EQ(steps[4].at("status"), "EFI_OUT_OF_RESOURCES"); // all ones: BlockStatus full
  EXPECT_EQ(steps[4].at("unbacked_blocks")[0].at("address"), "0x40001000");
  // The driver cannot tell that its stores went nowhere, so clearing reports success. The evidence
  // is the unbacked write of the full 4096 bytes, and the expect after it, which still reads
  // 0xFFFFFFFF.
  EXPECT_EQ(steps[6].at("status"), "EFI_SUCCESS");
  EXPECT_EQ(steps[6].at("unbacked_writes")[0].at("address"), "0x40001000");
  EXPECT_EQ(steps[6].at("unbacked_writes")[0].at("length"), 4096);

  o = Sim({"run", "-"}, reserved + "call ClearErrorBlock 0\n");
  EXPECT_EQ(o.exit, 0) << o.err;
  EXPECT_NE(o.out.find("the corrected block at 0x40001000 lies where nothing backs memory"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("unbacked memory: 4096 bytes stored at 0x40001000 vanished"),
            std::string::npos);

  // Reserved memory where the host cannot map anything (page 0, below the
  // lowest address a process may map): the write policy lets the driver
  // write there, and the run stops at that line.
  o = Sim({"run", "-", "--json"}, "memmap 0x0 0x3000 reserved\nload\nswsmi LOGGING_ENABLE_SW_SMI\n"
                                  "cell corrected 0x10\ncall ClearErrorBlock 0\nexpect sci 0\n");
  EXPECT_EQ(o.exit, 2);
  j = JsonOf(o);
  EXPECT_EQ(j.at("error").at("line"), 5);
  EXPECT_NE(j.at("error").at("message").get<std::string>().find("access at 0x10 faulted"),
            std::string::npos);
  EXPECT_EQ(j.at("steps").size(), 5u);

  // A poke is refused as a mistake in the script, an expect fails.
  const struct {
    // Adding the four bytes of a 32-bit access to 0xFFFFFFFFFFFFFFFC wraps to 0 in 64-bit
    // arithmetic, so a check of the form offset + size <= limit would let it through. The offset
    // is a multiple of 4, so an alignment rule cannot refuse it first.
    const char *line;
    int exit;
  } offsets[] = {{"poke block corrected 0xFFFFFFFFFFFFFFFC 32 1", 2},
                 {"expect block corrected 0xFFFFFFFFFFFFFFFC 32 1", 1},
                 {"poke cfg 0000:00:1c.0 0xFFFFFFFFFFFFFFFC 32 1", 2},
                 {"poke pcr 0xAF 0xFFFFFFFFFFFFFFFC 32 1", 2}};
  for (const auto &c : offsets) {
    SCOPED_TRACE(c.line);
    o = Sim({"run", "-"}, std::string("load\n") + c.line + "\n");
    EXPECT_EQ(o.exit, c.exit);
    // The message appears where its kind of result belongs: a refused poke ends with 2 and writes
    // to standard error, a failed expect ends with 1 and is part of the report on standard output.
    EXPECT_NE((c.exit == 2 ? o.err : o.out).find("offset 0xfffffffffffffffc lies beyond"),
              std::string::npos)
        << o.out << o.err;
  }
}

// Control bytes of a script come back escaped in messages and the report.
TEST_F(ErrlogSimTest, ControlBytesInMessagesAreEscaped) {
  const Outcome o = Sim({"run", "-"}, "load\npoke mem 0x1\x1b[2J 32 1\n");
  EXPECT_EQ(o.exit, 2);
  // Both streams are searched for the raw byte, because echoing it would let a script send control
  // sequences to the terminal that shows the message.
  EXPECT_EQ(o.err.find('\x1b'), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("0x1\\x1b[2J"), std::string::npos) << o.err;
  EXPECT_EQ(o.out.find('\x1b'), std::string::npos) << o.out;
}

TEST_F(ErrlogSimTest, OptionsComeAnywhereAndDoubleDashEndsThem) {
  // The reports are compared byte for byte, which relies on two runs of the same scenario giving
  // identical JSON. Nothing that varies between runs may enter this report.
  const Outcome reference = Sim({"run", "gate-closed.txt", "--json"});
  ASSERT_EQ(reference.exit, 0) << reference.err;
  for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
           {"run", "--json", "gate-closed.txt"},
           {"--json", "run", "gate-closed.txt"},
           {"run", "--json", "--", "gate-closed.txt"},
           {"run", "gate-closed.txt", "--json=true", "--trace=false"}}) {
    // The rows move --json before the command, between command and file, and in front of "--"; the
    // last spells the values out as =true and =false.
    const Outcome o = Sim(args);
    EXPECT_EQ(o.exit, 0) << o.err;
    EXPECT_EQ(o.out, reference.out) << args[0] << " " << args[1];
  }
  // After "--" a word that looks like an option is a file name.
  WriteAll(dir_ / "-odd.txt", "load\nexpect status EFI_SUCCESS\n");
  const Outcome odd = Sim({"run", "--", (dir_ / "-odd.txt").string()});
  EXPECT_EQ(odd.exit, 0) << odd.err;
  // Options without a command are the demo's, as are options before it.
  EXPECT_EQ(Sim({"--trace"}).out, Sim({"demo", "--trace"}).out);
  EXPECT_EQ(Sim({"--trace", "demo"}).out, Sim({"demo", "--trace"}).out);
  // The last --output wins, with or without "=".
  const fs::path a = dir_ / "a.dat", b = dir_ / "b.dat";
  ASSERT_EQ(Sim({"hest", "--output", a.string(), "--output=" + b.string()}).exit, 0);
  // An --output that a later one overrides must not even create its file.
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(ReadAll(b), Sim({"hest"}).out);
}

TEST_F(ErrlogSimTest, HelpExplainsTheLanguageAndVersionPrints) {
  const Outcome help = Sim({"--help"});
  EXPECT_EQ(help.exit, 0);
  for (const char *text :
       {"Scenario language", "poke block corrected|uncorrected",
        "call LogPcieErrorEx TYPE LOCATION|location=null VALUE",
        "expect block corrected|uncorrected", "dump corrected|uncorrected|hest", "Exit status"}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  }
  // Each command's help has to begin with its own usage line and must read the same through four
  // spellings: COMMAND --help, COMMAND -h, help COMMAND and --help COMMAND.
  for (const char *command : {"run", "demo", "decode", "hest"}) {
    const Outcome o = Sim({command, "--help"});
    EXPECT_EQ(o.exit, 0) << command;
    EXPECT_EQ(o.out.rfind(std::string("usage: errlog-sim ") + command, 0), 0u) << o.out;
    EXPECT_EQ(Sim({"help", command}).out, o.out);
    EXPECT_EQ(Sim({command, "-h"}).out, o.out);
    EXPECT_EQ(Sim({"--help", command}).out, o.out);
  }
  EXPECT_EQ(Sim({"help"}).out, help.out);
  EXPECT_EQ(Sim({"-h"}).out, help.out);
  // Without a command word the options are the demo's, so --help after --json explains the demo,
  // whereas --help alone prints the general help.
  EXPECT_EQ(Sim({"--json", "--help"}).out, Sim({"demo", "--help"}).out);
  const Outcome version = Sim({"--version"});
  EXPECT_EQ(version.exit, 0);
  // Only the program name and the blank are fixed, so a new version number needs no change here.
  EXPECT_EQ(version.out.rfind("errlog-sim ", 0), 0u) << version.out;
}

// --- The help and the language -------------------------------------------------

// A command form ("expect cfg|pcr|mmio|io ...", "smram BASE SIZE") as its
// command and the words that may follow it (cfg, pcr, mmio, io; none for
// smram, whose operands are placeholders in capitals).
struct CommandWords {
  std::string command;
  std::vector<std::string> words;
};

// Separates literal words from placeholders and values. "corrected", "refuse-uncorrected" and
// "LogPcieError" pass; "TYPE" and "LOGGING_ENABLE_SW_SMI" have no lower-case letter, "0x7e000000"
// starts with a digit, and "location=null" contains a character that is neither alphanumeric nor a
// hyphen.
bool IsSubcommand(const std::string &word) {
  const bool lower = std::any_of(word.begin(), word.end(), [](char c) { return std::islower(c); });
  const bool plain =
      std::all_of(word.begin(), word.end(), [](char c) { return std::isalnum(c) || c == '-'; });
  return !word.empty() && std::isalpha(static_cast<unsigned char>(word[0])) && lower && plain;
}

// Looks at the first two blank-separated words only. "dump corrected|uncorrected|hest" gives dump
// with three words, "poke block corrected|uncorrected" gives poke with just block, and "smram
// 0x7e000000 0x100000" gives smram with none. Works alike for help lines, documented forms and
// actual script lines.
CommandWords WordsOf(const std::string &form) {
  std::istringstream in(form);
  CommandWords c;
  std::string second;
  in >> c.command >> second;
  std::istringstream alternatives(second);
  // Splits at "|". With no second word the stream is empty and the loop body never runs.
  for (std::string word; std::getline(alternatives, word, '|');) {
    if (IsSubcommand(word)) {
      c.words.push_back(word);
    }
  }
  return c;
}

// The forms of the scenario language that docs/errlog-sim.md documents: the
// first cell of every table row of its language section (each form in
// backticks, "\|" for "|") and the call lines of its examples.
std::vector<std::string> DocumentedForms() {
  // A document that cannot be read gives an empty list here; the caller's minimum count turns that
  // into a failure.
  std::istringstream doc(ReadAll(fs::path(ERRORLOG_SOURCE_DIR) / "docs/errlog-sim.md"));
  std::vector<std::string> forms;
  bool inLanguage = false;
  for (std::string line; std::getline(doc, line);) {
    // Any second-level heading ends the section unless it is the language heading itself. Deeper
    // headings start with "###", do not match "## " and so stay inside the section.
    if (line.rfind("## ", 0) == 0) {
      inLanguage = line == "## The scenario language";
    }
    if (!inLanguage) {
      continue;
    }
    if (line.rfind("call ", 0) == 0) {
      forms.push_back(line);
      continue;
    }
    // Requires a backtick right after the opening bar, which skips header and separator rows as
    // well as ordinary text.
    if (line.rfind("| `", 0) != 0) {
      continue;
    }
    std::string cell;
    // Starts at the first backtick, index 2, and stops at the first bar that is not escaped, which
    // is the end of the cell. For an escaped bar the backslash is skipped and the bar kept, so `os
    // ack on\|off` is collected as `os ack on|off`.
    for (size_t i = 2; i < line.size() && line[i] != '|'; i++) {
      if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
        i++;
      }
      cell += line[i];
    }
    // Takes the text between successive pairs of backticks, so a cell with two forms yields two
    // entries. A backtick without a partner ends the search.
    for (size_t open = cell.find('`'); open != std::string::npos;) {
      const size_t close = cell.find('`', open + 1);
      if (close == std::string::npos) {
        break;
      }
      forms.push_back(cell.substr(open + 1, close - open - 1));
      open = cell.find('`', close + 1);
    }
  }
  return forms;
}

// Every command line of the scenarios in the tree (the shipped ones and the
// tests'), without its comment.
std::vector<std::string> ScenarioLines() {
  std::vector<std::string> lines;
  const fs::path root(ERRORLOG_SOURCE_DIR);
  for (const fs::path &dir : {root / "scenarios", root / "tests/tools"}) {
    // The search descends into subdirectories, so scenarios and hardware below tests/tools are
    // covered. Directory order is unspecified, which does no harm because the lines are checked
    // one by one.
    for (const auto &entry : fs::recursive_directory_iterator(dir)) {
      if (entry.path().extension() != ".txt") {
        continue;
      }
      std::istringstream file(ReadAll(entry.path()));
      for (std::string line; std::getline(file, line);) {
        // Without a "#" find returns npos, and substr then keeps the whole line. A carriage return
        // counts as blank in the next test, so empty lines of files with CRLF endings are skipped
        // too.
        line = line.substr(0, line.find('#'));
        if (line.find_first_not_of(" \t\r") != std::string::npos) {
          lines.push_back(line);
        }
      }
    }
  }
  return lines;
}

// Parses a script made of the bare command word. Complaints about missing operands or about order
// still prove that the word is known; only a message starting with "unknown command" means it is
// not. The helper depends on that wording, so a change in the parser's message must be matched
// here.
bool ParserKnows(const std::string &command) {
  try {
    cli::ParseScenario(command, "probe.txt");
  } catch (const cli::ScenarioError &e) {
    return e.Message().rfind("unknown command", 0) != 0;
  }
  return true;
}

// The help lists every command and every subcommand that the reference
// documents and that a scenario in the tree uses; every command it lists, the
// parser takes. A command added to the parser, the reference or a scenario
// without its line in the help fails here.
TEST_F(ErrlogSimTest, HelpListsEveryCommandOfTheLanguage) {
  const Outcome help = Sim({"--help"});
  ASSERT_EQ(help.exit, 0);
  // The language's forms stand four blanks in, their descriptions after two
  // blanks or more.
  std::map<std::string, std::set<std::string>> listed;
  // If the heading were missing, find would return npos and substr would throw, failing the test
  // instead of comparing against an empty list.
  std::istringstream text(help.out.substr(help.out.find("Scenario language")));
  for (std::string line; std::getline(text, line);) {
    // Exactly four blanks mark a form; lines indented further, such as continued descriptions, are
    // passed over.
    if (line.rfind("    ", 0) == 0 && line.size() > 4 && line[4] != ' ') {
      // Cuts the form off at the first double blank, so a form must not contain one itself. When
      // no description follows, npos - 4 is still a huge count and substr takes the rest of the
      // line.
      const CommandWords c = WordsOf(line.substr(4, line.find("  ", 4) - 4));
      // A command may have several help lines; their words are merged into one set.
      listed[c.command].insert(c.words.begin(), c.words.end());
    }
  }
  // Guards against passing on nothing: if the layout of the help changed and no form were
  // recognised, the loops below would have little or nothing to check. The two later minimum
  // counts protect the reference and the scenario lines in the same way.
  ASSERT_GT(listed.size(), 20u) << help.out;
  for (const auto &[command, words] : listed) {
    EXPECT_TRUE(ParserKnows(command))
        << "the help lists '" << command << "', the parser refuses it";
  }

  const std::vector<std::string> documented = DocumentedForms();
  ASSERT_GT(documented.size(), 40u) << "the reference's tables were not found";
  std::vector<std::string> used;
  for (const std::string &line : ScenarioLines()) {
    // The search takes in any .txt file below the two directories, so lines whose first word the
    // parser does not know are dropped rather than demanded of the help.
    if (ParserKnows(WordsOf(line).command)) {
      used.push_back(line);
    }
  }
  ASSERT_GT(used.size(), 100u);
  for (const auto &[source, forms] :
       {std::pair{"docs/errlog-sim.md", documented}, std::pair{"a scenario", used}}) {
    for (const std::string &form : forms) {
      SCOPED_TRACE(std::string(source) + ": " + form);
      const CommandWords c = WordsOf(form);
      const auto it = listed.find(c.command);
      // Fatal because `it` is dereferenced in the loop that follows.
      ASSERT_NE(it, listed.end()) << "'" << c.command << "' is missing from the help";
      for (const std::string &word : c.words) {
        EXPECT_TRUE(it->second.count(word))
            << "'" << c.command << " " << word << "' is missing from the help";
      }
    }
  }
}

// --- JSON --------------------------------------------------------------------

TEST_F(ErrlogSimTest, RefusedRegistrationShowsInJson) {
  const Outcome o = Sim({"run", "registry-refused.txt", "--json"});
  ASSERT_EQ(o.exit, 0) << o.err;
  const Json j = JsonOf(o);
  const Json &registrations = j.at("registrations");
  ASSERT_EQ(registrations.size(), 2u);
  EXPECT_EQ(registrations.at(0).at("status").get<std::string>(), "EFI_SUCCESS");
  EXPECT_EQ(registrations.at(1).at("status").get<std::string>(), "EFI_OUT_OF_RESOURCES");
  EXPECT_EQ(registrations.at(1).at("type").get<uint64_t>(), 9u);
  // Two hex digits a byte, so 100 characters describe a 50-byte descriptor.
  EXPECT_EQ(registrations.at(1).at("descriptor").get<std::string>().size(), 100u);

  const Json &sources = j.at("sources");
  // The refused source appears as null both here and under blocks, so a reader of the JSON finds
  // the same keys whether or not a registration succeeded.
  EXPECT_TRUE(sources.at("uncorrected").is_null());
  const Json &corrected = sources.at("corrected");
  ASSERT_TRUE(corrected.is_object());
  EXPECT_EQ(corrected.at("length").get<uint64_t>(), 4096u);
  EXPECT_EQ(corrected.at("cell").get<std::string>().rfind("0x", 0), 0u);
  EXPECT_EQ(corrected.at("block").get<std::string>().rfind("0x", 0), 0u);
  EXPECT_TRUE(j.at("blocks").at("uncorrected").is_null());
  // 4096 bytes at two digits each are 8192 zeros: the accepted block is still untouched at the end
  // of this script.
  EXPECT_EQ(j.at("blocks").at("corrected").get<std::string>(), std::string(8192, '0'));

  const Json &steps = j.at("steps");
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps.at(0).at("line").get<uint64_t>(), 3u);
  EXPECT_EQ(steps.at(0).at("command").get<std::string>(), "registry refuse-uncorrected");
  EXPECT_EQ(steps.at(1).at("status").get<std::string>(), "EFI_OUT_OF_RESOURCES");
  EXPECT_TRUE(steps.at(2).at("passed").get<bool>());
  EXPECT_FALSE(steps.at(0).contains("trace")) << "no trace unless tracing";
}

// A script that does not parse still gives a program one JSON document: the
// error's file, line and message, exit status 2, and every key a run that a
// run-time error stopped has.
TEST_F(ErrlogSimTest, ParseErrorGivesTheJsonOfARunThatStopped) {
  // The run-time stop serves as the model for the report's shape, so a key added to the report
  // later is demanded of parse errors without editing this test.
  const Outcome stopped = Sim({"run", "call-before-load.txt", "--json"});
  ASSERT_EQ(stopped.exit, 2) << stopped.err;
  const Json reference = JsonOf(stopped);

  for (const auto &[args, input, file, line, message] : std::vector<
           std::tuple<std::vector<std::string>, std::string, std::string, int, std::string>>{
           {{"run", "bad-width.txt", "--json"},
            "",
            "bad-width.txt",
            4,
            "width '12' must be 8, 16, 32 or 64"},
           {{"--json", "run", "-"},
            "load\nload\n",
            "<stdin>",
            2,
            "the driver is loaded once a run (already on line 1)"}}) {
    SCOPED_TRACE(file);
    const Outcome o = Sim(args, input);
    EXPECT_EQ(o.exit, 2);
    EXPECT_NE(o.err.find(file + ":" + std::to_string(line) + ": error: " + message),
              std::string::npos)
        << o.err;
    const Json j = JsonOf(o);
    ASSERT_TRUE(j.is_object()) << o.out;
    // Each key of the model must be present with the same JSON type. The size comparison after the
    // loop covers the other direction: the parse-error report may not have additional keys.
    for (const auto &[key, value] : reference.items()) {
      ASSERT_TRUE(j.contains(key)) << key;
      EXPECT_EQ(j.at(key).type(), value.type()) << key;
    }
    EXPECT_EQ(j.size(), reference.size());
    EXPECT_EQ(j.at("scenario"), file);
    EXPECT_EQ(j.at("error").at("file"), file);
    EXPECT_EQ(j.at("error").at("line"), line);
    EXPECT_EQ(j.at("error").at("message"), message);
    EXPECT_EQ(j.at("exit_status"), 2);
    EXPECT_TRUE(j.at("steps").empty()) << "nothing ran";
    EXPECT_EQ(j.at("expectations").at("passed"), 0);
  }
}

TEST_F(ErrlogSimTest, TraceCarriesAccessesAndServicesOnlyWhileOn) {
  const Outcome o = Sim({"run", "trace-toggle.txt", "--json", "--trace"});
  ASSERT_EQ(o.exit, 0) << o.err;
  const Json j = JsonOf(o);
  const Json &steps = j.at("steps");
  ASSERT_EQ(steps.size(), 6u);

  // load: the service calls in order, with protocols and values.
  const Json &services = steps.at(1).at("services");
  // Flattens each service record into one string: the name, the protocol in parentheses if there
  // is one, and the value for Register alone, as in "LocateProtocol(EFI_SMM_BASE2_PROTOCOL)".
  std::vector<std::string> calls;
  for (size_t i = 0; i < services.size(); i++) {
    const Json &s = services.at(i);
    std::string call = s.at("service").get<std::string>();
    if (s.contains("protocol")) {
      call += "(" + s.at("protocol").get<std::string>() + ")";
    }
    if (call == "Register") {
      call += "=" + s.at("value").get<std::string>();
    }
    calls.push_back(call);
  }
  for (const std::string &call :
       {std::string("LocateProtocol(EFI_SMM_BASE2_PROTOCOL)"), std::string("InSmm"),
        std::string("GetSmstLocation"), std::string("SmmAllocatePool"),
        std::string("SmmLocateProtocol(EFI_SMM_SW_DISPATCH2_PROTOCOL)"),
        "Register=" + cli::Hex(LOGGING_ENABLE_SW_SMI),
        "Register=" + cli::Hex(LOGGING_DISABLE_SW_SMI),
        std::string("InstallProtocolInterface(ERROR_LOG_PROTOCOL)"),
        std::string("LocateProtocol(ERROR_SOURCE_REGISTRY_PROTOCOL)")}) {
    // Each expected call has to occur somewhere in the list; further calls do not fail the test.
    EXPECT_NE(std::find(calls.begin(), calls.end(), call), calls.end()) << call;
  }

  // trace off ... trace on: the swsmi between carries nothing.
  EXPECT_FALSE(steps.at(3).contains("trace"));
  EXPECT_FALSE(steps.at(3).contains("services"));

  // The PCIe entry reads the function's Command register first.
  const Json &trace = steps.at(5).at("trace");
  ASSERT_GT(trace.size(), 0u);
  const Json &first = trace.at(0);
  EXPECT_EQ(first.at("op").get<std::string>(), "read");
  EXPECT_EQ(first.at("space").get<std::string>(), "mmio");
  // 0:1c.0's Command register (0xe00e0004 on the default board).
  const uint64_t rootPort = sim::kPcieConfigBase + 0xE0000;
  EXPECT_EQ(first.at("address").get<std::string>(), cli::Hex(rootPort + 4));
  EXPECT_EQ(first.at("width").get<uint64_t>(), 16u);
  EXPECT_EQ(first.at("value").get<std::string>(), "0x407");
  for (size_t i = 0; i < trace.size(); i++) {
    const std::string address = trace.at(i).at("address").get<std::string>();
    // Shifting by 12 drops the offset within the function's 4 KiB, so 0 means the access stayed
    // inside it. The next device, 32 KiB on, would give 8, and an address below rootPort wraps to
    // a large unsigned number and fails as well.
    EXPECT_EQ((std::stoull(address, nullptr, 16) - rootPort) >> 12, 0u)
        << "an access outside 0:1c.0: " << address;
  }

  const Outcome text = Sim({"run", "trace-toggle.txt", "--trace"});
  EXPECT_NE(text.out.find("mmio read  16 " + cli::Hex(rootPort + 4) + " -> 0x407"),
            std::string::npos)
      << text.out;
}

TEST_F(ErrlogSimTest, DumpStepCarriesBytesAndDecodedBlock) {
  const Outcome o = Sim({"run", "hostile-block.txt", "--json"});
  ASSERT_EQ(o.exit, 0) << o.err;
  const Json j = JsonOf(o);
  const Json &dump = j.at("steps").at(4);
  ASSERT_EQ(dump.at("command").get<std::string>(), "dump corrected");
  const std::vector<uint8_t> bytes = FromHex(dump.at("bytes").get<std::string>());
  ASSERT_EQ(bytes.size(), 4096u);
  // DataLength is stored little-endian at offset 12. Its two low bytes combine to 0xfff0 = 65520,
  // the length that the text report of the same scenario complains about.
  EXPECT_EQ(bytes[12] | bytes[13] << 8, 0xfff0) << "the poke reached the block";
  const Json &decoded = dump.at("decoded");
  // The decoder must turn the block down yet still return a report with its problems, rather than
  // fail on the oversized length.
  EXPECT_FALSE(decoded.at("acceptable").get<bool>());
  EXPECT_GT(decoded.at("problems").size(), 0u);
}

// --- The demo -----------------------------------------------------------------

TEST_F(ErrlogSimTest, DemoTellsTheStoryOfOneSciAndOneNmi) {
  // Run once as JSON for the structure and once more below as text for the wording; both runs play
  // the same built-in scenario.
  const Outcome o = Sim({"demo", "--json"});
  ASSERT_EQ(o.exit, 0) << o.err;
  const Json j = JsonOf(o);
  EXPECT_EQ(j.at("interrupts").at("sci").get<uint64_t>(), 1u);
  EXPECT_EQ(j.at("interrupts").at("nmi").get<uint64_t>(), 1u);
  EXPECT_TRUE(j.at("protocol_installed").get<bool>());
  const Json &handlers = j.at("swsmi_handlers");
  ASSERT_EQ(handlers.size(), 2u);
  // The order matters here: the enable handler is registered before the disable handler.
  EXPECT_EQ(handlers.at(0).get<std::string>(), cli::Hex(LOGGING_ENABLE_SW_SMI));
  EXPECT_EQ(handlers.at(1).get<std::string>(), cli::Hex(LOGGING_DISABLE_SW_SMI));

  const Json &os = j.at("os");
  ASSERT_EQ(os.size(), 2u);
  const Json &sci = os.at(0), &nmi = os.at(1);
  EXPECT_EQ(sci.at("kind").get<std::string>(), "sci");
  EXPECT_EQ(nmi.at("kind").get<std::string>(), "nmi");

  const Json &pcie = sci.at("decoded");
  EXPECT_TRUE(pcie.at("acceptable").get<bool>());
  ASSERT_EQ(pcie.at("entries").size(), 1u);
  const Json &pcieEntry = pcie.at("entries").at(0);
  EXPECT_EQ(pcieEntry.at("sectionName").get<std::string>(), "PCI Express Error");
  EXPECT_EQ(pcieEntry.at("errorSeverityName").get<std::string>(), "corrected");

  const Json &memory = nmi.at("decoded");
  EXPECT_TRUE(memory.at("acceptable").get<bool>());
  ASSERT_EQ(memory.at("entries").size(), 1u);
  const Json &memoryEntry = memory.at("entries").at(0);
  EXPECT_EQ(memoryEntry.at("sectionName").get<std::string>(), "Platform Memory Error");
  EXPECT_EQ(memoryEntry.at("errorSeverityName").get<std::string>(), "fatal");
  EXPECT_EQ(memoryEntry.at("fruText").get<std::string>(), "Slot 09");

  // An OS reads only what the Validation Bits claim: the story's memory error
  // type among them, and every field a record leaves unclaimed is one it did
  // not fill (zero).
  EXPECT_TRUE(memoryEntry.at("section").at("valid").at("Memory Error Type").get<bool>());
  for (const Json *entry : {&pcieEntry, &memoryEntry}) {
    const Json &section = entry->at("section");
    // An empty list of validity flags would let the loop below pass without checking a field.
    ASSERT_FALSE(section.at("valid").empty());
    for (const auto &[name, claimed] : section.at("valid").items()) {
      if (!claimed.get<bool>()) {
        const std::string value = section.at("fields").at(name).get<std::string>();
        // find_first_not_of takes "0x" as a set of characters, so "0x0" and "0x0000" pass while
        // "0x10" is caught at its 1.
        EXPECT_EQ(value.find_first_not_of("0x"), std::string::npos)
            << name << " is shown unclaimed but holds " << value;
      }
    }
  }

  // The OS read each block right after the NotifyOs that raised it.
  const Json &steps = j.at("steps");
  // Matches each OS event to a step through the script line both carry. The `found` flag is needed
  // because an event whose line fits no step would otherwise skip the check silently.
  for (const Json *event : {&sci, &nmi}) {
    const uint64_t line = event->at("line").get<uint64_t>();
    bool found = false;
    for (size_t i = 0; i < steps.size(); i++) {
      if (steps.at(i).at("line").get<uint64_t>() == line) {
        found = true;
        EXPECT_EQ(steps.at(i).at("command").get<std::string>(), "call NotifyOs");
      }
    }
    EXPECT_TRUE(found);
  }

  const Outcome text = Sim({"demo"});
  EXPECT_EQ(text.exit, 0);
  // The newline in the Memory Error Type text shows that nothing follows it, in particular not the
  // "(not valid)" that the unclaimed mask carries.
  for (const char *line :
       {"SCI: the OS read the corrected block", "Port Type: 4 (Root Port)",
        "NMI: the OS read the uncorrected block", "FRU Text: \"Slot 09\"",
        "Memory Error Type: 3 (Multi-bit ECC)\n", "Physical Address Mask: 0x0 (not valid)\n",
        "interrupts taken by the OS: 1 SCI, 1 NMI"}) {
    EXPECT_NE(text.out.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(Sim({}).out, text.out) << "no arguments runs the demo";
}

// What the driver's entry found at the configuration window: said under the
// load step only where nothing decodes it, and always in the JSON report.
TEST_F(ErrlogSimTest, TheReportShowsAWindowThatDoesNotDecode) {
  const fs::path elsewhere =
      fs::path(ERRORLOG_SOURCE_DIR) / "tests/tools/hardware/config-window-elsewhere.txt";
  const Outcome text = Sim({"run", elsewhere.string()});
  ASSERT_EQ(text.exit, 0) << text.err;
  // Spelled out in full, indentation and newline included, because the next check joins it
  // directly to "EFI_SUCCESS". The note has to stand right below the load result, and the load
  // itself still succeeds.
  const std::string line = "        start-up: nothing decodes the configuration window at " +
                           cli::Hex(sim::kPcieConfigBase) +
                           " (host bridge 00:00.0 reads vendor id 0xffff)\n";
  EXPECT_NE(text.out.find("EFI_SUCCESS\n" + line), std::string::npos) << text.out;
  const Json window = JsonOf(Sim({"run", elsewhere.string(), "--json"})).at("config_window");
  EXPECT_EQ(window.at("base").get<std::string>(), cli::Hex(sim::kPcieConfigBase));
  EXPECT_EQ(window.at("host_bridge_vendor_id").get<std::string>(), "0xffff");
  EXPECT_FALSE(window.at("decodes").get<bool>());

  // Where it decodes, the text says nothing and the JSON says so.
  const Outcome demo = Sim({"demo"});
  // "start-up:" is the text that introduces the note, so its absence shows that a decoding window
  // adds nothing to the text report.
  EXPECT_EQ(demo.out.find("start-up:"), std::string::npos) << demo.out;
  const Json decodes = JsonOf(Sim({"demo", "--json"})).at("config_window");
  EXPECT_EQ(decodes.at("host_bridge_vendor_id").get<std::string>(), "0x8086");
  EXPECT_TRUE(decodes.at("decodes").get<bool>());
  // Before a load, and outside SMM, the driver has not looked.
  EXPECT_TRUE(JsonOf(Sim({"run", "-", "--json"}, "smm off\nload\n")).at("config_window").is_null());
}

TEST_F(ErrlogSimTest, DemoIsTheShippedScenario) {
  const fs::path shipped = fs::path(ERRORLOG_SOURCE_DIR) / "scenarios/demo.txt";
  // The program carries the demo as built-in text. The comparison is byte for byte, so an edit to
  // scenarios/demo.txt must also reach the built-in copy, down to blanks and newlines.
  EXPECT_EQ(std::string(cli::DemoScenario()), ReadAll(shipped));

  const Outcome builtIn = Sim({"demo", "--json"});
  const Outcome file = Sim({"run", shipped.string(), "--json"});
  ASSERT_EQ(file.exit, 0) << file.err;
  // Only the steps are compared, since a report also names the scenario it came from.
  EXPECT_EQ(JsonOf(builtIn).at("steps"), JsonOf(file).at("steps"));
}

// --- decode ---------------------------------------------------------------------

// A block holding one corrected memory error entry, as the ACPI and UEFI
// layouts give it: 20-byte header, 64-byte entry header, 80-byte section.
std::string GoodBlock() {
  std::vector<uint8_t> b(20 + 64 + 80, 0);
  // Copies the low `size` bytes of a 64-bit value in host byte order. The tables are
  // little-endian, so this helper relies on a little-endian host: put(12, 144, 4) then stores 90
  // 00 00 00.
  auto put = [&](size_t at, uint64_t value, size_t size) {
    std::memcpy(b.data() + at, &value, size);
  };
  // Bit 1 marks a correctable error and the entry count starts at bit 4, so 0x12 is 0x10 for one
  // entry plus 0x02.
  put(0, 0x12, 4);     // correctable error valid, one entry
  // Counts what follows the 20-byte header: 64 + 80 = 144, bringing the whole block to 164 bytes.
  // It has to agree with the ErrorDataLength of 80 set further down.
  put(12, 64 + 80, 4); // DataLength
  put(16, 2, 4);       // corrected
  // Identifies the section type; the decode test expects this entry to be named "Platform Memory
  // Error".
  const uint8_t memoryGuid[16] = {0x14, 0x11, 0xBC, 0xA5, 0x64, 0x6F, 0xDE, 0x4E,
                                  0xB8, 0x63, 0x3E, 0x83, 0xED, 0x7C, 0x83, 0xB1};
  std::memcpy(b.data() + 20, memoryGuid, 16);
  put(20 + 16, 2, 4);     // entry ErrorSeverity
  put(20 + 20, 0x201, 2); // Revision: a 64-byte header
  put(20 + 23, 1, 1);     // primary
  put(20 + 24, 80, 4);    // ErrorDataLength
  // The section begins at 20 + 64 = 84, and offsets after the plus sign are relative to it. 0x9
  // sets bits 0 and 3, the claims for the two fields named here.
  put(84 + 0, 0x9, 8);    // Error Status and Node valid
  put(84 + 8, 0x400, 8);  // memory error
  put(84 + 32, 1, 2);     // Node
  put(84 + 72, 2, 1);     // single-bit ECC
  return std::string(b.begin(), b.end());
}

TEST_F(ErrlogSimTest, DecodeAcceptsGoodBlocksAndNamesWhatIsWrongInBad) {
  struct DecodeCase {
    const char *name;
    std::string bytes;
    bool acceptable;
    const char *problem; // in the text report
    const char *verdict; // the text report's last line begins so
    const char *concern; // of the first finding in the JSON
  };
  std::string pastEnd = GoodBlock();
  pastEnd[12] = char(0xF0); // DataLength 240 in a block of 164 bytes
  std::string wrongCount = GoodBlock();
  // 0x22 keeps the correctable bit and raises the count from bit 4 upward to 2, while the data
  // still hold a single entry.
  wrongCount[0] = 0x22; // two entries claimed, one present
  // The rows separate two ideas. A block is acceptable when nothing at all is wrong with its
  // layout, while linuxRefuses covers only what Linux itself rejects. The entry-count row is
  // therefore not acceptable although Linux would take the block. A block of zeros reports no
  // error and is accepted.
  const DecodeCase cases[] = {
      {"good", GoodBlock(), true, nullptr, "an OS would accept this block", nullptr},
      {"zeroed", std::string(4096, '\0'), true, nullptr, "an OS would accept this block", nullptr},
      {"data-past-end", pastEnd, false, "DataLength 240 runs past the end of the block",
       "Linux 6.1 would refuse this block: 2 problems (2 refused by Linux)", "linuxRefuses"},
      {"entry-count", wrongCount, false, "entry count is 2 but 1 entries were found",
       "Linux 6.1 would take this block: 1 problem (1 layout only)", "layoutOnly"},
      {"cut-header", GoodBlock().substr(0, 10), false, "block of 10 bytes",
       "Linux 6.1 would refuse this block: 1 problem", "linuxRefuses"},
  };
  for (const DecodeCase &c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir_ / (std::string(c.name) + ".bin");
    WriteAll(file, c.bytes);
    const Outcome text = Sim({"decode", file.string()});
    // The exit status follows acceptability, so a block with a layout-only problem also ends with
    // 1.
    EXPECT_EQ(text.exit, c.acceptable ? 0 : 1) << text.out << text.err;
    // The report ends in a newline, so the backward search starts one character before it and
    // finds the newline that closes the line before the last. The verdict must begin right after
    // that, or at 0 when the report has a single line.
    const size_t last = text.out.rfind('\n', text.out.size() - 2);
    EXPECT_EQ(text.out.find(c.verdict, last == std::string::npos ? 0 : last + 1),
              last == std::string::npos ? 0 : last + 1)
        << text.out;
    if (c.problem) {
      EXPECT_NE(text.out.find(c.problem), std::string::npos) << text.out;
    }
    // Sends the same bytes through standard input instead of a file; both routes must lead to the
    // same exit status.
    const Outcome json = Sim({"decode", "-", "--json"}, c.bytes);
    EXPECT_EQ(json.exit, text.exit);
    const Json j = JsonOf(json);
    EXPECT_EQ(j.at("acceptable").get<bool>(), c.acceptable);
    EXPECT_EQ(j.at("length").get<uint64_t>(), c.bytes.size());
    EXPECT_EQ(j.at("decoded").at("problems").size() == 0, c.acceptable);
    const Json &findings = j.at("decoded").at("findings");
    // Findings and problems are parallel lists: entry 0 of one describes entry 0 of the other,
    // which the comparison further down uses.
    ASSERT_EQ(findings.size(), j.at("decoded").at("problems").size());
    // The null test has to come first, since building a std::string from a null pointer is
    // undefined.
    const bool refused = c.concern != nullptr && std::string(c.concern) == "linuxRefuses";
    EXPECT_EQ(j.at("linuxRefuses").get<bool>(), refused);
    EXPECT_EQ(j.at("decoded").at("linuxRefuses").get<bool>(), refused);
    if (c.concern != nullptr) {
      EXPECT_EQ(findings.at(0).at("concerns").get<std::string>(), c.concern);
      EXPECT_EQ(findings.at(0).at("problem"), j.at("decoded").at("problems").at(0));
      EXPECT_NE(text.out.find(findings.at(0).at("linux").get<std::string>()), std::string::npos)
          << "the text names whom it concerns too";
    }
  }
  const Json good = JsonOf(Sim({"decode", "-", "--json"}, GoodBlock()));
  const Json &entry = good.at("decoded").at("entries").at(0);
  EXPECT_EQ(entry.at("sectionName").get<std::string>(), "Platform Memory Error");
}

// Closes the loop between simulator and decoder: the hex of each block the OS read in the demo is
// turned back into its 4096 raw bytes and given to the separate decode command. Event 0 is the SCI
// with the PCIe record, event 1 the NMI with the memory record.
TEST_F(ErrlogSimTest, DecodeReadsTheBlocksTheSimulatorWrites) {
  const Json demo = JsonOf(Sim({"demo", "--json"}));
  for (size_t i = 0; i < 2; i++) {
    const std::string block = demo.at("os").at(i).at("block").get<std::string>();
    const std::vector<uint8_t> bytes = FromHex(block);
    ASSERT_EQ(bytes.size(), 4096u);
    const Outcome o = Sim({"decode", "-"}, std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(o.exit, 0) << o.out;
    EXPECT_NE(o.out.find(i == 0 ? "PCI Express Error" : "Platform Memory Error"),
              std::string::npos);
  }
}

// --- hest -----------------------------------------------------------------------

TEST_F(ErrlogSimTest, HestIsATableThatIaslDisassembles) {
  const fs::path table = dir_ / "hest.dat";
  const Outcome o = Sim({"hest", "--output", table.string()});
  ASSERT_EQ(o.exit, 0) << o.err;
  const std::string bytes = ReadAll(table);
  // Uses the project's decoder on the file first, so the table's content is checked even on
  // machines without iasl.
  const os::DecodedHest hest =
      os::DecodeHest(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
  EXPECT_TRUE(hest.Acceptable());
  EXPECT_EQ(hest.signature, "HEST");
  EXPECT_EQ(hest.errorSourceCount, 2u);
  EXPECT_EQ(Sim({"hest"}).out, bytes) << "the same table on standard output";

  // A scenario of its own: the refused source is not published.
  const fs::path one = dir_ / "one.dat";
  // refuse-corrected.txt leaves one of the two sources registered. The command still succeeds, and
  // the count in the table must drop to 1.
  ASSERT_EQ(Sim({"hest", "--output", one.string(), "refuse-corrected.txt"}).exit, 0);
  const std::string oneBytes = ReadAll(one);
  EXPECT_EQ(os::DecodeHest(reinterpret_cast<const uint8_t *>(oneBytes.data()), oneBytes.size())
                .errorSourceCount,
            1u);

  // "command -v" returns a non-zero status when the shell finds no iasl. The skip ends the test at
  // this point; the checks above have already run and their failures still count.
  if (std::system("command -v iasl >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "iasl is not installed (Debian package acpica-tools); the table was checked "
                    "with the project's own decoder only";
  }
  // Changes into the temporary directory because iasl writes hest.dsl beside its input. The quotes
  // keep a path with blanks together, and the log is shown if the command fails.
  const std::string command = "cd '" + dir_.string() + "' && iasl -d hest.dat >iasl.log 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << ReadAll(dir_ / "iasl.log");
  const std::string dsl = ReadAll(dir_ / "hest.dsl");
  EXPECT_NE(dsl.find("[Hardware Error Source Table]"), std::string::npos) << dsl;
  size_t generic = 0;
  // Counts the headings by searching again from one character past the last hit, so two sources
  // give exactly 2.
  for (size_t at = dsl.find("[Generic Hardware Error Source]"); at != std::string::npos;
       at = dsl.find("[Generic Hardware Error Source]", at + 1)) {
    generic++;
  }
  EXPECT_EQ(generic, 2u) << dsl;
  EXPECT_NE(dsl.find("Notify Type : 03 [SCI]"), std::string::npos) << dsl;
  EXPECT_NE(dsl.find("Notify Type : 04 [NMI]"), std::string::npos) << dsl;
}

// --- The parser, in-process -------------------------------------------------------

TEST(ErrlogSimParser, RefusesMistakesNamingTheLine) {
  struct ParseCase {
    // Lines are counted from 1, and `message` need only be part of the text thrown.
    const char *script;
    size_t line;
    const char *message;
  };
  // Several rows sit right at a limit: configuration offsets end at 0xfff, so 0x1000 is refused;
  // 0x100 is the first value that does not fit in 8 bits; and 0x2000 is one above the highest slot
  // number. The last row shows that comments, blank lines and leading blanks are skipped but still
  // counted.
  const ParseCase cases[] = {
      {"frob", 1, "unknown command 'frob'"},
      {"load\nload", 2, "loaded once a run (already on line 1)"},
      {"load\nsmm off", 2, "must come before load"},
      {"chipset 0x10000", 1, "out of range"},
      {"chipset mid", 1, "not wide, narrow, unlisted or a device id"},
      {"smram 0x7f000000 0", 1, "cannot be empty"},
      {"pci 0000:00:20.0 endpoint", 1, "no function can exist"},
      {"pci 0000:00:1f.2 endpoint", 1, "belongs to the chipset"},
      {"pci 0000:00:1c.0 switch", 1, "'switch' is not one of endpoint|bridge"},
      {"pci 0000:00:1c.0 bridge aer aer", 1, "given twice"},
      {"pci 0100:00:1c.0 bridge", 1, "not a PCI location"},
      {"pci 0000:03:00.0 endpoint slot 7", 1, "only a port has a slot"},
      {"pci 0000:00:1c.0 bridge slot", 1, "slot needs a physical slot number"},
      {"pci 0000:00:1c.0 bridge slot 0x2000", 1, "out of range (at most 0x1fff)"},
      {"pci 0000:00:1c.0 bridge slot 1 slot 2", 1, "'slot' is given twice"},
      {"poke cfg 0000:00:1c.0 0x1000 8 0", 1, "beyond the register space"},
      {"poke cfg 0000:00:1c.0 2 32 0", 1, "not aligned"},
      {"poke io 0x61 8 0x100", 1, "does not fit in 8 bits"},
      {"poke mmio 0xfd000000 64 0", 1, "must be 8, 16 or 32"},
      {"poke pcr 0x100 0 32 0", 1, "port 0x100 is out of range"},
      {"poke block both 0 32 0", 1, "'both' is not one of corrected|uncorrected"},
      {"cell corrected", 1, "too few arguments"},
      {"sideband busy sometimes", 1, "'sometimes' is not a number"},
      {"sideband response 4", 1, "out of range"},
      {"gpio gpe-latency soon", 1, "not a number"},
      {"os ack maybe", 1, "'maybe' is not one of on|off"},
      {"swsmi", 1, "too few arguments; usage: swsmi VALUE"},
      {"call Frobnicate", 1, "'Frobnicate' is not one of"},
      {"call ClearErrorBlock 256", 1, "out of range"},
      {"call NotifyOs this=null this=null", 1, "given twice"},
      {"call LogMemoryError 17 Node=1 Node=2", 1, "given twice"},
      {"call LogMemoryError 17 MemoryErrorType=0x100", 1, "8-bit field MemoryErrorType"},
      {"call LogMemoryError 17 record=null Node=1", 1, "record=null stands alone"},
      {"call LogMemoryError 17 Node", 1, "not FIELD=VALUE"},
      {"call LogPcieError 24", 1, "too few arguments"},
      {"call LogPcieErrorEx 44 0000:00:1c.0 0x100000000", 1, "out of range"},
      {"expect status EFI_GREAT", 1, "neither a UEFI status name"},
      {"expect block corrected 0 24 0", 1, "must be 8, 16, 32 or 64"},
      {"dump everything", 1, "'everything' is not one of corrected|uncorrected|hest"},
      {"swsmi LOGGING_OPEN_SW_SMI", 1, "software SMI value"},
      {"cell corrected PCIE_CONFIG_BASE+", 1, "address"},
      {"cell corrected PCIE_CONFIG_BASE+0xFFFFFFFFFFFFFFFF", 1, "address"},
      {"pciexbar 0xE8000000", 1, "must be 256 MiB aligned and lie below 4 GiB"},
      {"pciexbar 0x10000000", 1, "must not overlap RAM or the private register space"},
      {"load\npciexbar 0xC0000000", 2, "must come before load"},
      {"# header\n\n  load   # with a comment\n trace sideways", 4, "not one of on|off"},
  };
  for (const ParseCase &c : cases) {
    SCOPED_TRACE(c.script);
    try {
      cli::ParseScenario(c.script, "case.txt");
      // Reached only if the parser threw nothing, which means the faulty script was accepted.
      ADD_FAILURE() << "accepted";
    } catch (const cli::ScenarioError &e) {
      EXPECT_EQ(e.File(), "case.txt");
      EXPECT_EQ(e.Line(), c.line);
      EXPECT_NE(e.Message().find(c.message), std::string::npos) << e.Message();
    }
  }
}

// Every command of the language table is parsed by the parser its entry
// names, and a line of the command word alone (or the word twice, for a
// command without operands) is refused with the table's forms as its usage.
TEST(ErrlogSimParser, UsageComesFromTheLanguageTable) {
  std::set<std::string> words;
  for (const cli::LanguageCommand &command : cli::LanguageCommands()) {
    const std::string form = command.form;
    // The command word ends at the first blank; for a form without one, npos makes substr return
    // the whole form.
    const std::string word = form.substr(0, form.find(' '));
    words.insert(word);
    // The lookup by word yields one entry, while a command can have several forms in the table.
    // Equal parse members ensure that whichever entry is found leads to the same parser.
    const cli::LanguageCommand *first = cli::FindLanguageCommand(word);
    ASSERT_NE(first, nullptr) << form;
    EXPECT_EQ(first->parse, command.parse) << "one parser for every form of " << word;
  }
  // Adding or removing a command word changes this count, so the number has to be updated along
  // with the table.
  EXPECT_EQ(words.size(), 27u) << "the command words of the table";
  for (const std::string &word : words) {
    SCOPED_TRACE(word);
    const std::string usage = cli::LanguageUsage(word);
    ASSERT_FALSE(usage.empty());
    std::string script = word;
    try {
      // A command that needs operands throws here, so the second attempt is not reached. One
      // without operands, such as load, is accepted alone and must then refuse the repeated word
      // as an unwanted operand.
      cli::ParseScenario(script, "case.txt");
      script = word + " " + word; // it takes no operand
      cli::ParseScenario(script, "case.txt");
      ADD_FAILURE() << script << " accepted";
    } catch (const cli::ScenarioError &e) {
      EXPECT_NE(e.Message().find("usage: " + usage), std::string::npos)
          << e.Message() << "\nexpected the usage " << usage;
    }
  }
  // Asking for a bare command joins its forms with " | ". Adding a subcommand, as in the next
  // check, selects just the form that lists it, even when it is one of several alternatives there.
  EXPECT_EQ(cli::LanguageUsage("os"), "os ack on|off | os gpe N");
  EXPECT_EQ(cli::LanguageUsage("call LogPciDeviceError"),
            "call LogPcieError|LogPciDeviceError TYPE LOCATION|location=null");
  EXPECT_EQ(cli::LanguageUsage("call LogPcieErrorEx"),
            "call LogPcieErrorEx TYPE LOCATION|location=null VALUE");
  EXPECT_EQ(cli::FindLanguageCommand("frob"), nullptr);
}

// The board's values by name: what they stand for on the board this was built
// for, with an offset, and as the report shows the command.
TEST(ErrlogSimParser, TheBoardsValuesByName) {
  EXPECT_EQ(cli::ParseNumber("PCIE_CONFIG_BASE"), PCIE_CONFIG_BASE);
  EXPECT_EQ(cli::ParseNumber("PCIE_CONFIG_BASE+0xF8002"), PCIE_CONFIG_BASE + 0xF8002);
  // The cast makes the addition 64 bits wide, as in the parser's result, whatever type the macro's
  // value has.
  EXPECT_EQ(cli::ParseNumber("PRIVATE_CONFIG_BASE+16"), uint64_t(PRIVATE_CONFIG_BASE) + 16);
  EXPECT_EQ(cli::ParseNumber("LOGGING_ENABLE_SW_SMI"), LOGGING_ENABLE_SW_SMI);
  EXPECT_EQ(cli::ParseNumber("LOGGING_DISABLE_SW_SMI"), LOGGING_DISABLE_SW_SMI);
  EXPECT_EQ(cli::ParseNumber("pcie_config_base"), std::nullopt) << "names are as the driver's";

  // Platform commands count as steps too, so pciexbar is step 0, load step 1, and the two lines
  // with named values are steps 2 and 3.
  const cli::Scenario s = cli::ParseScenario("pciexbar 0xC0000000\n"
                                             "load\n"
                                             "swsmi  LOGGING_ENABLE_SW_SMI   # opens\n"
                                             "cell corrected PRIVATE_CONFIG_BASE+0xAF0000\n",
                                             "names.txt");
  EXPECT_EQ(s.config.pcieWindowBase, 0xC0000000u);
  char enable[48], cell[48];
  std::snprintf(enable, sizeof enable, "swsmi  0x%X", unsigned(LOGGING_ENABLE_SW_SMI));
  // The OR matches the "+" of the script only while the base has none of the bits of 0xAF0000 set.
  // The report prints a name's value as upper-case hex without leading zeros.
  std::snprintf(cell, sizeof cell, "cell corrected 0x%X", unsigned(PRIVATE_CONFIG_BASE | 0xAF0000));
  EXPECT_EQ(s.steps[2].command, enable) << "the blanks as written, the name replaced";
  EXPECT_EQ(std::get<cli::SwSmiStep>(s.steps[2].action).value, LOGGING_ENABLE_SW_SMI);
  EXPECT_EQ(s.steps[3].command, cell);
}

TEST(ErrlogSimParser, ReadsPlatformCommandsIntoTheConfiguration) {
  const cli::Scenario s = cli::ParseScenario("chipset narrow\n"
                                             "smm off\n"
                                             "smram 0x7e000000 0x100000\n"
                                             "smram 0x7f000000 0x200000 # a second range\n"
                                             "pool fail\n"
                                             "swdispatch refuse 0x9D\n"
                                             "registry empty-cell\n"
                                             "load\n"
                                             "call LogMemoryError 17 Node=0x12 PhysicalAddress="
                                             "0x123456789a this=null\n"
                                             "call LogPcieErrorEx 44 00ff:ff:3f.f 7\n",
                                             "config.txt");
  // "narrow" is a name for a device id; the parser resolves it here, and the configuration holds
  // just the number.
  EXPECT_EQ(s.config.lpcDeviceId, 0x9D48);
  EXPECT_FALSE(s.config.firmware.inSmm);
  ASSERT_EQ(s.config.smram.size(), 2u) << "the first range replaces the default";
  EXPECT_EQ(s.config.smram[0].base, 0x7e000000u);
  EXPECT_EQ(s.config.smram[1].size, 0x200000u);
  EXPECT_TRUE(s.config.firmware.smmPoolFails);
  // Refusing one value leaves the dispatch protocol itself present, which the next check confirms;
  // the two settings are independent.
  EXPECT_EQ(s.config.firmware.swDispatchRefuse, 0x9Du);
  EXPECT_TRUE(s.config.firmware.swDispatchPresent);
  EXPECT_EQ(s.config.registry, sim::RegistryMode::EmptyCell);
  // One step for each of the ten lines, platform commands included. The two calls are therefore at
  // 8 and 9.
  ASSERT_EQ(s.steps.size(), 10u);
  // The trailing comment and the blank before it are gone from the recorded command.
  EXPECT_EQ(s.steps[3].command, "smram 0x7f000000 0x200000");

  // std::get throws if the step holds another kind of action, so a wrong index fails the test
  // instead of reading the wrong data.
  const auto &memory = std::get<cli::CallStep>(s.steps[8].action);
  EXPECT_TRUE(memory.thisNull);
  EXPECT_EQ(memory.type, 17);
  ASSERT_TRUE(memory.record.has_value());
  // Packed fields are read by value: a reference to one would be misaligned.
  EXPECT_EQ(uint16_t{memory.record->Node}, 0x12);
  // The value needs more than 32 bits, so a field cut to 32 bits on the way would show up here.
  EXPECT_EQ(uint64_t{memory.record->PhysicalAddress}, 0x123456789aULL);
  EXPECT_EQ(uint16_t{memory.record->Revision}, 0) << "unnamed fields are 0";

  const auto &ex = std::get<cli::CallStep>(s.steps[9].action);
  ASSERT_TRUE(ex.location.has_value());
  // The location 00ff:ff:3f.f is read as segment, bus, device and function in hex. The pci command
  // refuses device numbers that cannot exist, but a call passes them on so that a script can test
  // how the driver reacts.
  EXPECT_EQ(ex.location->segment, 0xff);
  EXPECT_EQ(ex.location->device, 0x3f) << "a device number above 31 reaches the driver";
  EXPECT_EQ(ex.location->function, 0xf);
  EXPECT_EQ(ex.value, 7u);
}

} // namespace
} // namespace errlog::test
