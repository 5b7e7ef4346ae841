// Ordered JSON value: construction, serialisation and a strict parser.
// See Json.h for the contract.
#include "sim/util/Json.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <utility>

namespace errlog {

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

Json Json::Object() {
  Json j;
  j.type_ = Type::Object;
  return j;
}

Json Json::Array() {
  Json j;
  j.type_ = Type::Array;
  return j;
}

Json Json::String(std::string value) {
  Json j;
  j.type_ = Type::String;
  j.string_ = std::move(value);
  return j;
}

Json Json::Number(int64_t value) {
  Json j;
  j.type_ = Type::Integer;
  j.int_ = value;
  return j;
}

Json Json::Unsigned(uint64_t value) {
  Json j;
  j.type_ = Type::Unsigned;
  j.uint_ = value;
  return j;
}

Json Json::Double(double value) {
  Json j;
  j.type_ = Type::Double;
  j.double_ = value;
  return j;
}

Json Json::Bool(bool value) {
  Json j;
  j.type_ = Type::Bool;
  j.bool_ = value;
  return j;
}

Json Json::Null() {
  return Json();
}

Json Json::Hex(uint64_t value) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(value));
  return String(buffer);
}

Json Json::Bytes(const uint8_t *bytes, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return String(std::move(text));
}

Json &Json::Set(std::string key, Json value) {
  if (type_ != Type::Object) {
    throw std::logic_error("Json::Set on a value that is not an object");
  }
  for (Member &member : members_) {
    if (member.key == key) {
      member.value = std::move(value);
      return *this;
    }
  }
  members_.push_back(Member{std::move(key), std::move(value)});
  return *this;
}

Json &Json::Push(Json value) {
  if (type_ != Type::Array) {
    throw std::logic_error("Json::Push on a value that is not an array");
  }
  elements_.push_back(std::move(value));
  return *this;
}

// ---------------------------------------------------------------------------
// Accessors
// ---------------------------------------------------------------------------

std::string Json::AsString() const {
  return type_ == Type::String ? string_ : std::string();
}

bool Json::AsBool() const {
  return type_ == Type::Bool && bool_;
}

int64_t Json::AsInt64() const {
  switch (type_) {
  case Type::Integer:
    return int_;
  case Type::Unsigned:
    return uint_ > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
               ? std::numeric_limits<int64_t>::max()
               : static_cast<int64_t>(uint_);
  case Type::Double:
    if (std::isnan(double_)) {
      return 0;
    }
    if (double_ >= 9223372036854775807.0) {
      return std::numeric_limits<int64_t>::max();
    }
    if (double_ <= -9223372036854775808.0) {
      return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(double_);
  default:
    return 0;
  }
}

uint64_t Json::AsUint64() const {
  switch (type_) {
  case Type::Integer:
    return int_ < 0 ? 0 : static_cast<uint64_t>(int_);
  case Type::Unsigned:
    return uint_;
  case Type::Double:
    if (std::isnan(double_) || double_ <= 0.0) {
      return 0;
    }
    if (double_ >= 18446744073709551615.0) {
      return std::numeric_limits<uint64_t>::max();
    }
    return static_cast<uint64_t>(double_);
  default:
    return 0;
  }
}

double Json::AsDouble() const {
  switch (type_) {
  case Type::Integer:
    return static_cast<double>(int_);
  case Type::Unsigned:
    return static_cast<double>(uint_);
  case Type::Double:
    return double_;
  default:
    return 0.0;
  }
}

const Json *Json::Find(std::string_view key) const {
  if (type_ != Type::Object) {
    return nullptr;
  }
  for (const Member &member : members_) {
    if (member.key == key) {
      return &member.value;
    }
  }
  return nullptr;
}

size_t Json::Size() const {
  if (type_ == Type::Array) {
    return elements_.size();
  }
  if (type_ == Type::Object) {
    return members_.size();
  }
  return 0;
}

const Json &Json::At(size_t index) const {
  if (index >= Size()) {
    throw std::out_of_range("Json::At index out of range");
  }
  return type_ == Type::Array ? elements_[index] : members_[index].value;
}

const std::string &Json::KeyAt(size_t index) const {
  if (type_ != Type::Object || index >= members_.size()) {
    throw std::out_of_range("Json::KeyAt index out of range");
  }
  return members_[index].key;
}

namespace {

bool IsIntegerType(Json::Type type) {
  return type == Json::Type::Integer || type == Json::Type::Unsigned;
}

} // namespace

bool Json::operator==(const Json &other) const {
  if (IsIntegerType(type_) && IsIntegerType(other.type_)) {
    // Compare mathematically: a negative Integer never equals an Unsigned.
    const bool negative = type_ == Type::Integer && int_ < 0;
    const bool otherNegative = other.type_ == Type::Integer && other.int_ < 0;
    if (negative || otherNegative) {
      return negative && otherNegative && int_ == other.int_;
    }
    return AsUint64() == other.AsUint64();
  }
  if (type_ != other.type_) {
    return false;
  }
  switch (type_) {
  case Type::Null:
    return true;
  case Type::Bool:
    return bool_ == other.bool_;
  case Type::Double:
    return double_ == other.double_;
  case Type::String:
    return string_ == other.string_;
  case Type::Array:
    return elements_ == other.elements_;
  case Type::Object:
    if (members_.size() != other.members_.size()) {
      return false;
    }
    for (size_t i = 0; i < members_.size(); ++i) {
      if (members_[i].key != other.members_[i].key ||
          !(members_[i].value == other.members_[i].value)) {
        return false;
      }
    }
    return true;
  default:
    return false;
  }
}

// ---------------------------------------------------------------------------
// Serialisation
// ---------------------------------------------------------------------------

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
  if (text.size() - i < length) {
    return 0;
  }
  if (byte(i + 1) < low || byte(i + 1) > high) {
    return 0;
  }
  for (size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) {
      return 0;
    }
  }
  return length;
}

