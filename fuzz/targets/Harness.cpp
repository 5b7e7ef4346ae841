#include "fuzz/targets/Harness.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "driver/chipset/Gpio.h"
#include "driver/core/WritePolicy.h"
#include "driver/platform/ErrorLogProtocol.h"
#include "driver/records/MemoryErrorSection.h"
#include "driver/records/PciDeviceErrorSection.h"
#include "driver/records/PcieErrorSection.h"
#include "fuzz/targets/FuzzCases.h"

namespace errlog::fuzz {

namespace {

// StoreWatch copies and compares memory in units of this size; its address masks need a power of
// two.
constexpr uint64_t kPage = 4096;

// The platforms of the configurations met last, the one in place last, the
// others parked. Never destroyed at exit: the case that made one may be the
// last one, and libFuzzer reads the image's counters after it.
struct KeptPlatform {
  uint64_t key;
  std::unique_ptr<sim::ReusablePlatform> platform;
};
constexpr size_t kPlatformsKept = 32;
std::vector<KeptPlatform> &Kept() {
  static auto *kept = new std::vector<KeptPlatform>;
  return *kept;
}

// The platform in place, which every case and check runs on.
sim::ReusablePlatform &InPlace(sim::Platform &p) {
  std::vector<KeptPlatform> &kept = Kept();
  if (kept.empty() || &kept.back().platform->Get() != &p) {
    Fail("a case ran on a platform that StartPlatform did not put in place");
  }
  return *kept.back().platform;
}
uint64_t gDigest = 0;

// Xor, then multiply modulo 2^64, so the order of the values counts as well as the values
// themselves.
void Mix(uint64_t value) {
  gDigest = (gDigest ^ value) * 0x100000001B3ULL;
}

// ERRORLOG_FUZZ_TRACE=1 lists every checked call on stderr, for reading a
// finding.
bool Tracing() {
  // The environment is read once, at the first call. Only the presence of the variable counts, so
  // setting it to 0 turns tracing on too.
  static const bool on = std::getenv("ERRORLOG_FUZZ_TRACE") != nullptr;
  return on;
}

// Copies the bytes because the offset need not be aligned. Nothing checks the range: offset + 4
// must not exceed the vector's size.
uint32_t Get32(const std::vector<uint8_t> &bytes, size_t offset) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

// Any space other than Mmio is named I/O.
const char *SpaceName(sim::Space space) {
  return space == sim::Space::Mmio ? "memory" : "I/O";
}

// The bytes a call may store to, and the rest of their pages, as they were
// before the call.
class StoreWatch {
public:
  // Takes its copies at once, so it must be built after the windows are opened and before the call
  // is made.
  StoreWatch(sim::Platform &p, std::vector<sim::MemoryRange> ranges)
      : p_(p), ranges_(std::move(ranges)) {
    for (const sim::MemoryRange &range : ranges_) {
      // Kept in the order of ranges_, so one index serves both vectors.
      before_.push_back(p_.Memory().Bytes(range.base, range.size));
      // Visits every page a range touches: a range at 0x1FF0 of 0x20 bytes gives pages 0x1000 and
      // 0x2000.
      for (uint64_t page = range.base & ~(kPage - 1); page < range.base + range.size;
           page += kPage) {
        // Two blocks may share a page, which is then copied and compared once.
        bool known = false;
        for (const Page &seen : pages_) {
          known = known || seen.address == page;
        }
        // A page backed neither by simulated memory nor by a window has no bytes to copy, and is
        // left out.
        if (!known && (p_.Memory().Contains(page, kPage) || IsWindow(page))) {
          Page copy{page, {}};
          std::memcpy(copy.bytes.data(), p_.Memory().Pointer(page), kPage);
          pages_.push_back(copy);
        }
      }
    }
  }

  const std::vector<sim::MemoryRange> &Ranges() const { return ranges_; }

  // Compares bases only, so a page counts as a window only if a window begins exactly there.
  bool IsWindow(uint64_t page) const {
    for (const sim::MemoryRange &window : p_.Memory().Windows()) {
      if (window.base == page) {
        return true;
      }
    }
    return false;
  }
  // The index is a position in Ranges().
  const std::vector<uint8_t> &Before(size_t index) const { return before_[index]; }

  // The first changed byte of the pages outside the ranges, or 0. A page the
  // call wrote differs inside its block: the parts outside are compared, gap
  // by gap.
  uint64_t ChangedOutside() const {
    for (const Page &page : pages_) {
      const uint8_t *now = p_.Memory().Pointer(page.address);
      // An untouched page is settled by one comparison; the walk over its gaps is needed only for
      // pages that differ.
      if (std::memcmp(now, page.bytes.data(), kPage) == 0) {
        continue;
      }
      uint64_t at = 0; // offset in the page
      while (at < kPage) {
        // Past every range that holds this byte.
        uint64_t next = at;
        // One pass may miss a range listed earlier that begins where a later one ends. The outer
        // loop therefore starts over from the new offset until no range holds the byte.
        for (const sim::MemoryRange &range : ranges_) {
          const uint64_t address = page.address + next;
          if (address >= range.base && address - range.base < range.size) {
            // With the page at 0x1000, a range at 0x1100 of 0x80 bytes and next at 0x120, 0x60
            // bytes are left and next becomes 0x180. A range that reaches the end of the page
            // gives kPage.
            const uint64_t left = range.size - (address - range.base);
            next = left >= kPage - next ? kPage : next + left;
          }
        }
        if (next != at) {
          at = next;
          continue;
        }
        // Up to the next range that starts in the page.
        uint64_t end = kPage;
        // Finds the nearest start, so the gap holds no byte of any range: from offset 0x180, with
        // a range starting at 0x1400 in page 0x1000, it is [0x180, 0x400). The first test keeps
        // the subtraction from going below zero.
        for (const sim::MemoryRange &range : ranges_) {
          if (range.base > page.address + at && range.base - page.address < end) {
            end = range.base - page.address;
          }
        }
        if (std::memcmp(now + at, page.bytes.data() + at, end - at) != 0) {
          for (uint64_t i = at; i < end; i++) {
            if (now[i] != page.bytes[i]) {
              return page.address + i;
            }
          }
        }
        at = end;
      }
    }
    return 0;
  }

