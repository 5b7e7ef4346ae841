// What the fuzz cases share: the platform of the current case, the place of a
// source's status block as the driver finds it, and the checked call of a
// protocol member, which watches every store the driver makes into simulated
// memory and every hardware access it makes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "driver/platform/Uefi.h"
#include "sim/Platform.h"
#include "sim/ProtocolMembers.h"
#include "sim/fuzzing/ReusablePlatform.h"

namespace errlog::fuzz {

// Reports a finding on stderr and aborts.
[[noreturn]] void Fail(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The platform of a case, with the driver loaded and ready for checked calls:
// simulated memory stays read-only but for the pages a call may write (and
// the stores of the case itself, through PhysicalMemory), and the OS reads
// blocks without decoding them (the decoder has a target of its own).
//
// The key names the configuration (equal keys, equal configurations). The
// platforms of the last 32 configurations are kept: when the key is one of
// them, its platform returns to the snapshot taken right after loading
// (sim::ReusablePlatform: RestoreSnapshot, after Unpark if another was in
// place);
// otherwise a platform is made and loaded, and its snapshot taken, and the
// one of the configuration met longest ago ends. Either way the case starts
// from the state a fresh process would be in. The driver image stays loaded
// from one platform to the next.
//
// A case changes device models only through ChangePci() and ChangeChip() of
// the platform in place, so that the snapshot knows to rebuild them.
sim::Platform &StartPlatform(uint64_t key, const sim::PlatformConfig &config);
sim::PciConfigSpace &ChangePci(sim::Platform &p);
sim::Chipset &ChangeChip(sim::Platform &p);

// TRUE when [base, base + length) wraps around the address space.
bool Wraps(uint64_t base, uint64_t length);
// TRUE when [base, base + length) shares a byte with an SMRAM range.
bool TouchesSmram(sim::Platform &p, uint64_t base, uint64_t length);

// What a platform may hand the driver and still have every block it places
// written, as the platform's side of the contract states it
// (docs/integration.md, "What the driver expects of the platform"): SMRAM in
// at most 16 descriptors, and a UEFI memory map with at most 64 descriptors of
// the firmware-reserved types (reserved, ACPI NVS, runtime-services data).
// Beyond either the driver cannot tell where it may write and refuses every
// block. A map of more than 64 write-back ranges (neighbours merged) makes it
// refuse every register window (docs/security.md, the chipset bases).
constexpr size_t kSmramDescriptorsServed = 16;
constexpr size_t kReservedDescriptorsServed = 64;
constexpr size_t kWriteBackRangesServed = 64;

// FALSE when the driver cannot know every SMRAM range: the SMRAM map could
// not be read at start-up, or it has more ranges than a platform may describe
// it in. Every block is then forbidden.
bool SmramKnown(sim::Platform &p);

// How far the driver may reach on the platform's processor: every byte it
// writes lies below 2^ReachBits. That is the physical address width the
// processor reports, lowered to the lower canonical half of its linear
// addresses (SMM maps memory one to one, so an address at or above
// 2^(linear - 1) is not canonical); a processor that does not report its
// address sizes is one of the first with physical address extension, of 36
// bits.
unsigned ReachBits(sim::Platform &p);

// TRUE when the driver may write [base, base + length) for a block, stated from
// the platform's side: something to write, no wrap-around, within the
// processor's reach (ReachBits), SMRAM known and untouched, neither source's
// cell touched, neither the configuration window nor the private register
// space touched, and every page inside the write-back (EFI_MEMORY_WB)
// firmware-reserved memory of the UEFI memory map (reserved, ACPI NVS,
// runtime-services data), in a map of no more such descriptors than a
// platform may give. After the lock (CheckedSignal) a block must also be the
// one its cell named then; that FindBlock adds.
bool PolicyAllows(sim::Platform &p, uint64_t base, uint64_t length);

// A source's status block as the driver finds it: the cell whose address the
// registry put into the descriptor, and the block address the cell holds.
struct BlockPlace {
  bool corrected = false;
  uint64_t cell = 0;
  uint64_t address = 0;
  uint32_t blockLength = 0; // what entries may fill
  uint32_t clearLength = 0; // what a clear zero-fills
  // The block range wraps or touches SMRAM, or SMRAM is not known: every
  // member must refuse it.
  bool forbidden = false;
  // A block the driver may write: present and not forbidden.
  bool writable = false;
  // Some of it lies where nothing backs memory.
  bool unbacked = false;
};
BlockPlace FindBlock(sim::Platform &p, bool corrected);

// The hardware a call may touch: a test of each access (null: allowed,
// otherwise the reason it is not) and the number of accesses it may make.
struct HardwareRule {
  std::string name;
  std::function<const char *(const sim::Access &)> check;
  uint64_t bound = 0;
};
HardwareRule NoHardware();
// Reads of the located function's 4 KiB of configuration space, and nothing
// else; none at all for a location the driver must refuse.
HardwareRule LocatedFunctionOnly(const PCI_LOCATION *location, uint64_t bound);

// Accesses a PCI member may make at most. The walks of the full PCI Express
// entry are bounded by their visited bitmaps (48 standard positions, 960
// extended ones):
//   identification, command and status (4), class and revision (1), bridge
//   registers (4);
//   standard walk: status, capabilities pointer (2), one header per position
//   (48), the 14 dwords of the PCI Express capability behind its header;
//   extended walk: status, first header (2), one header per position (960),
//   56 bytes of the AER capability.
constexpr uint64_t kPcieErrorAccessBound = 4 + 1 + 4 + 2 + 48 + 14 + 2 + 960 + 56;
// Vendor and device id, programming interface and sub-class.
constexpr uint64_t kPciDeviceErrorAccessBound = 3;
// Identification, command and status (4), class (1), class and revision for
// the bridge test (1), bridge registers (4).
constexpr uint64_t kPcieErrorExAccessBound = 4 + 1 + 1 + 4;

// What CheckedCall returns for a call it did not make (EFI_ABORTED).
constexpr EFI_STATUS kCallNotMade = EFIERR(21);

using sim::Member;
using sim::MemberCall;
using sim::MemberName;

// The hardware rule of a call that touches no chipset block: none for the
// memory and clear members, the located function for the PCI members.
HardwareRule DefaultRule(const MemberCall &call);

// Calls a member through the installed protocol, as an SMM error handler
// does, and checks it:
//   - while it runs, all simulated RAM and SMRAM is read-only except the pages
//     of the block(s) the call may write (the block its type code or selector
//     picks, found as the driver finds it, if the driver may write it): a store
//     anywhere else faults;
//   - every hardware access passes the rule, and there are no more than its
//     bound;
//   - afterwards no byte of those pages outside the block(s) has changed; a
//     call that fails has changed nothing; a call on a forbidden block fails;
//     a successful logging call changed only the block header and the entry it
//     appended right behind the entries before (or at offset 20, for a memory
//     entry that restarts the block), and a successful clear left the block
//     zero.
// Then the OS takes the interrupts raised, as after every SMI.
//
// A block where nothing backs memory is met through a window of all ones
// (PhysicalMemory::OpenWindow): writable for a block the driver may write, so
// the checks above see its stores before they vanish, read-only for one it
// must refuse, so that a store there faults. Only a block the driver may write
// where the host cannot map a window (the simulator's own memory, address
// sanitizer's shadow) leaves the call not made: it returns kCallNotMade.
EFI_STATUS CheckedCall(sim::Platform &p, const MemberCall &call, const HardwareRule &rule);

// The hardware NotifyOs may touch, on the platform's chipset series:
//   reads  LPC bridge, sideband bridge and power-management controller
//          configuration space; the TCO base register; the SCI pad's DW0 and
//          DW1 and its group's host-ownership, GPE status, GPE enable and two
//          lock registers; the GPE routing register behind the base the
//          controller gave; TCO status (T + 4) and control (T + 9) at the
//          base T the TCO base register gave; ports 0x74 and 0x61;
//   writes the SCI pad's DW0 and DW1, host ownership and GPE enable; the
//          sideband bridge's registers 0xD0 to 0xE1; T + 4, T + 9, ports 0x70
//          and 0x61.
// Accesses at most, both notifications pending (see NotifySci.cpp for the
// fixed part): 2 chipset identification reads, two configuration reads of 5,
// the configuration write's 8, two lock requests of 14 each (lock register,
// and a sideband message with one read per wait), 2 x 4 for the inversion
// flips, 16 x 4 for the GPE status wait, 17 for the NMI: 137; then every
// status read that shows the bridge busy: busyReads before the first message,
// completionReads for each of the two.
HardwareRule NotifyRule(sim::Platform &p, uint64_t busyReads, uint64_t completionReads);

// NotifyOs through CheckedCall with NotifyRule; afterwards every sideband
// message it sent must be a lock request for the SCI pad: a write message
// into one of its group's two lock registers, carrying the register's value
// with the pad's bit added.
EFI_STATUS CheckedNotify(sim::Platform &p, uint64_t busyReads, uint64_t completionReads);

// A software SMI, with simulated memory read-only and no hardware access.
void CheckedSwSmi(sim::Platform &p, uint8_t value);
// The platform signals the end of DXE or ready-to-lock. The first of them
// fixes the blocks: from then on FindBlock forbids any other block than the
// one each cell named at that moment. The notification may touch no hardware.
void CheckedSignal(sim::Platform &p, sim::SmmEvent event);

// The protocol must be installed for the cases to run at all.
ERROR_LOG_PROTOCOL &Protocol(sim::Platform &p);

} // namespace errlog::fuzz
