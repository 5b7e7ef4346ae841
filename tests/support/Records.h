// Small helpers shared by the test suites: reading little-endian fields out of
// block bytes, and the service-call log as names.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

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

// "Service" or "Service(PROTOCOL)" or "Service=value" for each call, in order.
inline std::vector<std::string> CallNames(const sim::ServiceLog &log) {
  std::vector<std::string> names;
  for (const auto &call : log) {
    std::string name = call.service;
    if (!call.protocol.empty() && call.service != "RegisterErrorSource") {
      name += "(" + call.protocol + ")";
    }
    if (call.service == "Register" && call.value) {
      char text[16];
      std::snprintf(text, sizeof text, "=0x%llX", static_cast<unsigned long long>(*call.value));
      name += text;
    }
    names.push_back(name);
  }
  return names;
}

} // namespace errlog::test
