/*
 * Loads a PE32+ image into the host process and runs its hardware accesses against the simulated
 * bus. PeFile first checks and parses the bytes; PeImage then maps the sections, relocates them,
 * sets their protections and keeps the hardware's address range inaccessible. From then on each
 * access to that range faults into OnFault, which decodes the instruction, asks the attached bus
 * and resumes after it; CPUID takes the same path where it can be made to fault. The handler finds
 * its object through one global pointer, so one image at a time can be loaded, and the destructor
 * undoes the process-wide changes.
 */
#include "sim/PeImage.h"

#include <asm/prctl.h>
#include <cpuid.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>

#include "sim/hw/PciConfigSpace.h"
#include "sim/hw/PowerManagement.h"
#include "sim/hw/PrivateRegisterSpace.h"

namespace errlog::sim {

namespace {

constexpr uint32_t kDosHeaderSize = 0x40;
constexpr uint32_t kDosNewHeaderOffset = 0x3C;
constexpr uint32_t kCoffHeaderSize = 20;
constexpr uint32_t kSectionHeaderSize = 40;
// Optional header of PE32+ up to and including NumberOfRvaAndSizes.
constexpr uint32_t kOptionalHeaderFixedSize = 112;
constexpr uint32_t kDataDirectorySize = 8;

// Little-endian reads with a bounds check on each, so that a truncated file ends in PeFormatError.
// It keeps a reference, so the vector must outlive the reader.
class Reader {
public:
  explicit Reader(const std::vector<uint8_t> &bytes) : bytes_(bytes) {}

