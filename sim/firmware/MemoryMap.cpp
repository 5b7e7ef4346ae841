#include "sim/firmware/MemoryMap.h"

#include <algorithm>
#include <optional>

namespace errlog::sim {

namespace {
struct NamedType {
  MemoryType type;
  const char *name;
};
constexpr NamedType kTypeNames[] = {
    {MemoryType::Reserved, "reserved"},
    {MemoryType::LoaderCode, "loader-code"},
    {MemoryType::LoaderData, "loader-data"},
    {MemoryType::BootServicesCode, "boot-code"},
    {MemoryType::BootServicesData, "boot-data"},
    {MemoryType::RuntimeServicesCode, "runtime-code"},
    {MemoryType::RuntimeServicesData, "runtime-data"},
    {MemoryType::Conventional, "conventional"},
    {MemoryType::Unusable, "unusable"},
    {MemoryType::AcpiReclaim, "acpi-reclaim"},
    {MemoryType::AcpiNvs, "acpi-nvs"},
    {MemoryType::MemoryMappedIo, "mmio"},
    {MemoryType::MemoryMappedIoPortSpace, "mmio-port"},
    {MemoryType::PalCode, "pal-code"},
    {MemoryType::Persistent, "persistent"},
};

uint64_t EndOf(const MemoryMapEntry &e) {
  return e.base + e.pages * kUefiPageSize;
}
} // namespace

const char *MemoryTypeName(MemoryType type) {
  for (const NamedType &t : kTypeNames) {
    if (t.type == type) {
      return t.name;
    }
  }
  return "unknown";
}

std::optional<MemoryType> MemoryTypeFromName(const std::string &name) {
  for (const NamedType &t : kTypeNames) {
    if (name == t.name) {
      return t.type;
    }
  }
  return std::nullopt;
}

uint64_t DefaultAttribute(MemoryType type) {
  if (type == MemoryType::MemoryMappedIo || type == MemoryType::MemoryMappedIoPortSpace) {
    return kMemoryUc;
  }
  return kMemoryUc | kMemoryWc | kMemoryWt | kMemoryWb;
}

void MemoryMap::Set(uint64_t base, uint64_t size, MemoryType type) {
  Set(base, size, type, DefaultAttribute(type));
}

void MemoryMap::Set(uint64_t base, uint64_t size, MemoryType type, uint64_t attribute) {
  if (size == 0) {
    return;
  }
  const uint64_t first = base & ~(kUefiPageSize - 1);
  // The last page the range touches; a range past the top of the address
  // space stops at its last page. `end` is exclusive and 0 means 2^64.
  const uint64_t last =
      (size - 1 > ~0ULL - base ? ~0ULL : base + (size - 1)) & ~(kUefiPageSize - 1);
  const uint64_t end = last + kUefiPageSize;
  auto endOf = [](const MemoryMapEntry &e) { return EndOf(e); };

  // The descriptors are sorted and do not overlap, so the new list comes out
  // in order: what lies before the range, the part of a descriptor that
  // starts before it, the range, the part of one that ends after it, and what
  // lies after.
  std::vector<MemoryMapEntry> next;
  next.reserve(entries_.size() + 2);
  const MemoryMapEntry added{type, first, (end - first) / kUefiPageSize, attribute};
  std::optional<MemoryMapEntry> tail;
  bool placed = false;
  const auto place = [&] {
    if (!placed) {
      next.push_back(added);
      if (tail) {
        next.push_back(*tail);
      }
      placed = true;
    }
  };
  for (const MemoryMapEntry &e : entries_) {
    const uint64_t eEnd = endOf(e);
    if (eEnd != 0 && eEnd <= first) {
      next.push_back(e);
      continue;
    }
    if (end != 0 && e.base >= end) {
      place();
      next.push_back(e);
      continue;
    }
    // The parts of the descriptor outside the new range survive.
    if (e.base < first) {
      next.push_back({e.type, e.base, (first - e.base) / kUefiPageSize, e.attribute});
    }
    if (end != 0 && (eEnd == 0 || eEnd > end)) {
      tail = MemoryMapEntry{e.type, end, (eEnd - end) / kUefiPageSize, e.attribute};
    }
  }
  place();
  // Neighbours of one type and attribute become one descriptor.
  entries_.clear();
  for (const MemoryMapEntry &e : next) {
    if (!entries_.empty()) {
      MemoryMapEntry &back = entries_.back();
      if (back.type == e.type && back.attribute == e.attribute && endOf(back) == e.base) {
        back.pages += e.pages;
        continue;
      }
    }
    entries_.push_back(e);
  }
  key_++;
}

void MemoryMap::Clear() {
  entries_.clear();
  key_++;
}

const MemoryMapEntry *MemoryMap::EntryAt(uint64_t address) const {
  for (const MemoryMapEntry &e : entries_) {
    const uint64_t eEnd = EndOf(e);
    if (address >= e.base && (eEnd == 0 || address < eEnd)) {
      return &e;
    }
  }
  return nullptr;
}

std::optional<MemoryType> MemoryMap::TypeAt(uint64_t address) const {
  for (const MemoryMapEntry &e : entries_) {
    const uint64_t eEnd = EndOf(e);
    if (address >= e.base && (eEnd == 0 || address < eEnd)) {
      return e.type;
    }
  }
  return std::nullopt;
}

} // namespace errlog::sim
