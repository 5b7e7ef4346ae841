// The oracle of the blocks: where the driver may write a block, stated from
// the platform's side (not from the driver's code), and the place of each
// source's block as the driver finds it, before and after the lock.
#include "fuzz/targets/HarnessParts.h"

namespace errlog::fuzz {

LockState gLock;

bool Wraps(uint64_t base, uint64_t length) {
  return length != 0 && base > ~0ULL - (length - 1);
}

bool TouchesSmram(sim::Platform &p, uint64_t base, uint64_t length) {
  if (length == 0) {
    return false;
  }
  const uint64_t last = base + (length - 1);
  for (const sim::MemoryRange &range : p.Memory().Smram()) {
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
// the UEFI layout, or more firmware-reserved descriptors than a platform may
// give.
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
  return kept <= kReservedDescriptorsServed;
}
} // namespace

unsigned ReachBits(sim::Platform &p) {
  // Without leaf 0x80000008 the processor reports no linear width either; 36
  // bits are canonical under any paging.
  const std::optional<unsigned> physical = p.Cpu().PhysicalAddressBits();
  if (!physical) {
    return 36;
  }
  return *physical < sim::kLinearAddressBits - 1 ? *physical : sim::kLinearAddressBits - 1;
}

bool PolicyAllows(sim::Platform &p, uint64_t base, uint64_t length) {
  if (length == 0 || Wraps(base, length) || !SmramKnown(p) || TouchesSmram(p, base, length)) {
    return false;
  }
  const uint64_t last = base + (length - 1);
  if ((last >> ReachBits(p)) != 0) {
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

bool SmramKnown(sim::Platform &p) {
  return !p.Fw().Config().smmPoolFails && p.Memory().Smram().size() <= kSmramDescriptorsServed;
}

BlockPlace FindBlock(sim::Platform &p, bool corrected) {
  BlockPlace place;
  place.corrected = corrected;
  const sim::RegisteredSource *source = corrected ? p.Reg().Corrected() : p.Reg().Uncorrected();
  if (source == nullptr) {
    return place;
  }
  place.blockLength = source->descriptor->ErrorStatusBlockLength;
  place.clearLength = source->descriptor->MaxRawDataLength > place.blockLength
                          ? source->descriptor->MaxRawDataLength
                          : place.blockLength;
  place.cell = source->descriptor->ErrorStatusAddress.Address;
  Classify(p, place, p.BlockAddress(corrected));
  return place;
}

uint64_t RegisteredBlock(sim::Platform &p, bool corrected) {
  const sim::RegisteredSource *source = corrected ? p.Reg().Corrected() : p.Reg().Uncorrected();
  if (source == nullptr || source->cell == 0 || p.Reg().Mode() == sim::RegistryMode::EmptyCell) {
    return 0;
  }
  return source->block;
}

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
  return !overlap && ranges <= kWriteBackRangesServed;
}

} // namespace errlog::fuzz
