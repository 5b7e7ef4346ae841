// Decoder of ACPI Generic Error Status Blocks, their UEFI CPER sections, and
// of the ACPI HEST table, as the operating system reads them. See
// CperDecoder.h for what it is for and how values are rendered.
//
// Every read goes through ByteView, which checks the range first; lengths
// taken from the input are combined in 64-bit arithmetic, so no field value
// can make an offset wrap. The decoders therefore stay in bounds on any input.
#include "sim/os/CperDecoder.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <utility>

namespace errlog::os {

namespace {

// ---------------------------------------------------------------------------
// Bounded little-endian reads
// ---------------------------------------------------------------------------

class ByteView {
public:
  ByteView() = default;
  // A null pointer makes an empty view whatever length came with it, so the range checks below
  // refuse reads through it.
  ByteView(const uint8_t *data, size_t size) : data_(data), size_(data ? size : 0) {}

  size_t Size() const { return size_; }
  const uint8_t *Data() const { return data_; }

  // True when [offset, offset + width) lies within the view.
  bool Has(uint64_t offset, uint64_t width) const {
    // Comparing against size_ - offset avoids a sum that could wrap: with size 20, offset 10 and
    // width 2^64 - 1, offset + width would wrap to 9 and pass, while width <= 10 fails. The first
    // test must come first, since it keeps the subtraction from going below zero.
    return offset <= size_ && width <= size_ - offset;
  }

  // Little-endian unsigned value of `width` (1..8) bytes. Callers check Has()
  // first; out-of-range reads yield 0 rather than touching memory.
  uint64_t Le(uint64_t offset, size_t width) const {
    if (!Has(offset, width)) {
      return 0;
    }
    uint64_t value = 0;
    // Runs from the last byte to the first, so bytes 34 12 build 0x12 and then 0x1234. Going byte
    // by byte also makes the read independent of alignment and of the host's byte order.
    for (size_t i = width; i-- > 0;) {
      value = (value << 8) | data_[offset + i];
    }
    return value;
  }
  // The narrow readers inherit the 0 for an out-of-range read, so a caller that must tell an
  // absent field from a zero one has to ask Has() first.
  uint8_t U8(uint64_t offset) const { return static_cast<uint8_t>(Le(offset, 1)); }
  uint16_t U16(uint64_t offset) const { return static_cast<uint16_t>(Le(offset, 2)); }
  uint32_t U32(uint64_t offset) const { return static_cast<uint32_t>(Le(offset, 4)); }
  uint64_t U64(uint64_t offset) const { return Le(offset, 8); }

  // The part of the view from `offset` on, at most `width` bytes.
  ByteView Sub(uint64_t offset, uint64_t width) const {
    // An offset at or past the end gives an empty view instead of a pointer outside the buffer.
    if (offset >= size_) {
      return ByteView(data_ + size_, 0);
    }
    const uint64_t available = size_ - offset;
    // The width is clamped, not refused: in a 100-byte view, offset 90 with width 64 gives the
    // last 10 bytes. Callers that need the full width compare sizes themselves.
    return ByteView(data_ + offset, static_cast<size_t>(std::min(width, available)));
  }

  // A view only points into the caller's buffer; results that outlive the decoding call, such as
  // raw sections, take their bytes through this copy.
  std::vector<uint8_t> Copy() const {
    return size_ ? std::vector<uint8_t>(data_, data_ + size_) : std::vector<uint8_t>();
  }

private:
  const uint8_t *data_ = nullptr;
  size_t size_ = 0;
};

// ---------------------------------------------------------------------------
// Rendering helpers
// ---------------------------------------------------------------------------

std::string Hex(uint64_t value) {
  return HexText(value);
}

std::string Dec(uint64_t value) {
  return std::to_string(value);
}

std::string HexBytes(const uint8_t *bytes, size_t length) {
  return BytesText(bytes, length);
}

// The parts one after the other, built in one allocation at most: the
// decoder and its text forms make a great many short strings, and a chain of
// operator+ would allocate a temporary for each step.
template <typename... Parts>
std::string Concat(const Parts &...parts) {
  // Each part must convert to string_view, so numbers pass through Dec or Hex first. Views of
  // temporary strings stay valid here because the temporaries live until the end of the caller's
  // full expression.
  const std::string_view views[] = {std::string_view(parts)...};
  size_t length = 0;
  for (const std::string_view view : views) {
    length += view.size();
  }
  std::string out;
  out.reserve(length);
  for (const std::string_view view : views) {
    out.append(view);
  }
  return out;
}

// "value (note, note)", or just "value" when no note is added.
class Annotated {
public:
  explicit Annotated(std::string value) : text_(std::move(value)) {}

