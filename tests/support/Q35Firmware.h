// The q35 firmware a real-SMM test boots, and the board its driver was built
// for. scripts/test builds two: OVMF with the CMake image (the binary route,
// ERRORLOG_Q35_FIRMWARE) and OVMF with the module EDK2 built from the package
// (the source route, ERRORLOG_Q35_SOURCE_FIRMWARE), which the real-SMM tests
// boot when ERRORLOG_Q35_ROUTE=source (ctest's "SourceRoute." copies of them).
// build-firmware writes the board into the firmware's folder (board): the
// gate's software-SMI values and the configuration window, which the guest
// and the checks take from there.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace errlog::test {

struct Q35Firmware {
  std::filesystem::path dir;
  bool fromSource = false;
  unsigned enableSmi = 0x9E;
  unsigned disableSmi = 0x9D;
  uint64_t window = 0xE0000000;
};

inline bool SourceRoute() {
  const char *route = std::getenv("ERRORLOG_Q35_ROUTE");
  return route != nullptr && std::string(route) == "source";
}

// The variable that names the firmware of this run.
inline const char *FirmwareVariable() {
  return SourceRoute() ? "ERRORLOG_Q35_SOURCE_FIRMWARE" : "ERRORLOG_Q35_FIRMWARE";
}

// A firmware folder and the board it names.
inline Q35Firmware LoadQ35Firmware(const std::filesystem::path &dir, bool fromSource) {
  Q35Firmware firmware;
  firmware.dir = dir;
  firmware.fromSource = fromSource;
  std::ifstream board(firmware.dir / "board");
  std::string line;
  while (std::getline(board, line)) {
    const auto equals = line.find('=');
    if (equals == std::string::npos || equals + 1 >= line.size()) {
      continue;
    }
    const std::string key = line.substr(0, equals);
    const uint64_t value = std::strtoull(line.c_str() + equals + 1, nullptr, 0);
    if (key == "enable_sw_smi") {
      firmware.enableSmi = unsigned(value);
    } else if (key == "disable_sw_smi") {
      firmware.disableSmi = unsigned(value);
    } else if (key == "pcie_config_base") {
      firmware.window = value;
    }
  }
  return firmware;
}

// The firmware of this run, or nothing when its variable is not set.
inline std::optional<Q35Firmware> FirmwareUnderTest() {
  const char *dir = std::getenv(FirmwareVariable());
  if (dir == nullptr || *dir == '\0') {
    return std::nullopt;
  }
  return LoadQ35Firmware(dir, SourceRoute());
}

// "0x9E", as the test platform's modules print a value.
inline std::string SmiText(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

// The kernel arguments that tell the guest the gate's values.
inline std::string GuestBoardArguments(const Q35Firmware &firmware) {
  char text[64];
  std::snprintf(text, sizeof text, " errorlog_enable_smi=%02x errorlog_disable_smi=%02x",
                firmware.enableSmi, firmware.disableSmi);
  return text;
}

// The driver package's SSDT, as the firmware build compiled it, handed to
// QEMU (OVMF installs the ACPI tables QEMU gives it).
inline std::vector<std::string> AcpiTableArguments(const Q35Firmware &firmware) {
  const std::filesystem::path aml = firmware.dir / "HardwareErrorDevice.aml";
  if (!std::filesystem::exists(aml)) {
    return {};
  }
  return {"-acpitable", "file=" + aml.string()};
}

} // namespace errlog::test
