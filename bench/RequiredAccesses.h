// The hardware accesses that a protocol call needs, derived from the register
// sequences of the hardware, not from the driver: for each member the
// registers that the sequence reads and writes, in order, with their widths,
// for the shape of the platform in a scenario (what the function's capability
// lists look like, whether the SCI pad is locked, how long the GPE status takes
// to show, ...). The benchmark sets the platform up to the same shape and
// compares what the driver does with what this model says it has to do.
#pragma once

#include <cstdint>

#include "bench/AccessCounts.h"

namespace errlog::bench {

// A PCI function as the entry builders meet it.
struct PciShape {
  bool bridge = false;          // class 0x0604, programming interface 0 or 1
  bool capabilitiesList = true; // Status bit 4
  unsigned standardLength = 0;  // capabilities in the list behind register 0x34
  unsigned pcieCapability = 0;  // position of the PCI Express capability (1-based), 0 none
  unsigned extendedLength = 0;  // headers in the extended list from 0x100
  unsigned aer = 0;             // position of AER in the extended list (1-based), 0 none
};

// Full PCI Express entry (LogPcieError).
AccessCounts RequiredPcieEntry(const PciShape &function);
// PCI/PCI-X device entry (LogPciDeviceError).
AccessCounts RequiredPciDeviceEntry();
// Short PCI Express entry (LogPcieErrorEx).
AccessCounts RequiredPcieEntryEx(const PciShape &function);

// The platform as NotifyOs meets it.
struct NotifyShape {
  bool sciPending = false;
  bool nmiPending = false;
  // First GPIO service call of the driver's life on a listed chipset: the
  // LPC device id is read once for each of the two chipset caches.
  bool coldChipsetCaches = false;
  // The SCI pad's bits in its group's configuration-lock and TX-lock
  // registers: a write of the configuration re-requests each set lock.
  bool padConfigLocked = false;
  bool padTxLocked = false;
  // The sideband bridge as the lock messages find it.
  bool bridgeHidden = false;
  uint64_t bridgeBusyReads = 0;     // status reads showing busy before a message may start
  uint64_t completionBusyReads = 1; // status reads showing busy after the start
  // GPE status reads until the pad's bit shows set (1: at the first read);
  // 0: never. The wait stops at its bound either way.
  uint64_t gpeReadsUntilSet = 1;
  bool gpeRoutedDirect = false; // the pad's group signals a GPE of its own
  uint64_t gpeWaitBound = 0;    // calls of the status read the wait allows
  // TCO status bit 0 after the status write, and the SERR NMI status at 0x61.
  bool tcoStatusBit0 = false;
  bool serrNmiStatus = false;
};

AccessCounts RequiredNotifyOs(const NotifyShape &platform);

// The sideband message that sets one lock bit, and its lock-register read.
AccessCounts RequiredLockRequest(const NotifyShape &platform);

} // namespace errlog::bench
