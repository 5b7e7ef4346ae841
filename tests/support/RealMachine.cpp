/*
 * Finds the pieces a real-SMM machine needs, builds its QEMU command line and reads results out of
 * the text the guest printed. MachinePartsMissing is the question to ask before FindMachineParts,
 * which expects the firmware and guest to be there. QemuArguments then turns a MachineBoot into
 * arguments that send console, firmware log, trace and monitor socket into the boot's folder.
 * Lines splits such text, and the report, counter, hexdump and panic helpers search the resulting
 * lines.
 */
#include "support/RealMachine.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "support/Qmp.h"

namespace errlog::test {

// Gives the first missing part's reason, or nothing when both are present. The "qemu" part is not
// asked about, because FindMachineParts treats it as optional.
std::optional<std::string> MachinePartsMissing() {
  for (const std::string &name : {FirmwarePartName(), std::string("guest")}) {
    if (const MachinePart part = FindMachinePart(name); part.path.empty()) {
      return part.missing;
    }
  }
  return std::nullopt;
}

// Returns void because the ASSERT macros leave the function with a plain return. After a fatal
// failure parts is only partly filled, so a caller has to check for one before using it.
void FindMachineParts(MachineParts &parts, const std::string &dirPrefix) {
  // value() throws when the firmware was not prepared, before any assertion can report it.
  parts.firmware = FirmwareUnderTest().value();
  parts.guest = FindMachinePart("guest").path;
  for (const fs::path &file :
       {parts.firmware.dir / "OVMF_CODE.fd", parts.firmware.dir / "OVMF_VARS.fd",
        parts.guest / "vmlinuz", parts.guest / "initramfs.cpio.gz"}) {
    ASSERT_TRUE(fs::exists(file)) << file << " is missing";
  }
  const auto qemu = ProgramOnPath("qemu-system-x86_64");
  ASSERT_TRUE(qemu.has_value()) << "qemu-system-x86_64 is not installed";
  parts.qemu = *qemu;
  // Without a prepared QEMU chipsetQemu is left as it was, and that is no failure.
  if (const MachinePart built = FindMachinePart("qemu"); !built.path.empty()) {
    parts.chipsetQemu = (fs::path(built.path) / "bin" / "qemu-system-x86_64").string();
  }
  // mkdtemp replaces the X's in place, so it needs a writable string, and pattern holds the real
  // folder name afterwards.
  std::string pattern = (fs::path(::testing::TempDir()) / (dirPrefix + "-XXXXXX")).string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
  parts.dir = pattern;
}

// Builds the argument list without starting anything. A null chipset series means a plain q35
// without the errorlog devices. The code flash is read-only and comes from the firmware folder,
// while the variable store is vars.fd in the boot's own folder, which the guest can change and
// which must exist before QEMU starts.
std::vector<std::string> QemuArguments(const MachineBoot &boot) {
  const bool chipset = boot.chipset.series != nullptr;
  std::vector<std::string> args = {
      boot.qemu,  "-nodefaults", "-no-reboot", "-m",  std::to_string(kGuestRamMiB), "-smp", "1",
      "-display", "none",        "-net",       "none"};
  // share=on makes guest writes reach the file, so guest RAM can be read from outside. The id
  // "ram" must match memory-backend=ram in the -machine option below.
  if (!boot.ramFile.empty()) {
    args.insert(args.end(),
                {"-object", "memory-backend-file,id=ram,size=" + std::to_string(kGuestRamMiB) +
                                "M,share=on,mem-path=" + boot.ramFile.string()});
  }
  // The chipset pieces: the sideband bridge with the private register space
  // at 0:31.1 and the power-management controller at 0:31.2, where q35 has
  // its SATA controller unless sata=off.
  args.insert(args.end(), {"-machine", std::string("q35,smm=on,") + (chipset ? "sata=off," : "") +
                                           "accel=" + (boot.kvm ? "kvm" : "tcg") +
                                           (boot.ramFile.empty() ? "" : ",memory-backend=ram")});
  // The chardev's id is what the bridge's trace= property refers to, and its output lands in
  // trace.log. For the default pad 0x0100000C the series byte is masked off, which gives
  // sci-pad=0xC.
  if (chipset) {
    args.insert(args.end(),
                {"-chardev", "file,id=trace,path=" + (boot.dir / "trace.log").string(), "-device",
                 std::string("errorlog-p2sb,addr=1f.1,trace=trace,series=") + boot.chipset.series +
                     SciPadProperty(boot.board),
                 "-device", "errorlog-pmc,addr=1f.2"});
  }
  // An X64 OVMF with SMM cannot resume from S3; its variable store lives in
  // flash that only SMM may write.
  args.insert(
      args.end(),
      {"-global", "ICH9-LPC.disable_s3=1", "-global",
       "driver=cfi.pflash01,property=secure,value=on", "-drive",
       "if=pflash,format=raw,unit=0,readonly=on,file=" + (boot.firmware / "OVMF_CODE.fd").string(),
       "-drive", "if=pflash,format=raw,unit=1,file=" + (boot.dir / "vars.fd").string()});
  // The PCI Express root port that PCIe records name (00:02.0, with AER),
  // in physical slot 7: its capability says Slot Implemented.
  args.insert(args.end(),
              {"-device", "pcie-root-port,id=rp0,bus=pcie.0,addr=0x2,chassis=1,slot=7"});
  for (const std::string &item : boot.fwCfg) {
    args.insert(args.end(), {"-fw_cfg", item});
  }
  // On the default board these pass 0xFDAF0140 + 0x20 = 0xFDAF0160 as the enable register and
  // 0x1000 as the bit.
  if (chipset) {
    for (const std::string &item : SciPadFwCfg(boot.board)) {
      args.insert(args.end(), {"-fw_cfg", item});
    }
  }
  // Adds nothing when the firmware folder holds no compiled table.
  if (boot.hardwareErrorDevice) {
    const std::vector<std::string> ssdt = AcpiTableArguments(boot.board);
    args.insert(args.end(), ssdt.begin(), ssdt.end());
  }
  // The kernel arguments are joined without separators: GuestBoardArguments begins with a space,
  // and boot.kernelArguments must do so too. panic=-1 reboots at once after a panic, which
  // -no-reboot turns into QEMU exiting, so a panicking guest ends the run. wait=off lets the guest
  // start before a monitor client connects.
  args.insert(args.end(), {"-kernel", (boot.guest / "vmlinuz").string(), "-initrd",
                           (boot.guest / "initramfs.cpio.gz").string(), "-append",
                           "console=ttyS0 panic=-1 errorlog_scenario=" + boot.scenario +
                               GuestBoardArguments(boot.board) + boot.kernelArguments,
                           "-serial", "file:" + (boot.dir / "console.log").string(), "-debugcon",
                           "file:" + (boot.dir / "firmware.log").string(), "-global",
                           "isa-debugcon.iobase=0x402", "-qmp",
                           "unix:" + (boot.dir / "qmp.sock").string() + ",server=on,wait=off"});
  return args;
}

// A file that cannot be opened reads as empty text.
std::string ReadAll(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Drops every '\r' and keeps blank lines. A last line without a newline still counts, but a final
// newline adds no empty one: "a\r\n\nb" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else if (c != '\r') {
      line += c;
    }
  }
  if (!line.empty()) {
    lines.push_back(line);
  }
  return lines;
}

