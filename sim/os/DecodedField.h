// One decoded field of a structure that the OS-side decoders read (a CPER
// section, a HEST error source): its name as the standard gives it and its
// value, rendered for people as CperDecoder.h describes.
#pragma once

#include <string>

namespace errlog::os {

struct DecodedField {
  std::string name;
  std::string value;
};

} // namespace errlog::os