  void Note(std::string_view note) {
    if (notes_ == 0) {
      text_.reserve(64); // enough for most: a few bit names
    }
    // The first note opens the parenthesis and later ones add a comma; Take closes it. Two notes a
    // and b on a value v give "v (a, b)".
    text_ += notes_++ == 0 ? " (" : ", ";
    text_ += note;
  }
  std::string Take() {
    if (notes_ != 0) {
      text_ += ')';
    }
    // The text is moved out, so an Annotated is to be taken once and not noted on afterwards.
    return std::move(text_);
  }

private:
  std::string text_;
  size_t notes_ = 0;
};

// The mask in hex with the names of its set bits; bits without a name appear
// as "bit N".
std::string Mask(uint64_t mask, std::initializer_list<const char *> names) {
  // A name's position in the list is its bit number. For mask 5 with the two names a and b, bit 0
  // yields "a" and bit 2, which has no name, yields "bit 2".
  Annotated out(Hex(mask));
  size_t bit = 0;
  for (const char *name : names) {
    // Shifting a 64-bit value by 64 or more is undefined, so the bound is tested before the shift.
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

// Printable ASCII text of a fixed-size field, up to the first zero byte.
// Other bytes are shown as \xNN (and the backslash itself as \\) so that the
// result is plain printable ASCII whatever the field holds.
std::string PrintableText(const uint8_t *bytes, size_t length) {
  std::string out;
  // Stops at the first zero or at the full width, so a field without a terminator is still read
  // only within its own bytes. The bytes 41 07 00 come out as the letter A followed by the four
  // characters \x07.
  for (size_t i = 0; i < length && bytes[i] != 0; ++i) {
    const uint8_t c = bytes[i];
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      static constexpr char kDigits[] = "0123456789abcdef";
      const char escape[] = {'\\', 'x', kDigits[c >> 4], kDigits[c & 0x0F]};
      // The array has no terminating zero, so its length is passed along; appending it as a C
      // string would read past it.
      out.append(escape, sizeof escape);
    }
  }
  return out;
}

// "offset N: " and the text of the problem, given in parts.
template <typename... Parts>
std::string Problem(uint64_t offset, const Parts &...parts) {
  // The offset counts from the start of the whole block or table. Section decoders therefore
  // receive their own start in `at` and add it to the positions they report.
  return Concat("offset ", Dec(offset), ": ", parts...);
}

// Adds decoded fields of one structure, each only when its bytes lie in the
// structure, so a short structure yields the fields that fit.
class FieldWriter {
public:
  // `fields`: how many fields the structure has at most, room for which is
  // made at once.
  FieldWriter(ByteView bytes, std::vector<DecodedField> &out, size_t fields = 0)
      : bytes_(bytes), out_(out) {
    // With `fields` left at 0 this asks for no more than the present size. DecodeGenericSource
    // relies on that: DecodeHest has already made room in the same vector.
    out_.reserve(out_.size() + fields);
  }

  bool Fits(uint64_t offset, size_t width) const { return bytes_.Has(offset, width); }
  uint64_t Get(uint64_t offset, size_t width) const { return bytes_.Le(offset, width); }

  // Adds without any check; a caller that takes the value from the bytes must have tested the
  // range itself, as AddWith and AddBytes do.
  void Add(std::string name, std::string value) {
    out_.push_back(DecodedField{std::move(name), std::move(value)});
  }

  // A field rendered by `render` from its integer value, when it fits. The
  // name becomes a string only then.
  template <typename Render>
  bool AddWith(std::string_view name, uint64_t offset, size_t width, Render render) {
    // A field that is cut is left out whole rather than shown as zero. In a 45-byte memory
    // section, Row at 42 to 43 is listed, while Column at 44 needs byte 45 and is skipped.
    if (!Fits(offset, width)) {
      return false;
    }
    Add(std::string(name), render(Get(offset, width)));
    return true;
  }
  bool AddHex(std::string_view name, uint64_t offset, size_t width) {
    return AddWith(name, offset, width, [](uint64_t v) { return Hex(v); });
  }
  bool AddDec(std::string_view name, uint64_t offset, size_t width) {
    return AddWith(name, offset, width, [](uint64_t v) { return Dec(v); });
  }
  // For fields longer than the 8 bytes an integer can hold; they are shown as a run of bytes in
  // memory order.
  bool AddBytes(std::string_view name, uint64_t offset, size_t width) {
    if (!Fits(offset, width)) {
      return false;
    }
    Add(std::string(name), HexBytes(bytes_.Data() + offset, width));
    return true;
  }

private:
  ByteView bytes_;
  std::vector<DecodedField> &out_;
};

// ---------------------------------------------------------------------------
// Names from UEFI CPER and ACPI APEI
// ---------------------------------------------------------------------------

const char *const kBlockStatusBits[] = {"uncorrectable error valid", "correctable error valid",
                                        "multiple uncorrectable errors",
                                        "multiple correctable errors"};

// UEFI CPER Error Status: bits 8-15 the error type, then single-bit flags.
std::string ErrorTypeName(uint8_t type) {
  // The numbering has gaps: 2, 3 and 10 to 15 fall to the default, as does everything above 26.
  switch (type) {
  case 1:
    return "ERR_INTERNAL";
  case 4:
    return "ERR_MEM";
  case 5:
    return "ERR_TLB";
  case 6:
    return "ERR_CACHE";
  case 7:
    return "ERR_FUNCTION";
  case 8:
    return "ERR_SELFTEST";
  case 9:
    return "ERR_FLOW";
  case 16:
    return "ERR_BUS";
  case 17:
    return "ERR_MAP";
  case 18:
    return "ERR_IMPROPER";
  case 19:
    return "ERR_UNIMPL";
  case 20:
    return "ERR_LOL";
  case 21:
    return "ERR_RESPONSE";
  case 22:
    return "ERR_PARITY";
  case 23:
    return "ERR_PROTOCOL";
  case 24:
    return "ERR_ERROR";
  case 25:
    return "ERR_TIMEOUT";
  case 26:
    return "ERR_POISONED";
  default:
    return "reserved";
  }
}

std::string ErrorStatusText(uint64_t status) {
  // Zero is shown without notes; otherwise it would read as error type 0, reserved.
  if (status == 0) {
    return Hex(status);
  }
  // The cast keeps bits 15:8 only. A status of 0x10400 has type 4 there and bit 16 set, so its
  // notes are "error type 4 ERR_MEM" and "address".
  const uint8_t type = static_cast<uint8_t>(status >> 8);
  Annotated out(Hex(status));
  out.Note(Concat("error type ", Dec(type), " ", ErrorTypeName(type)));
  static const char *const kFlags[] = {"address",   "control",     "data",    "responder",
                                       "requester", "first error", "overflow"};
  // The loop bounds and the seven names belong together, since bit - 16 indexes the array. Bits
  // outside 8 to 22 show only in the hex number.
  for (int bit = 16; bit <= 22; ++bit) {
    if ((status >> bit) & 1) {
      out.Note(kFlags[bit - 16]);
    }
  }
  return out.Take();
}

// A PCI class code (base class, sub-class, programming interface), six digits.
std::string ClassCodeText(uint64_t classCode) {
  // The input is a little-endian read of three bytes, so 00 04 06 arrives as 0x060400 and prints
  // base class, sub-class and interface in that order. Even a full 32-bit value needs only 11
  // characters with the terminator.
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%06x", static_cast<unsigned>(classCode));
  return buffer;
}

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
  // The field is a code, not a byte count: 3 means a 4-byte access and 4 an 8-byte one.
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
// CPER sections
// ---------------------------------------------------------------------------

// UEFI platform memory error section. The standard section is 80 bytes; the
// UEFI 2.1 layout ended after Memory Error Type (73 bytes). Other lengths are
// decoded as far as they go and listed as problems.
void DecodeMemorySection(ByteView s, uint64_t at, DecodedSection &section,
                         std::vector<std::string> &problems) {
  constexpr size_t kMinimum = 73;
  constexpr size_t kStandard = 80;
  // The count passed here matches the 20 fields added below; it only sizes the allocation, so a
  // wrong number would cost time, not fields.
  FieldWriter w(s, section.fields, 20);
  // The mask is reported but does not gate anything: each field below is listed when its bytes are
  // present, even if its validation bit is clear. A reader has to consult this field to know which
  // values the firmware vouches for.
  w.AddWith("Validation Bits", 0, 8, [](uint64_t v) {
    return Mask(v, {"Error Status",
                    "Physical Address",
                    "Physical Address Mask",
                    "Node",
                    "Card",
                    "Module",
                    "Bank",
                    "Device",
                    "Row",
                    "Column",
                    "Bit Position",
                    "Requestor ID",
                    "Responder ID",
                    "Target ID",
                    "Memory Error Type",
                    "Rank Number",
                    "Card Handle",
                    "Module Handle",
                    "Extended Row",
                    "Bank Group",
                    "Bank Address",
                    "Chip Identification"});
  });
  w.AddWith("Error Status", 8, 8, ErrorStatusText);
  w.AddHex("Physical Address", 16, 8);
  w.AddHex("Physical Address Mask", 24, 8);
  w.AddHex("Node", 32, 2);
  w.AddHex("Card", 34, 2);
  w.AddHex("Module", 36, 2);
  w.AddHex("Bank", 38, 2);
  w.AddHex("Device", 40, 2);
  w.AddHex("Row", 42, 2);
  w.AddHex("Column", 44, 2);
  w.AddHex("Bit Position", 46, 2);
  w.AddHex("Requestor ID", 48, 8);
  w.AddHex("Responder ID", 56, 8);
  w.AddHex("Target ID", 64, 8);
  // This byte at offset 72 is the last one of the 73-byte layout, and the four fields after it
  // need the 80-byte one.
  w.AddWith("Memory Error Type", 72, 1, [](uint64_t v) {
    return Concat(Dec(v), " (", MemoryErrorTypeName(static_cast<uint8_t>(v)), ")");
  });
  w.AddHex("Extended", 73, 1);
  w.AddHex("Rank Number", 74, 2);
  w.AddHex("Card Handle", 76, 2);
  w.AddHex("Module Handle", 78, 2);

  // An OS takes the section by its length: 73 bytes is the UEFI 2.1 layout,
  // anything else is read as the 80-byte layout (Linux) or refused (other
  // decoders), so any other length either reads past the section or loses it.
  const size_t length = s.Size();
  if (length == kMinimum) {
    section.notes.push_back("73-byte section (the UEFI 2.1 layout): Extended, Rank Number, "
                            "Card Handle and Module Handle not present");
  } else if (length != kStandard) {
    // Longer sections land here as well as shorter ones: a 96-byte section decodes in full and is
    // still listed as a problem, unlike the PCI Express section, where extra bytes are only a
    // note.
    problems.push_back(Problem(at, "memory error section has ", Dec(length),
                               " bytes; an OS reads only 73 (UEFI 2.1) or 80 bytes "
                               "and rejects or misreads any other length"));
  }
}

// UEFI PCI Express error section, 208 bytes.
void DecodePcieSection(ByteView s, uint64_t at, DecodedSection &section,
                       std::vector<std::string> &problems) {
  constexpr size_t kStandard = 208;
  FieldWriter w(s, section.fields, 19);
  w.AddWith("Validation Bits", 0, 8, [](uint64_t v) {
    return Mask(v, {"Port Type", "Version", "Command Status", "Device ID", "Device Serial Number",
                    "Bridge Control Status", "Capability Structure", "AER Info"});
  });
  w.AddWith("Port Type", 8, 4, [](uint64_t v) {
    return Concat(Dec(v), " (", PciePortTypeName(static_cast<uint32_t>(v)), ")");
  });
  // Version: bits 7:0 minor and bits 15:8 major revision, both BCD.
  w.AddWith("Version", 12, 4, [](uint64_t v) {
    // Printing BCD with %x gives the decimal digits directly: 0x0110 has major 01 and minor 10 and
    // shows as "1.10". Bits above 15 appear only in the hex value.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%x.%02x", static_cast<unsigned>((v >> 8) & 0xFF),
                  static_cast<unsigned>(v & 0xFF));
    return Concat(Hex(v), " (", buffer, ")");
  });
  w.AddHex("Command", 16, 2);
  w.AddHex("Status", 18, 2);
  // Device ID block at section offset 24.
  w.AddHex("Vendor ID", 24, 2);
  w.AddHex("Device ID", 26, 2);
  // Class Code: three bytes, programming interface first, as in configuration
  // space; shown as the usual base/sub-class/interface number.
  w.AddWith("Class Code", 28, 3, ClassCodeText);
  // From here on the layout is packed, with two-byte fields at the odd offsets 33 and 37. That is
  // harmless because the values are put together byte by byte.
  w.AddHex("Function", 31, 1);
  w.AddHex("Device", 32, 1);
  w.AddHex("Segment", 33, 2);
  w.AddHex("Primary/Device Bus", 35, 1);
  w.AddHex("Secondary Bus", 36, 1);
  // Slot: bits 2:0 reserved, bits 15:3 the physical slot number.
  w.AddWith("Slot", 37, 2,
            [](uint64_t v) { return Concat(Hex(v), " (slot number ", Dec(v >> 3), ")"); });
  // Byte 39, between the slot and the serial number, is not listed.
  w.AddHex("Device Serial Number", 40, 8);
  // Bridge Control Status: secondary status low, bridge control high.
  w.AddWith("Bridge Secondary Status", 48, 4, [](uint64_t v) { return Hex(v & 0xFFFF); });
  // Both halves come from the same 4-byte word, so they are present or absent together. A word of
  // 0x00032000 gives secondary status 0x2000 and bridge control 3.
  w.AddWith("Bridge Control", 48, 4, [](uint64_t v) { return Hex(v >> 16); });
  // The two blocks close the section exactly: 52 + 60 = 112 and 112 + 96 = 208. Each is listed
  // only if complete, so a section of 200 bytes keeps the capability structure and loses the AER
  // bytes.
  w.AddBytes("Capability Structure", 52, 60);
  w.AddBytes("AER Info", 112, 96);

  const size_t length = s.Size();
  // A short section has lost fields and counts as a problem; a long one still holds all of them,
  // so its surplus is only a note.
  if (length < kStandard) {
    problems.push_back(Problem(at, "PCI Express error section has ", Dec(length),
                               " bytes; the section is ", Dec(kStandard), " bytes"));
  } else if (length > kStandard) {
    section.notes.push_back(Concat(Dec(length), "-byte section: ", Dec(length - kStandard),
                                   " bytes beyond the standard 208 not decoded"));
  }
}

// UEFI PCI/PCI-X device error section: 40 bytes, then Memory Number plus IO
// Number register address/data pairs of 16 bytes each, memory-mapped first.
void DecodePciDeviceSection(ByteView s, uint64_t at, DecodedSection &section,
                            std::vector<std::string> &problems) {
  constexpr size_t kFixed = 40;
  constexpr size_t kPair = 16;
  // Room for the 11 fixed fields; the register pairs get theirs further down, once their number is
  // known.
  FieldWriter w(s, section.fields, 11);
  w.AddWith("Validation Bits", 0, 8, [](uint64_t v) {
    return Mask(v, {"Error Status", "Id Info", "Memory Number", "IO Number", "Register Data Pair"});
  });
  w.AddWith("Error Status", 8, 8, ErrorStatusText);
  w.AddHex("Vendor ID", 16, 2);
  w.AddHex("Device ID", 18, 2);
  w.AddWith("Class Code", 20, 3, ClassCodeText);
  w.AddHex("Function Number", 23, 1);
  w.AddHex("Device Number", 24, 1);
  w.AddHex("Bus Number", 25, 1);
  w.AddHex("Segment Number", 26, 1);
  w.AddDec("Memory Number", 32, 4);
  w.AddDec("IO Number", 36, 4);

  const size_t length = s.Size();
  if (length < kFixed) {
    problems.push_back(Problem(at, "PCI/PCI-X device error section has ", Dec(length),
                               " bytes; at least ", Dec(kFixed), " are needed"));
    // Nothing below may run on a short section: the counts at 32 and 36 could read as 0, and
    // length - kFixed would wrap to a huge number.
    return;
  }
  // Held in 64 bits so that the sum of two 32-bit counts cannot wrap.
  const uint64_t memoryPairs = s.U32(32);
  const uint64_t ioPairs = s.U32(36);
  // Two memory pairs and one IO pair need 40 + 16 * 3 = 88 bytes. The same figure decides below
  // whether the section is short, exact or long.
  const uint64_t needed = kFixed + kPair * (memoryPairs + ioPairs); // cannot wrap: < 2^38
  // Only the pairs that lie in the section are listed.
  section.fields.reserve(
      section.fields.size() +
      static_cast<size_t>(std::min(memoryPairs + ioPairs, (length - kFixed) / kPair)));
  // Ends at the declared number of pairs or at the first pair that is not whole, whichever comes
  // first. The counts come from the input, so the second condition bounds the work by the
  // section's real size.
  for (uint64_t i = 0; i < memoryPairs + ioPairs && s.Has(kFixed + kPair * i, kPair); ++i) {
    const uint64_t offset = kFixed + kPair * i;
    const bool memory = i < memoryPairs;
    // IO pairs follow the memory pairs and are numbered from 0 again: with two memory pairs, i = 2
    // becomes IO pair 0.
    const uint64_t index = memory ? i : i - memoryPairs;
    w.Add(Concat(memory ? "Memory" : "IO", " Register Data Pair ", Dec(index)),
          Concat("address ", Hex(s.U64(offset)), ", data ", Hex(s.U64(offset + 8))));
  }
  // Compares against the declared counts, so pairs that the loop could not reach are reported
  // here.
  if (length < needed) {
    problems.push_back(Problem(at, "PCI/PCI-X device error section has ", Dec(length),
                               " bytes; Memory Number ", Dec(memoryPairs), " and IO Number ",
                               Dec(ioPairs), " need ", Dec(needed)));
  } else if (length > needed) {
    section.notes.push_back(Concat(Dec(length), "-byte section: ", Dec(length - needed),
                                   " bytes behind the register data pairs not decoded"));
  }
}

// The CPER section types this decoder knows.
struct SectionType {
  // Compared as text, so it must have the form FormatGuid produces: upper-case digits with dashes.
  std::string_view guid;
  const char *name;
  DecodedSection::Kind kind;
  void (*decode)(ByteView, uint64_t, DecodedSection &, std::vector<std::string> &);
};
// One row ties a section type to its name, its kind and its decoder. A new type needs its row here
// and, if it brings a new kind, a case in KindName.
constexpr SectionType kSectionTypes[] = {
    {kMemoryErrorSectionGuid, "Platform Memory Error", DecodedSection::Kind::Memory,
     DecodeMemorySection},
    {kPcieErrorSectionGuid, "PCI Express Error", DecodedSection::Kind::Pcie, DecodePcieSection},
    {kPciDeviceErrorSectionGuid, "PCI/PCI-X Device Error", DecodedSection::Kind::PciDevice,
     DecodePciDeviceSection},
};

// A null result means the type is unknown. DecodeSection then runs no decoder, and SectionTypeName
// falls back to "Unknown".
const SectionType *FindSectionType(std::string_view guid) {
  for (const SectionType &type : kSectionTypes) {
    if (type.guid == guid) {
      return &type;
    }
  }
  return nullptr;
}

DecodedSection DecodeSection(const std::string &guid, ByteView s, uint64_t at,
                             std::vector<std::string> &problems) {
  DecodedSection section;
  section.name = SectionTypeName(guid);
  // The bytes are kept for known and unknown types alike. For an unknown type they are all there
  // is, and the text form shows them as a hex dump.
  section.raw = s.Copy();
  if (const SectionType *type = FindSectionType(guid)) {
    section.kind = type->kind;
    // The decoder may get fewer bytes than the entry declared, because DecodeEntries cuts the view
    // at the end of the data or of the block.
    type->decode(s, at, section, problems);
  }
  return section;
}

// CPER time stamp: seconds, minutes, hours, flags (bit 0 precise), day, month,
// year, century, each (but the flags) in BCD.
std::string TimestampText(uint64_t ts) {
  // Byte 0 is the lowest byte of the value, which is the first one in memory: the seconds.
  const auto byte = [ts](int i) { return static_cast<unsigned>((ts >> (8 * i)) & 0xFF); };
  char buffer[64];
  // BCD bytes printed with %02x show their decimal digits, so 0x59 reads 59. Nothing is validated:
  // a byte of 0x5A, which is not BCD, shows as 5a.
  std::snprintf(buffer, sizeof buffer, "%02x%02x-%02x-%02x %02x:%02x:%02x%s", byte(7), byte(6),
                byte(5), byte(4), byte(2), byte(1), byte(0), (byte(3) & 1) ? " (precise)" : "");
  return buffer;
}

// ---------------------------------------------------------------------------
// Data entries
// ---------------------------------------------------------------------------

// Walks the data entries from block offset 20 up to dataEnd = 20 + DataLength.
// When DataLength runs past the block (which the caller has reported), the
// entries are followed as far as the block goes. Only entries whose header is
// complete are listed; a section cut short is decoded as far as it goes.
void DecodeEntries(ByteView block, uint64_t dataEnd, DecodedBlock &out) {
  // Two limits apply on the way: dataEnd is what the header declares, block.Size() is what is
  // really there. Each step is checked against both, because either can be the smaller one.
  uint64_t pos = kStatusBlockHeaderLength;
  // Ends on any input: a pass that does not return moves pos on by at least a 64-byte header, even
  // when the section is empty. The condition also keeps dataEnd - pos from wrapping.
  while (pos < dataEnd) {
    const uint64_t leftInData = dataEnd - pos;
    // The limit is the declared data length, not the block. With DataLength 30 the data ends at
    // 50, the walk starts at 20, and 30 bytes cannot hold a header.
    if (leftInData < kDataEntryHeaderLength) {
      out.problems.push_back(Problem(pos, Dec(leftInData),
                                     " bytes left within DataLength, too few for "
                                     "a 64-byte entry header"));
      return;
    }
    // Reached only when DataLength promises a header that the block does not hold. The conditional
    // in the message guards its subtraction, since pos may already lie past the end.
    if (!block.Has(pos, kDataEntryHeaderLength)) {
      out.problems.push_back(Problem(pos, "entry header is cut off by the end of the block (",
                                     Dec(block.Size() > pos ? block.Size() - pos : 0), " of ",
                                     Dec(kDataEntryHeaderLength), " bytes present)"));
      return;
    }

    // The entry joins out.entries only at the end of the pass, so a return before that drops it
    // while the problems already recorded remain.
    DecodedEntry entry;
    entry.offset = static_cast<size_t>(pos);
    // FormatGuid takes a bare pointer and checks nothing. The check above covers the 64-byte
    // header, so the identifiers at 0 and 28 and the text at 44 to 63 may be read directly.
    entry.sectionType = FormatGuid(block.Data() + pos);
    entry.sectionName = SectionTypeName(entry.sectionType);
    entry.errorSeverity = block.U32(pos + 16);
    entry.revision = block.U16(pos + 20);
    entry.validationBits = block.U8(pos + 22);
    entry.flags = block.U8(pos + 23);
    entry.errorDataLength = block.U32(pos + 24);
    entry.fruId = FormatGuid(block.Data() + pos + 28);
    // The FRU fields are decoded whether or not they are marked valid; these flags travel with
    // them so that the output can say "(not valid)".
    entry.fruIdValid = (entry.validationBits & 0x01) != 0;
    entry.fruTextValid = (entry.validationBits & 0x02) != 0;
    // FRU text is a zero-terminated string in 20 bytes; text that runs to the
    // end of the field is not a string an OS can show.
    const uint8_t *fruText = block.Data() + pos + 44;
    // std::find returns the end of the range when no zero exists in the 20 bytes. The text then
    // stays empty, and it counts as a problem only if the entry claims that the text is valid.
    if (std::find(fruText, fruText + 20, 0) == fruText + 20) {
      entry.fruTextTerminated = false;
      if (entry.fruTextValid) {
        out.problems.push_back(Problem(pos + 44, "FRU Text is marked valid but has no "
                                                 "terminating zero within its 20 bytes"));
      }
    } else {
      entry.fruText = PrintableText(fruText, 20);
    }

    // The major revision is the upper byte: 0x0300 gives 3 and 0x0201 gives 2. Another value is
    // reported but does not stop the walk: 0x0400 is read on with the 72-byte header.
    const uint8_t major = static_cast<uint8_t>(entry.revision >> 8);
    if (major != 2 && major != 3) {
      out.problems.push_back(Problem(pos + 20, "entry revision ", Hex(entry.revision),
                                     " has major revision ", Dec(major), " (2 or 3 expected)"));
    }
    // An unknown severity does no harm to the layout, so it is reported and the entry is decoded
    // as usual.
    if (entry.errorSeverity > 3) {
      out.problems.push_back(Problem(pos + 16, "entry ErrorSeverity ", Dec(entry.errorSeverity),
                                     " is not a severity (0 recoverable, 1 fatal, 2 corrected, "
                                     "3 informational)"));
    }

    // Revision 0x300 and above add an 8-byte time stamp to the header.
    entry.headerLength =
        entry.revision >= 0x300 ? kDataEntryHeaderLengthTimestamp : kDataEntryHeaderLength;
    // The first check covered 64 bytes only, while this header may have 72. With 68 bytes left, a
    // revision 0x201 entry goes on and a revision 0x300 entry ends here.
    if (leftInData < entry.headerLength) {
      out.problems.push_back(Problem(pos, Dec(leftInData),
                                     " bytes left within DataLength, too few for "
                                     "a 72-byte entry header (revision 0x300 or "
                                     "above)"));
      return;
    }
    if (!block.Has(pos, entry.headerLength)) {
      out.problems.push_back(Problem(pos, "72-byte entry header is cut off by the end of "
                                          "the block"));
      return;
    }
    // The time stamp lies behind the common header, at offset 64, and may be read only now that 72
    // bytes are known to be present. Its validation bit is meaningful only in this case.
    if (entry.headerLength == kDataEntryHeaderLengthTimestamp) {
      entry.hasTimestamp = true;
      entry.timestampValid = (entry.validationBits & 0x04) != 0;
      entry.timestamp = block.U64(pos + 64);
      entry.timestampText = TimestampText(entry.timestamp);
    }

    const uint64_t sectionStart = pos + entry.headerLength;
    // Both operands are 64 bits wide, so even an ErrorDataLength of 0xFFFFFFFF gives a true end
    // instead of a wrapped one.
    const uint64_t sectionEnd = sectionStart + entry.errorDataLength;
    entry.sectionOffset = static_cast<size_t>(sectionStart);
    bool stop = false;
    uint64_t usableEnd = sectionEnd;
    // Example: DataLength 100 puts dataEnd at 120. An entry at 20 with a 72-byte header starts its
    // section at 92; with ErrorDataLength 80 it would end at 172, so 28 bytes are used.
    if (sectionEnd > dataEnd) {
      out.problems.push_back(Problem(pos + 24, "ErrorDataLength ", Dec(entry.errorDataLength),
                                     " runs past DataLength (the section would end at ",
                                     Dec(sectionEnd), ", the data entries end at ", Dec(dataEnd),
                                     ")"));
      usableEnd = dataEnd;
      stop = true; // the next entry cannot be located
    }
    // Tested on usableEnd after the first cut, so a section that breaks both limits gets both
    // problems. The subtraction in the message cannot wrap: the header was found to lie in the
    // block, so sectionStart is not past its end.
    if (usableEnd > block.Size()) {
      out.problems.push_back(Problem(sectionStart, "section is cut off by the end of the block (",
                                     Dec(block.Size() - sectionStart), " of ",
                                     Dec(entry.errorDataLength), " bytes present)"));
      usableEnd = block.Size();
      stop = true;
    }
    // usableEnd is not below sectionStart, because the whole header lies within the data and
    // within the block; the view may be empty.
    const ByteView sectionBytes = block.Sub(sectionStart, usableEnd - sectionStart);
    entry.section = DecodeSection(entry.sectionType, sectionBytes, sectionStart, out.problems);
    // An entry with a shortened section is still listed. Only the search for further entries
    // stops, since their position would depend on a length that has proved wrong.
    out.entries.push_back(std::move(entry));
    if (stop) {
      return;
    }
    // The next header follows the section directly, without padding.
    pos = sectionEnd;
  }
}

void CheckBlockStatus(DecodedBlock &out) {
  // Bits 0 to 3 say whether and how errors are present, and the other header fields must agree
  // with them. The checks only add problems and change no decoded value, so the entries are read
  // in any case.
  const uint32_t validBits = out.blockStatus & 0x0F;
  if (validBits == 0) {
    if (out.dataLength != 0) {
      out.problems.push_back(Problem(0,
                                     "BlockStatus marks no error valid (bits 0-3 clear) "
                                     "but DataLength is ",
                                     Dec(out.dataLength)));
    }
    if (out.entryCount != 0) {
      out.problems.push_back(Problem(0,
                                     "BlockStatus marks no error valid (bits 0-3 clear) "
                                     "but its entry count is ",
                                     Dec(out.entryCount)));
    }
  } else if (out.dataLength == 0) {
    // The opposite contradiction: errors are marked, yet no entry could describe them.
    out.problems.push_back(Problem(0, "BlockStatus ", Hex(out.blockStatus),
                                   " marks errors valid but DataLength is 0"));
  }
  // The "multiple" bits qualify the "valid" bits and mean nothing without them: a status whose low
  // bits are 4 is reported, one with 5 is not.
  if ((out.blockStatus & 0x04) && !(out.blockStatus & 0x01)) {
    out.problems.push_back(Problem(0, "BlockStatus sets multiple uncorrectable errors (bit 2) "
                                      "without uncorrectable error valid (bit 0)"));
  }
  if ((out.blockStatus & 0x08) && !(out.blockStatus & 0x02)) {
    out.problems.push_back(Problem(0, "BlockStatus sets multiple correctable errors (bit 3) "
                                      "without correctable error valid (bit 1)"));
  }
}

// ---------------------------------------------------------------------------
// Text output helpers
// ---------------------------------------------------------------------------

class TextOut {
public:
  // `expected`: about as many characters as the text will have, so that it
  // is allocated once.
  TextOut(std::string_view indent, size_t expected) : indent_(indent) { out_.reserve(expected); }