  void Need(uint64_t offset, uint64_t length, const char *what) const {
    // Compares by subtraction, since offset + length could wrap: with 100 bytes, offset 96 and
    // length 8 fail because 8 > 4.
    if (offset > bytes_.size() || length > bytes_.size() - offset) {
      throw PeFormatError(std::string("PE image truncated: ") + what);
    }
  }
  uint8_t U8(uint64_t offset) const {
    Need(offset, 1, "field");
    return bytes_[offset];
  }
  uint16_t U16(uint64_t offset) const {
    Need(offset, 2, "field");
    return uint16_t(bytes_[offset] | bytes_[offset + 1] << 8);
  }
  uint32_t U32(uint64_t offset) const {
    return uint32_t(U16(offset)) | uint32_t(U16(offset + 2)) << 16;
  }
  uint64_t U64(uint64_t offset) const {
    return uint64_t(U32(offset)) | uint64_t(U32(offset + 4)) << 32;
  }

private:
  const std::vector<uint8_t> &bytes_;
};

} // namespace

// The order matters: each header is checked before its fields are used to find the next one, and
// the public fields are complete once the constructor returns. Whatever does not fit throws, so a
// PeFile that exists has its section data inside the file and its sections inside sizeOfImage.
PeFile::PeFile(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
  const Reader r(bytes_);
  r.Need(0, kDosHeaderSize, "DOS header");
  if (r.U16(0) != 0x5A4D) { // "MZ"
    throw PeFormatError("not a PE image: no MZ signature");
  }
  const uint32_t pe = r.U32(kDosNewHeaderOffset);
  r.Need(pe, 4 + kCoffHeaderSize, "PE header");
  if (r.U32(pe) != 0x00004550) { // "PE\0\0"
    throw PeFormatError("not a PE image: no PE signature");
  }
  const uint32_t coff = pe + 4;
  machine = r.U16(coff + 0);
  const uint16_t sectionCount = r.U16(coff + 2);
  const uint16_t optionalSize = r.U16(coff + 16);
  fileCharacteristics = r.U16(coff + 18);

  const uint32_t opt = coff + kCoffHeaderSize;
  r.Need(opt, optionalSize, "optional header");
  if (optionalSize < 2) {
    throw PeFormatError("PE image without optional header");
  }
  magic = r.U16(opt + 0);
  if (magic != kPeMagicPe32Plus) {
    throw PeFormatError("not a PE32+ image: optional header magic " + std::to_string(magic));
  }
  if (optionalSize < kOptionalHeaderFixedSize) {
    throw PeFormatError("PE32+ optional header too short");
  }
  entryPoint = r.U32(opt + 16);
  imageBase = r.U64(opt + 24);
  sectionAlignment = r.U32(opt + 32);
  fileAlignment = r.U32(opt + 36);
  sizeOfImage = r.U32(opt + 56);
  sizeOfHeaders = r.U32(opt + 60);
  subsystem = r.U16(opt + 68);
  dllCharacteristics = r.U16(opt + 70);
  const uint32_t directoryCount = r.U32(opt + 108);
  // Widened to 64 bits so that a huge count cannot wrap. An optional header of 240 bytes leaves
  // 240 - 112 = 128, room for 16 directories of 8 bytes.
  if (uint64_t(directoryCount) * kDataDirectorySize > optionalSize - kOptionalHeaderFixedSize) {
    throw PeFormatError("PE32+ data directories overrun the optional header");
  }
  for (uint32_t i = 0; i < directoryCount; i++) {
    const uint32_t at = opt + kOptionalHeaderFixedSize + i * kDataDirectorySize;
    directories_.push_back({r.U32(at), r.U32(at + 4)});
  }

  // The section table follows the optional header's declared size, not the end of the directories
  // that were read.
  const uint64_t table = uint64_t(opt) + optionalSize;
  r.Need(table, uint64_t(sectionCount) * kSectionHeaderSize, "section table");
  for (uint16_t i = 0; i < sectionCount; i++) {
    const uint64_t at = table + uint64_t(i) * kSectionHeaderSize;
    PeSection s{};
    const char *name = reinterpret_cast<const char *>(&bytes_[at]);
    // A name that fills all 8 bytes has no terminator, hence strnlen.
    s.name.assign(name, strnlen(name, 8));
    s.virtualSize = r.U32(at + 8);
    s.virtualAddress = r.U32(at + 12);
    s.rawSize = r.U32(at + 16);
    s.rawOffset = r.U32(at + 20);
    s.characteristics = r.U32(at + 36);
    // A section without raw data, such as zero-initialized data, may carry a meaningless file
    // offset, so that offset is not checked.
    if (s.rawSize != 0) {
      r.Need(s.rawOffset, s.rawSize, "section data");
    }
    // PeImage copies sections into a mapping of sizeOfImage bytes and relies on this limit.
    if (uint64_t(s.virtualAddress) + s.MemorySize() > sizeOfImage) {
      throw PeFormatError("section " + s.name + " extends past SizeOfImage");
    }
    sections_.push_back(s);
  }
}

PeFile PeFile::Read(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw PeFormatError("cannot open " + path);
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  return PeFile(std::move(bytes));
}

const PeSection *PeFile::SectionAt(uint64_t rva) const {
  for (const PeSection &s : sections_) {
    if (s.ContainsRva(rva)) {
      return &s;
    }
  }
  return nullptr;
}

// An index beyond the image's own count gives an empty directory, so callers need not check how
// many there are.
PeDataDirectory PeFile::Directory(size_t index) const {
  return index < directories_.size() ? directories_[index] : PeDataDirectory{};
}

// The range must lie within a single section. Bytes past the raw data read as zero, as in memory:
// with rawSize 0x200, four bytes from section offset 0x1FE are two from the file and two zeros.
std::vector<uint8_t> PeFile::ReadRva(uint32_t rva, uint32_t length) const {
  const PeSection *s = SectionAt(rva);
  if (s == nullptr || !s->ContainsRva(rva, length)) {
    throw PeFormatError("RVA range outside every section");
  }
  std::vector<uint8_t> out(length, 0);
  const uint32_t inSection = rva - s->virtualAddress;
  for (uint32_t i = 0; i < length; i++) {
    if (inSection + i < s->rawSize) {
      out[i] = bytes_[size_t(s->rawOffset) + inSection + i];
    }
  }
  return out;
}

// Walks the blocks of the relocation directory; each has a page address, its own size and then
// 16-bit entries. An entry 0xA010 in the block of page 0x2000 gives type 10 at RVA 0x2010. Types
// are returned as found, and the PeImage constructor decides which it accepts.
std::vector<PeBaseRelocation> PeFile::BaseRelocations() const {
  const PeDataDirectory dir = Directory(kPeDirBaseReloc);
  std::vector<PeBaseRelocation> fixups;
  if (dir.size == 0) {
    return fixups;
  }
  const std::vector<uint8_t> data = ReadRva(dir.rva, dir.size);
  const Reader r(data);
  uint32_t at = 0;
  while (at < data.size()) {
    const uint32_t page = r.U32(at);
    const uint32_t blockSize = r.U32(at + 4);
    // The size includes the 8 header bytes, so a smaller one is malformed, and a size of 0 would
    // keep the loop on the same block forever.
    if (blockSize < 8 || blockSize % 2 != 0 || blockSize > data.size() - at) {
      throw PeFormatError("malformed base relocation block");
    }
    for (uint32_t e = at + 8; e < at + blockSize; e += 2) {
      const uint16_t entry = r.U16(e);
      const PeBaseRelocation fixup{page + (entry & 0x0FFFu), uint8_t(entry >> 12)};
      // Only these fixups are written to, 8 bytes each, so only they must lie wholly inside a
      // section.
      if (fixup.type == kPeRelDir64) {
        const PeSection *s = SectionAt(fixup.rva);
        if (s == nullptr || !s->ContainsRva(fixup.rva, 8)) {
          throw PeFormatError("base relocation outside the image's sections");
        }
      }
      fixups.push_back(fixup);
    }
    at += blockSize;
  }
  return fixups;
}

} // namespace errlog::sim

