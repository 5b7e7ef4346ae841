// A small ordered JSON value for the host side: the simulator's reports, the
// command-line tools' machine-readable output and the tests that read it back.
//
// Objects keep their members in insertion order, so output is stable and
// reads in the order the producer chose. Dump() always produces valid JSON
// (RFC 8259); Parse() is strict and accepts exactly RFC 8259 text (no comments,
// no trailing commas, no duplicate member names, valid UTF-8 only).
//
// Host-only code: it uses the standard library freely and is never linked into
// the firmware image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace errlog {

class Json {
public:
  enum class Type { Null, Bool, Integer, Unsigned, Double, String, Array, Object };

  // A default-constructed value is null.
  Json() = default;

  static Json Object();
  static Json Array();
  static Json String(std::string value);
  static Json Number(int64_t value);
  static Json Unsigned(uint64_t value);
  static Json Double(double value);
  static Json Bool(bool value);
  static Json Null();

  // "0x" followed by the value in lowercase hexadecimal without leading zeros
  // ("0x0" for zero).
  static Json Hex(uint64_t value);
  // The bytes as lowercase hexadecimal, two digits a byte, no separators.
  static Json Bytes(const uint8_t *bytes, size_t length);

  // Adds a member to an object, or replaces the value of an existing member in
  // place (the member keeps its position). Throws std::logic_error when this
  // value is not an object. Returns *this so that calls can be chained.
  Json &Set(std::string key, Json value);
  // Appends an element to an array. Throws std::logic_error when this value is
  // not an array. Returns *this.
  Json &Push(Json value);

  Type GetType() const { return type_; }
  bool IsNull() const { return type_ == Type::Null; }
  bool IsBool() const { return type_ == Type::Bool; }
  bool IsNumber() const {
    return type_ == Type::Integer || type_ == Type::Unsigned || type_ == Type::Double;
  }
  bool IsString() const { return type_ == Type::String; }
  bool IsArray() const { return type_ == Type::Array; }
  bool IsObject() const { return type_ == Type::Object; }

  // Accessors return a neutral value (empty string, 0, false) for a value of
  // another type, so that tests can compare without checking the type first.
  std::string AsString() const;
  bool AsBool() const;
  // Integers as they were stored; a double is truncated; out-of-range values
  // are clamped to the target type.
  int64_t AsInt64() const;
  uint64_t AsUint64() const;
  double AsDouble() const;

  // The member of an object with this name, or null when there is none or this
  // value is not an object.
  const Json *Find(std::string_view key) const;
  // Number of elements of an array or members of an object; 0 otherwise.
  size_t Size() const;
  // Element i of an array, or the value of member i of an object. Throws
  // std::out_of_range when i is not below Size().
  const Json &At(size_t index) const;
  // Name of member i of an object. Throws std::out_of_range when this is not
  // an object or i is not below Size().
  const std::string &KeyAt(size_t index) const;

  // Structural equality. Numbers compare by value across the integer kinds;
  // object members must match in name, value and order.
  bool operator==(const Json &other) const;

  // Serialises the value. indent > 0 puts each element and member on its own
  // line, indented by that many spaces a level; indent <= 0 gives compact
  // output without any whitespace. Control characters in strings are written
  // as \u00XX (or their short escapes); bytes that are not valid UTF-8 are
  // written as \u00XX as well, so the output is always valid JSON.
  std::string Dump(int indent = 2) const;

  // Parses a complete JSON text (surrounding whitespace allowed). Returns no
  // value for anything that is not valid RFC 8259 JSON, for duplicate member
  // names and for nesting deeper than 512 levels.
  static std::optional<Json> Parse(std::string_view text);

private:
  struct Member;

  void DumpTo(std::string &out, int indent, int depth) const;

  Type type_ = Type::Null;
  bool bool_ = false;
  int64_t int_ = 0;
  uint64_t uint_ = 0;
  double double_ = 0.0;
  std::string string_;
  std::vector<Json> elements_;
  std::vector<Member> members_;

  friend class JsonParser;
};

struct Json::Member {
  std::string key;
  Json value;
};

} // namespace errlog