  // The first changed byte of a range, or 0.
  uint64_t ChangedInside(size_t index) const {
    // Values are compared, not stores: writing the byte that was already there does not show here.
    const sim::MemoryRange &range = ranges_[index];
    const uint8_t *now = p_.Memory().Pointer(range.base);
    if (std::memcmp(now, before_[index].data(), range.size) == 0) {
      return 0;
    }
    for (uint64_t i = 0; i < range.size; i++) {
      if (now[i] != before_[index][i]) {
        return range.base + i;
      }
    }
    return 0;
  }

private:
  // The whole page as it was, ranges included; ChangedOutside steps over those when it compares.
  struct Page {
    uint64_t address;
    std::array<uint8_t, kPage> bytes;
  };
  sim::Platform &p_;
  std::vector<sim::MemoryRange> ranges_;
  std::vector<std::vector<uint8_t>> before_;
  std::vector<Page> pages_;
};

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang announces the sanitizer through __has_feature. The test is nested because a preprocessor
// without __has_feature could not parse it in the same condition.
#define ERRORLOG_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// GCC announces it with this macro. Where both tests hold, the second definition is identical to
// the first, which the language allows.
#define ERRORLOG_FUZZ_ASAN 1
#endif

#ifndef ERRORLOG_FUZZ_ASAN
// Without address sanitizer (whose own report shows the faulting store and
// its stack) a protection fault says what it means before the process ends.
void OnFault(int, siginfo_t *info, void *) {
  // A local, writable buffer filled in by hand: stdio is not async-signal-safe, and the fault may
  // have struck anywhere.
  char text[] = "errorlog fuzz finding: a store to 0x0000000000000000 faulted: the call may not "
                "write there\n";
  const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
  // Points at the first of the sixteen zeros; this literal must stay the exact beginning of the
  // text above.
  char *digits = text + std::strlen("errorlog fuzz finding: a store to 0x");
  for (int i = 0; i < 16; i++) {
    // Highest digit first: i = 0 shifts by 60 and i = 15 by 0, so address 0x1a ends in the digits
    // 1 and a.
    digits[i] = "0123456789abcdef"[(address >> (60 - 4 * i)) & 0xF];
  }
  (void)!write(2, text, sizeof text - 1);
  signal(SIGSEGV, SIG_DFL); // the store faults again, and ends the process
}

// Installs the handler once per process, at the first Watched object.
void ExplainFaults() {
  static bool installed = false;
  if (!installed) {
    struct sigaction action = {};
    action.sa_sigaction = OnFault;
    // Without SA_SIGINFO the handler would not be passed the siginfo_t from which it takes the
    // faulting address.
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, nullptr);
    installed = true;
  }
}
#else
// Empty, so that the sanitizer keeps the fault signal for its own report and Watched can make the
// same call in both builds.
void ExplainFaults() {}
#endif

// Simulated memory read-only but for the ranges, and every hardware access
// checked against the rule, for as long as it lives.
class Watched {
public:
  Watched(sim::Platform &p, const std::vector<sim::MemoryRange> &writable, const HardwareRule &rule,
          const char *what)
      : p_(p), what_(what) {
    p_.Bus().SetWatcher([this, &rule, what](const sim::Access &access) {
      accesses_++;
      if (accesses_ > rule.bound) {
        Fail("%s: more than %llu hardware accesses (%s); the last: %s %s at 0x%llx", what,
             (unsigned long long)rule.bound, rule.name.c_str(), access.write ? "write" : "read",
             SpaceName(access.space), (unsigned long long)access.address);
      }
      if (rule.check) {
        if (const char *why = rule.check(access); why != nullptr) {
          Fail("%s: %s of %u bits in %s space at 0x%llx (value 0x%llx) is not allowed (%s): %s",
               what, access.write ? "write" : "read", access.width, SpaceName(access.space),
               (unsigned long long)access.address, (unsigned long long)access.value,
               rule.name.c_str(), why);
        }
      }
    });
    ExplainFaults();
    InPlace(p_).Guarded()->Protect(writable);
  }
  ~Watched() {
    // A page left open from an earlier call is compared, not closed: a store
    // there shows only now.
    const uint64_t stray = InPlace(p_).Guarded()->Unprotect();
    p_.Bus().SetWatcher(nullptr);
    if (stray != 0) {
      Fail("%s stored to 0x%llx: the call may not write there", what_, (unsigned long long)stray);
    }
  }
  Watched(const Watched &) = delete;
  Watched &operator=(const Watched &) = delete;
  uint64_t Accesses() const { return accesses_; }

private:
  sim::Platform &p_;
  const char *what_;
  uint64_t accesses_ = 0;
};

// Which source a member's type code or selector picks: true for the corrected
// one.
bool PicksCorrected(const MemberCall &call) {
  switch (call.member) {
  case Member::ClearErrorBlock:
    return (call.selector & 3) != 1;
  case Member::LogMemoryError:
    return call.type != ERROR_TYPE_MEMORY_UNCORRECTED;
  case Member::LogPcieError:
    return call.type == ERROR_TYPE_PCIE_CORRECTED || call.type == ERROR_TYPE_PCIE_CORRECTED_OTHER;
  case Member::LogPciDeviceError:
    return call.type == ERROR_TYPE_PCI_DEVICE_CORRECTED ||
           call.type == ERROR_TYPE_PCI_DEVICE_CORRECTED_OTHER;
  case Member::LogPcieErrorEx:
    return call.type == ERROR_TYPE_PCIE_EX_CORRECTED ||
           call.type == ERROR_TYPE_PCIE_EX_CORRECTED_OTHER;
  default:
    return true;
  }
}

// Section length and type of the entry a successful logging call appends.
uint32_t SectionLength(const MemberCall &call) {
  switch (call.member) {
  case Member::LogMemoryError:
    return MEMORY_ERROR_SECTION_LENGTH;
  case Member::LogPciDeviceError:
    return PCI_DEVICE_ERROR_SECTION_LENGTH;
  default:
    return PCIE_ERROR_SECTION_LENGTH;
  }
}

const EFI_GUID &SectionType(Member member) {
  switch (member) {
  case Member::LogMemoryError:
    return gMemoryErrorSectionGuid;
  case Member::LogPciDeviceError:
    return gPciDeviceErrorSectionGuid;
  default:
    return gPcieErrorSectionGuid;
  }
}

// A successful logging call: only the header and the new entry changed, and
// the entry lies where the header says, right behind the entries before it.
void CheckAppend(const MemberCall &call, const BlockPlace &place,
                 const std::vector<uint8_t> &before, const uint8_t *now) {
  const char *what = MemberName(call.member);
  std::vector<uint8_t> after(now, now + place.blockLength);
  const uint32_t sectionLength = SectionLength(call);
  const uint64_t entryLength = ERROR_DATA_ENTRY_HEADER_SIZE + uint64_t(sectionLength);
  const uint64_t end = ERROR_STATUS_BLOCK_HEADER_SIZE + uint64_t(Get32(after, 12));
  if (end > place.blockLength || end < ERROR_STATUS_BLOCK_HEADER_SIZE + entryLength) {
    Fail("%s succeeded but DataLength %u does not end an entry of %llu bytes within the block",
         what, Get32(after, 12), (unsigned long long)entryLength);
  }
  const uint64_t start = end - entryLength;
  const uint64_t behind = ERROR_STATUS_BLOCK_HEADER_SIZE + uint64_t(Get32(before, 12));
  // Any entry starts a block afresh whose BlockStatus holds neither valid bit
  // (acknowledged by the OS); a corrected memory entry also one without bit 1.
  const bool restart = start == ERROR_STATUS_BLOCK_HEADER_SIZE &&
                       (call.member == Member::LogMemoryError || (Get32(before, 0) & 3) == 0);
  if (start != behind && !restart) {
    Fail("%s succeeded with its entry at block offset %llu, not behind the entries before it "
         "(offset %llu)",
         what, (unsigned long long)start, (unsigned long long)behind);
  }
  // Whatever lies outside the header and the entry is as it was: the part in
  // front of the entry and the part behind it.
  const bool same =
      std::memcmp(after.data() + ERROR_STATUS_BLOCK_HEADER_SIZE,
                  before.data() + ERROR_STATUS_BLOCK_HEADER_SIZE,
                  start - ERROR_STATUS_BLOCK_HEADER_SIZE) == 0 &&
      std::memcmp(after.data() + end, before.data() + end, place.blockLength - end) == 0;
  for (uint64_t i = 0; i < place.blockLength && !same; i++) {
    if (after[i] != before[i] && i >= ERROR_STATUS_BLOCK_HEADER_SIZE && (i < start || i >= end)) {
      Fail("%s changed block offset %llu, outside the header and its entry [%llu, %llu)", what,
           (unsigned long long)i, (unsigned long long)start, (unsigned long long)end);
    }
  }
  if (Get32(after, start + 24) != sectionLength ||
      std::memcmp(after.data() + start, &SectionType(call.member), sizeof(EFI_GUID)) != 0) {
    Fail("%s succeeded but the entry at offset %llu has another section type or length", what,
         (unsigned long long)start);
  }
}

} // namespace

