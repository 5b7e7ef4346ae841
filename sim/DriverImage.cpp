#include "sim/DriverImage.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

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

// The writable sections of the shared object that hold its module variables,
// with their bytes right after it was opened. Only .data and .bss: the
// relocated sections (.got, .init_array, ...) never change after the open,
// and the coverage counters that instrumentation adds (__sancov_*) belong to
// the fuzzing engine, which reads them after a run.
struct DataSection {
  uint8_t *address;
  std::vector<uint8_t> pristine;
};

// A copy that address sanitizer does not check: the sections hold the
// poisoned red zones it puts around every instrumented global, and they are
// copied with everything else. Volatile, so that the loop does not become a
// call of the (checked) memcpy.
#if defined(__clang__) || defined(__GNUC__)
__attribute__((no_sanitize("address")))
#endif
void CopyRaw(uint8_t *to, const uint8_t *from, size_t length) {
  size_t i = 0;
  if ((reinterpret_cast<uintptr_t>(to) & 7) == (reinterpret_cast<uintptr_t>(from) & 7)) {
    for (; i < length && (reinterpret_cast<uintptr_t>(to + i) & 7) != 0; i++) {
      *reinterpret_cast<volatile uint8_t *>(to + i) = from[i];
    }
    for (; i + 8 <= length; i += 8) {
      *reinterpret_cast<volatile uint64_t *>(to + i) =
          *reinterpret_cast<const volatile uint64_t *>(from + i);
    }
  }
  for (; i < length; i++) {
    *reinterpret_cast<volatile uint8_t *>(to + i) = from[i];
  }
}

std::vector<DataSection> DataSections(const std::string &path, void *handle) {
  link_map *map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
    throw std::runtime_error("cannot find where the driver image " + path + " was loaded");
  }
  std::ifstream in(path, std::ios::binary);
  Elf64_Ehdr header{};
  if (!in.read(reinterpret_cast<char *>(&header), sizeof header) ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shstrndx >= header.e_shnum) {
    throw std::runtime_error("the driver image " + path + " is not a 64-bit ELF shared object");
  }
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  in.seekg(std::streamoff(header.e_shoff));
  in.read(reinterpret_cast<char *>(sections.data()),
          std::streamsize(sections.size() * sizeof(Elf64_Shdr)));
  const Elf64_Shdr &names = sections[header.e_shstrndx];
  std::vector<char> strings(names.sh_size + 1, '\0');
  in.seekg(std::streamoff(names.sh_offset));
  in.read(strings.data(), std::streamsize(names.sh_size));
  if (!in) {
    throw std::runtime_error("cannot read the section headers of the driver image " + path);
  }
  std::vector<DataSection> found;
  for (const Elf64_Shdr &section : sections) {
    if (section.sh_name >= names.sh_size || (section.sh_flags & SHF_ALLOC) == 0 ||
        (section.sh_flags & SHF_WRITE) == 0) {
      continue;
    }
    const std::string name = strings.data() + section.sh_name;
    if (name != ".data" && name != ".bss") {
      continue;
    }
    auto *address = reinterpret_cast<uint8_t *>(map->l_addr + section.sh_addr);
    std::vector<uint8_t> bytes(section.sh_size);
    CopyRaw(bytes.data(), address, bytes.size());
    found.push_back({address, std::move(bytes)});
  }
  return found;
}

// The host build kept loaded by KeepResident.
struct ResidentImage {
  std::string path;
  void *handle = nullptr;
  std::vector<DataSection> data;
};
bool gKeepResident = false;
ResidentImage *gResident = nullptr;

void DropResident() {
  if (gResident != nullptr) {
    dlclose(gResident->handle);
    delete gResident;
    gResident = nullptr;
  }
}

} // namespace

void DriverImage::KeepResident(bool on) {
  gKeepResident = on;
  if (!on) {
    DropResident();
  }
}

DriverImage::DriverImage(const std::string &path) : path_(path) {
  if (IsPeFile(path)) {
    // Mapped from the file for every run, so its data is always the image's
    // initial data.
    pe_ = std::make_unique<PeImage>(path);
    entry_ = reinterpret_cast<ImageEntryPointFn>(pe_->EntryPoint());
    return;
  }
  if (gKeepResident && gResident != nullptr && gResident->path == path) {
    // Every module variable as the open left it.
    for (const DataSection &section : gResident->data) {
      CopyRaw(section.address, section.pristine.data(), section.pristine.size());
    }
    handle_ = gResident->handle;
    resident_ = true;
  } else {
    if (gKeepResident) {
      DropResident();
    }
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      throw std::runtime_error("cannot load the driver image " + path + ": " + dlerror());
    }
  }
  entry_ = reinterpret_cast<ImageEntryPointFn>(dlsym(handle_, "ImageEntryPoint"));
  attach_ = reinterpret_cast<void (*)(const SIM_MMIO_BUS *)>(dlsym(handle_, "SimAttachMmioBus"));
  if (entry_ == nullptr || attach_ == nullptr) {
    if (!resident_) {
      dlclose(handle_);
    }
    throw std::runtime_error("the driver image " + path + " lacks its entry point or binding");
  }
  // Every load must start from the image's initial data. A library that stayed
  // resident from an earlier run would carry that run's state.
  const auto *entryStatus = Variable<EFI_STATUS>("mEntryStatus");
  const auto *enabled = Variable<BOOLEAN>("mLoggingEnabled");
  if (entryStatus == nullptr || enabled == nullptr || *entryStatus != 0 || *enabled != 0) {
    if (!resident_) {
      dlclose(handle_);
    }
    throw std::runtime_error("the driver image was not loaded afresh");
  }
  if (gKeepResident && !resident_) {
    std::vector<DataSection> data = DataSections(path, handle_);
    gResident = new ResidentImage{path, handle_, std::move(data)};
    resident_ = true;
  }
}

DriverImage::~DriverImage() {
  if (pe_ != nullptr) {
    pe_->AttachBus(nullptr);
    pe_.reset();
  }
  if (handle_ != nullptr) {
    attach_(nullptr);
    if (!resident_) {
      dlclose(handle_);
    }
  }
}

std::vector<DriverImage::DataCopy> DriverImage::CopyData() const {
  std::vector<DataCopy> copy;
  if (handle_ == nullptr) {
    return copy;
  }
  for (DataSection &section : DataSections(path_, handle_)) {
    copy.push_back({section.address, std::move(section.pristine)});
  }
  return copy;
}

void DriverImage::RestoreData(const std::vector<DataCopy> &copy) const {
  for (const DataCopy &section : copy) {
    CopyRaw(section.address, section.bytes.data(), section.bytes.size());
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