// --- PeImage ------------------------------------------------------------------

namespace errlog::sim {

namespace {

// Physical addresses of the platform's memory-mapped hardware: the PCI Express
// configuration window and the private register space where the board has
// them (0xE0000000 and 0xFD000000 by default), the power-management
// controller's block and whatever else lies below 4 GiB above the lowest.
constexpr uint64_t kMmioHoleBase =
    std::min({kPcieConfigBase, kPrivateConfigBase, uint64_t(kPmcBase)});
constexpr uint64_t kMmioHoleEnd = 0x100000000ULL;

// A signal handler gets no argument of its own, so OnFault finds the loaded image here. Null while
// none is loaded.
PeImage *gLoadedImage;

size_t PageSize() {
  return size_t(sysconf(_SC_PAGESIZE));
}

// Rounds up to a multiple of align, which must not be 0: 0x1234 with 0x1000 gives 0x2233 / 0x1000
// * 0x1000 = 0x2000.
uint64_t RoundUp(uint64_t value, uint64_t align) {
  return (value + align - 1) / align * align;
}

// Makes sure that nothing accessible is mapped where the image expects
// hardware, so that every hardware access faults. Returns the reservation, or
// null when the range was already held inaccessible (as a sanitizer's shadow
// gap is). Throws when something accessible lies there.
void *ReserveMmioHole() {
  // MAP_FIXED alone would silently replace host mappings in this range; with NOREPLACE the call
  // fails instead and the existing mappings are examined below.
  void *hole =
      mmap(reinterpret_cast<void *>(kMmioHoleBase), kMmioHoleEnd - kMmioHoleBase, PROT_NONE,
           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  if (hole == reinterpret_cast<void *>(kMmioHoleBase)) {
    return hole;
  }
  if (hole != MAP_FAILED) {
    // A kernel that ignores MAP_FIXED_NOREPLACE placed it elsewhere.
    munmap(hole, kMmioHoleEnd - kMmioHoleBase);
  }
  // Something is mapped there already; it must be inaccessible.
  FILE *maps = std::fopen("/proc/self/maps", "r");
  if (maps == nullptr) {
    throw std::runtime_error("cannot reserve the hardware range for the image");
  }
  char line[512];
  bool accessible = false;
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    unsigned long long begin = 0, end = 0;
    char perms[5] = {};
    // Both ranges are half-open, so a mapping that ends exactly at the hole's base does not count.
    // An inaccessible one shows as ---p and has none of the three letters.
    if (std::sscanf(line, "%llx-%llx %4s", &begin, &end, perms) == 3 && begin < kMmioHoleEnd &&
        end > kMmioHoleBase && std::string(perms).find_first_of("rwx") != std::string::npos) {
      accessible = true;
    }
  }
  std::fclose(maps);
  if (accessible) {
    throw std::runtime_error("host memory is mapped where the image expects hardware");
  }
  return nullptr;
}

struct MmioForm {
  uint8_t length; // bytes of the instruction
  bool write;
  unsigned width; // bits
};

// The six instruction forms of the firmware binding; anything else is not an
// access this handler may complete.
bool DecodeMmio(const uint8_t *code, MmioForm *form) {
  // The second operand byte fixes the registers: 0x01 is a load from [RCX] into AL, AX or EAX,
  // 0x11 a store of DL, DX or EDX to [RCX]. OnFault relies on this when it takes the address from
  // RCX and the data from RAX or RDX.
  if (code[0] == 0x8A && code[1] == 0x01) {
    *form = {2, false, 8};
  } else if (code[0] == 0x66 && code[1] == 0x8B && code[2] == 0x01) {
    *form = {3, false, 16};
  } else if (code[0] == 0x8B && code[1] == 0x01) {
    *form = {2, false, 32};
  } else if (code[0] == 0x88 && code[1] == 0x11) {
    *form = {2, true, 8};
  } else if (code[0] == 0x66 && code[1] == 0x89 && code[2] == 0x11) {
    *form = {3, true, 16};
  } else if (code[0] == 0x89 && code[1] == 0x11) {
    *form = {2, true, 32};
  } else {
    return false;
  }
  return true;
}

} // namespace

// Checks everything it can before mapping memory, so those failures need no cleanup. Later ones
// must undo the earlier steps by hand, because the destructor does not run when a constructor
// throws.
PeImage::PeImage(const std::string &path) : file_(PeFile::Read(path)) {
  if (gLoadedImage != nullptr) {
    throw std::runtime_error("a PE image is already loaded in this process");
  }
  if (file_.machine != kPeMachineX64) {
    throw PeFormatError("not an x86-64 image");
  }
  const size_t page = PageSize();
  // Protection is set by whole host pages, so sections must begin on page boundaries to have their
  // own.
  if (file_.sectionAlignment % page != 0) {
    throw PeFormatError("section alignment is not a multiple of the host page size");
  }
  if (file_.Directory(kPeDirImport).Present() || file_.Directory(kPeDirDelayImport).Present()) {
    throw PeFormatError("the image imports functions; nothing here provides them");
  }
  if (file_.entryPoint == 0 || file_.SectionAt(file_.entryPoint) == nullptr) {
    throw PeFormatError("the entry point lies outside the image's sections");
  }
  const std::vector<PeBaseRelocation> fixups = file_.BaseRelocations();
  for (const PeBaseRelocation &fixup : fixups) {
    if (fixup.type != kPeRelAbsolute && fixup.type != kPeRelDir64) {
      throw PeFormatError("base relocation of type " + std::to_string(fixup.type));
    }
  }

  // 1. Reserve the image's memory and copy headers and sections into it. Bytes
  //    of a section beyond its raw data are zero, as a loader leaves them.
  size_ = RoundUp(file_.sizeOfImage, page);
  void *base = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) {
    throw std::runtime_error("cannot map the image");
  }
  base_ = static_cast<uint8_t *>(base);
  const std::vector<uint8_t> &bytes = file_.Bytes();
  std::memcpy(base_, bytes.data(), std::min({size_t(file_.sizeOfHeaders), bytes.size(), size_}));
  for (const PeSection &s : file_.Sections()) {
    // Raw data is usually padded to the file alignment and may be longer than the section in
    // memory; the smaller size keeps the copy inside the section.
    std::memcpy(base_ + s.virtualAddress, bytes.data() + s.rawOffset,
                std::min(s.rawSize, s.MemorySize()));
  }

