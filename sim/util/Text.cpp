/*
 * Renders raw bytes as ASCII text: a GUID by walking a table of byte positions, and a text field
 * by copying or escaping one byte at a time until a zero byte or the length ends it.
 */
#include "sim/util/Text.h"

namespace errlog {

std::string FormatGuid(const uint8_t *b) {
  // EFI_GUID: Data1 (u32), Data2 and Data3 (u16) little-endian, then Data4's
  // eight bytes in order. -1 stands for a dash.
  static constexpr int8_t kBytes[] = {3,  2, 1, 0,  -1, 5,  4,  -1, 7,  6,
                                      -1, 8, 9, -1, 10, 11, 12, 13, 14, 15};
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // The 32 digits and 4 dashes fill 36 places, so a -1 entry only steps over a dash already there.
  std::string text(36, '-');
  size_t at = 0;
  for (const int8_t k : kBytes) {
    if (k < 0) {
      ++at;
      continue;
    }
    text[at++] = kDigits[b[k] >> 4];
    text[at++] = kDigits[b[k] & 0x0F];
  }
  return text;
}

std::string PrintableText(const uint8_t *bytes, size_t length) {
  std::string out;
  for (size_t i = 0; i < length && bytes[i] != 0; ++i) {
    const uint8_t c = bytes[i];
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      static constexpr char kDigits[] = "0123456789abcdef";
      const char escape[] = {'\\', 'x', kDigits[c >> 4], kDigits[c & 0x0F]};
      out.append(escape, sizeof escape);
    }
  }
  return out;
}

} // namespace errlog