// The short escapes of RFC 8259: the letter behind the backslash and the
// character it stands for. '/' may also be escaped, but is written as it is.
struct ShortEscape {
  char letter;
  char character;
};
constexpr ShortEscape kShortEscapes[] = {{'"', '"'},  {'\\', '\\'}, {'b', '\b'}, {'f', '\f'},
                                         {'n', '\n'}, {'r', '\r'},  {'t', '\t'}};

void AppendEscapedString(std::string &out, std::string_view text) {
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const ShortEscape *escape =
        std::find_if(std::begin(kShortEscapes), std::end(kShortEscapes),
                     [c](const ShortEscape &e) { return e.character == c; });
    if (escape != std::end(kShortEscapes)) {
      out.push_back('\\');
      out.push_back(escape->letter);
      ++i;
      continue;
    }
    const size_t length = c < 0x20 ? 0 : Utf8SequenceLength(text, i);
    if (length == 0) {
      // A control character, or a byte that is not UTF-8: the latter is kept
      // visible as the Latin-1 character of that value rather than emitting
      // text that no JSON reader accepts.
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
      ++i;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
  out.push_back('"');
}

void AppendNewline(std::string &out, int indent, int depth) {
  out.push_back('\n');
  out.append(static_cast<size_t>(indent) * static_cast<size_t>(depth), ' ');
}

} // namespace

void Json::DumpTo(std::string &out, int indent, int depth) const {
  char buffer[40];
  switch (type_) {
  case Type::Null:
    out += "null";
    return;
  case Type::Bool:
    out += bool_ ? "true" : "false";
    return;
  case Type::Integer:
    std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(int_));
    out += buffer;
    return;
  case Type::Unsigned:
    std::snprintf(buffer, sizeof buffer, "%llu", static_cast<unsigned long long>(uint_));
    out += buffer;
    return;
  case Type::Double: {
    if (!std::isfinite(double_)) {
      out += "null"; // JSON has no infinities or NaN
      return;
    }
    std::snprintf(buffer, sizeof buffer, "%.17g", double_);
    std::string text(buffer);
    // Keep a double recognisable as one when it reads back.
    if (text.find_first_of(".eE") == std::string::npos) {
      text += ".0";
    }
    out += text;
    return;
  }
  case Type::String:
    AppendEscapedString(out, string_);
    return;
  case Type::Array:
    if (elements_.empty()) {
      out += "[]";
      return;
    }
    out.push_back('[');
    for (size_t i = 0; i < elements_.size(); ++i) {
      if (i != 0) {
        out.push_back(',');
      }
      if (indent > 0) {
        AppendNewline(out, indent, depth + 1);
      }
      elements_[i].DumpTo(out, indent, depth + 1);
    }
    if (indent > 0) {
      AppendNewline(out, indent, depth);
    }
    out.push_back(']');
    return;
  case Type::Object:
    if (members_.empty()) {
      out += "{}";
      return;
    }
    out.push_back('{');
    for (size_t i = 0; i < members_.size(); ++i) {
      if (i != 0) {
        out.push_back(',');
      }
      if (indent > 0) {
        AppendNewline(out, indent, depth + 1);
      }
      AppendEscapedString(out, members_[i].key);
      out += indent > 0 ? ": " : ":";
      members_[i].value.DumpTo(out, indent, depth + 1);
    }
    if (indent > 0) {
      AppendNewline(out, indent, depth);
    }
    out.push_back('}');
    return;
  }
}