  // 2. Apply the base relocations for where the image landed.
  const uint64_t delta = uint64_t(reinterpret_cast<uintptr_t>(base_)) - file_.imageBase;
  // Has to happen before step 3, which makes the headers and the sections without the write flag
  // read-only. The values may be unaligned, hence memcpy.
  for (const PeBaseRelocation &fixup : fixups) {
    if (fixup.type == kPeRelDir64) {
      uint64_t value;
      std::memcpy(&value, base_ + fixup.rva, 8);
      value += delta;
      std::memcpy(base_ + fixup.rva, &value, 8);
    }
  }

  // 3. Give each section its own protection, headers read-only.
  auto protect = [&](uint64_t rva, uint64_t length, int prot) {
    if (length != 0 && mprotect(base_ + rva, RoundUp(length, page), prot) != 0) {
      munmap(base_, size_);
      throw std::runtime_error("cannot protect the image's sections");
    }
  };
  protect(0, file_.sizeOfHeaders, PROT_READ);
  for (const PeSection &s : file_.Sections()) {
    const int prot = PROT_READ | (s.Writable() ? PROT_WRITE : 0) | (s.Executable() ? PROT_EXEC : 0);
    protect(s.virtualAddress, s.MemorySize(), prot);
    if (s.Executable()) {
      // Half-open ranges of absolute addresses, which InCode compares with the faulting RIP.
      code_.emplace_back(uint64_t(reinterpret_cast<uintptr_t>(base_)) + s.virtualAddress,
                         uint64_t(reinterpret_cast<uintptr_t>(base_)) + s.virtualAddress +
                             s.MemorySize());
    }
  }

