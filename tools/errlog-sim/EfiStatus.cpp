/*
 * Maps 64-bit status values to their UEFI names and back through one constant table, searched from
 * the top in both directions. Printing looks for an equal value and falls back on Hex; parsing
 * looks for an equal name and falls back on ParseNumber, so that scripts may give codes the table
 * lacks. The first match wins, so a new entry needs a value and a name not yet in the table.
 */
#include "tools/errlog-sim/EfiStatus.h"

#include "tools/errlog-sim/Scenario.h"

namespace errlog::cli {

namespace {

// The top bit marks an error; success and warnings leave it clear. The same low number can thus
// name two codes: kError | 5 is EFI_BUFFER_TOO_SMALL, plain 5 is EFI_WARN_STALE_DATA.
constexpr uint64_t kError = 0x8000000000000000ULL;

struct NamedStatus {
  uint64_t value;
  const char *name;
};

// The status codes UEFI defines (its appendix D).
constexpr NamedStatus kStatuses[] = {
    {0, "EFI_SUCCESS"},
    {kError | 1, "EFI_LOAD_ERROR"},
    {kError | 2, "EFI_INVALID_PARAMETER"},
    {kError | 3, "EFI_UNSUPPORTED"},
    {kError | 4, "EFI_BAD_BUFFER_SIZE"},
    {kError | 5, "EFI_BUFFER_TOO_SMALL"},
    {kError | 6, "EFI_NOT_READY"},
    {kError | 7, "EFI_DEVICE_ERROR"},
    {kError | 8, "EFI_WRITE_PROTECTED"},
    {kError | 9, "EFI_OUT_OF_RESOURCES"},
    {kError | 10, "EFI_VOLUME_CORRUPTED"},
    {kError | 11, "EFI_VOLUME_FULL"},
    {kError | 12, "EFI_NO_MEDIA"},
    {kError | 13, "EFI_MEDIA_CHANGED"},
    {kError | 14, "EFI_NOT_FOUND"},
    {kError | 15, "EFI_ACCESS_DENIED"},
    {kError | 16, "EFI_NO_RESPONSE"},
    {kError | 17, "EFI_NO_MAPPING"},
    {kError | 18, "EFI_TIMEOUT"},
    {kError | 19, "EFI_NOT_STARTED"},
    {kError | 20, "EFI_ALREADY_STARTED"},
    {kError | 21, "EFI_ABORTED"},
    {kError | 22, "EFI_ICMP_ERROR"},
    {kError | 23, "EFI_TFTP_ERROR"},
    {kError | 24, "EFI_PROTOCOL_ERROR"},
    {kError | 25, "EFI_INCOMPATIBLE_VERSION"},
    {kError | 26, "EFI_SECURITY_VIOLATION"},
    {kError | 27, "EFI_CRC_ERROR"},
    {kError | 28, "EFI_END_OF_MEDIA"},
    {kError | 31, "EFI_END_OF_FILE"},
    {kError | 32, "EFI_INVALID_LANGUAGE"},
    {kError | 33, "EFI_COMPROMISED_DATA"},
    {kError | 34, "EFI_IP_ADDRESS_CONFLICT"},
    {kError | 35, "EFI_HTTP_ERROR"},
    {1, "EFI_WARN_UNKNOWN_GLYPH"},
    {2, "EFI_WARN_DELETE_FAILURE"},
    {3, "EFI_WARN_WRITE_FAILURE"},
    {4, "EFI_WARN_BUFFER_TOO_SMALL"},
    {5, "EFI_WARN_STALE_DATA"},
    {6, "EFI_WARN_FILE_SYSTEM"},
    {7, "EFI_WARN_RESET_REQUIRED"},
};

} // namespace

std::string StatusName(uint64_t status) {
  for (const NamedStatus &s : kStatuses) {
    if (s.value == status) {
      return s.name;
    }
  }
  // kError | 29, for one, is in a gap of the table and comes out as a number.
  return Hex(status);
}

std::optional<uint64_t> ParseStatus(std::string_view text) {
  for (const NamedStatus &s : kStatuses) {
    // The whole text has to match, in upper case: "efi_success" goes on to ParseNumber.
    if (text == s.name) {
      return s.value;
    }
  }
  return ParseNumber(text);
}

} // namespace errlog::cli
