// The decoded status blocks and HEST for people: one line a field, indented by
// level, hex dumps of what is not decoded, problems last.
#include "decode/DecodedText.h"

#include <cstdio>

#include "decode/DecoderSupport.h"

namespace errlog::os {

using namespace detail;

namespace {

// Builds the whole report in one string that grows line by line. Both formatters create one, call
// Line and HexDump in reading order, and finish with Take.
class TextOut {
public:
  // `expected`: about as many characters as the text will have, so that it
  // is allocated once.
  TextOut(std::string_view indent, size_t expected) : indent_(indent) { out_.reserve(expected); }

  // One line, indented by `level` steps, made of the parts in order.
  template <typename... Parts>
  void Line(int level, const Parts &...parts) {
    // Each part must convert to std::string_view, so numbers go through Dec or Hex first. The
    // temporaries those return live until the call ends, which is long enough because the parts
    // are copied into the text here.
    Start(level);
    (out_.append(std::string_view(parts)), ...);
    out_ += '\n';
  }

  // Classic hex dump, 16 bytes a line with the offset in front.
  void HexDump(int level, const std::vector<uint8_t> &bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // An empty vector prints nothing, and the last line may be short: 20 bytes give a line "0000:"
    // with 16 bytes and a line "0010:" with 4.
    for (size_t i = 0; i < bytes.size(); i += 16) {
      Start(level);
      // Four digits is a minimum width, so larger offsets widen the column. Even a 64-bit offset
      // needs only 16 digits, the colon and the terminating zero, which fit in 24.
      char offset[24];
      const int length = std::snprintf(offset, sizeof offset, "%04zx:", i);
      out_.append(offset, static_cast<size_t>(length));
      for (size_t k = i; k < bytes.size() && k < i + 16; ++k) {
        const char byte[] = {' ', kDigits[bytes[k] >> 4], kDigits[bytes[k] & 0x0F]};
        out_.append(byte, sizeof byte);
      }
      out_ += '\n';
    }
  }

  // Moves the text out, so it must be the last call on the object.
  std::string Take() { return std::move(out_); }

private:
  void Start(int level) {
    out_ += indent_;
    // The cast makes a negative level a huge count, so levels start at 0. Level 3 puts six spaces
    // behind the caller's indent.
    out_.append(static_cast<size_t>(level) * 2, ' ');
  }