  // One line, indented by `level` steps, made of the parts in order.
  template <typename... Parts>
  void Line(int level, const Parts &...parts) {
    // The parts are appended in argument order straight into the output, without a temporary
    // string for the line. As with Concat, each must convert to string_view.
    Start(level);
    (out_.append(std::string_view(parts)), ...);
    out_ += '\n';
  }

  // Classic hex dump, 16 bytes a line with the offset in front.
  void HexDump(int level, const std::vector<uint8_t> &bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < bytes.size(); i += 16) {
      Start(level);
      char offset[24];
      // At most 16 hex digits, a colon and the terminator, 18 characters in all, so the 24-byte
      // buffer suffices. Offsets above 0xFFFF simply widen the column.
      const int length = std::snprintf(offset, sizeof offset, "%04zx:", i);
      out_.append(offset, static_cast<size_t>(length));
      // The last line is short when the size is not a multiple of 16: 20 bytes give one line of 16
      // and one of 4. Empty input prints nothing.
      for (size_t k = i; k < bytes.size() && k < i + 16; ++k) {
        const char byte[] = {' ', kDigits[bytes[k] >> 4], kDigits[bytes[k] & 0x0F]};
        out_.append(byte, sizeof byte);
      }
      out_ += '\n';
    }
  }

  std::string Take() { return std::move(out_); }

private:
  void Start(int level) {
    out_ += indent_;
    // Each level adds two spaces after the caller's own indent, so level 3 starts six characters
    // further in.
    out_.append(static_cast<size_t>(level) * 2, ' ');
  }