// Does not return, and callers build on that: Protocol, for one, uses the pointer right after its
// null check.
void Fail(const char *format, ...) {
  std::fputs("errorlog fuzz finding: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  // No destructor runs on this path, so it can be taken while pages are still closed, and from a
  // destructor too.
  std::abort();
}

void EndCase() {
  // The one in place first, so that the parked ones end while none is.
  std::vector<KeptPlatform> &kept = Kept();
  // Popping from the back fixes the order of destruction, which clear() would not promise.
  while (!kept.empty()) {
    kept.pop_back();
  }
}

uint64_t CaseDigest() {
  return gDigest;
}

namespace {
// The blocks the platform's lock fixed, as the harness saw them when it
// signalled the lock (CheckedSignal); an input starts unlocked.
struct LockState {
  bool locked = false;
  uint64_t address[2] = {0, 0}; // corrected, uncorrected
  uint32_t length[2] = {0, 0};
  bool refused[2] = {false, false}; // the cell's block at the lock was not taken
  // The chipset bases at the lock: the controller's (and whether its window
  // was acceptable there) and the TCO base (0: the register held none).
  bool pmcUsable = false;
  uint64_t pmcBase = 0;
  uint64_t tcoBase = 0;
};
LockState gLock;

} // namespace

sim::Platform &StartPlatform(uint64_t key, const sim::PlatformConfig &config) {
  gDigest = 0xCBF29CE484222325ULL;
  gLock = LockState{};
  std::vector<KeptPlatform> &kept = Kept();
  if (!kept.empty() && kept.back().key == key && kept.back().platform->HasSnapshot()) {
    kept.back().platform->RestoreSnapshot();
    return kept.back().platform->Get();
  }
  // The platform in place steps aside: parked if it can come back (it has a
  // snapshot), ended if not.
  if (!kept.empty()) {
    if (kept.back().platform->HasSnapshot()) {
      kept.back().platform->Park();
    } else {
      kept.pop_back();
    }
  }
  for (size_t i = 0; i < kept.size(); i++) {
    if (kept[i].key == key) {
      KeptPlatform again = std::move(kept[i]);
      kept.erase(kept.begin() + long(i));
      kept.push_back(std::move(again));
      kept.back().platform->Unpark();
      return kept.back().platform->Get();
    }
  }
  // A configuration not met lately: the one met longest ago makes room.
  if (kept.size() >= kPlatformsKept) {
    kept.erase(kept.begin());
  }
  sim::DriverImage::KeepResident(true);
  sim::PhysicalMemory::KeepMapped(true);
  auto reusable = std::make_unique<sim::ReusablePlatform>(config);
  sim::Platform &platform = reusable->Get();
  platform.Load();
  reusable->Guard();
  platform.Os().SetDecoding(false);
  if (!platform.Image().IsFirmwareImage()) {
    reusable->TakeSnapshot();
  }
  kept.push_back({key, std::move(reusable)});
  return kept.back().platform->Get();
}

sim::PciConfigSpace &ChangePci(sim::Platform &p) {
  return InPlace(p).ChangePci();
}

sim::Chipset &ChangeChip(sim::Platform &p) {
  return InPlace(p).ChangeChip();
}

// Works from the last byte, so a range may end exactly at the top: base 0xFFFFFFFFFFFFFFF0 with
// length 0x10 does not wrap, with 0x11 it does. An empty range does not wrap.
bool Wraps(uint64_t base, uint64_t length) {
  return length != 0 && base > ~0ULL - (length - 1);
}

// The caller must have ruled out a wrap first, or last would come out below base.
bool TouchesSmram(sim::Platform &p, uint64_t base, uint64_t length) {
  if (length == 0) {
    return false;
  }
  const uint64_t last = base + (length - 1);
  for (const sim::MemoryRange &range : p.Memory().Smram()) {
    // Both ends are inclusive, so ranges that merely adjoin do not touch, and SMRAM ending at the
    // top of the address space needs no sum beyond 64 bits.
    if (range.size != 0 && base <= range.base + (range.size - 1) && range.base <= last) {
      return true;
    }
  }
  return false;
}

namespace {
bool FirmwareReserved(const sim::MemoryMapEntry &e) {
  return (e.type == sim::MemoryType::Reserved || e.type == sim::MemoryType::AcpiNvs ||
          e.type == sim::MemoryType::RuntimeServicesData) &&
         (e.attribute & sim::kMemoryWb) != 0;
}

// The driver's own hardware windows: the configuration window and the
// private register space.
bool TouchesHardwareWindow(uint64_t base, uint64_t last) {
  const sim::MemoryRange windows[] = {{sim::kPcieConfigBase, sim::kPcieConfigSize},
                                      {sim::kPrivateConfigBase, 0x1000000}};
  for (const sim::MemoryRange &w : windows) {
    if (base <= w.base + (w.size - 1) && w.base <= last) {
      return true;
    }
  }
  return false;
}

// FALSE when the driver cannot keep the map: none, descriptors smaller than
// the UEFI layout, or more firmware-reserved descriptors than it keeps.
bool MemoryMapKept(sim::Platform &p) {
  const sim::FirmwareConfig &config = p.Fw().Config();
  if (config.memoryMapFails || config.memoryDescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR)) {
    return false;
  }
  // A descriptor that reaches the top of the address space is passed over,
  // not kept (and every block there lies beyond the address width anyway).
  size_t kept = 0;
  for (const sim::MemoryMapEntry &e : p.Fw().Map().Entries()) {
    const bool reachesTop = e.pages > (~0ULL - e.base) / sim::kUefiPageSize;
    kept += FirmwareReserved(e) && !reachesTop ? 1 : 0;
  }
  return kept <= RESERVED_RANGE_COPY_MAX;
}
} // namespace

