// A fuzz input read as a stream of little-endian fields. Reads past the end
// give zeros, so every byte string is a complete input and a short input is
// the same as one padded with zeros: the seeds in fuzz/corpus/ are written in
// this format and stay short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace errlog::fuzz {

class FuzzInput {
public:
  FuzzInput(const uint8_t *data, size_t size) : data_(data), size_(size) {}

  size_t Remaining() const { return size_ - at_; }
  bool Empty() const { return at_ >= size_; }

  uint8_t U8() { return uint8_t(Take(1)); }
  uint16_t U16() { return uint16_t(Take(2)); }
  uint32_t U32() { return uint32_t(Take(4)); }
  uint64_t U64() { return Take(8); }
  bool Bool() { return (U8() & 1) != 0; }
  // A choice among n (n > 0), from one byte.
  unsigned Choice(unsigned n) { return U8() % n; }

  // Copies up to length bytes of the input into out and zero-fills the rest.
  void Bytes(void *out, size_t length) {
    const size_t have = Remaining() < length ? Remaining() : length;
    if (have != 0) {
      std::memcpy(out, data_ + at_, have);
    }
    std::memset(static_cast<uint8_t *>(out) + have, 0, length - have);
    at_ += have;
  }

private:
  uint64_t Take(size_t bytes) {
    uint64_t value = 0;
    for (size_t i = 0; i < bytes; i++) {
      if (at_ < size_) {
        value |= uint64_t(data_[at_++]) << (8 * i);
      }
    }
    return value;
  }

  const uint8_t *data_;
  size_t size_;
  size_t at_ = 0;
};

} // namespace errlog::fuzz
