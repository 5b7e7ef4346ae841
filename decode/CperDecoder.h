// The operating system's view of the error records: a decoder for ACPI Generic
// Error Status Blocks, with their Generic Error Data Entries and UEFI CPER
// sections. HestDecoder.h decodes the ACPI HEST table; DecodedText.h and
// DecodedJson.h render what both decode.
//
// It reads a block the way an OS error handler does: it checks the block
// header, walks the data entries within DataLength, decodes the sections it
// knows field by field under the names UEFI CPER gives them
// (platform memory error, PCI Express error, PCI/PCI-X device error), shows
// other sections as hex, and lists every inconsistency it finds instead of
// stopping at the first one. It is written from the ACPI and UEFI record
// layouts alone and shares no code with the firmware that writes the blocks,
// so that it is an independent check of the bytes the firmware produces.
//
// Used by the simulator's OS model, the `errlog-sim decode` and `dump`
// commands and the simulator's text output. The decoders accept any bytes of
// any length: they never read outside [bytes, bytes + length) and never fail;
// every problem goes into `problems`, and beside it into `findings`, which
// says whom it concerns: whether Linux 6.1 (drivers/acpi/apei/ghes.c and
// drivers/firmware/efi/cper.c) refuses the block for it, takes the block but
// reads that part otherwise than the layout, or reads and prints it as it
// stands, so that only the UEFI and ACPI layouts ask for something else.
//
// Rendering of DecodedField::value: numbers that are registers, addresses or
// identifiers are "0x..." lowercase hex without leading zeros; lengths and
// counts are decimal; an enumerated value or a bit mask is followed by an
// explanation in parentheses ("4 (Root Port)", "0x9 (Error Status, Node)");
// opaque byte fields are lowercase hex, two digits a byte, no separators.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "decode/DecodedField.h"

namespace errlog::os {

// Section types, in the GUID registry form that the decoder renders.
inline constexpr std::string_view kMemoryErrorSectionGuid = "A5BC1114-6F64-4EDE-B863-3E83ED7C83B1";
inline constexpr std::string_view kPcieErrorSectionGuid = "D995E954-BBC1-430F-AD91-B44DCB3C6F35";
inline constexpr std::string_view kPciDeviceErrorSectionGuid =
    "EB5E4685-CA66-4769-B6A2-26068B001326";

// Sizes fixed by ACPI and UEFI.
inline constexpr size_t kStatusBlockHeaderLength = 20;
inline constexpr size_t kDataEntryHeaderLength = 64;          // revisions below 0x300
inline constexpr size_t kDataEntryHeaderLengthTimestamp = 72; // revisions 0x300 and above

// Whom a problem of a block concerns.
enum class Concern {
  // Linux 6.1's checks refuse the block: it prints and handles none of it.
  LinuxRefuses,
  // Linux takes the block but reads this part otherwise than the layout: it
  // drops fields, prints fields from bytes no validation bit claims or that
  // lie past the section, or takes a value for another.
  LinuxReadsOtherwise,
  // Only the UEFI or ACPI layout asks for something else: Linux reads and
  // prints the block as it stands.
  LayoutOnly,
};

// "linuxRefuses", "linuxReadsOtherwise" or "layoutOnly", as the JSON names it.
const char *ConcernName(Concern concern);
// "refused by Linux", "read otherwise by Linux" or "layout only", as the text
// report names it.
const char *ConcernText(Concern concern);

struct Finding {
  size_t offset = 0; // of the byte it concerns, from the start of the block
  Concern concern = Concern::LayoutOnly;
  std::string problem; // the text of `problems` ("offset N: ...")
  std::string reading; // what Linux 6.1 does with it, for people
};

struct DecodedSection {
  enum class Kind { Memory, Pcie, PciDevice, Unknown };
  Kind kind = Kind::Unknown;
  std::string name; // "Platform Memory Error", ..., or "Unknown"
  std::vector<DecodedField> fields;
  std::vector<uint8_t> raw;       // the section's bytes as far as they lie in the block
  std::vector<std::string> notes; // remarks that are not problems (a short form, ...)

  // The value of the field with this name, or null.
  const DecodedField *Find(std::string_view fieldName) const;
};

// One Generic Error Data Entry whose header lies complete within the block
// and within DataLength.
struct DecodedEntry {
  size_t offset = 0;       // of the entry header, from the start of the block
  std::string sectionType; // GUID, registry form
  std::string sectionName;
  uint32_t errorSeverity = 0;
  uint16_t revision = 0;
  uint8_t validationBits = 0;
  uint8_t flags = 0;
  uint32_t errorDataLength = 0;
  std::string fruId;         // GUID, registry form
  bool fruIdValid = false;   // ValidationBits bit 0
  std::string fruText;       // printable ASCII up to the first zero; other bytes as \xNN
  std::string fruTextBytes;  // the bytes themselves up to the first zero
  bool fruTextValid = false; // ValidationBits bit 1
  // False when the 20 bytes hold no zero: then fruText is empty, and a problem
  // is listed when the text is marked valid.
  bool fruTextTerminated = true;
  // Revision 0x300 and above carry a time stamp behind FruText.
  bool hasTimestamp = false;
  bool timestampValid = false; // ValidationBits bit 2
  uint64_t timestamp = 0;
  std::string timestampText; // "CCYY-MM-DD hh:mm:ss" from the BCD bytes
  size_t headerLength = 0;   // 64 or 72
  size_t sectionOffset = 0;  // from the start of the block
  DecodedSection section;
};

struct DecodedBlock {
  size_t length = 0; // bytes handed to the decoder
  uint32_t blockStatus = 0;
  uint32_t entryCount = 0; // BlockStatus bits 4-13
  uint32_t rawDataOffset = 0, rawDataLength = 0, dataLength = 0, errorSeverity = 0;
  std::vector<DecodedEntry> entries;
  std::vector<uint8_t> rawData;      // when RawDataLength != 0 and the range lies in the block
  std::vector<std::string> problems; // each names the byte offset it concerns
  std::vector<Finding> findings;     // one a problem, in the same order

  // True when nothing is wrong with the block (an empty block included).
  bool Acceptable() const { return problems.empty(); }
  // True when Linux 6.1's checks refuse the block for one of its problems.
  bool LinuxRefuses() const;
  // True for a readable block that reports no error: the header is complete,
  // BlockStatus bits 0-13 are clear and DataLength is 0.
  bool Empty() const;
};

DecodedBlock DecodeStatusBlock(const uint8_t *bytes, size_t length);

// "recoverable", "fatal", "corrected", "informational", or "unknown (N)".
std::string SeverityName(uint32_t severity);

// Helpers that other OS-side code may share.
// Name of a CPER section type given in registry form, or "Unknown".
std::string SectionTypeName(std::string_view guid);
// UEFI name of a memory error type ("Multi-bit ECC"), or "Reserved".
std::string MemoryErrorTypeName(uint8_t type);
// UEFI name of a PCI Express port type ("Root Port"), or "Reserved".
std::string PciePortTypeName(uint32_t type);

} // namespace errlog::os