bool PolicyAllows(sim::Platform &p, uint64_t base, uint64_t length) {
  if (length == 0 || Wraps(base, length) || !SmramKnown(p) || TouchesSmram(p, base, length)) {
    return false;
  }
  const uint64_t last = base + (length - 1);
  // The physical width, and the lower canonical half of the linear one.
  unsigned bits = p.Cpu().PhysicalAddressBits().value_or(PHYSICAL_ADDRESS_BITS_UNREPORTED);
  if (p.Cpu().PhysicalAddressBits() && sim::kLinearAddressBits - 1 < bits) {
    bits = sim::kLinearAddressBits - 1;
  }
  bits = bits > PHYSICAL_ADDRESS_BITS_MAX ? PHYSICAL_ADDRESS_BITS_MAX : bits;
  if ((last >> bits) != 0) {
    return false;
  }
  for (const sim::RegisteredSource &source : p.Reg().Sources()) {
    const uint64_t cell = source.descriptor->ErrorStatusAddress.Address;
    if (cell != 0 && base <= cell + 7 && cell <= last) {
      return false;
    }
  }
  if (TouchesHardwareWindow(base, last) || !MemoryMapKept(p)) {
    return false;
  }
  for (uint64_t page = base & ~(sim::kUefiPageSize - 1);; page += sim::kUefiPageSize) {
    const sim::MemoryMapEntry *entry = p.Fw().Map().EntryAt(page);
    if (entry == nullptr || !FirmwareReserved(*entry)) {
      return false;
    }
    if (last - page < sim::kUefiPageSize) {
      return true;
    }
  }
}

namespace {
// The place of a block at this address.
void Classify(sim::Platform &p, BlockPlace &place, uint64_t address) {
  place.address = address;
  place.forbidden = false;
  place.writable = false;
  if (address == 0) {
    place.forbidden = gLock.locked && gLock.refused[place.corrected ? 0 : 1];
    return;
  }
  // After the lock, only the block the cell named then, over the same length,
  // and nothing where the lock refused the block it found.
  const int which = place.corrected ? 0 : 1;
  const bool moved = gLock.locked && (gLock.refused[which] || address != gLock.address[which] ||
                                      place.clearLength != gLock.length[which]);
  place.forbidden = moved || !PolicyAllows(p, address, place.clearLength);
  place.writable = !place.forbidden;
  place.unbacked = !p.Memory().Contains(address, place.clearLength);
}
} // namespace

