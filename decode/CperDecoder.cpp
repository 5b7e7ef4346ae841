// Decoder of ACPI Generic Error Status Blocks and their UEFI CPER sections, as
// the operating system reads them. See CperDecoder.h for what it is for and
// how values are rendered.
//
// Every read goes through ByteView, which checks the range first; lengths
// taken from the input are combined in 64-bit arithmetic, so no field value
// can make an offset wrap. The decoder therefore stays in bounds on any input.
#include "decode/CperDecoder.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <utility>

#include "decode/DecoderSupport.h"

namespace errlog::os {

using namespace detail;

namespace {

// ---------------------------------------------------------------------------
// Problems, and whom each concerns
// ---------------------------------------------------------------------------

// What Linux 6.1 does with a problem, where several problems share it. The
// quoted lines are the kernel's own (drivers/acpi/apei/ghes.c,
// drivers/firmware/efi/cper.c).
constexpr std::string_view kPastTheBlock =
    "Linux 6.1 refuses the block: it runs past the source's error status block "
    "(\"[Firmware Warn]: GHES: Invalid error status block length!\"), taken here to be "
    "the bytes given";
constexpr std::string_view kEntriesMissDataLength =
    "Linux 6.1 refuses the block: its entries do not end where DataLength ends "
    "(\"[Firmware Warn]: GHES: Failed to read error status block!\")";
constexpr std::string_view kBadCperHeader =
    "Linux 6.1 refuses the block (\"[Firmware Warn]: GHES: Invalid CPER header!\")";
constexpr std::string_view kStatusBitsNotRead =
    "Linux 6.1 reads no bit of BlockStatus: it reads the entries of every block whose "
    "BlockStatus is not 0";
constexpr std::string_view kSectionTooSmall =
    "Linux 6.1 prints none of the section's fields (\"[Firmware Warn]: error section length "
    "is too small\")";
constexpr std::string_view kDumpedAsHex =
    "Linux 6.1 has no reader for this section: it prints its ErrorDataLength bytes as hex";

// Adds a problem to the block and, beside it, whom it concerns.
class Findings {
public:
  explicit Findings(DecodedBlock &block) : block_(block) {}

