// What the decoders of status blocks and of the HEST and their text and JSON
// forms share: bounded reads of the input, the rendering of values (see
// CperDecoder.h), problems that name their offset, and the writer of decoded
// fields. Internal to the decoder files.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "decode/DecodedField.h"
#include "sim/util/Json.h"
#include "sim/util/Text.h"

namespace errlog::os::detail {

// ---------------------------------------------------------------------------
// Bounded little-endian reads
// ---------------------------------------------------------------------------

class ByteView {
public:
  ByteView() = default;
  ByteView(const uint8_t *data, size_t size) : data_(data), size_(data ? size : 0) {}

  size_t Size() const { return size_; }
  const uint8_t *Data() const { return data_; }

  // True when [offset, offset + width) lies within the view.
  bool Has(uint64_t offset, uint64_t width) const {
    return offset <= size_ && width <= size_ - offset;
  }

  // Little-endian unsigned value of `width` (1..8) bytes. Callers check Has()
  // first; out-of-range reads yield 0 rather than touching memory.
  uint64_t Le(uint64_t offset, size_t width) const {
    if (!Has(offset, width)) {
      return 0;
    }
    uint64_t value = 0;
    for (size_t i = width; i-- > 0;) {
      value = (value << 8) | data_[offset + i];
    }
    return value;
  }
  uint8_t U8(uint64_t offset) const { return static_cast<uint8_t>(Le(offset, 1)); }
  uint16_t U16(uint64_t offset) const { return static_cast<uint16_t>(Le(offset, 2)); }
  uint32_t U32(uint64_t offset) const { return static_cast<uint32_t>(Le(offset, 4)); }
  uint64_t U64(uint64_t offset) const { return Le(offset, 8); }

  // The part of the view from `offset` on, at most `width` bytes.
  ByteView Sub(uint64_t offset, uint64_t width) const {
    if (offset >= size_) {
      return ByteView(data_ + size_, 0);
    }
    const uint64_t available = size_ - offset;
    return ByteView(data_ + offset, static_cast<size_t>(std::min(width, available)));
  }

  std::vector<uint8_t> Copy() const {
    return size_ ? std::vector<uint8_t>(data_, data_ + size_) : std::vector<uint8_t>();
  }

private:
  const uint8_t *data_ = nullptr;
  size_t size_ = 0;
};

// ---------------------------------------------------------------------------
// Rendering helpers
// ---------------------------------------------------------------------------

inline std::string Hex(uint64_t value) {
  return HexText(value);
}

inline std::string Dec(uint64_t value) {
  return std::to_string(value);
}

inline std::string HexBytes(const uint8_t *bytes, size_t length) {
  return BytesText(bytes, length);
}

// "value (note, note)", or just "value" when no note is added.
class Annotated {
public:
  explicit Annotated(std::string value) : text_(std::move(value)) {}

  void Note(std::string_view note) {
    if (notes_ == 0) {
      text_.reserve(64); // enough for most: a few bit names
    }
    text_ += notes_++ == 0 ? " (" : ", ";
    text_ += note;
  }
  std::string Take() {
    if (notes_ != 0) {
      text_ += ')';
    }
    return std::move(text_);
  }

private:
  std::string text_;
  size_t notes_ = 0;
};

// The mask in hex with the names of its set bits; bits without a name appear
// as "bit N".
std::string Mask(uint64_t mask, std::initializer_list<const char *> names);

// "offset N: " and the text of the problem, given in parts.
template <typename... Parts>
std::string Problem(uint64_t offset, const Parts &...parts) {
  return Concat("offset ", Dec(offset), ": ", parts...);
}

// Adds decoded fields of one structure, each only when its bytes lie in the
// structure, so a short structure yields the fields that fit.
class FieldWriter {
public:
  // `fields`: how many fields the structure has at most, room for which is
  // made at once.
  FieldWriter(ByteView bytes, std::vector<DecodedField> &out, size_t fields = 0)
      : bytes_(bytes), out_(out) {
    out_.reserve(out_.size() + fields);
  }

  bool Fits(uint64_t offset, size_t width) const { return bytes_.Has(offset, width); }
  uint64_t Get(uint64_t offset, size_t width) const { return bytes_.Le(offset, width); }

  void Add(std::string name, std::string value) {
    out_.push_back(DecodedField{std::move(name), std::move(value), std::nullopt});
  }

  // A field rendered by `render` from its integer value, when it fits. The
  // name becomes a string only then.
  template <typename Render>
  bool AddWith(std::string_view name, uint64_t offset, size_t width, Render render) {
    if (!Fits(offset, width)) {
      return false;
    }
    Add(std::string(name), render(Get(offset, width)));
    return true;
  }
  bool AddHex(std::string_view name, uint64_t offset, size_t width) {
    return AddWith(name, offset, width, [](uint64_t v) { return Hex(v); });
  }
  bool AddDec(std::string_view name, uint64_t offset, size_t width) {
    return AddWith(name, offset, width, [](uint64_t v) { return Dec(v); });
  }
  bool AddBytes(std::string_view name, uint64_t offset, size_t width) {
    if (!Fits(offset, width)) {
      return false;
    }
    Add(std::string(name), HexBytes(bytes_.Data() + offset, width));
    return true;
  }

private:
  ByteView bytes_;
  std::vector<DecodedField> &out_;
};

// The Block Status word with its bits named and its entry count.
std::string BlockStatusText(uint32_t status);

// The field of this name, or null.
const DecodedField *FindField(const std::vector<DecodedField> &fields, std::string_view name);

} // namespace errlog::os::detail
