// The driver image as the simulator loads it, opened afresh for every run so
// that every module variable starts as it does when firmware loads the image.
// A process that runs very many short runs (a fuzzer) may keep the host build
// resident instead (KeepResident): the shared object is opened once, and every
// later run starts from a copy of its data and bss taken right after it was
// opened, which is what a fresh open would give.
// Either of the driver's two builds:
// - the host build, a shared object: its symbols can be looked up by name;
// - the firmware image ErrorLogSmm.efi (a PE32+ file, told apart by its MZ
//   signature), loaded by PeImage: it exports nothing, so Symbol() is null and
//   the driver is reached only through its entry point and the firmware tables.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "driver/platform/Uefi.h"
#include "sim/binding/SimMmioBus.h"

namespace errlog::sim {

using ImageEntryPointFn = EFI_STATUS(EFIAPI *)(EFI_HANDLE, EFI_SYSTEM_TABLE *);

// Where the driver's host build is: $ERRORLOG_DRIVER, else next to the running
// program, else where the build put it.
std::string DefaultDriverPath();

class PeImage;

class DriverImage {
public:
  explicit DriverImage(const std::string &path);
  ~DriverImage();
  DriverImage(const DriverImage &) = delete;
  DriverImage &operator=(const DriverImage &) = delete;

  ImageEntryPointFn EntryPoint() const { return entry_; }
  void AttachBus(const SIM_MMIO_BUS *bus);
  // Address of a symbol of the driver, or null (always for the firmware image).
  void *Symbol(const char *name) const;
  // Keeps the host build loaded between runs of this process; see above.
  static void KeepResident(bool on);

  // The module data (data and bss) of the host build as it is now, and back.
  struct DataCopy {
    uint8_t *address;
    std::vector<uint8_t> bytes;
  };
  std::vector<DataCopy> CopyData() const;
  void RestoreData(const std::vector<DataCopy> &copy) const;
  // TRUE when this is the firmware image rather than the host build.
  bool IsFirmwareImage() const { return pe_ != nullptr; }
  // FALSE only for a firmware image whose CPUID runs on the host processor
  // (no CPUID faulting on this machine): it then sees the host's address
  // widths, not the simulated processor's.
  bool CpuidSimulated() const;
  template <typename T>
  T *Variable(const char *name) const {
    return static_cast<T *>(Symbol(name));
  }
  template <typename F>
  F Function(const char *name) const {
    return reinterpret_cast<F>(Symbol(name));
  }

private:
  void *handle_ = nullptr;
  bool resident_ = false; // handle_ belongs to the resident image
  std::string path_;
  ImageEntryPointFn entry_ = nullptr;
  void (*attach_)(const SIM_MMIO_BUS *) = nullptr;
  std::unique_ptr<PeImage> pe_;
};

} // namespace errlog::sim
