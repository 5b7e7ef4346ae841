// Simulated physical memory: RAM and SMRAM at fixed physical addresses, the
// same on every run. The host process maps each range at the address itself,
// so the driver reaches a status block through the very pointer that the
// registry put into its cell, exactly as it does in SMM with identity mapping.
//
// Physical addresses that neither RAM nor SMRAM backs behave as on hardware
// with nothing behind them: reads return all ones and writes vanish. The
// simulator's own accesses (Read, Write, Bytes) do so directly. The driver
// reaches memory through plain pointers, so for an unbacked block it may
// reach the simulator opens a window first (OpenWindow): pages of all ones at
// the address, whose stores are taken away again when the call is over
// (SettleWindows).
//
// Only one PhysicalMemory can be in place at a time in a process; others may
// wait detached from their addresses (Detach), their contents kept, to be put
// back later. Whatever runs many inputs on one platform (guarded pages,
// snapshots, parking) reaches memory through the few members below that name
// it.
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
// Lowest address of an SMRAM range: Linux maps nothing below vm.mmap_min_addr
// (64 KiB on Debian). Low enough for the SMRAM of the default SMBASE
// (0x30000-0x4FFFF), which a platform locks for processor hot-plug.
constexpr uint64_t kLowestMappable = 0x10000ULL;

// A mapped range: the memory file behind it and its always writable alias.
struct MemoryFile {
  uint64_t base;
  uint64_t size;
  int fd;
  uint8_t *alias;
};

class PhysicalMemory {
public:
  // Maps RAM and every SMRAM range (ranges inside RAM are already mapped).
  // Throws std::runtime_error when a range cannot be mapped.
  explicit PhysicalMemory(const std::vector<MemoryRange> &smram);
  ~PhysicalMemory();
  PhysicalMemory(const PhysicalMemory &) = delete;
  PhysicalMemory &operator=(const PhysicalMemory &) = delete;

  // A process that makes very many platforms (a fuzzer) keeps the mappings of
  // one for the next instead of unmapping them: their pages are given back to
  // the system (so they read as zeros again, as a fresh mapping does), and
  // only ranges the next platform does not have are unmapped.
  static void KeepMapped(bool on);

  // Takes the ranges away from their physical addresses (and every window
  // with them), keeping their contents; Attach puts them back, read-only or
  // writable. Attach throws std::logic_error while another memory is in place
  // and std::runtime_error when the ranges cannot be mapped again (the memory
  // then stays detached).
  void Detach();
  void Attach(bool readOnly);
  bool Detached() const { return detached_; }

  // TRUE when every byte of [address, address + length) is backed by RAM or
  // SMRAM. FALSE for an empty range that wraps.
  bool Contains(uint64_t address, uint64_t length) const;
  bool InSmram(uint64_t address, uint64_t length = 1) const;
  const std::vector<MemoryRange> &Smram() const { return smram_; }

  uint8_t *Pointer(uint64_t address) const { return reinterpret_cast<uint8_t *>(address); }
  // Unbacked bytes read as 0xFF; writes to them vanish. Widths up to 64 bits.
  uint64_t Read(uint64_t address, unsigned width) const;
  void Write(uint64_t address, unsigned width, uint64_t value);
  std::vector<uint8_t> Bytes(uint64_t address, uint64_t length) const;
  void WriteBytes(uint64_t address, const void *bytes, uint64_t length);
  void Fill(uint64_t address, uint8_t byte, uint64_t length);

  // Windows onto unbacked memory: the pages [address, address + length)
  // touches that are not backed are mapped, all ones, at the address (pages
  // already mapped as a window stay as they are). A writable window takes
  // stores; a read-only one faults on them. FALSE, with nothing mapped, when
  // the host cannot map there (the range wraps, lies beyond the host's address
  // space or where the simulator itself lives).
  bool OpenWindow(uint64_t address, uint64_t length, bool writable);
  // Takes every store into a window away again (the window reads all ones),
  // makes all windows read-only and returns the ranges of the bytes that had
  // changed, in address order.
  std::vector<MemoryRange> SettleWindows();
  // The window pages, page-aligned.
  const std::vector<MemoryRange> &Windows() const { return windows_; }

  // Unmaps every window.
  void CloseWindows();

  // Told of every store the simulator makes into backed memory, a page's part
  // at a time, after it is made; null for none.
  class StoreObserver {
  public:
    virtual void Stored(uint64_t address, uint64_t length) = 0;

  protected:
    ~StoreObserver() = default;
  };
  void SetStoreObserver(StoreObserver *observer) { observer_ = observer; }

  // The memory files behind the mapped ranges, in the order of Mapped().
  const std::vector<MemoryFile> &Files() const { return files_; }
  // The always writable view of a mapped byte (its alias): stores through it
  // change no protection of the page at the byte's physical address.
  uint8_t *WritableView(uint64_t address) const;
  // The mapped ranges, page-aligned.
  const std::vector<MemoryRange> &Mapped() const { return mapped_; }

private:
  void Store(uint64_t address, const uint8_t *bytes, uint64_t length, bool fill);

  std::vector<MemoryRange> smram_;
  std::vector<MemoryRange> mapped_;
  std::vector<MemoryFile> files_; // by mapped range
  std::vector<MemoryRange> windows_;
  std::vector<bool> windowWritable_; // by window
  StoreObserver *observer_ = nullptr;
  bool detached_ = false;
};

} // namespace errlog::sim
