// JSON on the host side: the simulator's reports, the command-line tools'
// machine-readable output and the tests that read it back.
//
// Values are nlohmann::ordered_json, so that objects keep their members in the
// order the producer set them and output is stable. What the library leaves to
// us is here: the two number forms our output uses, a writer that never throws
// and a parser that is stricter than the library's own.
//
// Host-only code: it uses the standard library freely and is never linked into
// the firmware image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace errlog {

using Json = nlohmann::ordered_json;

// "0x" followed by the value in lowercase hexadecimal without leading zeros
// ("0x0" for zero): how addresses, register values and masks are written.
std::string HexText(uint64_t value);
// The bytes as lowercase hexadecimal, two digits a byte, no separators.
std::string BytesText(const uint8_t *bytes, size_t length);

// Serialises the value. indent > 0 puts each element and member on its own
// line, indented by that many spaces a level; indent < 0 gives compact output
// without any whitespace. Control characters in strings are written as their
// short escapes or \u00XX; a byte that is not part of valid UTF-8 (a string
// can hold whatever a scenario or a memory image held) is written as the
// Latin-1 character of that value, so the output is always valid JSON and the
// writer never throws.
std::string JsonText(const Json &value, int indent = 2);

// Parses a complete JSON text (surrounding whitespace allowed). Returns no
// value for anything that is not valid RFC 8259 JSON (comments, trailing
// commas, invalid UTF-8, lone surrogates), for an object that names a member
// twice, and for nesting deeper than kMaxJsonDepth levels.
constexpr size_t kMaxJsonDepth = 512;
std::optional<Json> ParseJson(std::string_view text);

// True when ParseJson(text) gives a value equal to `expected` (operator==:
// members in the same order, numbers equal by value whatever their kind),
// found in one pass over the text that builds no value. `expected` names
// each member of an object once, as every value built through Json's
// interface does.
bool JsonTextEquals(std::string_view text, const Json &expected);

} // namespace errlog
