// Text forms that the simulator's parts share: an EFI_GUID in registry form,
// the printable form of a fixed-size text field, and a string made of parts
// in one allocation.
//
// Host-only code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace errlog {

// The 16 bytes of an EFI_GUID in registry form, uppercase hex.
std::string FormatGuid(const uint8_t *bytes);

// Printable ASCII text of a fixed-size field, up to the first zero byte.
// Other bytes are shown as \xNN (and the backslash itself as \\) so that the
// result is plain printable ASCII whatever the field holds.
std::string PrintableText(const uint8_t *bytes, size_t length);

// The parts one after the other, built in one allocation at most: the
// decoder and its text forms make a great many short strings, and a chain of
// operator+ would allocate a temporary for each step.
template <typename... Parts>
std::string Concat(const Parts &...parts) {
  const std::string_view views[] = {std::string_view(parts)...};
  size_t length = 0;
  for (const std::string_view view : views) {
    length += view.size();
  }
  std::string out;
  out.reserve(length);
  for (const std::string_view view : views) {
    out.append(view);
  }
  return out;
}

} // namespace errlog
