// The number forms, the writer that never throws and the strict parser of
// Json.h, around nlohmann-json.
#include "sim/util/Json.h"

#include <utility>
#include <vector>

namespace errlog {

std::string HexText(uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char buffer[2 + 16]; // "0x" and at most 16 digits, written from the end
  size_t start = sizeof buffer;
  do {
    buffer[--start] = kDigits[value & 0x0F];
    value >>= 4;
  } while (value != 0);
  buffer[--start] = 'x';
  buffer[--start] = '0';
  return std::string(buffer + start, sizeof buffer - start);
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

// Deeper nesting than this is rare in what the tools write; the readers'
// stacks start with room for it.
constexpr size_t kUsualDepth = 16;

// Builds the value from the library's parser events, and refuses in the same
// pass what RFC 8259 allows but this reader does not: a member name given
// twice in one object (the library would keep the last) and nesting beyond
// kMaxJsonDepth. Returning false stops the parser at once.
class StrictBuilder {
public:
  explicit StrictBuilder(Json &root) : root_(root) { open_.reserve(kUsualDepth); }

  bool null() { return Put(nullptr); }
  bool boolean(bool value) { return Put(value); }
  bool number_integer(Json::number_integer_t value) { return Put(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return Put(value); }
  bool number_float(Json::number_float_t value, const Json::string_t &) { return Put(value); }
  // The parser hands over its token buffer and clears it before the next
  // token, so the text can be taken rather than copied.
  bool string(Json::string_t &value) { return Put(std::move(value)); }
  bool binary(Json::binary_t &value) { return Put(std::move(value)); }
  bool start_object(size_t) { return Open(Json::value_t::object); }
  bool key(Json::string_t &name) {
    Json::object_t &members = *open_.back()->get_ptr<Json::object_t *>();
    for (const auto &member : members) {
      if (member.first == name) {
        return false;
      }
    }
    members.emplace_back(std::move(name), nullptr);
    member_ = &members.back().second;
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(size_t) { return Open(Json::value_t::array); }
  bool end_array() { return Close(); }
  bool parse_error(size_t, const std::string &, const nlohmann::detail::exception &) {
    return false;
  }

private:
  // Puts the value where the text has it: at the root, as the next element of
  // the innermost open array, or as the member just named.
  Json *Place(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    if (Json::array_t *elements = open_.back()->get_ptr<Json::array_t *>()) {
      elements->push_back(std::move(value));
      return &elements->back();
    }
    *member_ = std::move(value);
    return member_;
  }
  bool Put(Json value) {
    Place(std::move(value));
    return true;
  }
  // A container stays where it was placed while it is open: only the
  // innermost open container grows, and it is the last element of its parent.
  bool Open(Json::value_t type) {
    if (open_.size() >= kMaxJsonDepth) {
      return false;
    }
    open_.push_back(Place(Json(type)));
    return true;
  }
  bool Close() {
    open_.pop_back();
    return true;
  }

  Json &root_;
  std::vector<Json *> open_; // the containers open at this point, innermost last
  Json *member_ = nullptr;   // the value of the member named last
};

// Follows the parser's events through the expected value, one step an event,
// and stops at the first that does not match it. An event matches when the
// value ParseJson would build from it compares equal (operator==) to the
// expected value at the same place, so numbers of different kinds match by
// value, as they do when two values are compared.
class ExpectedValue {
public:
  explicit ExpectedValue(const Json &expected) : root_(&expected) { open_.reserve(kUsualDepth); }

  bool null() {
    const Json *expected = Next();
    return expected != nullptr && expected->is_null();
  }
  bool boolean(bool value) {
    const Json *expected = Next();
    return expected != nullptr && expected->is_boolean() && expected->get<bool>() == value;
  }
  bool number_integer(Json::number_integer_t value) { return SameNumber(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return SameNumber(value); }
  bool number_float(Json::number_float_t value, const Json::string_t &) {
    return SameNumber(value);
  }
  bool string(Json::string_t &value) {
    const Json *expected = Next();
    return expected != nullptr && expected->is_string() &&
           expected->get_ref<const std::string &>() == value;
  }
  bool binary(Json::binary_t &value) {
    const Json *expected = Next();
    return expected != nullptr && *expected == Json(value);
  }
  bool start_object(size_t) { return Open(Json::value_t::object); }
  bool key(Json::string_t &name) {
    Frame &frame = open_.back();
    const Json::object_t &members = *frame.container->get_ptr<const Json::object_t *>();
    // The object type is a vector of members whose operator[] takes a name.
    if (frame.next >= members.size() || members.data()[frame.next].first != name) {
      return false;
    }
    member_ = &members.data()[frame.next++].second;
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(size_t) { return Open(Json::value_t::array); }
  bool end_array() { return Close(); }
  bool parse_error(size_t, const std::string &, const nlohmann::detail::exception &) {
    return false;
  }

private:
  struct Frame {
    const Json *container;
    size_t next; // index of the element or member the text gives next
  };

  // The expected value at the place of the value the text gives now, or null
  // when the expected value has nothing there.
  const Json *Next() {
    if (open_.empty()) {
      return std::exchange(root_, nullptr);
    }
    Frame &frame = open_.back();
    if (const Json::array_t *elements = frame.container->get_ptr<const Json::array_t *>()) {
      return frame.next < elements->size() ? &(*elements)[frame.next++] : nullptr;
    }
    return std::exchange(member_, nullptr);
  }
  template <typename Number>
  bool SameNumber(Number value) {
    const Json *expected = Next();
    return expected != nullptr && Json(value) == *expected;
  }
  bool Open(Json::value_t type) {
    const Json *expected = Next();
    if (expected == nullptr || expected->type() != type || open_.size() >= kMaxJsonDepth) {
      return false;
    }
    open_.push_back(Frame{expected, 0});
    return true;
  }
  // Every element or member of the expected container has been given.
  bool Close() {
    const Frame frame = open_.back();
    open_.pop_back();
    return frame.next == frame.container->size();
  }

  const Json *root_;
  std::vector<Frame> open_;
  const Json *member_ = nullptr;
};

// No JSON text holds a raw NUL (in a string it must be escaped), and the
// library's reader takes one for the end of its input: "1\0junk" would read
// as 1.
bool HasRawNul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

template <typename Handler>
bool ParseStrictly(std::string_view text, Handler &handler) {
  return !HasRawNul(text) &&
         Json::sax_parse(text.begin(), text.end(), &handler, nlohmann::json::input_format_t::json,
                         /*strict=*/true, /*ignore_comments=*/false);
}

} // namespace

std::optional<Json> ParseJson(std::string_view text) {
  Json value;
  StrictBuilder builder(value);
  if (!ParseStrictly(text, builder)) {
    return std::nullopt;
  }
  return value;
}

bool JsonTextEquals(std::string_view text, const Json &expected) {
  ExpectedValue follower(expected);
  return ParseStrictly(text, follower);
}

} // namespace errlog
