// The q35 firmware a real-SMM test boots, and the board its driver was built
// for. The images are those of q35-test-platform/firmware-variants.json, each
// prepared by a CTest fixture that writes where it is (tests/RealSmm.cmake):
// OVMF with the CMake image (the binary route, "binary") and OVMF with the
// module EDK2 built from the package (the source route, "source"), which the
// real-SMM tests boot when ERRORLOG_Q35_ROUTE=source (ctest's "SourceRoute."
// copies of them), and the broken ones. build-firmware writes the board into
// the firmware's folder (board): the gate's software-SMI values and the
// configuration window, which the guest and the checks take from there.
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
  uint32_t sciPad = 0x0100000C;       // series 31:24, group 23:16, pad 15:0
  uint64_t sciGpeStatus = 0xFDAF0140; // the pad's group's GPE status register
  uint32_t sciGpeBit = 0x1000;        // and the pad's bit in it
};

// The GPE enable register lies 0x20 after the GPE status register in every
// group of both series' GPIO tables.
inline uint64_t SciGpeEnable(const Q35Firmware &firmware) {
  return firmware.sciGpeStatus + 0x20;
}

inline bool SourceRoute() {
  const char *route = std::getenv("ERRORLOG_Q35_ROUTE");
  return route != nullptr && std::string(route) == "source";
}

// A part of the real-SMM machine as its fixture left it in the build folder's
// real-smm/: the folder or program, or why there is none here.
struct MachinePart {
  std::string path;
  std::string missing;
};

inline MachinePart FindMachinePart(const std::string &name) {
  const std::filesystem::path file = std::filesystem::path(ERRORLOG_BINARY_DIR) / "real-smm" / name;
  std::ifstream in(file);
  std::string line;
  if (!std::getline(in, line)) {
    return {"",
            name +
                " was not prepared: run the tests through ctest in a build configured with "
                "-DERRORLOG_REAL_SMM_TESTS=ON (the gcc preset), whose fixtures build or find it"};
  }
  if (line.rfind("missing: ", 0) == 0) {
    return {"", line.substr(9)};
  }
  return {line, ""};
}

// The firmware image of this run: the name of its fixture's part.
inline std::string FirmwarePartName() {
  return SourceRoute() ? "firmware-source" : "firmware-binary";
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
    } else if (key == "sci_gpio_pad") {
      firmware.sciPad = uint32_t(value);
    } else if (key == "sci_gpe_status") {
      firmware.sciGpeStatus = value;
    } else if (key == "sci_gpe_bit") {
      firmware.sciGpeBit = uint32_t(value);
    }
  }
  return firmware;
}

// The firmware of this run, or nothing when its fixture found none.
inline std::optional<Q35Firmware> FirmwareUnderTest() {
  const MachinePart part = FindMachinePart(FirmwarePartName());
  if (part.path.empty()) {
    return std::nullopt;
  }
  return LoadQ35Firmware(part.path, SourceRoute());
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

// The chipset pieces' wiring of the board's SCI pad (errorlog-p2sb's sci-pad:
// group index and pad) and the set-up's GPE enable of it (ChipsetSetup's
// fw_cfg options).
inline std::string SciPadProperty(const Q35Firmware &firmware) {
  char text[32];
  std::snprintf(text, sizeof text, ",sci-pad=0x%X", firmware.sciPad & 0xFFFFFFu);
  return text;
}

inline std::vector<std::string> SciPadFwCfg(const Q35Firmware &firmware) {
  char enable[80], bit[64];
  std::snprintf(enable, sizeof enable, "name=opt/errorlogsmm/sci-gpe-enable,string=0x%llX",
                (unsigned long long)SciGpeEnable(firmware));
  std::snprintf(bit, sizeof bit, "name=opt/errorlogsmm/sci-gpe-bit,string=0x%X",
                firmware.sciGpeBit);
  return {enable, bit};
}

} // namespace errlog::test
