#include "sim/DriverImage.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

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

DriverImage::DriverImage(const std::string &path) {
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
  if (handle_ != nullptr) {
    attach_(nullptr);
    dlclose(handle_);
  }
}

void DriverImage::AttachBus(const SIM_MMIO_BUS *bus) {
  attach_(bus);
}

void *DriverImage::Symbol(const char *name) const {
  return dlsym(handle_, name);
}

} // namespace errlog::sim