// When this is false, PolicyAllows refuses every block, since an overlap with SMRAM could not be
// ruled out.
bool SmramKnown(sim::Platform &p) {
  return !p.Fw().Config().smmPoolFails && p.Memory().Smram().size() <= SMRAM_RANGE_COPY_MAX;
}

// Reads the block's address as it stands now, so the result is good only until something writes
// the cell.
BlockPlace FindBlock(sim::Platform &p, bool corrected) {
  BlockPlace place;
  place.corrected = corrected;
  const sim::RegisteredSource *source = corrected ? p.Reg().Corrected() : p.Reg().Uncorrected();
  if (source == nullptr) {
    return place;
  }
  place.blockLength = source->descriptor->ErrorStatusBlockLength;
  // A clear covers the larger of the two lengths: a block of 0x800 bytes with a raw data maximum
  // of 0x1000 is cleared over 0x1000.
  place.clearLength = source->descriptor->MaxRawDataLength > place.blockLength
                          ? source->descriptor->MaxRawDataLength
                          : place.blockLength;
  place.cell = source->descriptor->ErrorStatusAddress.Address;
  Classify(p, place, p.BlockAddress(corrected));
  return place;
}

// With a bound of 0 the first access already fails on the count; the check gives its answer only
// if a caller raises the bound.
HardwareRule NoHardware() {
  return {"no hardware", [](const sim::Access &) { return "the call touches no hardware"; }, 0};
}

HardwareRule LocatedFunctionOnly(const PCI_LOCATION *location, uint64_t bound) {
  // The driver has to refuse such a location before it touches hardware, so the rule allows no
  // access at all.
  if (location == nullptr || location->Device > 31 || location->Function > 7) {
    HardwareRule rule = NoHardware();
    rule.name = "none for a refused location";
    return rule;
  }
  const uint64_t base =
      sim::kPcieConfigBase +
      sim::PciAddress{location->Bus, location->Device, location->Function}.WindowOffset();
  HardwareRule rule;
  rule.name = "reads of the located function's configuration space";
  rule.bound = bound;
  // The base is captured by value, so the rule does not depend on the location object any longer.
  rule.check = [base](const sim::Access &access) -> const char * {
    if (access.write) {
      return "a PCI entry writes no register";
    }
    // The end of the access counts too: 32 bits at offset 0xFFC just fit, at 0xFFE they do not.
    if (access.space != sim::Space::Mmio || access.address < base ||
        access.address + access.width / 8 > base + 4096) {
      return "outside the located function's 4 KiB";
    }
    return nullptr;
  };
  return rule;
}

HardwareRule DefaultRule(const MemberCall &call) {
  switch (call.member) {
  case Member::LogPcieError:
    return LocatedFunctionOnly(call.location, kPcieErrorAccessBound);
  case Member::LogPciDeviceError:
    return LocatedFunctionOnly(call.location, kPciDeviceErrorAccessBound);
  case Member::LogPcieErrorEx:
    return LocatedFunctionOnly(call.location, kPcieErrorExAccessBound);
  default:
    return NoHardware();
  }
}

ERROR_LOG_PROTOCOL &Protocol(sim::Platform &p) {
  ERROR_LOG_PROTOCOL *protocol = p.Protocol();
  if (protocol == nullptr) {
    Fail("ERROR_LOG_PROTOCOL is not installed");
  }
  return *protocol;
}

