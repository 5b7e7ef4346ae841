#include "support/AccessTrace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

namespace errlog::test {

void PrintTo(const TracedAccess &a, std::ostream *os) {
  *os << (a.mmio ? "mmio " : "io ") << (a.write ? "write " : "read ") << a.width << " 0x"
      << std::uppercase << std::hex << a.address << (a.write ? " <- 0x" : " -> 0x") << a.value
      << std::dec << std::nouppercase;
}

std::vector<TracedAccess> TracedAccesses(const std::vector<std::string> &lines) {
  static const std::regex access(
      R"((mmio|io)\s+(read|write)\s+(8|16|32|64)\s+0x([0-9a-fA-F]+)\s+(->|<-)\s+0x([0-9a-fA-F]+))");
  std::vector<TracedAccess> accesses;
  for (const std::string &line : lines) {
    std::smatch m;
    if (std::regex_search(line, m, access)) {
      accesses.push_back({m[1].str() == "mmio", m[2].str() == "write",
                          unsigned(std::stoul(m[3].str())), std::stoull(m[4].str(), nullptr, 16),
                          std::stoull(m[6].str(), nullptr, 16)});
    }
  }
  return accesses;
}

std::vector<TracedAccess> ChipsetAccesses(const std::vector<std::string> &lines, uint64_t window) {
  std::vector<TracedAccess> accesses;
  for (TracedAccess a : TracedAccesses(lines)) {
    const bool inWindow = a.mmio && a.address >= window + 0xF9000 && a.address < window + 0xFB000;
    const bool ours = a.mmio ? (a.address >= 0xFD000000 && a.address < 0xFE010000) || inWindow
                             : (a.address >= 0x660 && a.address < 0x680) || a.address == 0x61 ||
                                   a.address == 0x70 || a.address == 0x74;
    if (inWindow) {
      a.address -= window;
    }
    if (ours) {
      accesses.push_back(a);
    }
  }
  return accesses;
}

void ExpectSameAccesses(const std::vector<TracedAccess> &qemu,
                        const std::vector<TracedAccess> &simulator) {
  const size_t common = std::min(qemu.size(), simulator.size());
  for (size_t index = 0; index < common; index++) {
    if (!(qemu[index] == simulator[index])) {
      ADD_FAILURE() << "access " << index << " of " << simulator.size() << ": QEMU's trace has "
                    << ::testing::PrintToString(qemu[index]) << ", errlog-sim's "
                    << ::testing::PrintToString(simulator[index]);
      return;
    }
  }
  EXPECT_EQ(qemu.size(), simulator.size()) << "accesses in QEMU's trace and in errlog-sim's";
}

} // namespace errlog::test
