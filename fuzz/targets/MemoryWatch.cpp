/*
 * Finds stores a checked call should not make, in two ways. StoreWatch copies the allowed ranges
 * and their pages when it is built, and afterwards compares memory with those copies to find the
 * first changed byte outside or inside the ranges. Watched works while the call runs: its
 * constructor hooks the bus and protects memory, and its destructor undoes both and reports a
 * stray store.
 */
#include "fuzz/targets/MemoryWatch.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "fuzz/targets/HarnessParts.h"

namespace errlog::fuzz {

namespace {

const char *SpaceName(sim::Space space) {
  return space == sim::Space::Mmio ? "memory" : "I/O";
}

} // namespace

StoreWatch::StoreWatch(sim::Platform &p, std::vector<sim::MemoryRange> ranges)
    : p_(p), ranges_(std::move(ranges)) {
  for (const sim::MemoryRange &range : ranges_) {
    // Kept in the order of ranges_, so one index serves both lists.
    before_.push_back(p_.Memory().Bytes(range.base, range.size));
    // Rounds down to the page start, so a range of two bytes at 0x1FFF yields pages 0x1000 and
    // 0x2000.
    for (uint64_t page = range.base & ~(kPage - 1); page < range.base + range.size; page += kPage) {
      bool known = false;
      for (const Page &seen : pages_) {
        // Ranges that share a page need one copy of it.
        known = known || seen.address == page;
      }
      if (!known && (p_.Memory().Contains(page, kPage) || IsWindow(page))) {
        Page copy{page, {}};
        std::memcpy(copy.bytes.data(), p_.Memory().Pointer(page), kPage);
        pages_.push_back(copy);
      }
    }
  }
}

bool StoreWatch::IsWindow(uint64_t page) const {
  for (const sim::MemoryRange &window : p_.Memory().Windows()) {
    // Matches the first page of a window, not later ones.
    if (window.base == page) {
      return true;
    }
  }
  return false;
}

uint64_t StoreWatch::ChangedOutside() const {
  for (const Page &page : pages_) {
    const uint8_t *now = p_.Memory().Pointer(page.address);
    if (std::memcmp(now, page.bytes.data(), kPage) == 0) {
      continue;
    }
    uint64_t at = 0; // offset in the page
    while (at < kPage) {
      // Past every range that holds this byte.
      uint64_t next = at;
      // Ranges may overlap and come in any order. One pass can miss a range listed earlier that
      // holds the new offset, so the outer loop scans again until no range moves it.
      for (const sim::MemoryRange &range : ranges_) {
        const uint64_t address = page.address + next;
        if (address >= range.base && address - range.base < range.size) {
          const uint64_t left = range.size - (address - range.base);
          // With a range of 0x40 bytes at page offset 0x100, offset 0x100 moves to 0x140; a range
          // running past the page stops at its end.
          next = left >= kPage - next ? kPage : next + left;
        }
      }
      if (next != at) {
        at = next;
        continue;
      }
      // Up to the next range that starts in the page.
      uint64_t end = kPage;
      for (const sim::MemoryRange &range : ranges_) {
        // The first test also keeps the subtraction from wrapping for ranges that start before
        // this page.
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

uint64_t StoreWatch::ChangedInside(size_t index) const {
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

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ERRORLOG_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ERRORLOG_FUZZ_ASAN 1
#endif

#ifndef ERRORLOG_FUZZ_ASAN
// Without address sanitizer (whose own report shows the faulting store and
// its stack) a protection fault says what it means before the process ends.
void OnFault(int, siginfo_t *info, void *) {
  char text[] = "errorlog fuzz finding: a store to 0x0000000000000000 faulted: the call may not "
                "write there\n";
  const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
  char *digits = text + std::strlen("errorlog fuzz finding: a store to 0x");
  // Highest digit first: the shift runs from 60 down to 0, overwriting the sixteen zeros in the
  // text.
  for (int i = 0; i < 16; i++) {
    digits[i] = "0123456789abcdef"[(address >> (60 - 4 * i)) & 0xF];
  }
  (void)!write(2, text, sizeof text - 1);
  signal(SIGSEGV, SIG_DFL); // the store faults again, and ends the process
}

// The handler is installed once per process, however many calls are watched.
void ExplainFaults() {
  static bool installed = false;
  if (!installed) {
    struct sigaction action = {};
    action.sa_sigaction = OnFault;
    // Without this flag the handler would not be given the siginfo_t that holds the faulting
    // address.
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, nullptr);
    installed = true;
  }
}
#else
void ExplainFaults() {}
#endif

} // namespace

Watched::Watched(sim::Platform &p, const std::vector<sim::MemoryRange> &writable,
                 const HardwareRule &rule, const char *what)
    : p_(p), what_(what) {
  // The rule is captured by reference and must outlive this object. With a bound of 3, the fourth
  // access is the first to fail.
  p_.Bus().SetWatcher([this, &rule, what](const sim::Access &access) {
    accesses_++;
    if (accesses_ > rule.bound) {
      Fail("%s: more than %llu hardware accesses (%s); the last: %s %s at 0x%llx", what,
           (unsigned long long)rule.bound, rule.name.c_str(), access.write ? "write" : "read",
           SpaceName(access.space), (unsigned long long)access.address);
    }
    // A rule without a check limits the count alone; a check returns null to accept an access, or
    // the reason it is refused.
    if (rule.check) {
      if (const char *why = rule.check(access); why != nullptr) {
        Fail("%s: %s of %u bits in %s space at 0x%llx (value 0x%llx) is not allowed (%s): %s", what,
             access.write ? "write" : "read", access.width, SpaceName(access.space),
             (unsigned long long)access.address, (unsigned long long)access.value,
             rule.name.c_str(), why);
      }
    }
  });
  ExplainFaults();
  InPlace(p_).Guarded()->Protect(writable);
}

Watched::~Watched() {
  // A page left open from an earlier call is compared, not closed: a store
  // there shows only now.
  const uint64_t stray = InPlace(p_).Guarded()->Unprotect();
  // The watcher holds this object's address, so it must be gone before the object is. The stray
  // store is reported after both protection and watcher are removed.
  p_.Bus().SetWatcher(nullptr);
  if (stray != 0) {
    Fail("%s stored to 0x%llx: the call may not write there", what_, (unsigned long long)stray);
  }
}

} // namespace errlog::fuzz