EFI_STATUS CheckedCall(sim::Platform &p, const MemberCall &call, const HardwareRule &rule) {
  const char *what = MemberName(call.member);
  ERROR_LOG_PROTOCOL &protocol = Protocol(p);

  // The blocks the call may write, found as the driver finds them.
  std::vector<BlockPlace> places;
  if (call.member == Member::ClearAllErrors) {
    places = {FindBlock(p, true), FindBlock(p, false)};
    // The uncorrected cell is read after the corrected block has been
    // cleared: if the block covers the cell, the driver finds what is left.
    const BlockPlace &first = places[0];
    BlockPlace &second = places[1];
    if (first.writable && second.cell != 0) {
      uint8_t cell[8];
      const uint64_t value = p.Memory().Read(second.cell, 64);
      std::memcpy(cell, &value, 8);
      for (uint64_t i = 0; i < 8; i++) {
        if (second.cell + i >= first.address &&
            second.cell + i - first.address < first.clearLength) {
          cell[i] = 0;
        }
      }
      uint64_t address;
      std::memcpy(&address, cell, 8);
      Classify(p, second, address);
    }
  } else if (call.member != Member::NotifyOs) {
    places = {FindBlock(p, PicksCorrected(call))};
  }
  // Unbacked memory the call may reach: a window of all ones, writable only
  // where the driver may write. The host cannot put one everywhere; a block
  // the driver may write there cannot be watched, so the call is not made.
  for (const BlockPlace &place : places) {
    if (place.address == 0 || !place.unbacked) {
      continue;
    }
    if (!p.Memory().OpenWindow(place.address, place.clearLength, place.writable) &&
        place.writable) {
      if (Tracing()) {
        std::fprintf(stderr, "%s not made: block 0x%llx lies where the host cannot map memory\n",
                     what, (unsigned long long)place.address);
      }
      p.Memory().SettleWindows();
      return kCallNotMade;
    }
  }
  const bool clear =
      call.member == Member::ClearAllErrors || call.member == Member::ClearErrorBlock;
  std::vector<sim::MemoryRange> writable;
  std::vector<size_t> writableIndex; // into places
  for (size_t i = 0; i < places.size(); i++) {
    if (places[i].writable) {
      writable.push_back(
          {places[i].address, clear ? places[i].clearLength : places[i].blockLength});
      writableIndex.push_back(i);
    }
  }
  StoreWatch stores(p, writable);
  if (Tracing()) {
    std::fprintf(stderr, "%s type %u selector 0x%02x:", what, call.type, call.selector);
    for (const BlockPlace &place : places) {
      std::fprintf(stderr, " %s block 0x%llx%s%s", place.corrected ? "corrected" : "uncorrected",
                   (unsigned long long)place.address, place.forbidden ? " forbidden" : "",
                   place.writable ? " writable" : "");
    }
  }

  EFI_STATUS status;
  uint64_t accesses;
  {
    Watched watched(p, writable, rule, what);
    status = sim::CallMember(protocol, &protocol, call);
    accesses = watched.Accesses();
  }

  if (Tracing()) {
    std::fprintf(stderr, " -> 0x%llx after %llu hardware accesses (bound %llu)\n",
                 (unsigned long long)status, (unsigned long long)accesses,
                 (unsigned long long)rule.bound);
  }
  if (const uint64_t at = stores.ChangedOutside(); at != 0) {
    Fail("%s changed the byte at 0x%llx, outside the block it may write", what,
         (unsigned long long)at);
  }
  if (EFI_ERROR(status)) {
    for (size_t i = 0; i < writable.size(); i++) {
      if (const uint64_t at = stores.ChangedInside(i); at != 0) {
        Fail("%s failed (0x%llx) but changed the block byte at 0x%llx", what,
             (unsigned long long)status, (unsigned long long)at);
      }
    }
  } else {
    if (call.member != Member::ClearAllErrors && places.size() == 1 && places[0].forbidden) {
      Fail("%s succeeded on a block at 0x%llx that wraps or touches SMRAM", what,
           (unsigned long long)places[0].address);
    }
    for (size_t i = 0; i < writable.size(); i++) {
      const uint8_t *now = p.Memory().Pointer(writable[i].base);
      if (clear) {
        const bool zero =
            writable[i].size != 0 && now[0] == 0 &&
            std::memcmp(now, now + 1, writable[i].size - 1) == 0; // every byte equals the first
        for (uint64_t b = 0; b < writable[i].size && !zero; b++) {
          if (now[b] != 0) {
            Fail("%s succeeded but left block byte %llu at 0x%02x", what, (unsigned long long)b,
                 now[b]);
          }
        }
      } else if (sim::IsLogging(call.member)) {
        CheckAppend(call, places[writableIndex[i]], stores.Before(i), now);
      }
    }
  }
  Mix(status);
  Mix(accesses);
  for (const sim::MemoryRange &range : writable) {
    const uint8_t *now = p.Memory().Pointer(range.base);
    for (uint64_t b = 0; b < range.size && b < 64; b++) {
      Mix(now[b]);
    }
  }
  // Stores into unbacked memory vanish.
  p.Memory().SettleWindows();
  p.Os().Deliver();
  Mix(p.Os().Scis() * 65536 + p.Os().Nmis());
  return status;
}

namespace {

constexpr uint64_t kPrivateBase = sim::kPrivateConfigBase;
// A private register's address carries the port from bit 16 up and the offset in the low 16 bits:
// port 0x12 with offset 0x34 gives 0x120034 above the base.
constexpr uint64_t kTcoBaseRegister =
    kPrivateBase | (uint64_t(sim::kTcoBasePort) << 16) | sim::kTcoBaseOffset;

// The SCI pad's registers on the chipset's series; none on an unlisted one.
struct SciPadRegisters {
  // When this is false the other fields stay zero and mean nothing; users test it first.
  bool present = false;
  uint8_t port = 0;
  uint16_t dw0 = 0, dw1 = 0, ownership = 0, gpeStatus = 0, gpeEnable = 0, lock = 0, lockTx = 0;
  uint32_t bit = 0;
};

SciPadRegisters SciPad(sim::Platform &p) {
  SciPadRegisters r;
  const auto &layout = p.Chip().Private().Layout();
  if (layout.size() <= sim::kSciPadGroup) {
    return r;
  }
  const sim::GpioGroupLayout &group = layout[sim::kSciPadGroup];
  const unsigned pad = sim::kSciPadNumber;
  // These registers hold one bit per pad, 32 pads to a 32-bit register: pad 40 is bit 8 of the
  // register 4 bytes on.
  const uint16_t word = uint16_t(4 * (pad >> 5));
  r.present = true;
  r.port = group.port;
  // Each pad has 8 bytes of configuration, two 32-bit registers: pad 3 begins 24 bytes in, with
  // its second register at 28.
  r.dw0 = uint16_t(group.padConfig + 8 * pad);
  r.dw1 = uint16_t(r.dw0 + 4);
  r.ownership = uint16_t(group.hostOwnership + word);
  r.gpeStatus = uint16_t(group.gpeStatus + word);
  r.gpeEnable = uint16_t(group.gpeEnable + word);
  r.lock = uint16_t(group.padConfigLock + word);
  r.lockTx = uint16_t(group.padConfigLockTx + word);
  r.bit = 1u << (pad & 31);
  return r;
}

// Bus 0 throughout, where the rule expects the chipset's own functions.
uint64_t ConfigAddress(uint8_t device, uint8_t function, uint32_t reg) {
  return sim::kPcieConfigBase + sim::PciAddress{0, device, function}.WindowOffset() + reg;
}

} // namespace

