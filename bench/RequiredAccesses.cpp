// Register sequences, written from the hardware's side: which register, which
// width, read or write, how often. Configuration registers are those of
// PCI Local Bus and PCI Express Base; the chipset registers
// those of the GPIO communities, the sideband bridge (0:31.1), the
// power-management controller (0:31.2) and the TCO block.
#include "bench/RequiredAccesses.h"

#include <algorithm>

namespace errlog::bench {

namespace {

// A register sequence being written down.
class Sequence {
public:
  Sequence &Cfg(bool write, unsigned width, uint64_t times = 1) {
    counts_.Add(Region::Config, write, width, times);
    return *this;
  }
  Sequence &Pcr(bool write, unsigned width, uint64_t times = 1) {
    counts_.Add(Region::Private, write, width, times);
    return *this;
  }
  Sequence &Mmio(bool write, unsigned width, uint64_t times = 1) {
    counts_.Add(Region::Mmio, write, width, times);
    return *this;
  }
  Sequence &Io(bool write, unsigned width, uint64_t times = 1) {
    counts_.Add(Region::Io, write, width, times);
    return *this;
  }
  Sequence &Then(const AccessCounts &other) {
    for (size_t i = 0; i < counts_.n.size(); i++) {
      counts_.n[i] += other.n[i];
    }
    return *this;
  }
  const AccessCounts &Counts() const { return counts_; }

private:
  AccessCounts counts_;
};

constexpr bool R = false;
constexpr bool W = true;

// The type 1 header registers of a PCI-to-PCI bridge that the sections carry:
// primary bus (0x18) and secondary bus (0x19) numbers, secondary status (0x1E)
// and bridge control (0x3E).
void BridgeRegisters(Sequence &s) {
  s.Cfg(R, 8, 2).Cfg(R, 16, 2);
}

} // namespace

AccessCounts RequiredPcieEntry(const PciShape &f) {
  Sequence s;
  // Command (0x04), Status (0x06), Vendor ID (0x00), Device ID (0x02): 16-bit
  // each; the class and revision dword (0x08).
  s.Cfg(R, 16, 4).Cfg(R, 32);
  if (f.bridge) {
    BridgeRegisters(s);
  }

  // Capability Structure: the capabilities-list bit (Status, 8-bit read),
  // then the capabilities pointer (0x34) and one header dword (ID, next
  // pointer) for each capability up to the PCI Express capability, whose 60
  // bytes are its header dword and 14 more dwords.
  s.Cfg(R, 8);
  if (f.capabilitiesList) {
    s.Cfg(R, 8);
    if (f.pcieCapability != 0) {
      s.Cfg(R, 32, f.pcieCapability).Cfg(R, 32, 14);
    } else {
      s.Cfg(R, 32, f.standardLength);
    }
  }

  // AER Info: the capabilities-list bit again (Status, 8-bit read), the
  // extended header at 0x100 and every header after it up to AER (or to the
  // end of the list); a lone header at 0x100 that is not AER ends the walk at
  // once. Then the first 56 bytes of AER, one 8-bit read each.
  s.Cfg(R, 8);
  if (f.capabilitiesList) {
    if (f.aer != 0) {
      s.Cfg(R, 32, f.aer).Cfg(R, 8, 56);
    } else {
      s.Cfg(R, 32, std::max(1u, f.extendedLength));
    }
  }
  return s.Counts();
}

AccessCounts RequiredPciDeviceEntry() {
  // Vendor ID, Device ID, and the class and revision dword (0x08) for the
  // three class code bytes.
  return Sequence().Cfg(R, 16, 2).Cfg(R, 32).Counts();
}

AccessCounts RequiredPcieEntryEx(const PciShape &f) {
  Sequence s;
  // Command, Status, Vendor ID, Device ID; the class and revision dword for
  // the class code and the bridge test.
  s.Cfg(R, 16, 4).Cfg(R, 32);
  if (f.bridge) {
    BridgeRegisters(s);
  }
  return s.Counts();
}

AccessCounts RequiredLockRequest(const NotifyShape &p) {
  Sequence s;
  // The lock register's dword, read in the private register space; the whole
  // dword goes back with the pad's bit added.
  s.Pcr(R, 32);
  // Sideband bridge: vendor id (hidden when all ones), show it (0xE1 = 0),
  // wait for idle (status 0xD8), address (0xD0), extended address (0xDC),
  // control read and write (0xD8), routing (0xDA), data (0xD4), start (read
  // and write of 0xD8), wait for the completion, hide it again.
  s.Cfg(R, 16);
  if (p.bridgeHidden) {
    s.Cfg(W, 8);
  }
  s.Cfg(R, 16, p.bridgeBusyReads + 1);
  s.Cfg(W, 32, 2);
  s.Cfg(R, 16).Cfg(W, 16);
  s.Cfg(W, 16).Cfg(W, 32);
  s.Cfg(R, 16).Cfg(W, 16);
  s.Cfg(R, 16, p.completionBusyReads + 1);
  if (p.bridgeHidden) {
    s.Cfg(W, 8);
  }
  return s.Counts();
}

AccessCounts RequiredNotifyOs(const NotifyShape &p) {
  Sequence s;
  if (p.sciPending) {
    if (p.coldChipsetCaches) {
      // LPC bridge device id (0:31.0, register 2), once for the support test
      // and once for the series.
      s.Cfg(R, 16, 2);
    }
    // Pad configuration read: DW0, DW1, host ownership, configuration lock,
    // TX lock.
    s.Pcr(R, 32, 5);
    // Pad configuration write: read-modify-write of DW0, DW1, host ownership
    // and GPE enable; then the locks that the record carries.
    s.Pcr(R, 32, 4).Pcr(W, 32, 4);
    if (p.padConfigLocked) {
      s.Then(RequiredLockRequest(p));
    }
    if (p.padTxLocked) {
      s.Then(RequiredLockRequest(p));
    }
    // The configuration read back.
    s.Pcr(R, 32, 5);
    // RX invert: read, flip (read-modify-write of DW0), read back.
    s.Pcr(R, 32, 3).Pcr(W, 32, 1);
    // The wait: each status call reads the controller's vendor id (0:31.2
    // register 0), its base (register 0x48) and the GPE routing register at
    // base + 0x120; where the group shares GPE 111, the group's GPE status.
    uint64_t calls;
    if (p.gpeRoutedDirect) {
      calls = 1;
    } else if (p.gpeReadsUntilSet == 0) {
      calls = p.gpeWaitBound;
    } else {
      calls = std::min(p.gpeReadsUntilSet, p.gpeWaitBound);
    }
    s.Cfg(R, 16, calls).Cfg(R, 32, calls).Mmio(R, 32, calls);
    if (!p.gpeRoutedDirect) {
      s.Pcr(R, 32, calls);
    }
    // RX invert flipped back: read, read-modify-write, read back.
    s.Pcr(R, 32, 3).Pcr(W, 32, 1);
  }
  if (p.nmiPending) {
    // TCO base register (private port 0xEF, offset 0x2778), 16-bit.
    s.Pcr(R, 16);
    // TCO control (T + 9) read and write; RTC index read back (0x74) and
    // unmasked write (0x70); NMI now set twice (read and write of T + 9 each);
    // TCO status (T + 4) read, write, read.
    s.Io(R, 8).Io(W, 8);
    s.Io(R, 8).Io(W, 8);
    s.Io(R, 8, 2).Io(W, 8, 2);
    s.Io(R, 16, 2).Io(W, 16);
    if (p.tcoStatusBit0) {
      // NMI status and control (0x61).
      s.Io(R, 8);
      if (p.serrNmiStatus) {
        // Read again, SERR NMI disabled, enabled again.
        s.Io(R, 8).Io(W, 8, 2);
      }
    }
    // The RTC index restored (0x70).
    s.Io(W, 8);
  }
  return s.Counts();
}

} // namespace errlog::bench
