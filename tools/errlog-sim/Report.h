// Reports of errlog-sim: the text a person reads, one line a step with what
// the OS and (with tracing) the hardware saw below it, and the JSON object that
// programs read. The JSON keys and shapes are documented in docs/errlog-sim.md
// and are kept stable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/util/Json.h"
#include "tools/errlog-sim/Runner.h"

namespace errlog::cli {

std::string RunText(const RunResult &run);
Json RunJson(const RunResult &run);

// `decode`: a raw Generic Error Status Block, as an OS would read it.
std::string DecodeText(const std::string &file, const std::vector<uint8_t> &bytes);
Json DecodeJson(const std::string &file, const std::vector<uint8_t> &bytes);

} // namespace errlog::cli
