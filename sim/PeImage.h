// PE32+ images as UEFI and PI firmware load them, in the Microsoft
// PE/COFF format.
//
// PeFile reads the headers, sections and base relocations of an image file.
// It checks every offset and size it follows against the file, so a truncated
// or damaged image is refused with PeFormatError instead of being read past its
// end. It reads only what firmware loaders rely on; symbols, debug data and
// resources are not looked at.
//
// PeImage loads the firmware image into the host process the way an SMM core
// loads it into SMRAM - sections mapped with their own protections, base
// relocations applied - so that the simulator can run the very bytes the
// platform ships. See PeImage below for how its hardware accesses reach the
// simulator's device models.
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/binding/SimMmioBus.h"

namespace errlog::sim {

class PeFormatError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// COFF file header values.
constexpr uint16_t kPeMachineX64 = 0x8664;
constexpr uint16_t kPeFileRelocsStripped = 0x0001;
constexpr uint16_t kPeFileExecutable = 0x0002;
constexpr uint16_t kPeFileDll = 0x2000;

// Optional header values.
constexpr uint16_t kPeMagicPe32Plus = 0x20B;
constexpr uint16_t kPeSubsystemEfiApplication = 10;
constexpr uint16_t kPeSubsystemEfiBootServiceDriver = 11;
constexpr uint16_t kPeSubsystemEfiRuntimeDriver = 12;

// Data directory slots.
enum PeDirectory : size_t {
  kPeDirExport = 0,
  kPeDirImport = 1,
  kPeDirResource = 2,
  kPeDirException = 3,
  kPeDirSecurity = 4,
  kPeDirBaseReloc = 5,
  kPeDirDebug = 6,
  kPeDirTls = 9,
  kPeDirLoadConfig = 10,
  kPeDirBoundImport = 11,
  kPeDirIat = 12,
  kPeDirDelayImport = 13,
  kPeDirClr = 14,
};

// Section characteristics.
constexpr uint32_t kPeScnCode = 0x00000020;
constexpr uint32_t kPeScnInitializedData = 0x00000040;
constexpr uint32_t kPeScnUninitializedData = 0x00000080;
constexpr uint32_t kPeScnDiscardable = 0x02000000;
constexpr uint32_t kPeScnExecute = 0x20000000;
constexpr uint32_t kPeScnRead = 0x40000000;
constexpr uint32_t kPeScnWrite = 0x80000000;

// Base relocation types.
constexpr uint8_t kPeRelAbsolute = 0; // padding, no fixup
constexpr uint8_t kPeRelDir64 = 10;   // 64-bit address

struct PeDataDirectory {
  uint32_t rva = 0;
  uint32_t size = 0;
  bool Present() const { return rva != 0 || size != 0; }
};

struct PeSection {
  std::string name; // up to 8 characters
  uint32_t virtualSize;
  uint32_t virtualAddress;
  uint32_t rawSize;
  uint32_t rawOffset;
  uint32_t characteristics;

  bool Code() const { return (characteristics & kPeScnCode) != 0; }
  bool Executable() const { return (characteristics & kPeScnExecute) != 0; }
  bool Writable() const { return (characteristics & kPeScnWrite) != 0; }
  // Bytes the section occupies in memory.
  uint32_t MemorySize() const { return virtualSize != 0 ? virtualSize : rawSize; }
  bool ContainsRva(uint64_t rva, uint64_t length = 1) const {
    return rva >= virtualAddress && length <= MemorySize() &&
           rva - virtualAddress <= MemorySize() - length;
  }
};

struct PeBaseRelocation {
  uint32_t rva;
  uint8_t type;
};

class PeFile {
public:
  // Parses the headers and section table. Throws PeFormatError.
  explicit PeFile(std::vector<uint8_t> bytes);
  // Reads and parses a file. Throws PeFormatError (also when unreadable).
  static PeFile Read(const std::string &path);

  const std::vector<uint8_t> &Bytes() const { return bytes_; }
  size_t FileSize() const { return bytes_.size(); }

  // COFF file header.
  uint16_t machine = 0;
  uint16_t fileCharacteristics = 0;
  // Optional header.
  uint16_t magic = 0;
  uint32_t entryPoint = 0;
  uint64_t imageBase = 0;
  uint32_t sectionAlignment = 0;
  uint32_t fileAlignment = 0;
  uint32_t sizeOfImage = 0;
  uint32_t sizeOfHeaders = 0;
  uint16_t subsystem = 0;
  uint16_t dllCharacteristics = 0;