// Sends a QMP command over QEMU's monitor socket: the greeting, capabilities,
// then the command. Returns QEMU's answer to the command.
std::string QmpCommand(const fs::path &socketPath, const std::string &command) {
  Qmp qmp;
  // When the connection fails, the reason is returned in place of an answer. The command goes into
  // the JSON unescaped and without arguments, so it must be a bare command name.
  if (!qmp.Connect(socketPath)) {
    return qmp.Error();
  }
  return qmp.Execute("{\"execute\":\"" + command + "\"}");
}

// Gathers QEMU's output and the whole console as text for failure messages.
std::string Context(const GuestRun &run) {
  std::string text = "QEMU (" + run.accelerator + "):\n" + run.qemuOutput + "\nconsole:\n";
  for (const std::string &line : run.console) {
    text += line + "\n";
  }
  return text;
}

bool AnyLine(const std::vector<std::string> &lines, const std::regex &pattern) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string &line) { return std::regex_search(line, pattern); });
}

// Counts lines, not occurrences: a line holding the text twice counts once.
size_t CountLines(const std::vector<std::string> &lines, const std::string &text) {
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto &line) {
    return line.find(text) != std::string::npos;
  }));
}

// The lines of one GHES report: Linux numbers each report's lines "{N}".
std::map<int, std::vector<std::string>>
HardwareErrorReports(const std::vector<std::string> &lines) {
  // "{1}[Hardware Error]: event severity: fatal" is filed under 1 as "event severity: fatal".
  // Anything before the brace, such as a timestamp, is dropped, and lines without a number are
  // skipped.
  static const std::regex report(R"(\{(\d+)\}\[Hardware Error\]: (.*)$)");
  std::map<int, std::vector<std::string>> reports;
  for (const std::string &line : lines) {
    std::smatch m;
    if (std::regex_search(line, m, report)) {
      reports[std::stoi(m[1].str())].push_back(m[2].str());
    }
  }
  return reports;
}

