// ErrorLogSmm.efi in real UEFI firmware: a QEMU virtual machine with OVMF
// boots to the UEFI shell, whose startup script loads and starts the image
// from a small FAT disk and prints the results on the serial console.
//
// In DXE the entry point runs outside SMM, where the driver must install
// nothing and return EFI_SUCCESS. That the shell reports the image as loaded
// at an address other than its base of 0, and started with success, shows that
// the firmware's own PE/COFF loader accepts the image, applies its base
// relocations and enters it with the calling convention the image was built
// for. Two firmware builds are booted: one without SMM, where the SMM Base2
// protocol does not exist, and one with SMM, where it exists and reports that
// the caller is not in SMM.
//
// In the same boot two damaged copies show that the checks can fail: one
// marked as stripped of its relocations (firmware cannot place it at 0) and
// one whose entry point returns EFI_UNSUPPORTED.
//
// The test needs qemu-system-x86_64 and OVMF (Debian packages qemu-system-x86
// and ovmf) and a usable /dev/kvm; without them it is skipped, and
// ERRORLOG_BOOT_TEST=0 turns it off. Where KVM opens but cannot run the
// machine (a nested hypervisor may offer no SMM, or stop early in the
// firmware's start-up with "KVM internal error"), the machine is emulated
// instead, which takes about ten seconds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "image/ImageChecks.h"
#include "sim/PeImage.h"
#include "support/Machine.h"
#include "support/RealMachine.h"

using errlog::test::KvmUsable;
using errlog::test::ProgramOnPath;

namespace fs = std::filesystem;
using errlog::sim::PeFile;