  const std::vector<PeSection> &Sections() const { return sections_; }
  // The section whose memory holds the RVA, or null.
  const PeSection *SectionAt(uint64_t rva) const;
  // A data directory; an empty one when the header has fewer slots.
  PeDataDirectory Directory(size_t index) const;
  // Every fixup of the base relocation directory, padding included. Throws
  // PeFormatError when a block is malformed or lies outside the image's
  // sections.
  std::vector<PeBaseRelocation> BaseRelocations() const;

  // Copies Length bytes at the RVA from the file, as the loader maps them
  // (bytes past a section's raw data read as zero). Throws PeFormatError when
  // the range is not inside one section.
  std::vector<uint8_t> ReadRva(uint32_t rva, uint32_t length) const;

private:
  std::vector<uint8_t> bytes_;
  std::vector<PeDataDirectory> directories_;
  std::vector<PeSection> sections_;
};

// A PE32+ x86-64 image loaded for execution in this process.
//
// The image's raw hardware accesses are single MOV instructions of fixed form
// (driver/base/FirmwareMmio.cpp): address in RCX, data in AL/AX/EAX or
// DL/DX/EDX. Nothing is mapped at the physical addresses of the platform's
// memory-mapped hardware (from the lowest of its windows, 0xE0000000 by
// default, up to 4 GiB is held inaccessible while an
// image is loaded), so each such access faults. The fault handler accepts only
// a fault raised by one of those instruction forms inside the image's code at
// the address that RCX holds; it performs the access on the attached bus, puts
// a read's value into the destination register as the MOV would, and resumes
// after the instruction. Any other fault is left to the handler that was there
// before, so a stray pointer in the image still crashes as it would anyway.
// The handler is installed when the image is loaded and the previous one put
// back when it is unloaded; a program that takes faults itself (errlog-sim
// stops a run at a stray access of the driver) installs its own before it
// loads an image and removes it only after the image is gone, so that this one
// sits above it for the image's whole life. One installed and removed around
// each call into the image instead would sit above this one, and its removal
// after the call that loaded the image would drop this one for good.
//
// CPUID is the image's one other instruction that must meet the simulated
// platform: while an image is loaded the thread runs with CPUID faulting on
// (where the processor and kernel offer it), the handler answers the image's
// CPUID from the attached bus's processor model, and runs any other code's
// CPUID on the host processor.
//
// Accesses to simulated RAM and SMRAM need no help: those are mapped at their
// physical addresses (PhysicalMemory).
//
// The device models run inside the signal handler, on the image's stack. They
// must not throw: an exception cannot unwind through the image's frames, which
// carry no unwind information. The handler turns one into a diagnostic and an
// abort.
//
// One image may be loaded at a time in a process.
class PeImage {
public:
  // Loads the image file. Throws PeFormatError for a file that is not a PE32+
  // x86-64 image this loader can run (imports, unknown fixups), and
  // std::runtime_error when the process cannot host it.
  explicit PeImage(const std::string &path);
  ~PeImage();
  PeImage(const PeImage &) = delete;
  PeImage &operator=(const PeImage &) = delete;

  const PeFile &File() const { return file_; }
  uint8_t *Base() const { return base_; }
  size_t MappedSize() const { return size_; }
  // The entry point, relocated.
  void *EntryPoint() const { return base_ + file_.entryPoint; }

  // The bus that receives the image's hardware accesses; null detaches it, and
  // then reads float high (all ones) and writes are lost, as on a bus with
  // nothing behind it.
  void AttachBus(const SIM_MMIO_BUS *bus) { bus_ = bus; }
  // Hardware accesses of the image taken through the fault handler so far.
  uint64_t HardwareAccesses() const { return accesses_; }
  // TRUE when the image's CPUID instructions reach the attached bus's
  // processor model (CPUID faulting is available); otherwise they run on the
  // host processor.
  bool CpuidSimulated() const { return cpuidFaulting_; }

private:
  static void OnFault(int signal, siginfo_t *info, void *context);
  static bool SetCpuidFaulting(bool on);
  bool InCode(uint64_t address) const;

  PeFile file_;
  uint8_t *base_ = nullptr;
  size_t size_ = 0;
  std::vector<std::pair<uint64_t, uint64_t>> code_; // [begin, end) of executable sections
  void *mmioHole_ = nullptr;
  size_t mmioHoleSize_ = 0;
  struct sigaction previous_ {};
  const SIM_MMIO_BUS *bus_ = nullptr;
  uint64_t accesses_ = 0;
  bool cpuidFaulting_ = false;
};

} // namespace errlog::sim