std::string Json::Dump(int indent) const {
  std::string out;
  DumpTo(out, indent, 0);
  return out;
}

// ---------------------------------------------------------------------------
// Parsing
// ---------------------------------------------------------------------------

// Recursive-descent parser over RFC 8259. Every read checks the remaining
// length first; nesting is bounded so that hostile input cannot exhaust the
// stack.
class JsonParser {
public:
  explicit JsonParser(std::string_view text) : text_(text) {}

  std::optional<Json> ParseDocument() {
    SkipWhitespace();
    std::optional<Json> value = ParseValue(0);
    if (!value) {
      return std::nullopt;
    }
    SkipWhitespace();
    if (pos_ != text_.size()) {
      return std::nullopt; // trailing content
    }
    return value;
  }

private:
  static constexpr int kMaxDepth = 512;

  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return text_[pos_]; }

  void SkipWhitespace() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) {
      ++pos_;
    }
  }

  bool Consume(std::string_view literal) {
    if (text_.substr(pos_, literal.size()) != literal) {
      return false;
    }
    pos_ += literal.size();
    return true;
  }

  std::optional<Json> ParseValue(int depth) {
    if (AtEnd() || depth > kMaxDepth) {
      return std::nullopt;
    }
    switch (Peek()) {
    case '{':
      return ParseObject(depth);
    case '[':
      return ParseArray(depth);
    case '"': {
      std::optional<std::string> s = ParseString();
      if (!s) {
        return std::nullopt;
      }
      return Json::String(std::move(*s));
    }
    case 't':
      return Consume("true") ? std::optional<Json>(Json::Bool(true)) : std::nullopt;
    case 'f':
      return Consume("false") ? std::optional<Json>(Json::Bool(false)) : std::nullopt;
    case 'n':
      return Consume("null") ? std::optional<Json>(Json::Null()) : std::nullopt;
    default:
      return ParseNumber();
    }
  }

  std::optional<Json> ParseObject(int depth) {
    ++pos_; // '{'
    Json object = Json::Object();
    SkipWhitespace();
    if (!AtEnd() && Peek() == '}') {
      ++pos_;
      return object;
    }
    for (;;) {
      SkipWhitespace();
      if (AtEnd() || Peek() != '"') {
        return std::nullopt;
      }
      std::optional<std::string> key = ParseString();
      if (!key || object.Find(*key) != nullptr) {
        return std::nullopt; // bad name, or a duplicate
      }
      SkipWhitespace();
      if (AtEnd() || Peek() != ':') {
        return std::nullopt;
      }
      ++pos_;
      SkipWhitespace();
      std::optional<Json> value = ParseValue(depth + 1);
      if (!value) {
        return std::nullopt;
      }
      object.members_.push_back(Json::Member{std::move(*key), std::move(*value)});
      SkipWhitespace();
      if (AtEnd()) {
        return std::nullopt;
      }
      if (Peek() == ',') {
        ++pos_;
        continue;
      }
      if (Peek() == '}') {
        ++pos_;
        return object;
      }
      return std::nullopt;
    }
  }

  std::optional<Json> ParseArray(int depth) {
    ++pos_; // '['
    Json array = Json::Array();
    SkipWhitespace();
    if (!AtEnd() && Peek() == ']') {
      ++pos_;
      return array;
    }
    for (;;) {
      SkipWhitespace();
      std::optional<Json> value = ParseValue(depth + 1);
      if (!value) {
        return std::nullopt;
      }
      array.elements_.push_back(std::move(*value));
      SkipWhitespace();
      if (AtEnd()) {
        return std::nullopt;
      }
      if (Peek() == ',') {
        ++pos_;
        continue;
      }
      if (Peek() == ']') {
        ++pos_;
        return array;
      }
      return std::nullopt;
    }
  }

  // Four hexadecimal digits of a \u escape.
  std::optional<uint32_t> ParseHex4() {
    if (text_.size() - pos_ < 4) {
      return std::nullopt;
    }
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    return value;
  }

  static void AppendUtf8(std::string &out, uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  std::optional<std::string> ParseString() {
    ++pos_; // opening quote
    std::string out;
    for (;;) {
      if (AtEnd()) {
        return std::nullopt;
      }
      const unsigned char c = static_cast<unsigned char>(Peek());
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c < 0x20) {
        return std::nullopt; // control characters must be escaped
      }
      if (c != '\\') {
        const size_t length = Utf8SequenceLength(text_, pos_);
        if (length == 0) {
          return std::nullopt;
        }
        out.append(text_.substr(pos_, length));
        pos_ += length;
        continue;
      }
      ++pos_; // backslash
      if (AtEnd()) {
        return std::nullopt;
      }
      const char e = text_[pos_++];
      if (e == 'u') {
        std::optional<uint32_t> unit = ParseHex4();
        if (!unit) {
          return std::nullopt;
        }
        uint32_t cp = *unit;
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return std::nullopt; // a low surrogate without its high half
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // A high surrogate must be followed by an escaped low surrogate.
          if (!Consume("\\u")) {
            return std::nullopt;
          }
          std::optional<uint32_t> low = ParseHex4();
          if (!low || *low < 0xDC00 || *low > 0xDFFF) {
            return std::nullopt;
          }
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
        }
        AppendUtf8(out, cp);
        continue;
      }
      if (e == '/') {
        out.push_back('/');
        continue;
      }
      const ShortEscape *escape = std::find_if(std::begin(kShortEscapes), std::end(kShortEscapes),
                                               [e](const ShortEscape &x) { return x.letter == e; });
      if (escape == std::end(kShortEscapes)) {
        return std::nullopt;
      }
      out.push_back(escape->character);
    }
  }

  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  // One or more decimal digits; false, consuming nothing, when there is none.
  bool SkipDigits() {
    if (AtEnd() || !IsDigit(Peek())) {
      return false;
    }
    while (!AtEnd() && IsDigit(Peek())) {
      ++pos_;
    }
    return true;
  }

  std::optional<Json> ParseNumber() {
    const size_t start = pos_;
    bool negative = false;
    bool integral = true;
    if (!AtEnd() && Peek() == '-') {
      negative = true;
      ++pos_;
    }
    if (!AtEnd() && Peek() == '0') {
      ++pos_; // no leading zeros
    } else if (!SkipDigits()) {
      return std::nullopt;
    }
    if (!AtEnd() && Peek() == '.') {
      integral = false;
      ++pos_;
      if (!SkipDigits()) {
        return std::nullopt;
      }
    }
    if (!AtEnd() && (Peek() == 'e' || Peek() == 'E')) {
      integral = false;
      ++pos_;
      if (!AtEnd() && (Peek() == '+' || Peek() == '-')) {
        ++pos_;
      }
      if (!SkipDigits()) {
        return std::nullopt;
      }
    }
    const std::string token(text_.substr(start, pos_ - start));
    if (integral) {
      // Exact integer arithmetic where the value fits, a double otherwise.
      uint64_t magnitude = 0;
      bool overflow = false;
      for (size_t i = negative ? 1 : 0; i < token.size(); ++i) {
        const uint64_t digit = static_cast<uint64_t>(token[i] - '0');
        if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
          overflow = true;
          break;
        }
        magnitude = magnitude * 10 + digit;
      }
      if (!overflow) {
        if (!negative) {
          return Json::Unsigned(magnitude);
        }
        if (magnitude <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1) {
          return Json::Number(magnitude == 0 ? 0 : -static_cast<int64_t>(magnitude - 1) - 1);
        }
      }
    }
    // strtod accepts a superset of the grammar checked above, so the whole
    // token is consumed.
    return Json::Double(std::strtod(token.c_str(), nullptr));
  }

  std::string_view text_;
  size_t pos_ = 0;
};

std::optional<Json> Json::Parse(std::string_view text) {
  return JsonParser(text).ParseDocument();
}

} // namespace errlog
