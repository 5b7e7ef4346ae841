// The checked calls: each protocol member, notification and software SMI
// made under the watch of MemoryWatch.h and the rules of the oracles, and
// what must hold after it.
#include "fuzz/targets/Harness.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/platform/Uefi.h"
#include "fuzz/targets/FuzzCases.h"
#include "fuzz/targets/HarnessParts.h"
#include "fuzz/targets/MemoryWatch.h"
#include "integration/edk2/ErrorLogSmmPkg/Include/Protocol/ErrorLog.h"
#include "sim/hw/PowerManagement.h"

namespace errlog::fuzz {

namespace {

uint64_t gDigest = 0;

// What ACPI and UEFI lay out, as an OS reads a block: the Generic Error Status
// Block's 20-byte header (DataLength at offset 12), then Generic Error Data
// Entries of a 64-byte header (the section type's GUID at offset 0, the
// section's length at offset 24) and their section: the Platform Memory Error
// section of 80 bytes, the PCI Express Error section of 208, the PCI/PCI-X
// Device Error section of 40 without register pairs.
constexpr uint64_t kBlockHeaderLength = 20;
constexpr uint64_t kEntryHeaderLength = 64;
constexpr uint32_t kMemorySectionLength = 80;
constexpr uint32_t kPcieSectionLength = 208;
constexpr uint32_t kPciDeviceSectionLength = 40;
constexpr EFI_GUID kMemorySectionType = {
    0xA5BC1114, 0x6F64, 0x4EDE, {0xB8, 0x63, 0x3E, 0x83, 0xED, 0x7C, 0x83, 0xB1}};
constexpr EFI_GUID kPcieSectionType = {
    0xD995E954, 0xBBC1, 0x430F, {0xAD, 0x91, 0xB4, 0x4D, 0xCB, 0x3C, 0x6F, 0x35}};
constexpr EFI_GUID kPciDeviceSectionType = {
    0xEB5E4685, 0xCA66, 0x4769, {0xB6, 0xA2, 0x26, 0x06, 0x8B, 0x00, 0x13, 0x26}};

void Mix(uint64_t value) {
  gDigest = (gDigest ^ value) * 0x100000001B3ULL;
}

// ERRORLOG_FUZZ_TRACE=1 lists every checked call on stderr, for reading a
// finding.
bool Tracing() {
  static const bool on = std::getenv("ERRORLOG_FUZZ_TRACE") != nullptr;
  return on;
}

uint32_t Get32(const std::vector<uint8_t> &bytes, size_t offset) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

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
    return kMemorySectionLength;
  case Member::LogPciDeviceError:
    return kPciDeviceSectionLength;
  default:
    return kPcieSectionLength;
  }
}

const EFI_GUID &SectionType(Member member) {
  switch (member) {
  case Member::LogMemoryError:
    return kMemorySectionType;
  case Member::LogPciDeviceError:
    return kPciDeviceSectionType;
  default:
    return kPcieSectionType;
  }
}

// A successful logging call: only the header and the new entry changed, and
// the entry lies where the header says, right behind the entries before it.
void CheckAppend(const MemberCall &call, const BlockPlace &place,
                 const std::vector<uint8_t> &before, const uint8_t *now) {
  const char *what = MemberName(call.member);
  std::vector<uint8_t> after(now, now + place.blockLength);
  const uint32_t sectionLength = SectionLength(call);
  const uint64_t entryLength = kEntryHeaderLength + uint64_t(sectionLength);
  const uint64_t end = kBlockHeaderLength + uint64_t(Get32(after, 12));
  if (end > place.blockLength || end < kBlockHeaderLength + entryLength) {
    Fail("%s succeeded but DataLength %u does not end an entry of %llu bytes within the block",
         what, Get32(after, 12), (unsigned long long)entryLength);
  }
  const uint64_t start = end - entryLength;
  const uint64_t behind = kBlockHeaderLength + uint64_t(Get32(before, 12));
  // Any entry starts a block afresh whose BlockStatus holds neither valid bit
  // (acknowledged by the OS); a corrected memory entry also one without bit 1.
  const bool restart = start == kBlockHeaderLength &&
                       (call.member == Member::LogMemoryError || (Get32(before, 0) & 3) == 0);
  if (start != behind && !restart) {
    Fail("%s succeeded with its entry at block offset %llu, not behind the entries before it "
         "(offset %llu)",
         what, (unsigned long long)start, (unsigned long long)behind);
  }
  // Whatever lies outside the header and the entry is as it was: the part in
  // front of the entry and the part behind it.
  const bool same =
      std::memcmp(after.data() + kBlockHeaderLength, before.data() + kBlockHeaderLength,
                  start - kBlockHeaderLength) == 0 &&
      std::memcmp(after.data() + end, before.data() + end, place.blockLength - end) == 0;
  for (uint64_t i = 0; i < place.blockLength && !same; i++) {
    if (after[i] != before[i] && i >= kBlockHeaderLength && (i < start || i >= end)) {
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

void Fail(const char *format, ...) {
  std::fputs("errorlog fuzz finding: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

void StartDigest() {
  gDigest = 0xCBF29CE484222325ULL;
}

uint64_t CaseDigest() {
  return gDigest;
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

EFI_STATUS CheckedNotify(sim::Platform &p, uint64_t busyReads, uint64_t completionReads) {
  const SciPadRegisters pad = SciPad(p);
  uint32_t lockBefore = 0, lockTxBefore = 0;
  if (pad.present) {
    lockBefore = uint32_t(p.Chip().Private().Peek((uint64_t(pad.port) << 16) | pad.lock, 32));
    lockTxBefore = uint32_t(p.Chip().Private().Peek((uint64_t(pad.port) << 16) | pad.lockTx, 32));
  }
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
    const uint32_t want = (lock ? lockBefore : lockTxBefore) | pad.bit;
    if (m.data != want) {
      Fail("NotifyOs asked for lock register 0x%x to become 0x%08x; it held 0x%08x", m.offset,
           m.data, lock ? lockBefore : lockTxBefore);
    }
  }
  return status;
}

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
    gLock.pmcUsable = present && WindowAcceptable(p, gLock.pmcBase, sim::kPmcBlockSize);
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
  const HardwareRule rule = NoHardware();
  {
    Watched watched(p, {}, rule, "software SMI");
    p.Fw().RaiseSwSmi(value);
  }
  p.Os().Deliver();
}

} // namespace errlog::fuzz