  // 4. Keep the hardware's addresses unmapped and take their faults.
  try {
    mmioHole_ = ReserveMmioHole();
  } catch (...) {
    munmap(base_, size_);
    throw;
  }
  mmioHoleSize_ = kMmioHoleEnd - kMmioHoleBase;
  struct sigaction action {};
  action.sa_sigaction = &PeImage::OnFault;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  // Set before the handler is installed, so that OnFault never runs for this image with a null
  // pointer.
  gLoadedImage = this;
  if (sigaction(SIGSEGV, &action, &previous_) != 0) {
    gLoadedImage = nullptr;
    if (mmioHole_ != nullptr) {
      munmap(mmioHole_, mmioHoleSize_);
    }
    munmap(base_, size_);
    throw std::runtime_error("cannot install the image's fault handler");
  }
  // 5. CPUID faults while the image is loaded (where the processor and kernel
  //    support CPUID faulting), so that the image asks the simulated
  //    processor rather than the host's.
  cpuidFaulting_ = SetCpuidFaulting(true);
}

// With argument 0 the kernel makes CPUID fault in the calling thread, with 1 it lets it run again.
// False means that processor or kernel lacks the feature; the image's CPUID then reaches the host
// processor.
bool PeImage::SetCpuidFaulting(bool on) {
  return syscall(SYS_arch_prctl, ARCH_SET_CPUID, on ? 0 : 1) == 0;
}

// CPUID faulting ends first: once the previous handler is back, nothing here would answer a CPUID
// that still faults.
PeImage::~PeImage() {
  if (cpuidFaulting_) {
    SetCpuidFaulting(false);
  }
  sigaction(SIGSEGV, &previous_, nullptr);
  gLoadedImage = nullptr;
  if (mmioHole_ != nullptr) {
    munmap(mmioHole_, mmioHoleSize_);
  }
  munmap(base_, size_);
}

bool PeImage::InCode(uint64_t address) const {
  for (const auto &[begin, end] : code_) {
    // The longest form is 3 bytes; it must lie wholly inside the code.
    if (address >= begin && address + 3 <= end) {
      return true;
    }
  }
  return false;
}

