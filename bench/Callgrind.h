// Reads the profile dumps that callgrind writes when the benchmark asks for
// one after each scenario, and sums the instructions executed in one object
// (the driver's shared object), split into the driver's own functions, the
// simulator binding of the raw hardware accesses, and linker stubs.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace errlog::bench {

struct ObjectInstructions {
  uint64_t driver = 0;  // functions of the driver proper
  uint64_t binding = 0; // MmioRead*/MmioWrite* and the simulator glue behind them
  uint64_t stubs = 0;   // PLT entries and other code without a symbol
  std::map<std::string, uint64_t> byFunction;
};

// Dumps named PREFIX.N (and PREFIX itself) whose trigger is a client request;
// keyed by the request's text. Throws std::runtime_error when none is found.
std::map<std::string, ObjectInstructions> ReadCallgrindDumps(const std::string &prefix,
                                                             const std::string &objectName);

} // namespace errlog::bench