  // Only a view: the caller's indent string has to outlive this object.
  std::string_view indent_;
  std::string out_;
};

// Room for a line per field, note and problem, and for a hex dump of the
// bytes, each with its indent.
size_t ExpectedTextLength(const std::vector<DecodedField> &fields,
                          const std::vector<std::string> &notes, size_t dumpedBytes,
                          size_t indent) {
  constexpr size_t kLine = 16; // indent steps, separators, the line end
  // A dumped byte takes three characters, a space and two digits, and is counted as four. With no
  // indent, 20 bytes reserve 20 * 4 + 2 * 16 = 112. The result is only a reservation: too low a
  // figure costs a reallocation, not text.
  size_t length = dumpedBytes * 4 + (dumpedBytes / 16 + 1) * (indent + kLine);
  for (const DecodedField &field : fields) {
    length += field.name.size() + field.value.size() + indent + kLine;
  }
  for (const std::string &note : notes) {
    length += note.size() + indent + kLine;
  }
  return length;
}

// The number stays in front of the name, so a severity without a name can still be read: 7 gives
// "7 (unknown (7))".
std::string SeverityText(uint32_t severity) {
  return Concat(Dec(severity), " (", SeverityName(severity), ")");
}

std::string EntryFlagsText(uint8_t flags) {
  // The position in the list is the bit number, so the order must not change: 0x9 sets bits 0 and
  // 3 and gives "0x9 (primary, error threshold exceeded)".
  return Mask(flags, {"primary", "containment warning", "reset", "error threshold exceeded",
                      "resource not accessible", "latent error", "propagated", "overflow"});
}

// Bit 2 names the time stamp only in a header that has one (revision 0x300
// and above); in the 64-byte header it is a reserved bit.
std::string EntryValidationText(uint8_t bits, bool hasTimestamp) {
  // Mask prints a bit beyond its list by number, so 0x4 becomes "0x4 (Timestamp valid)" with a
  // time stamp and "0x4 (bit 2)" without one.
  return hasTimestamp ? Mask(bits, {"FRU Id valid", "FRU Text valid", "Timestamp valid"})
                      : Mask(bits, {"FRU Id valid", "FRU Text valid"});
}

} // namespace

// Sizes the text first, then picks one of three forms: a block too short for its header, a block
// without error or problem, or the full listing. The problems follow whichever form was chosen.
std::string FormatBlockText(const DecodedBlock &block, std::string_view indent) {
  constexpr size_t kHeaderLines = 16; // the block header and the problems heading
  constexpr size_t kEntryLines = 12;  // an entry header and its section line
  constexpr size_t kLineLength = 100;
  size_t expected = kHeaderLines * (indent.size() + kLineLength) +
                    ExpectedTextLength({}, block.problems, block.rawData.size(), indent.size());
  // The problem texts are already counted through block.problems above; this adds the second line
  // of each finding, with its concern and reading.
  for (const Finding &f : block.findings) {
    expected += f.reading.size() + indent.size() + kLineLength;
  }
  for (const DecodedEntry &e : block.entries) {
    // Only sections of unknown kind are dumped as hex below, so the raw bytes of the others need
    // no room.
    expected += kEntryLines * (indent.size() + kLineLength) +
                ExpectedTextLength(
                    e.section.fields, e.section.notes,
                    e.section.kind == DecodedSection::Kind::Unknown ? e.section.raw.size() : 0,
                    indent.size());
  }
  TextOut t(indent, expected);
  if (block.length < kStatusBlockHeaderLength) {
    // The header fields are left out here, since a block under 20 bytes cannot hold them all.
    t.Line(0, "Generic Error Status Block: ", Dec(block.length), " bytes, no complete header");
  } else if (block.Empty() && block.Acceptable()) {
    t.Line(0, "Generic Error Status Block (", Dec(block.length), " bytes): no error");
  } else {
    t.Line(0, "Generic Error Status Block (", Dec(block.length), " bytes)");
    t.Line(1, "Block Status: ", BlockStatusText(block.blockStatus));
    t.Line(1, "Raw Data Offset: ", Dec(block.rawDataOffset));
    t.Line(1, "Raw Data Length: ", Dec(block.rawDataLength));
    t.Line(1, "Data Length: ", Dec(block.dataLength));
    t.Line(1, "Error Severity: ", SeverityText(block.errorSeverity));
    for (size_t i = 0; i < block.entries.size(); ++i) {
      const DecodedEntry &e = block.entries[i];
      t.Line(1, "Entry ", Dec(i), " at offset ", Dec(e.offset), ": ", e.sectionName, " (",
             e.sectionType, ")");
      t.Line(2, "Error Severity: ", SeverityText(e.errorSeverity));
      t.Line(2, "Revision: ", Hex(e.revision));
      t.Line(2, "Validation Bits: ", EntryValidationText(e.validationBits, e.hasTimestamp));
      t.Line(2, "Flags: ", EntryFlagsText(e.flags));
      t.Line(2, "Error Data Length: ", Dec(e.errorDataLength));
      t.Line(2, "FRU Id: ", e.fruId, (e.fruIdValid ? "" : " (not valid)"));
      // Without a terminating zero fruText is empty, and printing it as "" would look like a text
      // that is really empty.
      if (e.fruTextTerminated) {
        t.Line(2, "FRU Text: \"", e.fruText, "\"", e.fruTextValid ? "" : " (not valid)");
      } else {
        t.Line(2, "FRU Text: (no terminating zero)", e.fruTextValid ? "" : " (not valid)");
      }
      if (e.hasTimestamp) {
        t.Line(2, "Timestamp: ", e.timestampText, (e.timestampValid ? "" : " (not valid)"));
      }
      const DecodedSection &s = e.section;
      t.Line(2, "Section at offset ", Dec(e.sectionOffset), ": ", s.name, ", ", Dec(s.raw.size()),
             " bytes");
      for (const DecodedField &f : s.fields) {
        // A field that no validation bit names has no value in `valid` and counts as valid, so
        // only a field whose bit is clear is marked.
        t.Line(3, f.name, ": ", f.value, f.valid.value_or(true) ? "" : " (not valid)");
      }
      for (const std::string &note : s.notes) {
        t.Line(3, "Note: ", note);
      }
      // A section of unknown kind has no layout to decode by, so its bytes are shown instead.
      if (s.kind == DecodedSection::Kind::Unknown) {
        t.HexDump(3, s.raw);
      }
    }
    if (!block.rawData.empty()) {
      t.Line(1, "Raw Data:");
      t.HexDump(2, block.rawData);
    }
  }
  if (!block.problems.empty()) {
    t.Line(1, "Problems:");
    // Findings hold one element per problem in the same order, so walking them alone lists every
    // problem, each with what Linux does about it.
    for (const Finding &f : block.findings) {
      t.Line(2, "- ", f.problem);
      t.Line(3, "(", ConcernText(f.concern), ") ", f.reading);
    }
  }
  return t.Take();
}

// Works like FormatBlockText but without a caller's indent, and its problems are plain strings
// with no concern or reading.
std::string FormatHestText(const DecodedHest &hest) {
  constexpr size_t kHeaderLines = 12; // the table header and the problems heading
  constexpr size_t kLineLength = 100;
  size_t expected = kHeaderLines * kLineLength + ExpectedTextLength({}, hest.problems, 0, 0);
  for (const DecodedHestSource &s : hest.sources) {
    expected += kLineLength + ExpectedTextLength(s.fields, {}, 0, 0);
  }
  TextOut t("", expected);
  t.Line(0, "HEST (", Dec(hest.length), " bytes)");
  // A table shorter than the ACPI header gets no header lines; its sources and problems are still
  // listed.
  if (hest.length >= kAcpiHeaderLength) {
    t.Line(1, "Signature: \"", hest.signature, "\"");
    t.Line(1, "Length: ", Dec(hest.tableLength));
    t.Line(1, "Revision: ", Dec(hest.revision));
    t.Line(1, "Checksum: ", Hex(hest.checksum), (hest.checksumValid ? " (valid)" : " (invalid)"));
    t.Line(1, "OEMID: \"", hest.oemId, "\"");
    t.Line(1, "OEM Table ID: \"", hest.oemTableId, "\"");
    t.Line(1, "OEM Revision: ", Hex(hest.oemRevision));
    t.Line(1, "Creator ID: \"", hest.creatorId, "\"");
    t.Line(1, "Creator Revision: ", Hex(hest.creatorRevision));
    t.Line(1, "Error Source Count: ", Dec(hest.errorSourceCount));
  }
  for (size_t i = 0; i < hest.sources.size(); ++i) {
    const DecodedHestSource &s = hest.sources[i];
    t.Line(1, "Error Source ", Dec(i), " at offset ", Dec(s.offset), ": type ", Dec(s.type), " (",
           s.typeName, ")");
    for (const DecodedField &f : s.fields) {
      // Unlike the fields of a block's section, these are printed without regard to `valid`.
      t.Line(2, f.name, ": ", f.value);
    }
  }
  if (!hest.problems.empty()) {
    t.Line(1, "Problems:");
    for (const std::string &p : hest.problems) {
      t.Line(2, "- ", p);
    }
  }
  return t.Take();
}

} // namespace errlog::os