  template <typename... Parts>
  void Add(uint64_t offset, Concern concern, std::string_view reading, const Parts &...parts) {
    std::string problem = Problem(offset, parts...);
    block_.problems.push_back(problem);
    block_.findings.push_back(
        Finding{static_cast<size_t>(offset), concern, std::move(problem), std::string(reading)});
  }

private:
  DecodedBlock &block_;
};

// ---------------------------------------------------------------------------
// Names from UEFI CPER
// ---------------------------------------------------------------------------

// UEFI CPER Error Status: bits 8-15 the error type, then single-bit flags.
std::string ErrorTypeName(uint8_t type) {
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
  if (status == 0) {
    return Hex(status);
  }
  const uint8_t type = static_cast<uint8_t>(status >> 8);
  Annotated out(Hex(status));
  out.Note(Concat("error type ", Dec(type), " ", ErrorTypeName(type)));
  static const char *const kFlags[] = {"address",   "control",     "data",    "responder",
                                       "requester", "first error", "overflow"};
  for (int bit = 16; bit <= 22; ++bit) {
    if ((status >> bit) & 1) {
      out.Note(kFlags[bit - 16]);
    }
  }
  return out.Take();
}

// A PCI class code (base class, sub-class, programming interface), six digits.
std::string ClassCodeText(uint64_t classCode) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%06x", static_cast<unsigned>(classCode));
  return buffer;
}

// ---------------------------------------------------------------------------
// CPER sections
// ---------------------------------------------------------------------------

// A field of a section and the Validation Bits that claim it: any one of them
// set makes the field valid (Bank, for one, is claimed whole by bit 6 or in
// its halves by bits 19 and 20).
struct FieldClaim {
  std::string_view name;
  uint64_t bits;
};

// Marks each decoded field that the table names as claimed or not by the
// section's Validation Bits (its first 8 bytes). A section too short to hold
// them has no fields.
void MarkClaims(ByteView s, std::vector<DecodedField> &fields,
                std::initializer_list<FieldClaim> claims) {
  if (!s.Has(0, 8)) {
    return;
  }
  const uint64_t validationBits = s.U64(0);
  for (DecodedField &field : fields) {
    for (const FieldClaim &claim : claims) {
      if (field.name == claim.name) {
        field.valid = (validationBits & claim.bits) != 0;
        break;
      }
    }
  }
}

// Memory error Validation Bits that Linux reads by name.
constexpr uint64_t kMemoryRow = 1ULL << 8;
constexpr uint64_t kMemoryRankNumber = 1ULL << 15; // the first bit of a field past the 73 bytes
constexpr uint64_t kMemoryModuleHandle = 1ULL << 17;
constexpr uint64_t kMemoryExtendedRow = 1ULL << 18;
constexpr uint64_t kMemoryChipId = 1ULL << 21;
constexpr uint64_t kMemoryCardHandle = 1ULL << 16;

// The section length that the fields past the 73 bytes claimed need: below
// it, GHES hands the error to no one.
size_t MemoryLengthClaimed(uint64_t bits) {
  if (bits & kMemoryModuleHandle) {
    return 80;
  }
  if (bits & kMemoryCardHandle) {
    return 78;
  }
  if (bits & kMemoryRankNumber) {
    return 76;
  }
  return (bits & (kMemoryExtendedRow | kMemoryChipId)) ? 74 : 73;
}

std::string NotHandled(size_t length) {
  return Concat(" (\"[Firmware Warn]: GHES: memory error section too small (", Dec(length),
                ") for the fields it claims\")");
}

// A memory section of another length than 73 or 80 bytes. Linux prints no
// field of one shorter than 73; from 74 bytes on it reads the 80-byte layout,
// so that a claimed field the section does not hold is printed from the bytes
// behind it, and GHES then hands the error on to no one (ghes_do_proc asks
// for the length the claimed fields need).
void CheckMemorySectionLength(ByteView s, uint64_t at, Findings &findings) {
  const size_t length = s.Size();
  const auto problem = [length] {
    return Concat("memory error section has ", Dec(length),
                  " bytes; the layout has 73 (UEFI 2.1) or 80");
  };
  if (length < 73) {
    findings.Add(at, Concern::LinuxReadsOtherwise,
                 Concat(kSectionTooSmall, " and hands the error on to no one"), problem());
    return;
  }
  if (length > 80) {
    findings.Add(at, Concern::LayoutOnly,
                 "Linux 6.1 reads the first 80 bytes as the layout has them", problem());
    return;
  }
  // The fields past the 73 bytes that Linux prints when they are claimed.
  struct Printed {
    const char *name;
    uint64_t bits;
    size_t end; // of the field in the section
  };
  constexpr Printed kPrinted[] = {{"Extended", kMemoryExtendedRow | kMemoryChipId, 74},
                                  {"Rank Number", kMemoryRankNumber, 76},
                                  {"Module Handle", kMemoryModuleHandle, 80}};
  const uint64_t bits = s.U64(0);
  std::string past;
  for (const Printed &field : kPrinted) {
    if ((bits & field.bits) != 0 && field.end > length) {
      past += Concat(past.empty() ? "" : ", ", field.name);
    }
  }
  if (MemoryLengthClaimed(bits) <= length) {
    findings.Add(at, Concern::LayoutOnly,
                 "Linux 6.1 reads the 80-byte layout; every field claimed lies in the section",
                 problem());
    return;
  }
  findings.Add(at, Concern::LinuxReadsOtherwise,
               Concat("Linux 6.1 reads the 80-byte layout", past.empty() ? "" : ": it prints ",
                      past, past.empty() ? "" : " from the bytes behind the section,",
                      " and hands the error on to no one", NotHandled(length)),
               problem());
}

// What Linux reads otherwise than the layout in a memory section of any
// length it prints: the 73-byte layout with a bit from 15 on set (Linux
// then prints none of its fields), and Extended Row claimed without Row
// (Linux prints the row from the Row field, which no bit then claims).
void CheckMemoryClaims(ByteView s, uint64_t at, Findings &findings) {
  if (!s.Has(0, 8) || s.Size() < 73) {
    return;
  }
  const uint64_t bits = s.U64(0);
  if (s.Size() == 73 && bits >= kMemoryRankNumber) {
    findings.Add(at, Concern::LinuxReadsOtherwise,
                 Concat("Linux 6.1 prints none of the section's fields (\"[Firmware Warn]: valid "
                        "bits set for fields beyond structure\")",
                        MemoryLengthClaimed(bits) > 73
                            ? Concat(" and hands the error on to no one", NotHandled(73))
                            : std::string()),
                 "73-byte memory error section (the UEFI 2.1 layout) sets Validation Bits ",
                 Hex(bits & ~(kMemoryRankNumber - 1)), ", which name no field of that layout");
  }
  if ((bits & kMemoryExtendedRow) != 0 && (bits & kMemoryRow) == 0 && s.Size() != 73) {
    findings.Add(at, Concern::LinuxReadsOtherwise,
                 "Linux 6.1 prints the row from the Row field with the extension, as if bit 8 "
                 "claimed it",
                 "memory error Validation Bits claim Extended Row (bit 18) but not Row (bit 8)");
  }
}

// UEFI platform memory error section. The standard section is 80 bytes; the
// UEFI 2.1 layout ended after Memory Error Type (73 bytes). Other lengths are
// decoded as far as they go and listed as problems.
void DecodeMemorySection(ByteView s, uint64_t at, DecodedSection &section, Findings &findings) {
  constexpr size_t kMinimum = 73;
  constexpr size_t kStandard = 80;
  FieldWriter w(s, section.fields, 20);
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
  w.AddWith("Memory Error Type", 72, 1, [](uint64_t v) {
    return Concat(Dec(v), " (", MemoryErrorTypeName(static_cast<uint8_t>(v)), ")");
  });
  w.AddHex("Extended", 73, 1);
  w.AddHex("Rank Number", 74, 2);
  w.AddHex("Card Handle", 76, 2);
  w.AddHex("Module Handle", 78, 2);
  // UEFI CPER, Memory Error Section: one bit a field, but Bank (bit 6, or
  // its Bank Group and Bank Address halves, bits 19 and 20) and Extended
  // (Extended Row bits 16 and 17, bit 18, and Chip Identification, bit 21).
  MarkClaims(s, section.fields,
             {{"Error Status", 1ULL << 0},
              {"Physical Address", 1ULL << 1},
              {"Physical Address Mask", 1ULL << 2},
              {"Node", 1ULL << 3},
              {"Card", 1ULL << 4},
              {"Module", 1ULL << 5},
              {"Bank", (1ULL << 6) | (1ULL << 19) | (1ULL << 20)},
              {"Device", 1ULL << 7},
              {"Row", 1ULL << 8},
              {"Column", 1ULL << 9},
              {"Bit Position", 1ULL << 10},
              {"Requestor ID", 1ULL << 11},
              {"Responder ID", 1ULL << 12},
              {"Target ID", 1ULL << 13},
              {"Memory Error Type", 1ULL << 14},
              {"Extended", (1ULL << 18) | (1ULL << 21)},
              {"Rank Number", 1ULL << 15},
              {"Card Handle", 1ULL << 16},
              {"Module Handle", 1ULL << 17}});

  const size_t length = s.Size();
  if (length == kMinimum) {
    section.notes.push_back("73-byte section (the UEFI 2.1 layout): Extended, Rank Number, "
                            "Card Handle and Module Handle not present");
  } else if (length != kStandard) {
    CheckMemorySectionLength(s, at, findings);
  }
  CheckMemoryClaims(s, at, findings);
}

// UEFI PCI Express error section, 208 bytes.
void DecodePcieSection(ByteView s, uint64_t at, DecodedSection &section, Findings &findings) {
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
  w.AddHex("Function", 31, 1);
  w.AddHex("Device", 32, 1);
  w.AddHex("Segment", 33, 2);
  w.AddHex("Primary/Device Bus", 35, 1);
  w.AddHex("Secondary Bus", 36, 1);
  // Slot: bits 2:0 reserved, bits 15:3 the physical slot number.
  w.AddWith("Slot", 37, 2,
            [](uint64_t v) { return Concat(Hex(v), " (slot number ", Dec(v >> 3), ")"); });
  w.AddHex("Device Serial Number", 40, 8);
  // Bridge Control Status: secondary status low, bridge control high.
  w.AddWith("Bridge Secondary Status", 48, 4, [](uint64_t v) { return Hex(v & 0xFFFF); });
  w.AddWith("Bridge Control", 48, 4, [](uint64_t v) { return Hex(v >> 16); });
  w.AddBytes("Capability Structure", 52, 60);
  w.AddBytes("AER Info", 112, 96);
  // UEFI CPER, PCI Express Error Section: Command Status claims both
  // registers, Device ID the whole identification block, Bridge Control
  // Status both bridge registers.
  constexpr uint64_t kDeviceId = 1ULL << 3;
  constexpr uint64_t kBridge = 1ULL << 5;
  MarkClaims(s, section.fields,
             {{"Port Type", 1ULL << 0},
              {"Version", 1ULL << 1},
              {"Command", 1ULL << 2},
              {"Status", 1ULL << 2},
              {"Vendor ID", kDeviceId},
              {"Device ID", kDeviceId},
              {"Class Code", kDeviceId},
              {"Function", kDeviceId},
              {"Device", kDeviceId},
              {"Segment", kDeviceId},
              {"Primary/Device Bus", kDeviceId},
              {"Secondary Bus", kDeviceId},
              {"Slot", kDeviceId},
              {"Device Serial Number", 1ULL << 4},
              {"Bridge Secondary Status", kBridge},
              {"Bridge Control", kBridge},
              {"Capability Structure", 1ULL << 6},
              {"AER Info", 1ULL << 7}});

  const size_t length = s.Size();
  if (length < kStandard) {
    findings.Add(at, Concern::LinuxReadsOtherwise, kSectionTooSmall,
                 "PCI Express error section has ", Dec(length), " bytes; the section is ",
                 Dec(kStandard), " bytes");
  } else if (length > kStandard) {
    section.notes.push_back(Concat(Dec(length), "-byte section: ", Dec(length - kStandard),
                                   " bytes beyond the standard 208 not decoded"));
  }
}

// UEFI PCI/PCI-X device error section: 40 bytes, then Memory Number plus IO
// Number register address/data pairs of 16 bytes each, memory-mapped first.
void DecodePciDeviceSection(ByteView s, uint64_t at, DecodedSection &section, Findings &findings) {
  constexpr size_t kFixed = 40;
  constexpr size_t kPair = 16;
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
  // UEFI CPER, PCI/PCI-X Device Error Section: Id Info claims the whole
  // identification block; Register Data Pair every pair.
  constexpr uint64_t kIdInfo = 1ULL << 1;
  MarkClaims(s, section.fields,
             {{"Error Status", 1ULL << 0},
              {"Vendor ID", kIdInfo},
              {"Device ID", kIdInfo},
              {"Class Code", kIdInfo},
              {"Function Number", kIdInfo},
              {"Device Number", kIdInfo},
              {"Bus Number", kIdInfo},
              {"Segment Number", kIdInfo},
              {"Memory Number", 1ULL << 2},
              {"IO Number", 1ULL << 3}});

  const size_t length = s.Size();
  if (length < kFixed) {
    findings.Add(at, Concern::LayoutOnly, kDumpedAsHex, "PCI/PCI-X device error section has ",
                 Dec(length), " bytes; at least ", Dec(kFixed), " are needed");
    return;
  }
  const uint64_t memoryPairs = s.U32(32);
  const uint64_t ioPairs = s.U32(36);
  const uint64_t needed = kFixed + kPair * (memoryPairs + ioPairs); // cannot wrap: < 2^38
  // Only the pairs that lie in the section are listed.
  section.fields.reserve(
      section.fields.size() +
      static_cast<size_t>(std::min(memoryPairs + ioPairs, (length - kFixed) / kPair)));
  for (uint64_t i = 0; i < memoryPairs + ioPairs && s.Has(kFixed + kPair * i, kPair); ++i) {
    const uint64_t offset = kFixed + kPair * i;
    const bool memory = i < memoryPairs;
    const uint64_t index = memory ? i : i - memoryPairs;
    w.Add(Concat(memory ? "Memory" : "IO", " Register Data Pair ", Dec(index)),
          Concat("address ", Hex(s.U64(offset)), ", data ", Hex(s.U64(offset + 8))));
    section.fields.back().valid = (s.U64(0) & (1ULL << 4)) != 0;
  }
  if (length < needed) {
    findings.Add(at, Concern::LayoutOnly, kDumpedAsHex, "PCI/PCI-X device error section has ",
                 Dec(length), " bytes; Memory Number ", Dec(memoryPairs), " and IO Number ",
                 Dec(ioPairs), " need ", Dec(needed));
  } else if (length > needed) {
    section.notes.push_back(Concat(Dec(length), "-byte section: ", Dec(length - needed),
                                   " bytes behind the register data pairs not decoded"));
  }
}

// The CPER section types this decoder knows.
struct SectionType {
  std::string_view guid;
  const char *name;
  DecodedSection::Kind kind;
  void (*decode)(ByteView, uint64_t, DecodedSection &, Findings &);
};
constexpr SectionType kSectionTypes[] = {
    {kMemoryErrorSectionGuid, "Platform Memory Error", DecodedSection::Kind::Memory,
     DecodeMemorySection},
    {kPcieErrorSectionGuid, "PCI Express Error", DecodedSection::Kind::Pcie, DecodePcieSection},
    {kPciDeviceErrorSectionGuid, "PCI/PCI-X Device Error", DecodedSection::Kind::PciDevice,
     DecodePciDeviceSection},
};

const SectionType *FindSectionType(std::string_view guid) {
  for (const SectionType &type : kSectionTypes) {
    if (type.guid == guid) {
      return &type;
    }
  }
  return nullptr;
}

DecodedSection DecodeSection(const std::string &guid, ByteView s, uint64_t at, Findings &findings) {
  DecodedSection section;
  section.name = SectionTypeName(guid);
  section.raw = s.Copy();
  if (const SectionType *type = FindSectionType(guid)) {
    section.kind = type->kind;
    type->decode(s, at, section, findings);
  }
  return section;
}

// CPER time stamp: seconds, minutes, hours, flags (bit 0 precise), day, month,
// year, century, each (but the flags) in BCD.
std::string TimestampText(uint64_t ts) {
  const auto byte = [ts](int i) { return static_cast<unsigned>((ts >> (8 * i)) & 0xFF); };
  char buffer[64];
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
void DecodeEntries(ByteView block, uint64_t dataEnd, DecodedBlock &out, Findings &findings) {
  uint64_t pos = kStatusBlockHeaderLength;
  while (pos < dataEnd) {
    const uint64_t leftInData = dataEnd - pos;
    if (leftInData < kDataEntryHeaderLength) {
      // A DataLength too short for any entry fails the kernel's header check;
      // one that ends inside a later entry, the walk of the entries.
      findings.Add(pos, Concern::LinuxRefuses,
                   pos == kStatusBlockHeaderLength ? kBadCperHeader : kEntriesMissDataLength,
                   Dec(leftInData),
                   " bytes left within DataLength, too few for a 64-byte entry "
                   "header");
      return;
    }
    if (!block.Has(pos, kDataEntryHeaderLength)) {
      findings.Add(pos, Concern::LinuxRefuses, kPastTheBlock,
                   "entry header is cut off by the end of the block (",
                   Dec(block.Size() > pos ? block.Size() - pos : 0), " of ",
                   Dec(kDataEntryHeaderLength), " bytes present)");
      return;
    }

    DecodedEntry entry;
    entry.offset = static_cast<size_t>(pos);
    entry.sectionType = FormatGuid(block.Data() + pos);
    entry.sectionName = SectionTypeName(entry.sectionType);
    entry.errorSeverity = block.U32(pos + 16);
    entry.revision = block.U16(pos + 20);
    entry.validationBits = block.U8(pos + 22);
    entry.flags = block.U8(pos + 23);
    entry.errorDataLength = block.U32(pos + 24);
    entry.fruId = FormatGuid(block.Data() + pos + 28);
    entry.fruIdValid = (entry.validationBits & 0x01) != 0;
    entry.fruTextValid = (entry.validationBits & 0x02) != 0;
    // FRU text is a zero-terminated string in 20 bytes; text that runs to the
    // end of the field is not a string an OS can show.
    const uint8_t *fruText = block.Data() + pos + 44;
    if (std::find(fruText, fruText + 20, 0) == fruText + 20) {
      entry.fruTextTerminated = false;
      if (entry.fruTextValid) {
        findings.Add(pos + 44, Concern::LayoutOnly, "Linux 6.1 prints the 20 characters",
                     "FRU Text is marked valid but has no terminating zero within its 20 bytes");
      }
    } else {
      entry.fruText = PrintableText(fruText, 20);
      entry.fruTextBytes.assign(reinterpret_cast<const char *>(fruText),
                                std::find(fruText, fruText + 20, 0) - fruText);
    }

    // Linux takes the header for the 72-byte one from major revision 3 on,
    // as this decoder does below.
    const uint8_t major = static_cast<uint8_t>(entry.revision >> 8);
    if (major != 2 && major != 3) {
      findings.Add(pos + 20, Concern::LayoutOnly,
                   Concat("Linux 6.1 reads a ", major >= 3 ? "72" : "64",
                          "-byte entry header and prints the entry"),
                   "entry revision ", Hex(entry.revision), " has major revision ", Dec(major),
                   " (2 or 3 expected)");
    }
    if (entry.errorSeverity > 3) {
      findings.Add(pos + 16, Concern::LayoutOnly, "Linux 6.1 prints the entry's type as unknown",
                   "entry ErrorSeverity ", Dec(entry.errorSeverity),
                   " is not a severity (0 recoverable, 1 fatal, 2 corrected, 3 informational)");
    }

    // Revision 0x300 and above add an 8-byte time stamp to the header.
    entry.headerLength =
        entry.revision >= 0x300 ? kDataEntryHeaderLengthTimestamp : kDataEntryHeaderLength;
    if (leftInData < entry.headerLength) {
      findings.Add(pos, Concern::LinuxRefuses, kEntriesMissDataLength, Dec(leftInData),
                   " bytes left within DataLength, too few for a 72-byte entry header (revision "
                   "0x300 or above)");
      return;
    }
    if (!block.Has(pos, entry.headerLength)) {
      findings.Add(pos, Concern::LinuxRefuses, kPastTheBlock,
                   "72-byte entry header is cut off by the end of the block");
      return;
    }
    if (entry.headerLength == kDataEntryHeaderLengthTimestamp) {
      entry.hasTimestamp = true;
      entry.timestampValid = (entry.validationBits & 0x04) != 0;
      entry.timestamp = block.U64(pos + 64);
      entry.timestampText = TimestampText(entry.timestamp);
    }

    const uint64_t sectionStart = pos + entry.headerLength;
    const uint64_t sectionEnd = sectionStart + entry.errorDataLength;
    entry.sectionOffset = static_cast<size_t>(sectionStart);
    bool stop = false;
    uint64_t usableEnd = sectionEnd;
    if (sectionEnd > dataEnd) {
      findings.Add(pos + 24, Concern::LinuxRefuses, kEntriesMissDataLength, "ErrorDataLength ",
                   Dec(entry.errorDataLength), " runs past DataLength (the section would end at ",
                   Dec(sectionEnd), ", the data entries end at ", Dec(dataEnd), ")");
      usableEnd = dataEnd;
      stop = true; // the next entry cannot be located
    }
    if (usableEnd > block.Size()) {
      findings.Add(sectionStart, Concern::LinuxRefuses, kPastTheBlock,
                   "section is cut off by the end of the block (", Dec(block.Size() - sectionStart),
                   " of ", Dec(entry.errorDataLength), " bytes present)");
      usableEnd = block.Size();
      stop = true;
    }
    const ByteView sectionBytes = block.Sub(sectionStart, usableEnd - sectionStart);
    entry.section = DecodeSection(entry.sectionType, sectionBytes, sectionStart, findings);
    out.entries.push_back(std::move(entry));
    if (stop) {
      return;
    }
    pos = sectionEnd;
  }
}

// Linux reads no bit of BlockStatus: a block whose BlockStatus is 0 it takes
// for empty, any other it reads.
void CheckBlockStatus(const DecodedBlock &out, Findings &findings) {
  const uint32_t validBits = out.blockStatus & 0x0F;
  if (validBits == 0) {
    if (out.dataLength != 0) {
      findings.Add(0, out.blockStatus == 0 ? Concern::LinuxReadsOtherwise : Concern::LayoutOnly,
                   out.blockStatus == 0 ? "Linux 6.1 takes a block whose BlockStatus is 0 for "
                                          "empty and reads none of its entries"
                                        : kStatusBitsNotRead,
                   "BlockStatus marks no error valid (bits 0-3 clear) but DataLength is ",
                   Dec(out.dataLength));
    }
    if (out.entryCount != 0) {
      findings.Add(0, Concern::LayoutOnly, kStatusBitsNotRead,
                   "BlockStatus marks no error valid (bits 0-3 clear) but its entry count is ",
                   Dec(out.entryCount));
    }
  } else if (out.dataLength == 0) {
    findings.Add(0, Concern::LayoutOnly, "Linux 6.1 prints the block's severity and no entry",
                 "BlockStatus ", Hex(out.blockStatus), " marks errors valid but DataLength is 0");
  }
  if ((out.blockStatus & 0x04) && !(out.blockStatus & 0x01)) {
    findings.Add(0, Concern::LayoutOnly, kStatusBitsNotRead,
                 "BlockStatus sets multiple uncorrectable errors (bit 2) without uncorrectable "
                 "error valid (bit 0)");
  }
  if ((out.blockStatus & 0x08) && !(out.blockStatus & 0x02)) {
    findings.Add(0, Concern::LayoutOnly, kStatusBitsNotRead,
                 "BlockStatus sets multiple correctable errors (bit 3) without correctable error "
                 "valid (bit 1)");
  }
}

} // namespace

// ---------------------------------------------------------------------------
// Public helpers
// ---------------------------------------------------------------------------

std::string SectionTypeName(std::string_view guid) {
  const SectionType *type = FindSectionType(guid);
  return type != nullptr ? type->name : "Unknown";
}

std::string MemoryErrorTypeName(uint8_t type) {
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
  return type < std::size(kNames) ? kNames[type] : "Reserved";
}

std::string PciePortTypeName(uint32_t type) {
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
    return Concat("unknown (", Dec(severity), ")");
  }
}

