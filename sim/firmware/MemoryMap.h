// The UEFI memory map of the simulated platform, as the boot services'
// GetMemoryMap reports it: page-granular descriptors, sorted by address, no
// two overlapping and no two neighbours of the same type (firmware merges
// those). Setting the type of a range splits and merges descriptors the way
// page allocations do on real firmware, and every change moves the map key.
//
// The map describes what firmware says about physical memory; it is not the
// backing of simulated memory (PhysicalMemory) and it maps nothing itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace errlog::sim {

// UEFI 2.x memory types (EFI_MEMORY_TYPE).
enum class MemoryType : uint32_t {
  Reserved = 0,
  LoaderCode = 1,
  LoaderData = 2,
  BootServicesCode = 3,
  BootServicesData = 4,
  RuntimeServicesCode = 5,
  RuntimeServicesData = 6,
  Conventional = 7,
  Unusable = 8,
  AcpiReclaim = 9,
  AcpiNvs = 10,
  MemoryMappedIo = 11,
  MemoryMappedIoPortSpace = 12,
  PalCode = 13,
  Persistent = 14,
};

// The scenario name of a type ("reserved", "acpi-nvs", ...), and back.
const char *MemoryTypeName(MemoryType type);
std::optional<MemoryType> MemoryTypeFromName(const std::string &name);

constexpr uint64_t kUefiPageSize = 4096;

// Cacheability bits of a descriptor's Attribute (UEFI 2.x).
constexpr uint64_t kMemoryUc = 0x1;
constexpr uint64_t kMemoryWc = 0x2;
constexpr uint64_t kMemoryWt = 0x4;
constexpr uint64_t kMemoryWb = 0x8;
// What firmware gives a descriptor of the type unless it says otherwise:
// memory-mapped I/O is uncacheable (UC alone), memory of every other type
// can be mapped any way (UC, WC, WT and WB), as OVMF reports RAM.
uint64_t DefaultAttribute(MemoryType type);

struct MemoryMapEntry {
  MemoryType type;
  uint64_t base;  // page-aligned
  uint64_t pages; // at least 1
  uint64_t attribute;
};

class MemoryMap {
public:
  // Gives every page that [base, base + size) touches the type, and the
  // attribute (by default the type's, DefaultAttribute). Pages past the top
  // of the address space are left out.
  void Set(uint64_t base, uint64_t size, MemoryType type);
  void Set(uint64_t base, uint64_t size, MemoryType type, uint64_t attribute);
  // Drops every descriptor.
  void Clear();

  const std::vector<MemoryMapEntry> &Entries() const { return entries_; }
  // The type of the page that holds the address, if any descriptor covers it.
  std::optional<MemoryType> TypeAt(uint64_t address) const;
  // The descriptor that covers the address, or null.
  const MemoryMapEntry *EntryAt(uint64_t address) const;
  // Changes whenever the map does, as the map key of GetMemoryMap.
  uint64_t Key() const { return key_; }

private:
  std::vector<MemoryMapEntry> entries_;
  uint64_t key_ = 1;
};

} // namespace errlog::sim
