/*
 * Checks at compile time that the member list and the protocol table agree, then looks members up
 * and calls them. FindMember turns a name into a Member, Describe turns that into its row of
 * kMembers, and CallMember picks the table's pointer and hands on the arguments which that member
 * takes. No state is kept between calls.
 */
#include "sim/ProtocolMembers.h"

namespace errlog::sim {

// The list is indexed by Member, and its slots are the table's.
constexpr bool InMemberOrder() {
  for (size_t i = 0; i < kMembers.size(); i++) {
    if (static_cast<size_t>(kMembers[i].member) != i || kMembers[i].slot != i) {
      return false;
    }
  }
  return true;
}
// Describe indexes the list without a search, so a row out of place would give a member the name
// and shape of another; the build stops instead.
static_assert(InMemberOrder());
static_assert(offsetof(ERROR_LOG_PROTOCOL, ClearAllErrors) == 0 * sizeof(void *));
static_assert(offsetof(ERROR_LOG_PROTOCOL, ClearErrorBlock) == 1 * sizeof(void *));
static_assert(offsetof(ERROR_LOG_PROTOCOL, NotifyOs) == 2 * sizeof(void *));
static_assert(offsetof(ERROR_LOG_PROTOCOL, LogMemoryError) == 3 * sizeof(void *));
static_assert(offsetof(ERROR_LOG_PROTOCOL, LogPcieError) == 4 * sizeof(void *));
static_assert(offsetof(ERROR_LOG_PROTOCOL, LogPciDeviceError) == 5 * sizeof(void *));
static_assert(offsetof(ERROR_LOG_PROTOCOL, LogPcieErrorEx) == 6 * sizeof(void *));
static_assert(sizeof(ERROR_LOG_PROTOCOL) == 7 * sizeof(void *));

const MemberDescription &Describe(Member member) {
  // The value must be an enumerator, since this indexing has no range check.
  return kMembers[static_cast<size_t>(member)];
}

const char *MemberName(Member member) {
  return Describe(member).name;
}

std::optional<Member> FindMember(std::string_view name) {
  for (const MemberDescription &m : kMembers) {
    if (name == m.name) {
      return m.member;
    }
  }
  return std::nullopt;
}

bool IsLogging(Member member) {
  const MemberShape shape = Describe(member).shape;
  // The remaining shapes all begin with an error type; a new shape counts as logging unless it is
  // excluded here.
  return shape != MemberShape::None && shape != MemberShape::Selector;
}

EFI_STATUS CallMember(const ERROR_LOG_PROTOCOL &table, ERROR_LOG_PROTOCOL *self,
                      const MemberCall &call) {
  switch (call.member) {
  case Member::ClearAllErrors:
    return table.ClearAllErrors(self);
  case Member::ClearErrorBlock:
    return table.ClearErrorBlock(self, call.selector);
  case Member::NotifyOs:
    return table.NotifyOs(self);
  case Member::LogMemoryError:
    return table.LogMemoryError(self, call.type, call.record);
  case Member::LogPcieError:
    return table.LogPcieError(self, call.type, call.location);
  case Member::LogPciDeviceError:
    return table.LogPciDeviceError(self, call.type, call.location);
  case Member::LogPcieErrorEx:
    return table.LogPcieErrorEx(self, call.type, call.location, call.value);
  }
  // Reached only by a value that is no enumerator, such as 7 cast to Member.
  return EFI_UNSUPPORTED;
}

} // namespace errlog::sim
