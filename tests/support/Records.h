// Small helpers shared by the test suites: reading and writing little-endian
// fields of block bytes, the decoder's problems as text, and the service-call
// log as names.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "decode/CperDecoder.h"
#include "sim/firmware/ServiceLog.h"

namespace errlog::test {

template <typename T>
T Field(const std::vector<uint8_t> &bytes, size_t offset) {
  T value{};
  if (offset + sizeof(T) <= bytes.size()) {
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
  }
  return value;
}

inline uint32_t U32(const std::vector<uint8_t> &bytes, size_t offset) {
  return Field<uint32_t>(bytes, offset);
}
inline uint16_t U16(const std::vector<uint8_t> &bytes, size_t offset) {
  return Field<uint16_t>(bytes, offset);
}
inline uint64_t U64(const std::vector<uint8_t> &bytes, size_t offset) {
  return Field<uint64_t>(bytes, offset);
}

inline std::vector<uint8_t> Slice(const std::vector<uint8_t> &bytes, size_t offset, size_t length) {
  return std::vector<uint8_t>(bytes.begin() + offset, bytes.begin() + offset + length);
}

// Writes the low `width` bytes of value at offset, growing the bytes to hold
// them.
inline void Put(std::vector<uint8_t> &bytes, size_t offset, uint64_t value, size_t width) {
  if (bytes.size() < offset + width) {
    bytes.resize(offset + width);
  }
  for (size_t i = 0; i < width; ++i) {
    bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}
inline void Put8(std::vector<uint8_t> &bytes, size_t offset, uint64_t value) {
  Put(bytes, offset, value, 1);
}
inline void Put16(std::vector<uint8_t> &bytes, size_t offset, uint64_t value) {
  Put(bytes, offset, value, 2);
}
inline void Put32(std::vector<uint8_t> &bytes, size_t offset, uint64_t value) {
  Put(bytes, offset, value, 4);
}
inline void Put64(std::vector<uint8_t> &bytes, size_t offset, uint64_t value) {
  Put(bytes, offset, value, 8);
}

// The decoder's problems with a block, one a line, for a failure message.
inline std::string Problems(const os::DecodedBlock &block) {
  std::string all;
  for (const std::string &problem : block.problems) {
    all += problem + "\n";
  }
  return all;
}

// "Service" or "Service(PROTOCOL)" or "Service=value" for each call, in order.
inline std::vector<std::string> CallNames(const sim::ServiceLog &log) {
  std::vector<std::string> names;
  for (const auto &call : log) {
    std::string name = call.service;
    if (!call.protocol.empty() && call.service != "RegisterErrorSource") {
      name += "(" + call.protocol + ")";
    }
    if ((call.service == "Register" || call.service == "UnRegister") && call.value) {
      char text[16];
      std::snprintf(text, sizeof text, "=0x%llX", static_cast<unsigned long long>(*call.value));
      name += text;
    }
    names.push_back(name);
  }
  return names;
}

} // namespace errlog::test
