// The scenario language of errlog-sim: one command a line, '#' to the end of
// the line a comment, numbers decimal or 0x-hexadecimal, PCI locations as
// SSSS:BB:DD.F in hexadecimal. docs/errlog-sim.md is the reference.
//
// ParseScenario reads a whole script before anything runs, so that a mistake
// on line 40 is reported before line 1 has touched the platform. Platform
// commands (chipset, smm, smram, memmap, cpu, pool, swdispatch, registry, pci)
// must come before `load` (so do smmio, smmbase and smmaccess); they are
// gathered into the PlatformConfig the run starts from and also kept as steps,
// so that reports list every command in order.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "driver/platform/Uefi.h"
#include "integration/edk2/ErrorLogSmmPkg/Include/Protocol/ErrorLog.h"
#include "sim/Platform.h"
#include "sim/ProtocolMembers.h"

namespace errlog::cli {

// A mistake in a script, or a command that cannot be carried out; names the
// file and the line.
class ScenarioError : public std::runtime_error {
public:
  ScenarioError(std::string file, size_t line, const std::string &message);
  const std::string &File() const { return file_; }
  size_t Line() const { return line_; }
  // The message without the file and line; both with control bytes escaped
  // (EscapeControl).
  const std::string &Message() const { return message_; }

private:
  std::string file_;
  size_t line_;
  std::string message_;
};

// A PCI_LOCATION as a script writes it. Device and function are not limited to
// 31 and 7 here: a caller may hand the driver such a location.
struct Location {
  uint8_t segment = 0;
  uint8_t bus = 0;
  uint8_t device = 0;
  uint8_t function = 0;
  // A function that can exist in the configuration window.
  bool Addressable() const { return device < 32 && function < 8; }
  std::string Text() const;
};

// Platform commands whose whole effect is on the PlatformConfig.
struct ConfigStep {};

struct ChipsetStep {
  uint16_t lpcDeviceId;
};

struct PciStep {
  Location at;
  bool bridge = false;
  bool caps = false;            // a PCI Express capability in the standard list
  bool aer = false;             // an AER extended capability at 0x100
  std::optional<uint16_t> slot; // a bridge's physical slot number (implies caps)
};

enum class PokeTarget { Cfg, Pcr, Mmio, Io, Mem, Block };

struct PokeStep {
  PokeTarget target;
  Location function;      // Cfg
  uint64_t address = 0;   // Mmio, Io, Mem; the port of Pcr
  uint64_t offset = 0;    // Cfg, Pcr, Block
  bool corrected = false; // Block
  unsigned width = 32;
  uint64_t value = 0;
};

struct CellStep {
  bool corrected;
  uint64_t value;
};

struct SidebandStep {
  enum class Kind { Hidden, Busy, Response, Completion } kind;
  std::optional<uint64_t> count; // Busy, Completion: status reads; none for forever
  uint64_t response = 0;         // Response
};

struct GpioStep {
  enum class Kind { GpeLatency, Input } kind = Kind::GpeLatency;
  std::optional<uint64_t> gpeLatency; // none: the status never sets
  unsigned group = 0, pad = 0;        // Input
  bool level = false;                 // Input
};

struct OsGpeStep {
  unsigned gpe;
};

struct PmcStep {}; // `pmc absent`

struct OsAckStep {
  bool on;
};

struct LoadStep {};

struct SwSmiStep {
  uint64_t value;
};

// `signal ready-to-lock|end-of-dxe`: the SMM core installs the event's
// protocol in the SMM protocol database and runs the notifications of it.
struct SignalStep {
  sim::SmmEvent event;
};

using sim::Member;
using sim::MemberName;

struct CallStep {
  Member member;
  bool thisNull = false;
  uint16_t type = 0;
  uint8_t selector = 0;                    // ClearErrorBlock
  std::optional<MEMORY_ERROR_INFO> record; // LogMemoryError; none for record=null
  std::optional<Location> location;        // PCI members; none for location=null
  uint32_t value = 0;                      // LogPcieErrorEx
};

struct TraceStep {
  bool on;
  std::optional<uint64_t> limit; // `trace limit N`: sets the limit, leaves tracing as it is
};

struct ExpectStatusStep {
  uint64_t status;
};

struct ExpectBlockStep {
  bool corrected;
  uint64_t offset;
  unsigned width;
  uint64_t value;
};

// `expect mem`: bytes of simulated physical memory, RAM or SMRAM, wherever they
// are; for what lies around a block or inside SMRAM.
struct ExpectMemStep {
  uint64_t address;
  unsigned width;
  uint64_t value;
};

// `expect cfg|pcr|mmio|io`: a register as the hardware holds it now, read
// without side effects (no driver access, nothing counted or traced).
struct ExpectRegisterStep {
  PokeStep where; // target, location, address and offset, width, value
};

struct ExpectInterruptStep {
  bool sci; // else nmi
  uint64_t count;
};

struct DumpStep {
  enum class What { Corrected, Uncorrected, Hest } what;
};

using Action = std::variant<ConfigStep, ChipsetStep, PciStep, PokeStep, CellStep, SidebandStep,
                            GpioStep, PmcStep, OsAckStep, OsGpeStep, LoadStep, SwSmiStep,
                            SignalStep, CallStep, TraceStep, ExpectStatusStep, ExpectBlockStep,
                            ExpectMemStep, ExpectRegisterStep, ExpectInterruptStep, DumpStep>;

struct Step {
  size_t line;
  std::string command; // the line without its comment and surrounding blanks
  Action action;
};

struct Scenario {
  std::string file; // as named in messages: the path, or "<stdin>"
  sim::PlatformConfig config;
  size_t smramLine = 0; // the last smram line, to blame when a range cannot be mapped
  std::vector<Step> steps;
};

// Throws ScenarioError for the first mistake.
Scenario ParseScenario(std::string_view text, const std::string &file);

// The board's values that a script may name wherever it writes a number, as
// NAME or NAME+OFFSET: where the driver and the simulator were built to have
// them (PCIE_CONFIG_BASE, PRIVATE_CONFIG_BASE, LOGGING_ENABLE_SW_SMI,
// LOGGING_DISABLE_SW_SMI).
struct BoardName {
  const char *name;
  uint64_t value;
};
const std::vector<BoardName> &BoardNames();

// Numbers and locations as scripts write them; exposed for the command line.
std::optional<uint64_t> ParseNumber(std::string_view text);
// A command as the report shows it: every name of a board value (and its
// offset) replaced by the number it stands for, in 0x-hexadecimal with
// capital digits, the rest as written.
std::string WithBoardValues(std::string_view command);
std::optional<Location> ParseLocation(std::string_view text);
// A number as messages and reports write it: "0x" and lowercase hexadecimal.
std::string Hex(uint64_t value);

// Text for a terminal: every control byte (below 0x20, and DEL) as \xNN, so
// that a message quoting a script or a file name cannot move the cursor,
// clear the screen or end the line. Messages of ScenarioError are escaped so.
std::string EscapeControl(std::string_view text);

} // namespace errlog::cli
