// What the decoders found, as text for people (errlog-sim's report, `decode`
// and `dump`).
#pragma once

#include <string>
#include <string_view>

#include "decode/CperDecoder.h"
#include "decode/HestDecoder.h"

namespace errlog::os {

// Block status bits named, severity named, each entry with its header and its
// section field by field, then the problems. Every line starts with `indent`.
std::string FormatBlockText(const DecodedBlock &block, std::string_view indent = "");
std::string FormatHestText(const DecodedHest &hest);

} // namespace errlog::os
