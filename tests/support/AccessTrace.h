// Hardware accesses in the text form that errlog-sim's --trace and the trace of
// the chipset pieces in QEMU (q35-test-platform/qemu/) share, one a line:
// "mmio write 32 0xFDAF0460 <- 0x40000102", "io read 8 0x61 -> 0x20".
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace errlog::test {

struct TracedAccess {
  bool mmio = false; // else I/O
  bool write = false;
  unsigned width = 0;
  uint64_t address = 0, value = 0;
  bool operator==(const TracedAccess &other) const {
    return mmio == other.mmio && write == other.write && width == other.width &&
           address == other.address && value == other.value;
  }
};

void PrintTo(const TracedAccess &access, std::ostream *os);

// The accesses of the lines that carry one, in order.
std::vector<TracedAccess> TracedAccesses(const std::vector<std::string> &lines);

// The accesses that reach the chipset pieces: the private register space, the
// power-management controller's block, the configuration space of 0:31.1 and
// 0:31.2, the TCO block at 0x660 and ports 0x61, 0x70 and 0x74. (Configuration
// space elsewhere, the LPC bridge's device id among it, is QEMU's own and not
// in its trace.) Accesses through the configuration window are kept as
// offsets into it, since the firmware under test and errlog-sim's board may
// put the window in different places.
std::vector<TracedAccess> ChipsetAccesses(const std::vector<std::string> &lines, uint64_t window);

// Two access sequences are the same, or a failure names the first place where
// they differ.
void ExpectSameAccesses(const std::vector<TracedAccess> &qemu,
                        const std::vector<TracedAccess> &simulator);

} // namespace errlog::test
