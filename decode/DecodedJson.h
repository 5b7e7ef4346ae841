// What the decoders found, as JSON values (errlog-sim's --json output).
#pragma once

#include "decode/CperDecoder.h"
#include "decode/HestDecoder.h"
#include "sim/util/Json.h"

namespace errlog::os {

Json BlockToJson(const DecodedBlock &block);
Json HestToJson(const DecodedHest &hest);

} // namespace errlog::os