namespace {

// By Concern: the JSON's name, and the text report's.
struct ConcernNames {
  const char *name;
  const char *text;
};
constexpr ConcernNames kConcernNames[] = {
    {"linuxRefuses", "refused by Linux"},
    {"linuxReadsOtherwise", "read otherwise by Linux"},
    {"layoutOnly", "layout only"},
};

} // namespace

const char *ConcernName(Concern concern) {
  return kConcernNames[static_cast<size_t>(concern)].name;
}

const char *ConcernText(Concern concern) {
  return kConcernNames[static_cast<size_t>(concern)].text;
}

bool DecodedBlock::LinuxRefuses() const {
  return std::any_of(findings.begin(), findings.end(),
                     [](const Finding &f) { return f.concern == Concern::LinuxRefuses; });
}

const DecodedField *DecodedSection::Find(std::string_view fieldName) const {
  return FindField(fields, fieldName);
}

bool DecodedBlock::Empty() const {
  return length >= kStatusBlockHeaderLength && (blockStatus & 0x3FFF) == 0 && dataLength == 0;
}

// ---------------------------------------------------------------------------
// Generic Error Status Block
// ---------------------------------------------------------------------------

DecodedBlock DecodeStatusBlock(const uint8_t *bytes, size_t length) {
  const ByteView block(bytes, length);
  DecodedBlock out;
  Findings findings(out);
  out.length = block.Size();
  if (block.Size() < kStatusBlockHeaderLength) {
    findings.Add(0, Concern::LinuxRefuses,
                 "Linux 6.1 takes no source whose block is shorter than its header (\"[Firmware "
                 "Bug]: GHES: Invalid error block length\")",
                 "block of ", Dec(block.Size()), " bytes is shorter than the 20-byte block header");
    return out;
  }
  out.blockStatus = block.U32(0);
  out.rawDataOffset = block.U32(4);
  out.rawDataLength = block.U32(8);
  out.dataLength = block.U32(12);
  out.errorSeverity = block.U32(16);
  out.entryCount = (out.blockStatus >> 4) & 0x3FF;

  const uint64_t dataEnd = kStatusBlockHeaderLength + uint64_t{out.dataLength};
  if (dataEnd > block.Size()) {
    findings.Add(12, Concern::LinuxRefuses, kPastTheBlock, "DataLength ", Dec(out.dataLength),
                 " runs past the end of the block (20 + ", Dec(out.dataLength), " > ",
                 Dec(block.Size()), " bytes)");
  }
  if (out.errorSeverity > 3) {
    findings.Add(16, Concern::LinuxReadsOtherwise,
                 "Linux 6.1 takes an unknown severity for fatal: it prints the block and panics",
                 "block ErrorSeverity ", Dec(out.errorSeverity),
                 " is not a severity (0 recoverable, 1 fatal, 2 corrected, 3 informational)");
  }
  CheckBlockStatus(out, findings);

  // Raw data, when present, must lie in the block behind the data entries.
  if (out.rawDataLength != 0) {
    const uint64_t rawEnd = uint64_t{out.rawDataOffset} + out.rawDataLength;
    bool inBounds = true;
    if (out.rawDataOffset < kStatusBlockHeaderLength) {
      findings.Add(4, Concern::LinuxRefuses, kBadCperHeader, "raw data at RawDataOffset ",
                   Dec(out.rawDataOffset), " overlaps the 20-byte block header");
      inBounds = false;
    } else if (out.rawDataOffset < dataEnd) {
      findings.Add(4, Concern::LinuxRefuses, kBadCperHeader, "raw data at RawDataOffset ",
                   Dec(out.rawDataOffset), " overlaps the data entries, which end at ",
                   Dec(dataEnd));
    }
    // Linux reads no raw data: it compares the raw data's end with the length
    // of the source's block, which the bytes given need not reach.
    if (rawEnd > block.Size()) {
      findings.Add(8, Concern::LayoutOnly,
                   "Linux 6.1 reads no raw data: it refuses the block only when the raw data "
                   "runs past the source's error status block length",
                   "raw data (RawDataOffset ", Dec(out.rawDataOffset), ", RawDataLength ",
                   Dec(out.rawDataLength), ") runs past the end of the ", Dec(block.Size()),
                   "-byte block");
      inBounds = false;
    }
    if (inBounds) {
      out.rawData = block.Sub(out.rawDataOffset, out.rawDataLength).Copy();
    }
  }

  DecodeEntries(block, dataEnd, out, findings);

  if (out.entries.size() % 1024 != out.entryCount) {
    findings.Add(0, Concern::LayoutOnly,
                 "Linux 6.1 reads no entry count: it walks the entries by DataLength",
                 "BlockStatus entry count is ", Dec(out.entryCount), " but ",
                 Dec(out.entries.size()), " entries were found");
  }
  return out;
}

} // namespace errlog::os
