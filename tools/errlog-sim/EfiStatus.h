// EFI_STATUS values by their UEFI names, for scripts and reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace errlog::cli {

// "EFI_NOT_READY", or "0x..." for a value without a UEFI name.
std::string StatusName(uint64_t status);
// A UEFI status name, or a number; none for anything else.
std::optional<uint64_t> ParseStatus(std::string_view text);

} // namespace errlog::cli
