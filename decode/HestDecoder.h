// The operating system's view of the ACPI HEST table: its header and the
// error source structures in it, decoded field by field (the generic hardware
// error sources in full), with every inconsistency listed. Like the status
// block decoder it accepts any bytes of any length and never reads outside
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "decode/DecodedField.h"

namespace errlog::os {

// The standard header of every ACPI table.
inline constexpr size_t kAcpiHeaderLength = 36;

// One error source structure of a HEST table.
struct DecodedHestSource {
  size_t offset = 0; // from the start of the table
  uint16_t type = 0;
  std::string typeName;
  size_t length = 0; // bytes the structure occupies; 0 when the type's size is unknown
  std::vector<DecodedField> fields;

  const DecodedField *Find(std::string_view fieldName) const;
};

struct DecodedHest {
  size_t length = 0;     // bytes handed to the decoder
  std::string signature; // printable form of the 4 signature bytes
  uint32_t tableLength = 0;
  uint8_t revision = 0;
  uint8_t checksum = 0;
  bool checksumValid = false; // the table's bytes sum to 0 modulo 256
  std::string oemId, oemTableId;
  uint32_t oemRevision = 0;
  std::string creatorId;
  uint32_t creatorRevision = 0;
  uint32_t errorSourceCount = 0;
  std::vector<DecodedHestSource> sources;
  std::vector<std::string> problems;

  bool Acceptable() const { return problems.empty(); }
};

DecodedHest DecodeHest(const uint8_t *bytes, size_t length);

} // namespace errlog::os
