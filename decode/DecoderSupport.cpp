/*
 * Turns bit masks and the Block Status word into annotated text through Annotated, and looks up
 * decoded fields by name.
 */
#include "decode/DecoderSupport.h"

namespace errlog::os::detail {

namespace {

const char *const kBlockStatusBits[] = {"uncorrectable error valid", "correctable error valid",
                                        "multiple uncorrectable errors",
                                        "multiple correctable errors"};

} // namespace

// Names map to bits from 0 upward; 0x5 with one name "a" gives "0x5 (a, bit 2)", and 0 gives plain
// "0x0".
std::string Mask(uint64_t mask, std::initializer_list<const char *> names) {
  Annotated out(Hex(mask));
  size_t bit = 0;
  for (const char *name : names) {
    // Shifting a 64-bit value by 64 or more is undefined, hence the bound.
    if (bit < 64 && (mask >> bit) & 1) {
      out.Note(name);
    }
    ++bit;
  }
  for (; bit < 64; ++bit) {
    if ((mask >> bit) & 1) {
      out.Note(Concat("bit ", Dec(bit)));
    }
  }
  return out.Take();
}

std::string BlockStatusText(uint32_t status) {
  Annotated out(Hex(status));
  for (int bit = 0; bit < 4; ++bit) {
    if ((status >> bit) & 1) {
      out.Note(kBlockStatusBits[bit]);
    }
  }
  // Noted even when zero: 0x11 gives "0x11 (uncorrectable error valid, entry count 1)".
  out.Note(Concat("entry count ", Dec((status >> 4) & 0x3FF)));
  if (status & 0xFFFFC000u) {
    // Bits 14-31, shown in place rather than shifted down.
    out.Note(Concat("reserved bits ", Hex(status & 0xFFFFC000u)));
  }
  return out.Take();
}

// The first match wins; the pointer is valid only while the vector is unchanged.
const DecodedField *FindField(const std::vector<DecodedField> &fields, std::string_view name) {
  for (const DecodedField &field : fields) {
    if (field.name == name) {
      return &field;
    }
  }
  return nullptr;
}

} // namespace errlog::os::detail
