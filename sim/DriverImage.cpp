#include "sim/DriverImage.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "sim/PeImage.h"

namespace errlog::sim {

std::string DefaultDriverPath() {
  if (const char *env = std::getenv("ERRORLOG_DRIVER"); env != nullptr && *env != '\0') {
    return env;
  }
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    for (const auto &candidate : {self.parent_path() / "libErrorLogSmm.so",
                                  self.parent_path() / ".." / "driver" / "libErrorLogSmm.so"}) {
      if (std::filesystem::exists(candidate, ec)) {
        return candidate.string();
      }
    }
  }
#ifdef ERRORLOG_DRIVER_DEFAULT_PATH
  return ERRORLOG_DRIVER_DEFAULT_PATH;
#else
  return "libErrorLogSmm.so";
#endif
}

namespace {

// A PE image begins with the MZ signature; a shared object with the ELF one.
bool IsPeFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  char magic[2] = {};
  return in.read(magic, 2) && magic[0] == 'M' && magic[1] == 'Z';
}

} // namespace

DriverImage::DriverImage(const std::string &path) {
  if (IsPeFile(path)) {
    // Mapped from the file for every run, so its data is always the image's
    // initial data.
    pe_ = std::make_unique<PeImage>(path);
    entry_ = reinterpret_cast<ImageEntryPointFn>(pe_->EntryPoint());
    return;
  }
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    throw std::runtime_error("cannot load the driver image " + path + ": " + dlerror());
  }
  entry_ = reinterpret_cast<ImageEntryPointFn>(dlsym(handle_, "ImageEntryPoint"));
  attach_ = reinterpret_cast<void (*)(const SIM_MMIO_BUS *)>(dlsym(handle_, "SimAttachMmioBus"));
  if (entry_ == nullptr || attach_ == nullptr) {
    dlclose(handle_);
    throw std::runtime_error("the driver image " + path + " lacks its entry point or binding");
  }
  // Every load must start from the image's initial data. A library that stayed
  // resident from an earlier run would carry that run's state.
  const auto *entryStatus = Variable<EFI_STATUS>("mEntryStatus");
  const auto *enabled = Variable<BOOLEAN>("mLoggingEnabled");
  if (entryStatus == nullptr || enabled == nullptr || *entryStatus != 0 || *enabled != 0) {
    dlclose(handle_);
    throw std::runtime_error("the driver image was not loaded afresh");
  }
}

DriverImage::~DriverImage() {
  if (pe_ != nullptr) {
    pe_->AttachBus(nullptr);
    pe_.reset();
  }
  if (handle_ != nullptr) {
    attach_(nullptr);
    dlclose(handle_);
  }
}

bool DriverImage::CpuidSimulated() const {
  return pe_ == nullptr || pe_->CpuidSimulated();
}

void DriverImage::AttachBus(const SIM_MMIO_BUS *bus) {
  if (pe_ != nullptr) {
    pe_->AttachBus(bus);
  } else {
    attach_(bus);
  }
}

void *DriverImage::Symbol(const char *name) const {
  return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

} // namespace errlog::sim
