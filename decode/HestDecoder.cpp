// Decoder of the ACPI HEST table, as the operating system reads it: the table
// header, then the error source structures within the table's Length. Reads
// stay in bounds on any input, as for the status blocks (CperDecoder.cpp).
#include "decode/HestDecoder.h"

#include <algorithm>

#include "decode/DecoderSupport.h"

namespace errlog::os {

using namespace detail;

namespace {

// ---------------------------------------------------------------------------
// Names from ACPI APEI
// ---------------------------------------------------------------------------

// ACPI Generic Address Structure address space identifiers.
std::string AddressSpaceName(uint8_t id) {
  switch (id) {
  case 0x00:
    return "System Memory";
  case 0x01:
    return "System I/O";
  case 0x02:
    return "PCI Configuration";
  case 0x03:
    return "Embedded Controller";
  case 0x04:
    return "SMBus";
  case 0x05:
    return "SystemCMOS";
  case 0x06:
    return "PciBarTarget";
  case 0x07:
    return "IPMI";
  case 0x08:
    return "General Purpose I/O";
  case 0x09:
    return "GenericSerialBus";
  case 0x0A:
    return "Platform Communications Channel";
  case 0x7F:
    return "Functional Fixed Hardware";
  default:
    return "reserved";
  }
}

std::string AccessSizeName(uint8_t size) {
  switch (size) {
  case 0:
    return "undefined";
  case 1:
    return "byte";
  case 2:
    return "word";
  case 3:
    return "dword";
  case 4:
    return "qword";
  default:
    return "reserved";
  }
}

// ACPI Hardware Error Notification Structure types.
std::string NotificationTypeName(uint8_t type) {
  switch (type) {
  case 0:
    return "Polled";
  case 1:
    return "External Interrupt";
  case 2:
    return "Local Interrupt";
  case 3:
    return "SCI";
  case 4:
    return "NMI";
  case 5:
    return "CMCI";
  case 6:
    return "MCE";
  case 7:
    return "GPIO-Signal";
  case 8:
    return "ARMv8 SEA";
  case 9:
    return "ARMv8 SEI";
  case 10:
    return "External Interrupt - GSIV";
  case 11:
    return "Software Delegated Exception";
  default:
    return "reserved";
  }
}

// ---------------------------------------------------------------------------
// Error source structures
// ---------------------------------------------------------------------------

constexpr size_t kHestFixedLength = 40; // ACPI header + Error Source Count

std::string HestTypeName(uint16_t type) {
  switch (type) {
  case 0:
    return "IA-32 Architecture Machine Check Exception";
  case 1:
    return "IA-32 Architecture Corrected Machine Check";
  case 2:
    return "IA-32 Architecture NMI Error Source";
  case 6:
    return "PCI Express Root Port AER";
  case 7:
    return "PCI Express Device AER";
  case 8:
    return "PCI Express/PCI-X Bridge AER";
  case 9:
    return "Generic Hardware Error Source";
  case 10:
    return "Generic Hardware Error Source version 2";
  case 11:
    return "IA-32 Architecture Deferred Machine Check";
  default:
    return "unknown";
  }
}

// Length of an error source structure of a known type, from ACPI's tables;
// the machine-check types carry a variable number of 28-byte bank records,
// whose count is read from the structure. 0 when the length is not known (an
// unknown type, or a count that lies outside the table).
uint64_t HestSourceLength(ByteView s, uint16_t type) {
  constexpr uint64_t kBank = 28;
  switch (type) {
  case 0:
    return s.Has(32, 1) ? 40 + kBank * s.U8(32) : 0;
  case 1:
  case 11:
    return s.Has(44, 1) ? 48 + kBank * s.U8(44) : 0;
  case 2:
    return 20;
  case 6:
    return 48;
  case 7:
    return 44;
  case 8:
    return 56;
  case 9:
    return 64;
  case 10:
    return 88;
  default:
    return 0;
  }
}

void AddGas(FieldWriter &w, std::string_view prefix, uint64_t at) {
  w.AddWith(Concat(prefix, " Space Id"), at, 1, [](uint64_t v) {
    return Concat(Dec(v), " (", AddressSpaceName(static_cast<uint8_t>(v)), ")");
  });
  w.AddDec(Concat(prefix, " Bit Width"), at + 1, 1);
  w.AddDec(Concat(prefix, " Bit Offset"), at + 2, 1);
  w.AddWith(Concat(prefix, " Access Size"), at + 3, 1, [](uint64_t v) {
    return Concat(Dec(v), " (", AccessSizeName(static_cast<uint8_t>(v)), ")");
  });
  w.AddHex(prefix, at + 4, 8);
}

// Generic Hardware Error Source (type 9), and the first 64 bytes of version 2
// (type 10), which extends it with the read-acknowledge register.
void DecodeGenericSource(ByteView s, uint64_t at, DecodedHestSource &src,
                         std::vector<std::string> &problems) {
  FieldWriter w(s, src.fields);
  w.AddWith("Related Source Id", 4, 2,
            [](uint64_t v) { return v == 0xFFFF ? Concat(Hex(v), " (none)") : Hex(v); });
  w.AddHex("Flags", 6, 1);
  w.AddDec("Enabled", 7, 1);
  w.AddDec("Number of Records To Pre-allocate", 8, 4);
  w.AddDec("Max Sections Per Record", 12, 4);
  w.AddDec("Max Raw Data Length", 16, 4);
  AddGas(w, "Error Status Address", 20);
  w.AddWith("Notification Type", 32, 1, [](uint64_t v) {
    return Concat(Dec(v), " (", NotificationTypeName(static_cast<uint8_t>(v)), ")");
  });
  w.AddDec("Notification Length", 33, 1);
  w.AddHex("Configuration Write Enable", 34, 2);
  w.AddDec("Poll Interval", 36, 4);
  w.AddHex("Vector", 40, 4);
  w.AddDec("Switch To Polling Threshold Value", 44, 4);
  w.AddDec("Switch To Polling Threshold Window", 48, 4);
  w.AddDec("Error Threshold Value", 52, 4);
  w.AddDec("Error Threshold Window", 56, 4);
  w.AddDec("Error Status Block Length", 60, 4);
  if (src.type == 10) {
    AddGas(w, "Read Ack Register", 64);
    w.AddHex("Read Ack Preserve", 76, 8);
    w.AddHex("Read Ack Write", 84, 8);
  }
  // Linux reads the status address through apei_read, which takes access
  // sizes 1 to 4 only; with any other it refuses the whole source.
  if (s.Has(23, 1) && (s.U8(23) < 1 || s.U8(23) > 4)) {
    problems.push_back(Problem(at + 23, "Error Status Address Access Size is ", Dec(s.U8(23)), " (",
                               AccessSizeName(s.U8(23)),
                               "); Linux rejects the source: it accepts 1 to 4"));
  }
  if (s.Has(33, 1) && s.U8(33) != 28) {
    problems.push_back(
        Problem(at + 33, "notification structure Length is ", Dec(s.U8(33)), " (28 expected)"));
  }
}

std::string TableText(ByteView table, uint64_t offset, size_t width) {
  return table.Has(offset, width) ? PrintableText(table.Data() + offset, width) : std::string();
}

} // namespace

const DecodedField *DecodedHestSource::Find(std::string_view fieldName) const {
  return FindField(fields, fieldName);
}

DecodedHest DecodeHest(const uint8_t *bytes, size_t length) {
  const ByteView table(bytes, length);
  DecodedHest out;
  out.length = table.Size();
  if (table.Size() < kAcpiHeaderLength) {
    out.problems.push_back(Problem(0, "table of ", Dec(table.Size()),
                                   " bytes is shorter than the 36-byte ACPI header"));
    return out;
  }
  out.signature = TableText(table, 0, 4);
  out.tableLength = table.U32(4);
  out.revision = table.U8(8);
  out.checksum = table.U8(9);
  out.oemId = TableText(table, 10, 6);
  out.oemTableId = TableText(table, 16, 8);
  out.oemRevision = table.U32(24);
  out.creatorId = TableText(table, 28, 4);
  out.creatorRevision = table.U32(32);

  if (table.U32(0) != 0x54534548u) { // "HEST"
    out.problems.push_back(Problem(0, "signature is \"", out.signature, "\", not \"HEST\""));
  }
  if (out.tableLength > table.Size()) {
    out.problems.push_back(Problem(4, "Length ", Dec(out.tableLength), " runs past the ",
                                   Dec(table.Size()), " bytes of the table"));
  }
  // The checksum byte makes the whole table sum to zero modulo 256.
  const uint64_t end = std::min<uint64_t>(out.tableLength, table.Size());
  uint8_t sum = 0;
  for (uint64_t i = 0; i < end; ++i) {
    sum = static_cast<uint8_t>(sum + table.Data()[i]);
  }
  out.checksumValid = out.tableLength <= table.Size() && sum == 0;
  if (out.tableLength > table.Size()) {
    out.problems.push_back(Problem(9, "checksum cannot be verified: the table is incomplete"));
  } else if (sum != 0) {
    out.problems.push_back(Problem(9, "checksum ", Hex(out.checksum), " is wrong: the ",
                                   Dec(out.tableLength), " bytes sum to ", Hex(sum),
                                   " modulo 256, not 0"));
  }
  if (out.tableLength < kHestFixedLength) {
    out.problems.push_back(Problem(4, "Length ", Dec(out.tableLength),
                                   " leaves no room for the Error Source Count (",
                                   Dec(kHestFixedLength), " bytes needed)"));
    return out;
  }
  if (end < kHestFixedLength) {
    return out; // the count itself is missing; reported above
  }
  out.errorSourceCount = table.U32(36);

  // Walk the error source structures within the table's Length.
  const ByteView body = table.Sub(0, end);
  uint64_t pos = kHestFixedLength;
  bool complete = true;
  while (pos < end && out.sources.size() < out.errorSourceCount) {
    if (!body.Has(pos, 4)) {
      out.problems.push_back(
          Problem(pos, Dec(end - pos), " bytes left, too few for an error source header"));
      complete = false;
      break;
    }
    DecodedHestSource src;
    src.offset = static_cast<size_t>(pos);
    src.type = body.U16(pos);
    src.typeName = HestTypeName(src.type);
    const ByteView rest = body.Sub(pos, end - pos);
    const uint64_t size = HestSourceLength(rest, src.type);
    src.length = static_cast<size_t>(size);
    // Type and Source Id, and for a generic source what it adds.
    FieldWriter w(rest, src.fields, src.type == 9 ? 23 : src.type == 10 ? 30 : 2);
    w.AddWith("Type", 0, 2, [](uint64_t v) {
      return Concat(Dec(v), " (", HestTypeName(static_cast<uint16_t>(v)), ")");
    });
    w.AddHex("Source Id", 2, 2);
    if (size == 0) {
      out.problems.push_back(Problem(pos, "error source of type ", Dec(src.type), " (",
                                     src.typeName,
                                     ") has no known length; the rest of the "
                                     "table is not decoded"));
      out.sources.push_back(std::move(src));
      complete = false;
      break;
    }
    const bool fits = size <= end - pos;
    const uint16_t type = src.type;
    if (type == 9 || type == 10) {
      DecodeGenericSource(rest.Sub(0, size), pos, src, out.problems);
    }
    out.sources.push_back(std::move(src));
    if (!fits) {
      out.problems.push_back(Problem(pos, "error source of type ", Dec(type), " needs ", Dec(size),
                                     " bytes but only ", Dec(end - pos), " are left in the table"));
      complete = false;
      break;
    }
    pos += size;
  }
  if (complete && out.sources.size() != out.errorSourceCount) {
    out.problems.push_back(Problem(36, "Error Source Count is ", Dec(out.errorSourceCount),
                                   " but the table holds ", Dec(out.sources.size()),
                                   " error sources"));
  }
  if (complete && pos < end) {
    out.problems.push_back(
        Problem(pos, Dec(end - pos), " bytes follow the last counted error source"));
  }
  return out;
}

} // namespace errlog::os
