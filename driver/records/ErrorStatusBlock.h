// The ACPI Generic Error Status Block and its Generic Error Data Entry header
// (the 64-byte form of revisions below 0x300), and the append procedure that
// every entry builder shares.
//
// A block is memory that the operating system reads (and may write); the
// builders keep its header consistent: BlockStatus bits and entry count,
// DataLength covering the entries back to back from offset 20, and the most
// severe of the entries' severities.
#pragma once

#include "driver/platform/Uefi.h"

#pragma pack(push, 1)

struct ERROR_STATUS_BLOCK {
  UINT32 BlockStatus;
  UINT32 RawDataOffset;
  UINT32 RawDataLength;
  UINT32 DataLength;
  UINT32 ErrorSeverity;
};
static_assert(sizeof(ERROR_STATUS_BLOCK) == 20, "ERROR_STATUS_BLOCK header size");
static_assert(offsetof(ERROR_STATUS_BLOCK, DataLength) == 12, "DataLength offset");
static_assert(offsetof(ERROR_STATUS_BLOCK, ErrorSeverity) == 16, "ErrorSeverity offset");

struct ERROR_DATA_ENTRY {
  EFI_GUID SectionType;
  UINT32 ErrorSeverity;
  UINT16 Revision;
  UINT8 ValidationBits;
  UINT8 Flags;
  UINT32 ErrorDataLength;
  EFI_GUID FruId;
  UINT8 FruText[20];
};
static_assert(sizeof(ERROR_DATA_ENTRY) == 64, "ERROR_DATA_ENTRY header size");
static_assert(offsetof(ERROR_DATA_ENTRY, ErrorSeverity) == 16, "entry ErrorSeverity offset");
static_assert(offsetof(ERROR_DATA_ENTRY, Revision) == 20, "entry Revision offset");
static_assert(offsetof(ERROR_DATA_ENTRY, ValidationBits) == 22, "entry ValidationBits offset");
static_assert(offsetof(ERROR_DATA_ENTRY, Flags) == 23, "entry Flags offset");
static_assert(offsetof(ERROR_DATA_ENTRY, ErrorDataLength) == 24, "ErrorDataLength offset");
static_assert(offsetof(ERROR_DATA_ENTRY, FruId) == 28, "FruId offset");
static_assert(offsetof(ERROR_DATA_ENTRY, FruText) == 44, "FruText offset");

#pragma pack(pop)

// BlockStatus bits.
#define BLOCK_STATUS_UNCORRECTABLE 0x001U
#define BLOCK_STATUS_CORRECTABLE 0x002U
#define BLOCK_STATUS_MULTIPLE_UNCORRECTABLE 0x004U
#define BLOCK_STATUS_MULTIPLE_CORRECTABLE 0x008U
#define BLOCK_STATUS_ENTRY_COUNT_SHIFT 4
#define BLOCK_STATUS_ENTRY_COUNT_MASK 0x3FF0U

// Error severities of the block and of an entry.
#define ERROR_SEVERITY_RECOVERABLE 0U
#define ERROR_SEVERITY_FATAL 1U
#define ERROR_SEVERITY_CORRECTED 2U

// Entry header revision without a time stamp, and the flag of a primary entry.
#define ERROR_DATA_ENTRY_REVISION 0x201
#define ERROR_DATA_ENTRY_FLAG_PRIMARY 0x01

#define ERROR_STATUS_BLOCK_HEADER_SIZE ((UINT32)sizeof(ERROR_STATUS_BLOCK))
#define ERROR_DATA_ENTRY_HEADER_SIZE ((UINT32)sizeof(ERROR_DATA_ENTRY))

extern "C" {

// TRUE when an entry with a section of SectionLength bytes, placed behind
// DataLength bytes of entries, ends within a block of BlockLength bytes.
BOOLEAN EntryFits(UINT32 DataLength, UINT32 SectionLength, UINT32 BlockLength);

// BlockStatus with the entry count raised by one (modulo 1024); no other bit
// changes.
UINT32 BlockStatusCountOneMore(UINT32 BlockStatus);

// BlockStatus with the error-valid bits of one more entry: the single-error bit,
// or the multiple-errors bit when the single one is already set.
UINT32 BlockStatusMarkError(UINT32 BlockStatus, BOOLEAN Corrected);

// What one append puts into the entry header, and how it treats a block whose
// correctable bit is clear.
struct ERROR_ENTRY_DESCRIPTION {
  BOOLEAN Corrected; // status bits 1 and 3, else 0 and 2
  UINT32 Severity;
  UINT16 Revision;
  // The corrected memory entry's rule: a block whose correctable bit (bit 1)
  // is clear is started afresh even while bit 0 is set.
  BOOLEAN RestartWithoutCorrectable;
  const EFI_GUID *SectionType;
  UINT32 SectionLength;
};

// The severity of a block that holds entries of severities A and B: fatal
// over recoverable over corrected. A value that is none of the three (such as
// one written by something other than the driver) yields the other.
UINT32 MoreSevere(UINT32 A, UINT32 B);

// The append procedure of every builder, after its own refusals, and the one
// place where a block's header is read. Reads BlockStatus, DataLength and
// ErrorSeverity once each. A block whose BlockStatus holds neither valid bit
// (bits 0 and 1 clear: never written, or acknowledged by the OS, which writes
// 0 there and leaves the entries in place) is started afresh: the entry goes
// to offset 20, DataLength and bits 0-13 start from 0. So is one whose bit 1
// is clear when the description asks for it. Otherwise the entry goes behind
// the DataLength bytes already there. Refuses with EFI_OUT_OF_RESOURCES,
// writing nothing, when the entry would not end within BlockLength bytes.
// Otherwise updates the block header (count, status bits, DataLength, the
// most severe severity, no raw data), zeroes the whole entry, writes its
// header (section type, severity, revision, primary flag, section length;
// no FRU id or text, no other flag) and returns it in *Entry, the section
// behind it all zero for the caller to fill.
EFI_STATUS AppendErrorDataEntry(ERROR_STATUS_BLOCK *Block, UINT32 BlockLength,
                                const ERROR_ENTRY_DESCRIPTION *Description,
                                ERROR_DATA_ENTRY **Entry);

// The header fields an append decides on, each read with one volatile
// load: the operating system (or a device) may write them while the append
// runs, and the fit check and the stores must work on the very value that was
// read, which a plain load does not promise - the compiler may read the field
// again at each use.
static inline UINT32 ReadBlockStatus(const ERROR_STATUS_BLOCK *Block) {
  return ((const volatile ERROR_STATUS_BLOCK *)Block)->BlockStatus;
}
static inline UINT32 ReadDataLength(const ERROR_STATUS_BLOCK *Block) {
  return ((const volatile ERROR_STATUS_BLOCK *)Block)->DataLength;
}
// The block's severity, which the next append combines with its entry's.
static inline UINT32 ReadErrorSeverity(const ERROR_STATUS_BLOCK *Block) {
  return ((const volatile ERROR_STATUS_BLOCK *)Block)->ErrorSeverity;
}

// The section that follows an entry header.
static inline VOID *EntrySection(ERROR_DATA_ENTRY *Entry) {
  return (UINT8 *)Entry + ERROR_DATA_ENTRY_HEADER_SIZE;
}

} // extern "C"
