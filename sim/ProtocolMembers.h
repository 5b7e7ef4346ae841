// The members of ERROR_LOG_PROTOCOL as the simulator's callers name and call
// them: one list of their names, table slots and argument shapes, which the
// platform, the command-line simulator, the fuzzers and the benchmark share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "driver/platform/ErrorLogProtocol.h"

namespace errlog::sim {

// In the order of their slots.
enum class Member {
  ClearAllErrors,
  ClearErrorBlock,
  NotifyOs,
  LogMemoryError,
  LogPcieError,
  LogPciDeviceError,
  LogPcieErrorEx,
};

// What a member takes after This.
enum class MemberShape {
  None,              // nothing
  Selector,          // UINT8 Selector
  TypeRecord,        // UINT16 ErrorType, MEMORY_ERROR_INFO *Record
  TypeLocation,      // UINT16 ErrorType, PCI_LOCATION *Location
  TypeLocationValue, // UINT16 ErrorType, PCI_LOCATION *Location, UINT32 Value
};

struct MemberDescription {
  Member member;
  const char *name; // as ERROR_LOG_PROTOCOL names it
  unsigned slot;    // index of its pointer in the table
  MemberShape shape;
};

// Every member, in slot order.
inline constexpr std::array<MemberDescription, 7> kMembers = {{
    {Member::ClearAllErrors, "ClearAllErrors", 0, MemberShape::None},
    {Member::ClearErrorBlock, "ClearErrorBlock", 1, MemberShape::Selector},
    {Member::NotifyOs, "NotifyOs", 2, MemberShape::None},
    {Member::LogMemoryError, "LogMemoryError", 3, MemberShape::TypeRecord},
    {Member::LogPcieError, "LogPcieError", 4, MemberShape::TypeLocation},
    {Member::LogPciDeviceError, "LogPciDeviceError", 5, MemberShape::TypeLocation},
    {Member::LogPcieErrorEx, "LogPcieErrorEx", 6, MemberShape::TypeLocationValue},
}};

const MemberDescription &Describe(Member member);
const char *MemberName(Member member);
std::optional<Member> FindMember(std::string_view name);
// TRUE for the four members that append an entry.
bool IsLogging(Member member);

// One call of a member: the member reads the arguments of its shape.
struct MemberCall {
  Member member = Member::NotifyOs;
  uint16_t type = 0;
  uint8_t selector = 0;
  MEMORY_ERROR_INFO *record = nullptr;
  PCI_LOCATION *location = nullptr;
  uint32_t value = 0;
};

// Calls the member through the table, as an SMM error handler does, with
// `self` as This.
EFI_STATUS CallMember(const ERROR_LOG_PROTOCOL &table, ERROR_LOG_PROTOCOL *self,
                      const MemberCall &call);

} // namespace errlog::sim