HardwareRule NotifyRule(sim::Platform &p, uint64_t busyReads, uint64_t completionReads) {
  struct Seen {
    bool tco = false;
    bool tcoDecodes = false; // the base register read neither 0 nor all ones
    uint64_t tcoBase = 0;
    bool pmc = false;
    uint64_t pmcBase = 0;
  };
  auto seen = std::make_shared<Seen>();
  const SciPadRegisters pad = SciPad(p);
  HardwareRule rule;
  rule.name = "the chipset registers of the notifications";
  // 2 identification, 2 x 5 configuration reads, 8 for the configuration
  // write, 2 x 14 for two lock requests, 2 x 4 inversion flips, 16 x 4 GPE
  // status reads (the wait's bound), 17 for the NMI.
  rule.bound = 137 + busyReads + 2 * completionReads;
  rule.check = [seen, pad](const sim::Access &a) -> const char * {
    const unsigned bytes = a.width / 8;
    if (a.space == sim::Space::Io) {
      const uint64_t port = a.address;
      // A TCO base register that reads 0 or all ones decodes nothing: the
      // NMI sequence is then not made at all.
      if (seen->tco && !seen->tcoDecodes) {
        return "an I/O access after the TCO base register read 0 or all ones";
      }
      if (a.width == 8 && (port == 0x61 || port == (a.write ? 0x70 : 0x74))) {
        return nullptr;
      }
      if (!seen->tco) {
        return "an I/O port other than 0x61, 0x70 and 0x74 before the TCO base was read";
      }
      if (gLock.locked && seen->tcoBase != gLock.tcoBase) {
        return "an I/O access through a TCO base other than the one the lock found";
      }
      if ((a.width == 8 && port == seen->tcoBase + 9) ||
          (a.width == 16 && port == seen->tcoBase + 4)) {
        return nullptr;
      }
      return "an I/O port outside TCO status, TCO control and the NMI ports";
    }
    const uint64_t address = a.address;
    if (!a.write && seen->pmc && a.width == 32 && address == seen->pmcBase + 0x120) {
      // GPE routing, wherever the controller's base put it before the lock;
      // after it, only through the base the lock accepted.
      if (gLock.locked && (!gLock.pmcUsable || seen->pmcBase != gLock.pmcBase)) {
        return "a read through a controller base other than the one the lock accepted";
      }
      return nullptr;
    }
    if (address >= sim::kPcieConfigBase && address < sim::kPcieConfigBase + sim::kPcieConfigSize) {
      const uint64_t lpc = ConfigAddress(31, 0, 0), sideband = ConfigAddress(31, 1, 0),
                     pmc = ConfigAddress(31, 2, 0);
      if (address >= lpc && address + bytes <= lpc + 0x1000) {
        return a.write ? "a write into the LPC bridge" : nullptr;
      }
      if (address >= pmc && address + bytes <= pmc + 0x1000) {
        if (a.write) {
          return "a write into the power-management controller";
        }
        if (address == pmc + 0x48 && a.width == 32) {
          seen->pmc = true;
          seen->pmcBase = a.value & 0xFFFF0000u;
        }
        return nullptr;
      }
      if (address >= sideband && address + bytes <= sideband + 0x1000) {
        if (!a.write || (address >= sideband + 0xD0 && address + bytes <= sideband + 0xE2)) {
          return nullptr;
        }
        return "a write to a sideband bridge register outside 0xD0 to 0xE1";
      }
      return "configuration space of a function other than the chipset's 0:31.0 to 0:31.2";
    }
    if (address >= kPrivateBase && address < kPrivateBase + sim::kPrivateConfigSize) {
      if (!a.write && address == kTcoBaseRegister) {
        seen->tco = true;
        seen->tcoBase = a.value & 0xFFE0u;
        seen->tcoDecodes = (a.value & 0xFFFF) != 0xFFFF && seen->tcoBase != 0;
        return nullptr;
      }
      const uint8_t port = uint8_t(address >> 16);
      const uint16_t offset = uint16_t(address & 0xFFFF);
      if (!pad.present || port != pad.port || a.width != 32) {
        return "a private register outside the SCI pad's group";
      }
      const bool writable = offset == pad.dw0 || offset == pad.dw1 || offset == pad.ownership ||
                            offset == pad.gpeEnable;
      if (writable ||
          (!a.write && (offset == pad.gpeStatus || offset == pad.lock || offset == pad.lockTx))) {
        return nullptr;
      }
      return a.write ? "a write to a GPIO register other than the SCI pad's configuration, host "
                       "ownership and GPE enable"
                     : "a GPIO register that is not the SCI pad's";
    }
    return "memory-mapped I/O outside the configuration window and the private register space";
  };
  return rule;
}

EFI_STATUS CheckedNotify(sim::Platform &p, uint64_t busyReads, uint64_t completionReads) {
  const SciPadRegisters pad = SciPad(p);
  uint32_t lockBefore = 0, lockTxBefore = 0;
  if (pad.present) {
    // Taken before the call, because a lock request may change the register and the check below
    // needs the old value.
    lockBefore = uint32_t(p.Chip().Private().Peek((uint64_t(pad.port) << 16) | pad.lock, 32));
    lockTxBefore = uint32_t(p.Chip().Private().Peek((uint64_t(pad.port) << 16) | pad.lockTx, 32));
  }
  // The list goes on growing over a platform's calls; only messages from this index on belong to
  // this one.
  const size_t messagesBefore = p.Chip().Sideband().Messages().size();
  MemberCall call;
  call.member = Member::NotifyOs;
  const EFI_STATUS status = CheckedCall(p, call, NotifyRule(p, busyReads, completionReads));

  const auto &messages = p.Chip().Sideband().Messages();
  for (size_t i = messagesBefore; i < messages.size(); i++) {
    const sim::SidebandMessageRecord &m = messages[i];
    const bool lock = pad.present && m.port == pad.port && m.offset == pad.lock;
    const bool lockTx = pad.present && m.port == pad.port && m.offset == pad.lockTx;
    if ((!lock && !lockTx) || m.opcode != 0x13) {
      Fail("NotifyOs sent a sideband message (opcode 0x%02x) to port 0x%02x offset 0x%x, not a "
           "lock request for the SCI pad",
           m.opcode, m.port, m.offset);
    }
    // A request must add the pad's bit and keep all others, or it would change other pads' locks.
    // With bit 0x20 and an old value of 0x3, only 0x23 is right.
    const uint32_t want = (lock ? lockBefore : lockTxBefore) | pad.bit;
    if (m.data != want) {
      Fail("NotifyOs asked for lock register 0x%x to become 0x%08x; it held 0x%08x", m.offset,
           m.data, lock ? lockBefore : lockTxBefore);
    }
  }
  return status;
}