  // Only a view: the string given as indent must outlive this object.
  std::string_view indent_;
  std::string out_;
};

// Room for a line per field, note and problem, and for a hex dump of the
// bytes, each with its indent.
size_t ExpectedTextLength(const std::vector<DecodedField> &fields,
                          const std::vector<std::string> &notes, size_t dumpedBytes,
                          size_t indent) {
  constexpr size_t kLine = 16; // indent steps, separators, the line end
  // A dumped byte takes three characters, a space and two digits, and is counted as four. For 32
  // bytes without indent this gives 128 + 3 * 16 = 176. It is an estimate: too low a figure costs
  // a reallocation, not text.
  size_t length = dumpedBytes * 4 + (dumpedBytes / 16 + 1) * (indent + kLine);
  for (const DecodedField &field : fields) {
    length += field.name.size() + field.value.size() + indent + kLine;
  }
  for (const std::string &note : notes) {
    length += note.size() + indent + kLine;
  }
  return length;
}

std::string SeverityText(uint32_t severity) {
  return Concat(Dec(severity), " (", SeverityName(severity), ")");
}

std::string BlockStatusText(uint32_t status) {
  // For 0x12, bit 1 is set and bits 13:4 hold 1, so the notes are "correctable error valid" and
  // "entry count 1".
  Annotated out(Hex(status));
  for (int bit = 0; bit < 4; ++bit) {
    if ((status >> bit) & 1) {
      out.Note(kBlockStatusBits[bit]);
    }
  }
  // The count is noted even when it is 0, so this text carries at least one note.
  out.Note(Concat("entry count ", Dec((status >> 4) & 0x3FF)));
  // Bits 31:14 lie above the ten-bit count. They are shown in place, so 0x4000 appears as 0x4000
  // and not shifted down.
  if (status & 0xFFFFC000u) {
    out.Note(Concat("reserved bits ", Hex(status & 0xFFFFC000u)));
  }
  return out.Take();
}

std::string EntryFlagsText(uint8_t flags) {
  return Mask(flags, {"primary", "containment warning", "reset", "error threshold exceeded",
                      "resource not accessible", "latent error", "propagated", "overflow"});
}

// Bit 2 names the time stamp only in a header that has one (revision 0x300
// and above); in the 64-byte header it is a reserved bit.
std::string EntryValidationText(uint8_t bits, bool hasTimestamp) {
  // Without a time stamp, a set bit 2 has no name in the list and Mask shows it as "bit 2".
  return hasTimestamp ? Mask(bits, {"FRU Id valid", "FRU Text valid", "Timestamp valid"})
                      : Mask(bits, {"FRU Id valid", "FRU Text valid"});
}

const char *KindName(DecodedSection::Kind kind) {
  // Unknown leaves the switch and shares the final return with any value outside the enumeration.
  switch (kind) {
  case DecodedSection::Kind::Memory:
    return "memory";
  case DecodedSection::Kind::Pcie:
    return "pcie";
  case DecodedSection::Kind::PciDevice:
    return "pciDevice";
  case DecodedSection::Kind::Unknown:
    break;
  }
  return "unknown";
}

// An empty object with room for `members` members. The object type is a
// vector of (name, value) pairs whose names are const: when it grows it
// cannot move its members, it copies each of them, value and all.
Json ObjectWithRoom(size_t members) {
  Json object = Json::object();
  // The number is capacity, not a limit: an extra member still goes in but makes the vector grow.
  // The counts at the callers should follow when members are added.
  object.get_ref<Json::object_t &>().reserve(members);
  return object;
}

Json ArrayWithRoom(size_t elements) {
  Json array = Json::array();
  array.get_ref<Json::array_t &>().reserve(elements);
  return array;
}

Json FieldsToJson(const std::vector<DecodedField> &fields) {
  Json object = ObjectWithRoom(fields.size());
  for (const DecodedField &field : fields) {
    // Assignment by name means that a second field with the same name would replace the first, so
    // the decoders must give the fields of one structure distinct names.
    object[field.name] = field.value;
  }
  return object;
}

Json StringsToJson(const std::vector<std::string> &strings) {
  Json array = ArrayWithRoom(strings.size());
  for (const std::string &s : strings) {
    array.push_back(s);
  }
  return array;
}

// Searches in order and returns the first match. The pointer leads into the vector, so it is valid
// only as long as the vector lives unchanged. Null also covers a known field whose bytes were
// missing.
const DecodedField *FindField(const std::vector<DecodedField> &fields, std::string_view name) {
  for (const DecodedField &field : fields) {
    if (field.name == name) {
      return &field;
    }
  }
  return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------
// Public helpers
// ---------------------------------------------------------------------------

std::string FormatGuid(const uint8_t *b) {
  // EFI_GUID: Data1 (u32), Data2 and Data3 (u16) little-endian, then Data4's
  // eight bytes in order. -1 stands for a dash.
  static constexpr int8_t kBytes[] = {3,  2, 1, 0,  -1, 5,  4,  -1, 7,  6,
                                      -1, 8, 9, -1, 10, 11, 12, 13, 14, 15};
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // 16 bytes give 32 digits, and four dashes make 36. The string starts as all dashes, so a dash
  // position is merely stepped over. The input must have 16 readable bytes: first bytes 01 02 03
  // 04 give "04030201-".
  std::string text(36, '-');
  size_t at = 0;
  for (const int8_t k : kBytes) {
    if (k < 0) {
      ++at;
      continue;
    }
    text[at++] = kDigits[b[k] >> 4];
    text[at++] = kDigits[b[k] & 0x0F];
  }
  return text;
}

std::string SectionTypeName(std::string_view guid) {
  const SectionType *type = FindSectionType(guid);
  return type != nullptr ? type->name : "Unknown";
}

std::string MemoryErrorTypeName(uint8_t type) {
  // The position is the type code, so the order must not change: 0 is "Unknown" and 15 the last
  // named type.
  static const char *const kNames[] = {"Unknown",
                                       "No error",
                                       "Single-bit ECC",
                                       "Multi-bit ECC",
                                       "Single-symbol ChipKill ECC",
                                       "Multi-symbol ChipKill ECC",
                                       "Master abort",
                                       "Target abort",
                                       "Parity Error",
                                       "Watchdog timeout",
                                       "Invalid address",
                                       "Mirror Broken",
                                       "Memory Sparing",
                                       "Scrub corrected error",
                                       "Scrub uncorrected error",
                                       "Physical Memory Map-out event"};
  // The bound is checked before the array is indexed; codes from 16 on give "Reserved".
  return type < std::size(kNames) ? kNames[type] : "Reserved";
}

std::string PciePortTypeName(uint32_t type) {
  // Codes 2 and 3 are not assigned and fall to the default with everything above 10.
  switch (type) {
  case 0:
    return "PCI Express End Point";
  case 1:
    return "Legacy PCI End Point Device";
  case 4:
    return "Root Port";
  case 5:
    return "Upstream Switch Port";
  case 6:
    return "Downstream Switch Port";
  case 7:
    return "PCI Express to PCI/PCI-X Bridge";
  case 8:
    return "PCI/PCI-X to PCI Express Bridge";
  case 9:
    return "Root Complex Integrated Endpoint Device";
  case 10:
    return "Root Complex Event Collector";
  default:
    return "Reserved";
  }
}

std::string SeverityName(uint32_t severity) {
  // The numbers are not ranked by gravity: fatal is 1 and recoverable 0, so a comparison by size
  // would not find the worst error.
  switch (severity) {
  case 0:
    return "recoverable";
  case 1:
    return "fatal";
  case 2:
    return "corrected";
  case 3:
    return "informational";
  default:
    // The number is part of the name, so callers that print only the name still show it;
    // SeverityText gives "7 (unknown (7))" for 7.
    return Concat("unknown (", Dec(severity), ")");
  }
}

const DecodedField *DecodedSection::Find(std::string_view fieldName) const {
  return FindField(fields, fieldName);
}

const DecodedField *DecodedHestSource::Find(std::string_view fieldName) const {
  return FindField(fields, fieldName);
}

bool DecodedBlock::Empty() const {
  // The mask 0x3FFF takes in the four error bits and the entry count but not the reserved bits, so
  // a status of 0x4000 with no data is still empty. A block without a full header does not count
  // as empty, since its zeros were not read from it.
  return length >= kStatusBlockHeaderLength && (blockStatus & 0x3FFF) == 0 && dataLength == 0;
}

// ---------------------------------------------------------------------------
// Generic Error Status Block
// ---------------------------------------------------------------------------

DecodedBlock DecodeStatusBlock(const uint8_t *bytes, size_t length) {
  // Decodes the header, checks it against itself, copies the raw data and then walks the entries.
  // Findings go to out.problems, and decoding carries on wherever a later part can still be
  // located; only a missing header ends it at once. A null pointer counts as a block of 0 bytes.
  const ByteView block(bytes, length);
  DecodedBlock out;
  out.length = block.Size();
  if (block.Size() < kStatusBlockHeaderLength) {
    out.problems.push_back(Problem(0, "block of ", Dec(block.Size()),
                                   " bytes is shorter than the 20-byte block header"));
    return out;
  }
  out.blockStatus = block.U32(0);
  out.rawDataOffset = block.U32(4);
  out.rawDataLength = block.U32(8);
  out.dataLength = block.U32(12);
  out.errorSeverity = block.U32(16);
  // A ten-bit field in bits 13:4, so 0x12 holds a count of 1 and the largest value is 1023.
  out.entryCount = (out.blockStatus >> 4) & 0x3FF;

  const uint64_t dataEnd = kStatusBlockHeaderLength + uint64_t{out.dataLength};
  // Not the end of decoding: DecodeEntries gets the declared end and follows the entries as far as
  // the block goes.
  if (dataEnd > block.Size()) {
    out.problems.push_back(Problem(12, "DataLength ", Dec(out.dataLength),
                                   " runs past the end of the block (20 + ", Dec(out.dataLength),
                                   " > ", Dec(block.Size()), " bytes)"));
  }
  if (out.errorSeverity > 3) {
    out.problems.push_back(Problem(16, "block ErrorSeverity ", Dec(out.errorSeverity),
                                   " is not a severity (0 recoverable, 1 fatal, "
                                   "2 corrected, 3 informational)"));
  }
  CheckBlockStatus(out);

  // Raw data, when present, must lie in the block behind the data entries.
  if (out.rawDataLength != 0) {
    // Widened before adding, so an offset and a length near 2^32 give an end past the block
    // instead of a small wrapped one.
    const uint64_t rawEnd = uint64_t{out.rawDataOffset} + out.rawDataLength;
    bool inBounds = true;
    if (out.rawDataOffset < kStatusBlockHeaderLength) {
      out.problems.push_back(Problem(4, "raw data at RawDataOffset ", Dec(out.rawDataOffset),
                                     " overlaps the 20-byte block header"));
      // Raw data that would begin in the header is reported and not copied.
      inBounds = false;
    } else if (out.rawDataOffset < dataEnd) {
      // An overlap with the entries is reported, but inBounds stays true and the bytes are still
      // copied. With DataLength 100, raw data has to start at 120 or later to pass without this
      // problem.
      out.problems.push_back(Problem(4, "raw data at RawDataOffset ", Dec(out.rawDataOffset),
                                     " overlaps the data entries, which end at ", Dec(dataEnd)));
    }
    // Tested apart from the offset checks, so raw data that starts too early and also ends too
    // late yields two problems.
    if (rawEnd > block.Size()) {
      out.problems.push_back(Problem(
          8, "raw data (RawDataOffset ", Dec(out.rawDataOffset), ", RawDataLength ",
          Dec(out.rawDataLength), ") runs past the end of the ", Dec(block.Size()), "-byte block"));
      inBounds = false;
    }
    if (inBounds) {
      out.rawData = block.Sub(out.rawDataOffset, out.rawDataLength).Copy();
    }
  }

  // Runs after the header checks, so problems are listed with those of the header first and those
  // of the entries behind them.
  DecodeEntries(block, dataEnd, out);

  // The count field has ten bits, so the number found is compared modulo 1024: 1025 entries match
  // a count of 1. If the walk stopped early, this mismatch is listed besides the reason for
  // stopping.
  if (out.entries.size() % 1024 != out.entryCount) {
    out.problems.push_back(Problem(0, "BlockStatus entry count is ", Dec(out.entryCount), " but ",
                                   Dec(out.entries.size()), " entries were found"));
  }
  return out;
}

std::string FormatBlockText(const DecodedBlock &block, std::string_view indent) {
  constexpr size_t kHeaderLines = 16; // the block header and the problems heading
  constexpr size_t kEntryLines = 12;  // an entry header and its section line
  constexpr size_t kLineLength = 100;
  // Estimates the length once so that the output is normally built in a single allocation. The raw
  // bytes of a section count only for unknown types, the only ones that are dumped below.
  size_t expected = kHeaderLines * (indent.size() + kLineLength) +
                    ExpectedTextLength({}, block.problems, block.rawData.size(), indent.size());
  for (const DecodedEntry &e : block.entries) {
    expected += kEntryLines * (indent.size() + kLineLength) +
                ExpectedTextLength(
                    e.section.fields, e.section.notes,
                    e.section.kind == DecodedSection::Kind::Unknown ? e.section.raw.size() : 0,
                    indent.size());
  }
  TextOut t(indent, expected);
  // Three shapes follow: no usable header, an empty block in one line, and the full listing. An
  // empty block for which Acceptable() is false gets the full listing, and problems are appended
  // after any of the three.
  if (block.length < kStatusBlockHeaderLength) {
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
      // Values not marked valid are printed all the same, with a remark, so that what the firmware
      // wrote stays visible.
      t.Line(2, "FRU Id: ", e.fruId, (e.fruIdValid ? "" : " (not valid)"));
      if (e.fruTextTerminated) {
        t.Line(2, "FRU Text: \"", e.fruText, "\"", e.fruTextValid ? "" : " (not valid)");
      } else {
        // Set apart from an empty text: here the field had no terminator, so fruText was left
        // unset.
        t.Line(2, "FRU Text: (no terminating zero)", e.fruTextValid ? "" : " (not valid)");
      }
      if (e.hasTimestamp) {
        t.Line(2, "Timestamp: ", e.timestampText, (e.timestampValid ? "" : " (not valid)"));
      }
      const DecodedSection &s = e.section;
      t.Line(2, "Section at offset ", Dec(e.sectionOffset), ": ", s.name, ", ", Dec(s.raw.size()),
             " bytes");
      for (const DecodedField &f : s.fields) {
        t.Line(3, f.name, ": ", f.value);
      }
      for (const std::string &note : s.notes) {
        t.Line(3, "Note: ", note);
      }
      // Sections of a known type are shown through their fields alone; their raw bytes appear only
      // in the JSON form.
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
    for (const std::string &p : block.problems) {
      t.Line(2, "- ", p);
    }
  }
  return t.Take();
}

Json BlockToJson(const DecodedBlock &block) {
  // Lengths, offsets and severities go out as numbers, while bit masks and revisions go out as hex
  // strings. The `rawData` member exists only when there is some, so a consumer has to test for
  // it.
  Json j = ObjectWithRoom(14);
  j["length"] = block.length;
  j["blockStatus"] = HexText(block.blockStatus);
  j["blockStatusText"] = BlockStatusText(block.blockStatus);
  j["entryCount"] = block.entryCount;
  j["rawDataOffset"] = block.rawDataOffset;
  j["rawDataLength"] = block.rawDataLength;
  j["dataLength"] = block.dataLength;
  j["errorSeverity"] = block.errorSeverity;
  j["errorSeverityName"] = SeverityName(block.errorSeverity);
  j["empty"] = block.Empty();
  j["acceptable"] = block.Acceptable();
  Json entries = ArrayWithRoom(block.entries.size());
  for (const DecodedEntry &e : block.entries) {
    Json je = ObjectWithRoom(18);
    je["offset"] = e.offset;
    je["sectionType"] = e.sectionType;
    je["sectionName"] = e.sectionName;
    je["errorSeverity"] = e.errorSeverity;
    je["errorSeverityName"] = SeverityName(e.errorSeverity);
    je["revision"] = HexText(e.revision);
    je["validationBits"] = HexText(e.validationBits);
    je["flags"] = HexText(e.flags);
    // Repeats bit 0 of the flags so that a consumer need not parse the hex string.
    je["primary"] = (e.flags & 1) != 0;
    je["errorDataLength"] = e.errorDataLength;
    je["fruId"] = e.fruId;
    je["fruIdValid"] = e.fruIdValid;
    je["fruText"] = e.fruText;
    je["fruTextValid"] = e.fruTextValid;
    // The three time stamp members are absent, not null, for an entry with the 64-byte header.
    if (e.hasTimestamp) {
      je["timestamp"] = HexText(e.timestamp);
      je["timestampText"] = e.timestampText;
      je["timestampValid"] = e.timestampValid;
    }
    Json js = ObjectWithRoom(7);
    js["kind"] = KindName(e.section.kind);
    js["name"] = e.section.name;
    js["offset"] = e.sectionOffset;
    js["length"] = e.section.raw.size();
    js["fields"] = FieldsToJson(e.section.fields);
    js["notes"] = StringsToJson(e.section.notes);
    js["raw"] = BytesText(e.section.raw.data(), e.section.raw.size());
    // js is finished before it is moved into the entry, and the entry likewise before it joins the
    // array. A member assigned after the move would be lost.
    je["section"] = std::move(js);
    entries.push_back(std::move(je));
  }
  j["entries"] = std::move(entries);
  if (!block.rawData.empty()) {
    // DecodeStatusBlock copies raw data only when it lies in bounds, so a missing member can also
    // mean that the declared range was refused; the problems then say why.
    j["rawData"] = BytesText(block.rawData.data(), block.rawData.size());
  }
  j["problems"] = StringsToJson(block.problems);
  return j;
}

// ---------------------------------------------------------------------------
// HEST
// ---------------------------------------------------------------------------

namespace {

constexpr size_t kAcpiHeaderLength = 36;
constexpr size_t kHestFixedLength = 40; // ACPI header + Error Source Count

std::string HestTypeName(uint16_t type) {
  // Types 3 to 5 have no name here and read as unknown, like those above 11.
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
    // The view starts at the source itself, so the bank count is at a fixed offset. Four banks
    // give 40 + 28 * 4 = 152 bytes, and no banks give 40.
    return s.Has(32, 1) ? 40 + kBank * s.U8(32) : 0;
  case 1:
  case 11:
    // These types hold the count at 44 and have a 48-byte fixed part, so two banks make 48 + 56 =
    // 104 bytes. A count byte beyond the table gives 0, which DecodeHest takes as an unknown
    // length.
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
  // A generic address takes 12 bytes: four one-byte fields and then the 8-byte address. The prefix
  // keeps the names distinct when one source holds more than one such register.
  w.AddWith(Concat(prefix, " Space Id"), at, 1, [](uint64_t v) {
    return Concat(Dec(v), " (", AddressSpaceName(static_cast<uint8_t>(v)), ")");
  });
  w.AddDec(Concat(prefix, " Bit Width"), at + 1, 1);
  w.AddDec(Concat(prefix, " Bit Offset"), at + 2, 1);
  w.AddWith(Concat(prefix, " Access Size"), at + 3, 1, [](uint64_t v) {
    return Concat(Dec(v), " (", AccessSizeName(static_cast<uint8_t>(v)), ")");
  });
  // The address itself carries the bare prefix as its name, so Find("Error Status Address")
  // returns the address and not one of its attributes.
  w.AddHex(prefix, at + 4, 8);
}

// Generic Hardware Error Source (type 9), and the first 64 bytes of version 2
// (type 10), which extends it with the read-acknowledge register.
void DecodeGenericSource(ByteView s, uint64_t at, DecodedHestSource &src,
                         std::vector<std::string> &problems) {
  // src.fields already holds Type and Source Id from DecodeHest; the fields here are appended to
  // them. Offsets count from the start of the source, and `at` is needed only for the positions in
  // problems.
  FieldWriter w(s, src.fields);
  w.AddWith("Related Source Id", 4, 2,
            [](uint64_t v) { return v == 0xFFFF ? Concat(Hex(v), " (none)") : Hex(v); });
  w.AddHex("Flags", 6, 1);
  w.AddDec("Enabled", 7, 1);
  w.AddDec("Number of Records To Pre-allocate", 8, 4);
  w.AddDec("Max Sections Per Record", 12, 4);
  w.AddDec("Max Raw Data Length", 16, 4);
  // Covers bytes 20 to 31, which puts the access size checked below at 20 + 3 = 23.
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
  // The notification structure runs from 32 to 59, which is 28 bytes, and its second byte states
  // that length. The range is tested first, since a source cut off before this byte would
  // otherwise be reported with a length of 0.
  if (s.Has(33, 1) && s.U8(33) != 28) {
    problems.push_back(
        Problem(at + 33, "notification structure Length is ", Dec(s.U8(33)), " (28 expected)"));
  }
}

std::string TableText(ByteView table, uint64_t offset, size_t width) {
  // A range outside the table gives an empty string. Text also ends at the first zero, so a padded
  // identifier comes out without its padding.
  return table.Has(offset, width) ? PrintableText(table.Data() + offset, width) : std::string();
}

} // namespace

DecodedHest DecodeHest(const uint8_t *bytes, size_t length) {
  // Reads the header, verifies the length and the checksum, then walks the error sources. As with
  // the status block, findings are collected in out.problems and decoding goes on while the next
  // structure can be located.
  const ByteView table(bytes, length);
  DecodedHest out;
  out.length = table.Size();
  if (table.Size() < kAcpiHeaderLength) {
    out.problems.push_back(Problem(0, "table of ", Dec(table.Size()),
                                   " bytes is shorter than the 36-byte ACPI header"));
    // The remaining members keep their initial values; FormatHestText makes the same length test
    // and prints no header lines in this case.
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

  // The bytes 48 45 53 54, "HEST" in ASCII, read little-endian as 0x54534548. A different
  // signature is reported and the table is decoded anyway.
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
    // The cast back to 8 bits keeps the sum modulo 256: a sum of 0xF0 followed by a byte of 0x10
    // gives 0.
    sum = static_cast<uint8_t>(sum + table.Data()[i]);
  }
  // Both conditions are needed: a cut-off table may happen to sum to 0 over the bytes that are
  // there, which proves nothing about the whole.
  out.checksumValid = out.tableLength <= table.Size() && sum == 0;
  if (out.tableLength > table.Size()) {
    out.problems.push_back(Problem(9, "checksum cannot be verified: the table is incomplete"));
  } else if (sum != 0) {
    out.problems.push_back(Problem(9, "checksum ", Hex(out.checksum), " is wrong: the ",
                                   Dec(out.tableLength), " bytes sum to ", Hex(sum),
                                   " modulo 256, not 0"));
  }
  // Judges the length that the table claims, while the next test judges the bytes at hand. The
  // count at 36 may be read only when both reach 40.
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
  // The walk uses `body`, which ends at the claimed length, so bytes that the caller passed beyond
  // the table are not taken for error sources.
  uint64_t pos = kHestFixedLength;
  // Turns false when the walk breaks off. The two checks after the loop are then skipped, since a
  // wrong count or leftover bytes would only be consequences of the problem already listed.
  bool complete = true;
  // Ends at the end of the table or at the declared count, whichever comes first, so a huge count
  // cannot carry the walk past the bytes.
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
    // Reaches to the end of the table, not of the source, because the source's length is only
    // known after reading from this view.
    const ByteView rest = body.Sub(pos, end - pos);
    const uint64_t size = HestSourceLength(rest, src.type);
    src.length = static_cast<size_t>(size);
    // Type and Source Id, and for a generic source what it adds.
    FieldWriter w(rest, src.fields, src.type == 9 ? 23 : src.type == 10 ? 30 : 2);
    w.AddWith("Type", 0, 2, [](uint64_t v) {
      return Concat(Dec(v), " (", HestTypeName(static_cast<uint16_t>(v)), ")");
    });
    w.AddHex("Source Id", 2, 2);
    // Without a length the next source cannot be found, so the walk must end. The source itself is
    // still listed, with its type, its id where present, and a length of 0.
    if (size == 0) {
      out.problems.push_back(Problem(pos, "error source of type ", Dec(src.type), " (",
                                     src.typeName,
                                     ") has no known length; the rest of the "
                                     "table is not decoded"));
      out.sources.push_back(std::move(src));
      complete = false;
      break;
    }
    // Worked out before the push but acted on after it, so a source cut off by the end of the
    // table is still listed with the fields that fit.
    const bool fits = size <= end - pos;
    // Kept apart because src is moved into the list below and the message after that still needs
    // the type.
    const uint16_t type = src.type;
    if (type == 9 || type == 10) {
      // Sub clamps the view when fewer bytes than `size` are left, and the field writer then omits
      // whatever does not fit.
      DecodeGenericSource(rest.Sub(0, size), pos, src, out.problems);
    }
    out.sources.push_back(std::move(src));
    if (!fits) {
      out.problems.push_back(Problem(pos, "error source of type ", Dec(type), " needs ", Dec(size),
                                     " bytes but only ", Dec(end - pos), " are left in the table"));
      complete = false;
      break;
    }
    // Advances by a nonzero size, which the test above ensures, so the loop cannot stay in place.
    pos += size;
  }
  // Means that the table ended first: with a count of 3 and room for two sources, the loop leaves
  // through pos < end and the shortfall is reported at the count's own offset, 36.
  if (complete && out.sources.size() != out.errorSourceCount) {
    out.problems.push_back(Problem(36, "Error Source Count is ", Dec(out.errorSourceCount),
                                   " but the table holds ", Dec(out.sources.size()),
                                   " error sources"));
  }
  // Here the count was used up first; the bytes behind the last counted source are mentioned but
  // not decoded.
  if (complete && pos < end) {
    out.problems.push_back(
        Problem(pos, Dec(end - pos), " bytes follow the last counted error source"));
  }
  return out;
}

std::string FormatHestText(const DecodedHest &hest) {
  constexpr size_t kHeaderLines = 12; // the table header and the problems heading
  constexpr size_t kLineLength = 100;
  // As in FormatBlockText, an estimate that sizes the output once; the text is correct whatever it
  // yields.
  size_t expected = kHeaderLines * kLineLength + ExpectedTextLength({}, hest.problems, 0, 0);
  for (const DecodedHestSource &s : hest.sources) {
    expected += kLineLength + ExpectedTextLength(s.fields, {}, 0, 0);
  }
  TextOut t("", expected);
  t.Line(0, "HEST (", Dec(hest.length), " bytes)");
  // Below 36 bytes DecodeHest reads no header field, so none is printed and the problems alone
  // explain the table.
  if (hest.length >= kAcpiHeaderLength) {
    t.Line(1, "Signature: \"", hest.signature, "\"");
    t.Line(1, "Length: ", Dec(hest.tableLength));
    t.Line(1, "Revision: ", Dec(hest.revision));
    // "(invalid)" also covers a table that is incomplete, whose checksum could not be verified;
    // the problems tell the two cases apart.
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

Json HestToJson(const DecodedHest &hest) {
  Json j = ObjectWithRoom(15);
  j["length"] = hest.length;
  j["signature"] = hest.signature;
  // The length the table claims; `length` above is the number of bytes that were decoded. They
  // differ when the table is cut off or followed by other bytes.
  j["tableLength"] = hest.tableLength;
  j["revision"] = hest.revision;
  j["checksum"] = HexText(hest.checksum);
  j["checksumValid"] = hest.checksumValid;
  j["oemId"] = hest.oemId;
  j["oemTableId"] = hest.oemTableId;
  j["oemRevision"] = HexText(hest.oemRevision);
  j["creatorId"] = hest.creatorId;
  j["creatorRevision"] = HexText(hest.creatorRevision);
  j["errorSourceCount"] = hest.errorSourceCount;
  j["acceptable"] = hest.Acceptable();
  Json sources = ArrayWithRoom(hest.sources.size());
  for (const DecodedHestSource &s : hest.sources) {
    Json js = ObjectWithRoom(5);
    js["offset"] = s.offset;
    js["type"] = s.type;
    js["typeName"] = s.typeName;
    // 0 stands for a source of unknown length, which is also the last one listed.
    js["length"] = s.length;
    js["fields"] = FieldsToJson(s.fields);
    sources.push_back(std::move(js));
  }
  j["sources"] = std::move(sources);
  j["problems"] = StringsToJson(hest.problems);
  return j;
}

} // namespace errlog::os