// Completes the faulting instruction in its place by changing the saved registers and moving RIP
// past it; the thread goes on there when the handler returns. Everything it does not recognize is
// passed on with RIP unchanged.
void PeImage::OnFault(int signal, siginfo_t *info, void *context) {
  PeImage *image = gLoadedImage;
  auto *uc = static_cast<ucontext_t *>(context);
  greg_t *regs = uc->uc_mcontext.gregs;
  const uint64_t rip = uint64_t(regs[REG_RIP]);
  const auto *code = reinterpret_cast<const uint8_t *>(rip);
  if (image != nullptr && image->cpuidFaulting_ && code[0] == 0x0F && code[1] == 0xA2) {
    // CPUID (0F A2): the image's is answered by the simulated processor; any
    // other code's (the host program's own) by the host processor, with
    // faulting off for the one instruction.
    const uint32_t leaf = uint32_t(regs[REG_RAX]);
    const uint32_t subleaf = uint32_t(regs[REG_RCX]);
    uint32_t out[4] = {0, 0, 0, 0};
    const SIM_MMIO_BUS *bus = image->bus_;
    if (image->InCode(rip)) {
      // Without a bus, or without a Cpuid callback, the image sees zeros in all four registers.
      if (bus != nullptr && bus->Cpuid != nullptr) {
        bus->Cpuid(bus->Context, leaf, subleaf, out);
      }
    } else {
      SetCpuidFaulting(false);
      __cpuid_count(leaf, subleaf, out[0], out[1], out[2], out[3]);
      SetCpuidFaulting(true);
    }
    // The 32-bit results are zero-extended, as CPUID itself clears the upper halves of these
    // registers.
    regs[REG_RAX] = greg_t(out[0]);
    regs[REG_RBX] = greg_t(out[1]);
    regs[REG_RCX] = greg_t(out[2]);
    regs[REG_RDX] = greg_t(out[3]);
    regs[REG_RIP] = greg_t(rip + 2);
    return;
  }
  MmioForm form{};
  // Three conditions must hold together: the instruction belongs to the image, it has one of the
  // known forms, and the fault is at the address in RCX. Otherwise a stray fault in host code
  // could be taken for a device access.
  if (image != nullptr && image->InCode(rip) &&
      DecodeMmio(reinterpret_cast<const uint8_t *>(rip), &form) &&
      info->si_addr == reinterpret_cast<void *>(regs[REG_RCX])) {
    const uint64_t address = uint64_t(regs[REG_RCX]);
    const uint64_t mask = form.width == 32 ? 0xFFFFFFFFULL : (1ULL << form.width) - 1;
    const SIM_MMIO_BUS *bus = image->bus_;
    // An exception must not unwind out of a signal handler into the interrupted code, so a failing
    // device model ends the process with a message.
    try {
      if (form.write) {
        if (bus != nullptr) {
          bus->Write(bus->Context, address, form.width, uint64_t(regs[REG_RDX]) & mask);
        }
      } else {
        // With no bus attached a read gives all ones and a write is dropped.
        const uint64_t value =
            bus != nullptr ? bus->Read(bus->Context, address, form.width) : ~0ULL;
        // For example, RAX 0x1122334455667788 and an 8-bit read of 0xAB give 0x11223344556677AB; a
        // 32-bit read of 0xAB gives just 0xAB.
        uint64_t rax = uint64_t(regs[REG_RAX]);
        // A 32-bit MOV clears the upper half of RAX; 8- and 16-bit ones keep
        // the bits above them.
        rax = form.width == 32 ? (value & mask) : ((rax & ~mask) | (value & mask));
        regs[REG_RAX] = greg_t(rax);
      }
    } catch (const std::exception &e) {
      std::fprintf(stderr, "device model failed during an image access at 0x%llx: %s\n",
                   static_cast<unsigned long long>(address), e.what());
      std::abort();
    } catch (...) {
      std::fprintf(stderr, "device model failed during an image access at 0x%llx\n",
                   static_cast<unsigned long long>(address));
      std::abort();
    }
    // Counts reads and writes alike, also those made without a bus, but not CPUID.
    image->accesses_++;
    regs[REG_RIP] = greg_t(rip + form.length);
    return;
  }
  // Not an access of the image: let the previous handler (or the default
  // action) see the fault when the instruction runs again.
  if (image != nullptr) {
    // RIP stays where it is, so the same instruction faults again under the restored handler. That
    // handler also stays in place afterwards, so accesses of the image are no longer completed
    // here.
    sigaction(signal, &image->previous_, nullptr);
  } else {
    ::signal(signal, SIG_DFL);
  }
}

} // namespace errlog::sim
