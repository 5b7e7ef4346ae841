// The SMM dependency expression of the EDK2 package against what the entry
// point really does: the SMM core must hold the driver back until every
// protocol its entry locates is installed, and for no other protocol. The
// expression is read and evaluated here as a dispatcher would (PI volume 2,
// "Dependency Expression Instruction Set"), not as make-depex writes it.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/Platform.h"
#include "sim/firmware/Firmware.h"

namespace {

const char *const kDepexPath = ERRORLOG_BINARY_DIR "/edk2/ErrorLogSmmBin/ErrorLogSmm.depex";

std::vector<uint8_t> ReadFile(const char *path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

EFI_GUID GuidAt(const std::vector<uint8_t> &bytes, size_t at) {
  EFI_GUID guid;
  std::memcpy(&guid, bytes.data() + at, sizeof(guid));
  return guid;
}

// The GUIDs the expression pushes, by protocol name, or nothing for an
// expression a dispatcher would refuse (an unknown opcode, no END, a PUSH cut
// short).
std::optional<std::set<std::string>> PushedProtocols(const std::vector<uint8_t> &depex) {
  std::set<std::string> pushed;
  for (size_t at = 0; at < depex.size();) {
    const uint8_t op = depex[at++];
    if (op == 0x08) {
      return at == depex.size() ? std::optional(pushed) : std::nullopt;
    }
    if (op == 0x02) {
      if (depex.size() - at < sizeof(EFI_GUID)) {
        return std::nullopt;
      }
      pushed.insert(errlog::sim::ProtocolName(GuidAt(depex, at)));
      at += sizeof(EFI_GUID);
    } else if (op < 0x03 || op > 0x06) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// The value of the expression when exactly the protocols named are installed;
// nothing when the stack does not end with one value.
std::optional<bool> Evaluate(const std::vector<uint8_t> &depex,
                             const std::set<std::string> &installed) {
  std::vector<bool> stack;
  for (size_t at = 0; at < depex.size();) {
    const uint8_t op = depex[at++];
    switch (op) {
    case 0x02:
      stack.push_back(installed.count(errlog::sim::ProtocolName(GuidAt(depex, at))) != 0);
      at += sizeof(EFI_GUID);
      break;
    case 0x03:
    case 0x04: {
      if (stack.size() < 2) {
        return std::nullopt;
      }
      const bool b = stack.back();
      stack.pop_back();
      const bool a = stack.back();
      stack.back() = op == 0x03 ? (a && b) : (a || b);
      break;
    }
    case 0x05:
      if (stack.empty()) {
        return std::nullopt;
      }
      stack.back() = !stack.back();
      break;
    case 0x06:
      stack.push_back(true);
      break;
    case 0x08:
      return stack.size() == 1 ? std::optional<bool>(stack.back()) : std::nullopt;
    default:
      return std::nullopt;
    }
  }
  return std::nullopt;
}

} // namespace

TEST(DependencyExpression, NamesExactlyTheProtocolsTheEntryLocatesAndNeedsThemAll) {
  const std::vector<uint8_t> depex = ReadFile(kDepexPath);
  if (depex.empty()) {
    GTEST_SKIP() << "no EDK2 package in this build (" << kDepexPath << ")";
  }

  // What a successful start locates, through the boot services and the SMST,
  // less the protocols it also watches with a notification: those are the
  // platform's lock events, which the entry looks up only to learn whether
  // they have already happened. Naming one in the expression would hold the
  // driver back until SMM is locked, when its blocks must already be fixed.
  errlog::sim::Platform p;
  ASSERT_EQ(p.Load(), EFI_SUCCESS);
  std::set<std::string> located;
  std::set<std::string> watched;
  for (const auto &call : p.Services()) {
    if (call.service == "LocateProtocol" || call.service == "SmmLocateProtocol") {
      located.insert(call.protocol);
    } else if (call.service == "SmmRegisterProtocolNotify") {
      watched.insert(call.protocol);
    }
  }
  EXPECT_EQ(watched,
            (std::set<std::string>{"EFI_SMM_END_OF_DXE_PROTOCOL", "EFI_SMM_READY_TO_LOCK_PROTOCOL",
                                   "EDKII_SMM_EXIT_BOOT_SERVICES_PROTOCOL",
                                   "EDKII_SMM_LEGACY_BOOT_PROTOCOL"}));
  for (const std::string &event : watched) {
    located.erase(event);
  }
  ASSERT_FALSE(located.empty());

  const auto pushed = PushedProtocols(depex);
  ASSERT_TRUE(pushed.has_value()) << "not a well-formed dependency expression";
  EXPECT_EQ(*pushed, located);

  // True with all of them installed, false with any one missing.
  EXPECT_EQ(Evaluate(depex, located), std::optional(true));
  for (const std::string &missing : located) {
    std::set<std::string> others = located;
    others.erase(missing);
    EXPECT_EQ(Evaluate(depex, others), std::optional(false)) << "without " << missing;
  }
}