// No line of the kind Linux prints for broken firmware tables or records.
void ExpectNoFirmwareBug(const GuestRun &run) {
  for (const std::string &line : run.console) {
    EXPECT_EQ(line.find("[Firmware Bug]"), std::string::npos) << line;
    EXPECT_EQ(line.find("GHES: probe of"), std::string::npos) << line;
  }
}

// The first line of `wanted` that does not appear, in this order, among the
// report's lines; empty when every one does.
std::optional<std::string> MissingFromReport(const std::vector<std::string> &report,
                                             const std::vector<std::string> &wanted) {
  // One pass is enough because order matters. A report line can satisfy only one wanted text, so
  // two equal entries need two lines. With "a", "b" wanted and the lines "b", "a", only "a" is
  // matched and "b" is returned.
  size_t next = 0;
  for (const std::string &line : report) {
    if (next < wanted.size() && line.find(wanted[next]) != std::string::npos) {
      next++;
    }
  }
  return next < wanted.size() ? std::optional<std::string>(wanted[next]) : std::nullopt;
}

void ExpectReport(const std::vector<std::string> &report, const std::vector<std::string> &wanted,
                  const std::string &context) {
  const auto missing = MissingFromReport(report, wanted);
  EXPECT_FALSE(missing.has_value()) << "missing \"" << missing.value_or("") << "\" in the report\n"
                                    << context;
}

std::ostream &operator<<(std::ostream &os, const Counters &c) {
  return os << "sci " << c.sci << " gpe6f " << c.gpe6f << " nmi " << c.nmi << " reports "
            << c.reports;
}

// Keys each set of numbers by the label between "counters" and "sci", which may contain spaces.
// When a label is printed twice, the later line replaces the earlier one.
std::map<std::string, Counters> GuestCounters(const std::vector<std::string> &console) {
  static const std::regex line(
      R"(errorlog-guest: counters (.+) sci (\d+) gpe6f (\d+) nmi (\d+) reports (\d+))");
  std::map<std::string, Counters> counters;
  for (const std::string &text : console) {
    std::smatch m;
    if (std::regex_search(text, m, line)) {
      counters[m[1].str()] = {std::stol(m[2].str()), std::stol(m[3].str()), std::stol(m[4].str()),
                              std::stol(m[5].str())};
    }
  }
  return counters;
}

// Joins the bytes of all matching lines in console order, so a dump may span several lines. The
// prefix becomes part of the regular expression, so special characters in it act as such. Only
// lowercase pairs up to the end of the line match: "01 ff" gives 0x01, 0xFF.
std::vector<uint8_t> GuestHexdump(const std::vector<std::string> &console,
                                  const std::string &prefix) {
  const std::regex line("errorlog-guest: " + prefix + " ((?:[0-9a-f]{2} ?)+)$");
  std::vector<uint8_t> bytes;
  for (const std::string &text : console) {
    std::smatch m;
    if (std::regex_search(text, m, line)) {
      std::istringstream hex(m[1].str());
      for (std::string byte; hex >> byte;) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
      }
    }
  }
  return bytes;
}

// Linux took the panic in its GHES NMI handler: the panic's call trace runs
// through ghes_notify_nmi in NMI context.
void ExpectPanicInGhesNmiHandler(const GuestRun &run, const std::string &context) {
  const auto panic = std::find_if(run.console.begin(), run.console.end(), [](const auto &line) {
    return line.find(kFatalPanic) != std::string::npos;
  });
  ASSERT_NE(panic, run.console.end()) << "no \"" << kFatalPanic << "\"\n" << context;
  // Searching from the panic line on keeps an earlier NMI trace from satisfying the check.
  const std::vector<std::string> after(panic, run.console.end());
  EXPECT_EQ(MissingFromReport(after, {"<NMI>", "ghes_notify_nmi", "</NMI>"}), std::nullopt)
      << context;
  // The call trace does not show where the NMI came from, so the run must also have none marked as
  // injected.
  EXPECT_FALSE(run.nmiInjected);
}

} // namespace errlog::test
