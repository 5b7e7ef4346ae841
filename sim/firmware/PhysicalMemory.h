// Simulated physical memory: RAM and SMRAM at fixed physical addresses, the
// same on every run. The host process maps each range at the address itself,
// so the driver reaches a status block through the very pointer that the
// registry put into its cell, exactly as it does in SMM with identity mapping.
//
// Only one PhysicalMemory can exist at a time in a process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace errlog::sim {

struct MemoryRange {
  uint64_t base;
  uint64_t size;
};

// RAM available to the simulated firmware and OS: status blocks, cells and
// boot-services pool live here.
constexpr uint64_t kRamBase = 0x10000000ULL;
constexpr uint64_t kRamSize = 0x10000000ULL; // 256 MiB
// The first MiB of RAM is what firmware reserves for the error-source
// registry's cells and blocks; the platform's memory map reports it as
// reserved memory.
constexpr uint64_t kReservedBase = kRamBase;
constexpr uint64_t kReservedSize = 0x100000ULL;
// The top 2 MiB of RAM: ACPI NVS memory, then runtime-services data.
constexpr uint64_t kAcpiNvsBase = kRamBase + kRamSize - 0x200000ULL;
constexpr uint64_t kRuntimeDataBase = kRamBase + kRamSize - 0x100000ULL;
// Boot-services pool comes from the RAM between them.
constexpr uint64_t kPoolBase = kReservedBase + kReservedSize;
constexpr uint64_t kPoolEnd = kAcpiNvsBase;
// Highest address the host can map for simulated memory.
constexpr uint64_t kMappableLimit = 0x7FFF0000ULL;

class PhysicalMemory {
public:
  // Maps RAM and every SMRAM range (ranges inside RAM are already mapped).
  // Throws std::runtime_error when a range cannot be mapped.
  explicit PhysicalMemory(const std::vector<MemoryRange> &smram);
  ~PhysicalMemory();
  PhysicalMemory(const PhysicalMemory &) = delete;
  PhysicalMemory &operator=(const PhysicalMemory &) = delete;

  // TRUE when every byte of [address, address + length) is mapped.
  bool Contains(uint64_t address, uint64_t length) const;
  bool InSmram(uint64_t address, uint64_t length = 1) const;
  const std::vector<MemoryRange> &Smram() const { return smram_; }

  uint8_t *Pointer(uint64_t address) const { return reinterpret_cast<uint8_t *>(address); }
  uint64_t Read(uint64_t address, unsigned width) const;
  void Write(uint64_t address, unsigned width, uint64_t value);
  std::vector<uint8_t> Bytes(uint64_t address, uint64_t length) const;

  // Bump allocators. Boot-services pool comes from the pool part of RAM, the
  // registry's cells and blocks from the reserved part, SMM pool from the
  // first SMRAM range; none of them hands out bytes of an SMRAM range. Return
  // 0 when exhausted.
  uint64_t AllocateRam(uint64_t size, uint64_t align = 16);
  uint64_t AllocateReserved(uint64_t size, uint64_t align = 16);
  uint64_t AllocateSmram(uint64_t size, uint64_t align = 16);

  // Write protection, for checks that watch the driver's stores: every mapped
  // page becomes read-only except the pages that hold the given ranges, so that
  // a store anywhere else faults at the instruction that makes it. Protection
  // is page-grained; a caller that needs byte precision compares the rest of
  // the writable pages itself. Unprotect makes everything writable again.
  // Throw std::runtime_error when the protection cannot be changed.
  void Protect(const std::vector<MemoryRange> &writable);
  void Unprotect();
  // The mapped ranges, page-aligned.
  const std::vector<MemoryRange> &Mapped() const { return mapped_; }

private:
  std::vector<MemoryRange> smram_;
  std::vector<MemoryRange> mapped_;
  uint64_t Allocate(uint64_t &next, uint64_t end, uint64_t size, uint64_t align);

  uint64_t ramNext_ = kPoolBase;
  uint64_t reservedNext_ = kReservedBase;
  uint64_t smramNext_ = 0;
};

} // namespace errlog::sim
