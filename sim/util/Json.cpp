// The number forms, the writer that never throws and the strict parser of
// Json.h, around nlohmann-json.
#include "sim/util/Json.h"

#include <cstdio>
#include <set>
#include <utility>
#include <vector>

namespace errlog {

std::string HexText(uint64_t value) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(value));
  return buffer;
}

std::string BytesText(const uint8_t *bytes, size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return text;
}

namespace {

// Length of the well-formed UTF-8 sequence starting at text[i], or 0 when the
// bytes there are not one (overlong forms, surrogates and code points above
// U+10FFFF are rejected, as RFC 3629 requires).
size_t Utf8SequenceLength(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    return 1;
  }
  size_t length;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) {
      low = 0xA0; // overlong below U+0800
    } else if (lead == 0xED) {
      high = 0x9F; // UTF-16 surrogates
    }
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) {
      low = 0x90; // overlong below U+10000
    } else if (lead == 0xF4) {
      high = 0x8F; // above U+10FFFF
    }
  } else {
    return 0;
  }
  if (text.size() - i < length || byte(i + 1) < low || byte(i + 1) > high) {
    return 0;
  }
  for (size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) {
      return 0;
    }
  }
  return length;
}

// The text with every byte that is not part of valid UTF-8 replaced by the
// UTF-8 form of the Latin-1 character of that value (0xFF becomes U+00FF).
std::string Latin1ForInvalidBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  size_t i = 0;
  while (i < text.size()) {
    const size_t length = Utf8SequenceLength(text, i);
    if (length == 0) {
      const auto c = static_cast<unsigned char>(text[i]);
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      ++i;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

// A copy of the value whose strings (and member names) are all valid UTF-8.
Json WithValidUtf8(const Json &value) {
  switch (value.type()) {
  case Json::value_t::string:
    return Latin1ForInvalidBytes(value.get_ref<const std::string &>());
  case Json::value_t::array: {
    Json out = Json::array();
    for (const Json &element : value) {
      out.push_back(WithValidUtf8(element));
    }
    return out;
  }
  case Json::value_t::object: {
    Json out = Json::object();
    for (const auto &[key, member] : value.items()) {
      out[Latin1ForInvalidBytes(key)] = WithValidUtf8(member);
    }
    return out;
  }
  default:
    return value;
  }
}

} // namespace

std::string JsonText(const Json &value, int indent) {
  const int libraryIndent = indent > 0 ? indent : -1;
  try {
    return value.dump(libraryIndent);
  } catch (const Json::type_error &) {
    // Only invalid UTF-8 makes the library's writer throw; take the slow path
    // for the rare value that holds some.
    return WithValidUtf8(value).dump(libraryIndent);
  }
}

namespace {

// A first pass over the text that the library's parser does not make: it
// refuses a member name given twice in one object (the library would keep the
// last) and nesting beyond the limit, and stops at the first of them.
class StrictnessCheck {
public:
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Json::number_integer_t) { return true; }
  bool number_unsigned(Json::number_unsigned_t) { return true; }
  bool number_float(Json::number_float_t, const Json::string_t &) { return true; }
  bool string(Json::string_t &) { return true; }
  bool binary(Json::binary_t &) { return true; }
  bool start_object(size_t) { return Open(); }
  bool key(Json::string_t &name) { return open_.back().insert(name).second; }
  bool end_object() { return Close(); }
  bool start_array(size_t) { return Open(); }
  bool end_array() { return Close(); }
  bool parse_error(size_t, const std::string &, const nlohmann::detail::exception &) {
    return false;
  }

private:
  bool Open() {
    if (open_.size() >= kMaxJsonDepth) {
      return false;
    }
    open_.emplace_back();
    return true;
  }
  bool Close() {
    open_.pop_back();
    return true;
  }

  // The containers open at this point, innermost last, each with the member
  // names it has had (none for an array).
  std::vector<std::set<std::string>> open_;
};

} // namespace

std::optional<Json> ParseJson(std::string_view text) {
  // No JSON text holds a raw NUL (in a string it must be escaped), and the
  // library's reader takes one for the end of its input: "1\0junk" would read
  // as 1.
  if (text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  StrictnessCheck check;
  if (!Json::sax_parse(text.begin(), text.end(), &check, nlohmann::json::input_format_t::json,
                       /*strict=*/true, /*ignore_comments=*/false)) {
    return std::nullopt;
  }
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false,
                           /*ignore_comments=*/false);
  if (value.is_discarded()) {
    return std::nullopt;
  }
  return value;
}

} // namespace errlog
