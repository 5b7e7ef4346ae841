// The log of firmware service calls made by the driver, in order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace errlog::sim {

struct ServiceCall {
  std::string service;             // UEFI/PI member name: "LocateProtocol", "Register", ...
  std::string protocol;            // standard name of the protocol concerned, if any
  std::optional<uint64_t> value;   // SwSmiInputValue, pool size, ...
  std::optional<uint64_t> address; // buffer released or allocated, if any
  uint64_t status = 0;             // what the service returned
};

using ServiceLog = std::vector<ServiceCall>;

} // namespace errlog::sim