namespace {
// The block the registry wrote into a source's cell when it registered it:
// none while its cells hold no block yet, or where it gives no cell.
uint64_t RegisteredBlock(sim::Platform &p, bool corrected) {
  const sim::RegisteredSource *source = corrected ? p.Reg().Corrected() : p.Reg().Uncorrected();
  if (source == nullptr || source->cell == 0 || p.Reg().Mode() == sim::RegistryMode::EmptyCell) {
    return 0;
  }
  return source->block;
}

// Whether a register window at Base may be read through, stated from the
// platform's side: it wraps around nothing, the SMRAM map is known and the
// window touches none of it, and no write-back range of the memory map
// (memory) shares a byte with it, with the map one the driver can keep: read
// at all, and with no more write-back ranges, neighbours merged, than it keeps.
bool WindowAcceptable(sim::Platform &p, uint64_t base, uint64_t length) {
  if (Wraps(base, length) || !SmramKnown(p) || TouchesSmram(p, base, length)) {
    return false;
  }
  const sim::FirmwareConfig &config = p.Fw().Config();
  if (config.memoryMapFails || config.memoryDescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR)) {
    return false;
  }
  const uint64_t last = base + (length - 1);
  size_t ranges = 0;
  uint64_t end = 0; // one past the last write-back range, 0 before the first
  bool overlap = false;
  for (const sim::MemoryMapEntry &e : p.Fw().Map().Entries()) {
    if ((e.attribute & sim::kMemoryWb) == 0 || e.pages == 0 ||
        e.pages > (~0ULL - e.base) / sim::kUefiPageSize) {
      continue;
    }
    const uint64_t eLast = e.base + e.pages * sim::kUefiPageSize - 1;
    ranges += (ranges != 0 && end == e.base) ? 0 : 1;
    end = eLast + 1;
    overlap = overlap || (base <= eLast && e.base <= last);
  }
  return !overlap && ranges <= MEMORY_RANGE_COPY_MAX;
}
} // namespace

void CheckedSignal(sim::Platform &p, sim::SmmEvent event) {
  // What the driver must record: the first event's view of each source, its
  // block refused unless it is the registered one (where the registry wrote
  // one) and the write policy allows it; the two chipset bases.
  const uint64_t pmc = ConfigAddress(31, 2, 0);
  const bool first = !gLock.locked;
  if (first) {
    for (const bool corrected : {true, false}) {
      const BlockPlace place = FindBlock(p, corrected);
      const int which = corrected ? 0 : 1;
      const uint64_t registered = RegisteredBlock(p, corrected);
      const bool refused =
          place.address != 0 && ((registered != 0 && place.address != registered) ||
                                 !PolicyAllows(p, place.address, place.clearLength));
      gLock.refused[which] = refused;
      gLock.address[which] = refused ? 0 : place.address;
      gLock.length[which] = place.clearLength;
    }
    const bool present = p.Bus().Peek(sim::Space::Mmio, pmc, 16) != 0xFFFF;
    gLock.pmcBase = p.Bus().Peek(sim::Space::Mmio, pmc + 0x48, 32) & 0xFFFF0000u;
    gLock.pmcUsable = present && WindowAcceptable(p, gLock.pmcBase, PMC_MEMORY_SIZE);
    const uint64_t tco = p.Bus().Peek(sim::Space::Mmio, kTcoBaseRegister, 16);
    gLock.tcoBase = tco == 0xFFFF ? 0 : tco & 0xFFE0u;
    gLock.locked = true;
  }
  // The first notification reads the controller's id and base, the routing
  // behind a base it accepts, and the TCO base register; later ones nothing.
  HardwareRule rule;
  rule.name = "the lock's reads of the chipset bases";
  rule.bound = first ? 4 : 0;
  const bool pmcUsable = gLock.pmcUsable;
  const uint64_t routing = gLock.pmcBase + 0x120;
  rule.check = [pmc, pmcUsable, routing](const sim::Access &a) -> const char * {
    if (a.write) {
      return "the lock writes no register";
    }
    if (a.space == sim::Space::Mmio &&
        ((a.width == 16 && (a.address == pmc || a.address == kTcoBaseRegister)) ||
         (a.width == 32 && a.address == pmc + 0x48) ||
         (a.width == 32 && pmcUsable && a.address == routing))) {
      return nullptr;
    }
    return "the lock reads only the controller's id and base, the routing behind an "
           "accepted base and the TCO base register";
  };
  {
    // The notification reads the cells and writes nothing outside SMRAM.
    Watched watched(p, {}, rule, "SMM lock notification");
    p.Fw().Signal(event);
  }
  p.Os().Deliver();
}

void CheckedSwSmi(sim::Platform &p, uint8_t value) {
  // Declared outside the inner block because Watched refers to it until its destructor has run.
  const HardwareRule rule = NoHardware();
  {
    // The empty list leaves no simulated memory open, so a software SMI handler that stores to it
    // is a finding.
    Watched watched(p, {}, rule, "software SMI");
    p.Fw().RaiseSwSmi(value);
  }
  // After the watch has ended, as in CheckedCall, so interrupts are taken without the SMI's
  // limits.
  p.Os().Deliver();
}

} // namespace errlog::fuzz
