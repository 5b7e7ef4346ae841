// The rules a firmware image of this driver must meet to be loaded by a PI SMM
// core into SMRAM, checked from the image's own headers: one finding per rule
// broken, each beginning with the rule's name. An empty list means the image
// passes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/PeImage.h"

namespace errlog::test {

// Why a test of the image cannot run where the image was not built.
inline constexpr const char *kImageNotBuilt =
    "the firmware image was not built: clang, lld-link and llvm-objdump were not found when the "
    "build was configured (Debian packages clang-14, lld-14, llvm-14)";

// What the image may cost. SMRAM is typically a few MiB shared by every SMM
// driver of the platform, and the image is also carried in the flash part:
// six pages of SMRAM (a page of headers, three of code and constants, one of
// data, one of relocations) and 11 KiB of flash. docs/image.md says how these
// figures were chosen and how much room they leave.
struct ImageBudget {
  uint64_t fileBytes;   // bytes of flash
  uint64_t memoryBytes; // SizeOfImage: bytes of SMRAM once loaded
};
inline constexpr ImageBudget kImageBudget{12 * 1024, 24 * 1024};

// Sections that only a C or C++ runtime would fill: constructor and destructor
// tables, thread-local storage, exception and unwind tables, import tables.
// PE section names are at most 8 characters, so only those are compared, and
// grouped names such as .CRT$XCU count as their group.
inline const std::vector<std::string> kRuntimeSectionNames = {
    ".CRT",        ".tls",   ".ctors", ".dtors",    ".init_array",
    ".fini_array", ".pdata", ".xdata", ".eh_frame", ".gcc_except_table",
    ".idata",      ".didat"};

inline bool HasRuntimeName(const std::string &section) {
  for (const std::string &name : kRuntimeSectionNames) {
    const std::string prefix = name.substr(0, 8);
    if (section.compare(0, prefix.size(), prefix) == 0) {
      return true;
    }
  }
  return false;
}

inline std::vector<std::string> CheckFirmwareImage(const sim::PeFile &pe,
                                                   const ImageBudget &budget = kImageBudget) {
  using namespace sim;
  std::vector<std::string> findings;
  const auto hex = [](uint64_t v) {
    char text[24];
    snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
    return std::string(text);
  };

  if (pe.machine != kPeMachineX64) {
    findings.push_back("machine: " + hex(pe.machine) + ", not x86-64 (0x8664)");
  }
  if (pe.magic != kPeMagicPe32Plus) {
    findings.push_back("magic: " + hex(pe.magic) + ", not PE32+ (0x20B)");
  }
  if (pe.subsystem != kPeSubsystemEfiBootServiceDriver) {
    findings.push_back("subsystem: " + std::to_string(pe.subsystem) +
                       ", not EFI boot service driver (11)");
  }
  if (pe.imageBase != 0) {
    findings.push_back("image base: " + hex(pe.imageBase) + ", not 0");
  }
  if (pe.sectionAlignment != 4096) {
    findings.push_back("section alignment: " + hex(pe.sectionAlignment) + ", not 4 KiB");
  }

  const PeSection *entry = pe.SectionAt(pe.entryPoint);
  if (entry == nullptr || !entry->Code() || !entry->Executable()) {
    findings.push_back("entry point: " + hex(pe.entryPoint) + " is not inside a code section");
  }

  for (const auto &[index, name] :
       {std::pair{kPeDirImport, "import table"}, std::pair{kPeDirIat, "import address table"},
        std::pair{kPeDirDelayImport, "delay-load import table"},
        std::pair{kPeDirBoundImport, "bound import table"}}) {
    if (pe.Directory(index).Present()) {
      findings.push_back(std::string("imports: the image has an ") + name);
    }
  }
  for (const auto &[index, name] : {std::pair{kPeDirException, "exception table"},
                                    std::pair{kPeDirTls, "thread-local storage directory"},
                                    std::pair{kPeDirLoadConfig, "load configuration"}}) {
    if (pe.Directory(index).Present()) {
      findings.push_back(std::string("runtime directory: the image has a ") + name);
    }
  }

  // The SMM core places the image wherever SMRAM has room and applies the base
  // relocations; without them the image could run only at address 0.
  if ((pe.fileCharacteristics & kPeFileRelocsStripped) != 0) {
    findings.push_back("base relocations: the image is marked as stripped of them");
  }
  if (pe.Directory(kPeDirBaseReloc).size == 0) {
    findings.push_back("base relocations: the image has no base relocation table");
  } else {
    try {
      size_t fixups = 0;
      for (const PeBaseRelocation &r : pe.BaseRelocations()) {
        if (r.type == kPeRelDir64) {
          fixups++;
        } else if (r.type != kPeRelAbsolute) {
          findings.push_back("base relocations: fixup of type " + std::to_string(r.type) + " at " +
                             hex(r.rva) + " is not a 64-bit address");
        }
      }
      if (fixups == 0) {
        findings.push_back("base relocations: the table holds no fixup");
      }
    } catch (const PeFormatError &e) {
      findings.push_back(std::string("base relocations: ") + e.what());
    }
  }

  for (const PeSection &s : pe.Sections()) {
    if (s.Writable() && s.Executable()) {
      findings.push_back("writable and executable: section " + s.name);
    }
    if (HasRuntimeName(s.name)) {
      findings.push_back("runtime section: " + s.name);
    }
    if (s.virtualAddress % 4096 != 0) {
      findings.push_back("section alignment: section " + s.name + " at " + hex(s.virtualAddress));
    }
  }

  if (pe.FileSize() > budget.fileBytes) {
    findings.push_back("file size: " + std::to_string(pe.FileSize()) + " bytes, budget " +
                       std::to_string(budget.fileBytes));
  }
  if (pe.sizeOfImage > budget.memoryBytes) {
    findings.push_back("image size: " + std::to_string(pe.sizeOfImage) +
                       " bytes of SMRAM, budget " + std::to_string(budget.memoryBytes));
  }
  return findings;
}

} // namespace errlog::test
