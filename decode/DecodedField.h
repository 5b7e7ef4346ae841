// One decoded field of a structure that the OS-side decoders read (a CPER
// section, a HEST error source): its name as the standard gives it and its
// value, rendered for people as CperDecoder.h describes.
#pragma once

#include <optional>
#include <string>

namespace errlog::os {

struct DecodedField {
  std::string name;
  std::string value;
  // Whether the structure's Validation Bits claim the field, for a field
  // that a validation bit names; none for one that no bit names.
  std::optional<bool> valid;
};

} // namespace errlog::os