namespace {

// Debian's OVMF: a build without SMM as one flash image, and an SMM build as
// code and variable-store flash (that build also enables Secure Boot, which
// stays off with the empty variable store).
constexpr const char *kOvmfNoSmm = "/usr/share/ovmf/OVMF.fd";
constexpr const char *kOvmfSmmCode = "/usr/share/OVMF/OVMF_CODE_4M.secboot.fd";
constexpr const char *kOvmfSmmVars = "/usr/share/OVMF/OVMF_VARS_4M.fd";

// The shell waits five seconds before its script; all told a boot takes about
// ten seconds emulated. The bound only keeps a stuck machine from holding up
// the suite.
constexpr std::chrono::seconds kBootLimit{90};

// EFI_SMM_BASE2_PROTOCOL (PI, volume 4).
constexpr const char *kSmmBase2Guid = "F4CCBFB7-F6E0-47FD-9DD4-10A8F150C191";

struct FirmwareCase {
  const char *name;
  bool smm;
};

void PrintTo(const FirmwareCase &firmware, std::ostream *os) {
  *os << firmware.name;
}

using errlog::test::ReadAll;

void WriteAll(const fs::path &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The console output as lines of plain text: the shell colours its prompt and
// positions the cursor with ANSI escape sequences, and ends lines with CR LF.
std::vector<std::string> ConsoleLines(const std::string &raw) {
  static const std::regex escape("\x1b\\[[0-9;=?]*[A-Za-z]");
  return errlog::test::Lines(std::regex_replace(raw, escape, ""));
}

// The file offset of an RVA inside a section's raw data.
size_t FileOffset(const PeFile &image, uint32_t rva) {
  const errlog::sim::PeSection *section = image.SectionAt(rva);
  if (section == nullptr || rva - section->virtualAddress >= section->rawSize) {
    throw std::runtime_error("RVA outside the sections' file data");
  }
  return section->rawOffset + (rva - section->virtualAddress);
}

// A copy that claims to have no base relocations: based at 0, it cannot be
// placed anywhere a loader can put it.
std::vector<uint8_t> WithoutRelocations(const PeFile &image) {
  std::vector<uint8_t> bytes = image.Bytes();
  uint32_t peOffset;
  std::memcpy(&peOffset, &bytes.at(0x3C), 4);
  const size_t coff = peOffset + 4, optional = coff + 20;
  uint16_t characteristics;
  std::memcpy(&characteristics, &bytes.at(coff + 18), 2);
  characteristics |= errlog::sim::kPeFileRelocsStripped;
  std::memcpy(&bytes.at(coff + 18), &characteristics, 2);
  std::memset(&bytes.at(optional + 112 + 8 * errlog::sim::kPeDirBaseReloc), 0, 8);
  return bytes;
}

// A copy whose entry point is `mov rax, EFI_UNSUPPORTED; ret`.
std::vector<uint8_t> WithFailingEntry(const PeFile &image) {
  std::vector<uint8_t> bytes = image.Bytes();
  const uint8_t code[] = {0x48, 0xB8, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0xC3};
  const size_t at = FileOffset(image, image.entryPoint);
  if (at + sizeof code > bytes.size()) {
    throw std::runtime_error("entry point too close to the end of the file");
  }
  std::memcpy(&bytes[at], code, sizeof code);
  return bytes;
}

struct BootResult {
  bool finished = false; // the machine powered off by itself
  int exitStatus = -1;
  std::string qemuOutput;
  std::string console;
};

// The message with which QEMU reports that KVM cannot run the machine, if it
// did: a nested hypervisor may lack SMM, or stop at an instruction of the
// firmware's start-up that it cannot emulate, long before the image is read.
std::optional<std::string> KvmCannotRun(const BootResult &boot) {
  if (boot.finished && boot.exitStatus == 0) {
    return std::nullopt;
  }
  std::istringstream output(boot.qemuOutput);
  std::string line;
  while (std::getline(output, line)) {
    if (line.find("KVM internal error") != std::string::npos ||
        line.find("not supported by this hypervisor") != std::string::npos) {
      return line;
    }
  }
  return std::nullopt;
}

class Ovmf : public ::testing::TestWithParam<FirmwareCase> {
protected:
  void SetUp() override {
    const char *enabled = std::getenv("ERRORLOG_BOOT_TEST");
    if (enabled != nullptr && std::string(enabled) == "0") {
      GTEST_SKIP() << "the firmware boot test is turned off (ERRORLOG_BOOT_TEST=0)";
    }
    image_ = ERRORLOG_IMAGE_PATH;
    if (image_.empty()) {
      GTEST_SKIP() << errlog::test::kImageNotBuilt;
    }
    const auto qemu = ProgramOnPath("qemu-system-x86_64");
    if (!qemu) {
      GTEST_SKIP() << "qemu-system-x86_64 is not installed (Debian package qemu-system-x86)";
    }
    qemu_ = *qemu;
    for (const char *file : GetParam().smm ? std::vector<const char *>{kOvmfSmmCode, kOvmfSmmVars}
                                           : std::vector<const char *>{kOvmfNoSmm}) {
      if (!fs::exists(file)) {
        GTEST_SKIP() << "the UEFI firmware " << file << " is missing (Debian package ovmf)";
      }
    }
    if (!KvmUsable()) {
      GTEST_SKIP() << "/dev/kvm cannot be opened for reading and writing: without KVM the "
                      "machine would be emulated, which is too slow for the suite";
    }

    std::string pattern = (fs::path(::testing::TempDir()) / "errorlog-boot-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    dir_ = pattern;
    fs::create_directory(dir_ / "disk");
  }

  void TearDown() override {
    if (dir_.empty()) {
      return;
    }
    if (HasFailure()) {
      std::printf("boot files kept in %s\n", dir_.c_str());
    } else {
      fs::remove_all(dir_);
    }
  }

  std::vector<std::string> QemuArguments(bool kvm) const {
    // No default devices, no screen, no monitor, no network: the firmware's
    // console is the serial port.
    std::vector<std::string> args = {qemu_, "-nodefaults", "-no-reboot", "-m", "256"};
    args.insert(args.end(), {"-display", "none", "-monitor", "none", "-net", "none"});
    std::string machine = "q35";
    if (GetParam().smm) {
      machine += ",smm=on";
    }
    machine += kvm ? ",accel=kvm" : ",accel=tcg";
    args.insert(args.end(), {"-machine", machine});
    if (GetParam().smm) {
      // An SMM build of OVMF keeps its variable store in flash that only SMM
      // may write.
      args.insert(args.end(),
                  {"-global", "driver=cfi.pflash01,property=secure,value=on", "-drive",
                   std::string("if=pflash,format=raw,unit=0,readonly=on,file=") + kOvmfSmmCode,
                   "-drive", "if=pflash,format=raw,unit=1,file=" + (dir_ / "vars.fd").string()});
    } else {
      args.insert(args.end(), {"-bios", kOvmfNoSmm});
    }
    // The directory as a read-only FAT disk, which OVMF's virtio block driver
    // presents to the shell as FS0.
    args.insert(args.end(),
                {"-drive",
                 "file=fat:" + (dir_ / "disk").string() + ",format=raw,if=virtio,readonly=on",
                 "-serial", "file:" + (dir_ / "serial.log").string()});
    return args;
  }

  // Runs the machine until it powers off, until QEMU reports that KVM cannot
  // run it, or until the time limit.
  BootResult Boot(bool kvm) {
    if (GetParam().smm) {
      fs::copy_file(kOvmfSmmVars, dir_ / "vars.fd", fs::copy_options::overwrite_existing);
    }
    fs::remove(dir_ / "serial.log");
    const fs::path output = dir_ / (kvm ? "qemu-kvm.log" : "qemu.log");
    const std::vector<std::string> args = QemuArguments(kvm);
    const pid_t pid = errlog::test::StartMachine(args, output);
    if (pid < 0) {
      return {};
    }

    BootResult result;
    const auto deadline = std::chrono::steady_clock::now() + kBootLimit;
    int status = 0;
    for (;;) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        result.finished = true;
        result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      // On an internal error QEMU stops the machine and waits, rather than
      // exit; only the message tells.
      const bool kvmStopped =
          kvm && ReadAll(output).find("KVM internal error") != std::string::npos;
      if (kvmStopped || std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    result.qemuOutput = ReadAll(output);
    result.console = ReadAll(dir_ / "serial.log");
    return result;
  }

  fs::path dir_;
  std::string image_;
  std::string qemu_;
};

// The value of a line `<tag> <status>` that the script echoed, or -1.
int64_t EchoedStatus(const std::vector<std::string> &lines, const std::string &tag) {
  const std::regex pattern(tag + " (0x[0-9A-Fa-f]+|[0-9]+)");
  for (const std::string &line : lines) {
    std::smatch m;
    if (std::regex_match(line, m, pattern)) {
      return static_cast<int64_t>(std::stoull(m[1].str(), nullptr, 0));
    }
  }
  return -1;
}

// The address at which the shell reports having loaded and started a file with
// success, if it does.
std::optional<uint64_t> LoadedWithSuccess(const std::vector<std::string> &lines,
                                          const std::string &file) {
  const std::regex pattern("Image '[^']*\\\\" + std::regex_replace(file, std::regex("\\."), "\\.") +
                               "' loaded at (?:0x)?([0-9A-Fa-f]+) - Success",
                           std::regex::icase);
  for (const std::string &line : lines) {
    std::smatch m;
    if (std::regex_search(line, m, pattern)) {
      return std::stoull(m[1].str(), nullptr, 16);
    }
  }
  return std::nullopt;
}

// Lines between two echoed markers.
std::vector<std::string> Between(const std::vector<std::string> &lines, const std::string &begin,
                                 const std::string &end) {
  std::vector<std::string> inside;
  bool in = false;
  for (const std::string &line : lines) {
    if (line == begin) {
      in = true;
    } else if (line == end) {
      break;
    } else if (in) {
      inside.push_back(line);
    }
  }
  return inside;
}

TEST_P(Ovmf, TheImageLoadsAndReturnsSuccessOutsideSmm) {
  const PeFile image = PeFile::Read(image_);
  ASSERT_EQ(image.imageBase, 0u);
  fs::copy_file(image_, dir_ / "disk" / "ErrorLogSmm.efi");
  WriteAll(dir_ / "disk" / "NoRelocs.efi", WithoutRelocations(image));
  WriteAll(dir_ / "disk" / "Fails.efi", WithFailingEntry(image));
  // `load` loads and starts a driver image and prints its status; %lasterror%
  // is the status of the last command.
  const char *script = "fs0:\r\n"
                       "echo SMMBASE2-BEGIN\r\n"
                       "dh -p %s\r\n"
                       "echo SMMBASE2-END\r\n"
                       "load ErrorLogSmm.efi\r\n"
                       "echo ERRORLOG-DONE %%lasterror%%\r\n"
                       "load NoRelocs.efi\r\n"
                       "echo NORELOCS-DONE %%lasterror%%\r\n"
                       "load Fails.efi\r\n"
                       "echo FAILS-DONE %%lasterror%%\r\n"
                       "reset -s\r\n";
  char text[512];
  std::snprintf(text, sizeof text, script, kSmmBase2Guid);
  { std::ofstream(dir_ / "disk" / "startup.nsh", std::ios::binary) << text; }

  BootResult boot = Boot(true);
  std::string accelerator = "KVM";
  if (const auto reason = KvmCannotRun(boot)) {
    std::printf("KVM cannot run this machine here (\"%s\"); emulating it instead\n",
                reason->c_str());
    accelerator = "emulated";
    boot = Boot(false);
  }
  RecordProperty("Accelerator", accelerator);
  const std::string context =
      "QEMU output:\n" + boot.qemuOutput + "\nserial console:\n" + boot.console;
  ASSERT_TRUE(boot.finished) << "the machine did not power off within " << kBootLimit.count()
                             << " s\n"
                             << context;
  ASSERT_EQ(boot.exitStatus, 0) << context;
  const std::vector<std::string> lines = ConsoleLines(boot.console);

  {
    SCOPED_TRACE("the firmware is the one intended");
    bool smmBase2 = false;
    for (const std::string &line : Between(lines, "SMMBASE2-BEGIN", "SMMBASE2-END")) {
      smmBase2 |= std::regex_search(line, std::regex("^ *[0-9A-Fa-f]+: .*SmmBase2"));
    }
    EXPECT_EQ(smmBase2, GetParam().smm) << context;
  }
  {
    SCOPED_TRACE("ErrorLogSmm.efi");
    const auto address = LoadedWithSuccess(lines, "ErrorLogSmm.efi");
    ASSERT_TRUE(address.has_value()) << context;
    // Based at 0, the image can run only where the loader relocated it to.
    EXPECT_NE(*address, 0u);
    EXPECT_EQ(EchoedStatus(lines, "ERRORLOG-DONE"), 0) << context;
  }
  {
    SCOPED_TRACE("a copy without base relocations");
    EXPECT_FALSE(LoadedWithSuccess(lines, "NoRelocs.efi").has_value()) << context;
    EXPECT_GT(EchoedStatus(lines, "NORELOCS-DONE"), 0) << context;
  }
  {
    SCOPED_TRACE("a copy whose entry point returns EFI_UNSUPPORTED");
    EXPECT_FALSE(LoadedWithSuccess(lines, "Fails.efi").has_value()) << context;
    EXPECT_GT(EchoedStatus(lines, "FAILS-DONE"), 0) << context;
  }
}

INSTANTIATE_TEST_SUITE_P(FirmwareBoot, Ovmf,
                         ::testing::Values(FirmwareCase{"WithoutSmm", false},
                                           FirmwareCase{"WithSmm", true}),
                         [](const auto &param) { return std::string(param.param.name); });

} // namespace
