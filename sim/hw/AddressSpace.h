// The simulated platform's address spaces as the driver sees them: physical
// memory-mapped I/O (the PCI Express configuration window, the chipset's
// private register space, the power-management controller's registers) and
// legacy I/O ports. Every access the driver makes reaches a device model here,
// one call per access, and is counted; with tracing on it is also recorded.
// Scenario pokes and the OS model use Peek and Poke, which are neither counted
// nor traced.
//
// A device that sees an access the hardware would not carry out (a width the
// register does not support, a sideband message started while the bridge is
// busy) flags it while it handles it; the flag travels with the access into
// the trace and into the list of faults, which is kept whether tracing is on
// or not.
//
// The trace can be bounded: past the limit it keeps the first half of the
// limit and the last half, and counts the accesses it left out between them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace errlog::sim {

enum class Space { Mmio, Io };

struct Access {
  bool write;
  Space space;
  uint64_t address;
  unsigned width; // bits: 8, 16, 32 or 64
  uint64_t value;
  const char *fault = nullptr; // what the device refused about the access, if anything
};

// A device model behind a range of one address space. Offsets are relative to
// the range's base. Read may have side effects (a busy bit that counts down, a
// status that sets after some reads); Peek must not.
class Device {
public:
  virtual ~Device() = default;
  virtual uint64_t Read(uint64_t offset, unsigned width) = 0;
  virtual void Write(uint64_t offset, unsigned width, uint64_t value) = 0;
  virtual uint64_t Peek(uint64_t offset, unsigned width) { return Read(offset, width); }
  virtual void Poke(uint64_t offset, unsigned width, uint64_t value) {
    Write(offset, width, value);
  }
};

class AddressSpace {
public:
  // Throws std::logic_error when the range overlaps one already mapped.
  void Map(Space space, uint64_t base, uint64_t size, Device *device);
  // The same, but returns false instead (a base register programmed over
  // another device's range: the address stays with the device already there).
  bool TryMap(Space space, uint64_t base, uint64_t size, Device *device);
  // Removes every range of the device in that space.
  void Unmap(Space space, Device *device);
  // Whether anything decodes the address.
  bool Decodes(Space space, uint64_t address) const { return Find(space, address) != nullptr; }

  // Called by a device model while it handles a driver access: the access is
  // one the hardware refuses. `what` must outlive the platform (a literal).
  static void Flag(const char *what);
  const std::vector<Access> &Faults() const { return faults_; }

  // Accesses made by the driver.
  uint64_t Read(Space space, uint64_t address, unsigned width);
  void Write(Space space, uint64_t address, unsigned width, uint64_t value);

  // Accesses made by the scenario or the OS model: not counted, not traced.
  uint64_t Peek(Space space, uint64_t address, unsigned width);
  void Poke(Space space, uint64_t address, unsigned width, uint64_t value);

  void SetTracing(bool on) { tracing_ = on; }
  bool Tracing() const { return tracing_; }
  // The accesses recorded since tracing began or was last cleared; with a
  // limit and more accesses than it, the first half of the limit.
  const std::vector<Access> &Trace() const { return trace_; }
  // With a limit: the last accesses (at most half the limit, oldest first)
  // and how many were left out between Trace() and them.
  std::vector<Access> TraceTail() const;
  uint64_t TraceOmitted() const { return omitted_; }
  void ClearTrace();
  // 0: no limit (the default). Applies from the next ClearTrace on.
  void SetTraceLimit(size_t limit) { traceLimit_ = limit; }
  size_t TraceLimit() const { return traceLimit_; }

  // Accesses by the driver since the platform was made, traced or not.
  uint64_t AccessCount() const { return accessCount_; }
  // Indexed by [space][write][width index 0..3 for 8/16/32/64].
  uint64_t Count(Space space, bool write, unsigned width) const;

  // Called for every driver access after it has been carried out (the value of
  // a read is the value returned). Used by checks that watch the driver.
  void SetWatcher(std::function<void(const Access &)> watcher) { watcher_ = std::move(watcher); }

private:
  struct Range {
    uint64_t base;
    uint64_t size;
    Device *device;
  };
  const Range *Find(Space space, uint64_t address) const;
  void Record(const Access &access);

  // The range found last, per space: polling loops hit the same one again.
  mutable const Range *lastMmio_ = nullptr;
  mutable const Range *lastIo_ = nullptr;
  std::map<uint64_t, Range> mmio_;
  std::map<uint64_t, Range> io_;
  bool tracing_ = false;
  size_t traceLimit_ = 0;
  std::vector<Access> trace_;
  std::vector<Access> tail_; // a ring once full
  size_t tailNext_ = 0;
  uint64_t omitted_ = 0;
  std::vector<Access> faults_;
  uint64_t accessCount_ = 0;
  std::array<uint64_t, 2 * 2 * 4> counts_{};
  std::function<void(const Access &)> watcher_;
};

// Masks a value to a width in bits.
constexpr uint64_t WidthMask(unsigned width) {
  return width >= 64 ? ~0ULL : ((1ULL << width) - 1);
}

} // namespace errlog::sim
