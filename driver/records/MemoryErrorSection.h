// The caller's memory error record and the UEFI CPER Platform Memory Error
// section built from it.
#pragma once

#include "driver/platform/ErrorLogProtocol.h"
#include "driver/records/ErrorStatusBlock.h"

#pragma pack(push, 1)

// MEMORY_ERROR_INFO, the caller's record, is declared with the protocol.

// UEFI CPER Platform Memory Error section (80 bytes in its full form).
struct MEMORY_ERROR_SECTION {
  UINT64 ValidationBits;
  UINT64 ErrorStatus;
  UINT64 PhysicalAddress;
  UINT64 PhysicalAddressMask;
  UINT16 Node;
  UINT16 Card;
  UINT16 Module;
  UINT16 Bank;
  UINT16 Device;
  UINT16 Row;
  UINT16 Column;
  UINT16 BitPosition;
  UINT64 RequestorId;
  UINT64 ResponderId;
  UINT64 TargetId;
  UINT8 MemoryErrorType;
  UINT8 Extended;
  UINT16 RankNumber;
  UINT16 CardHandle;
  UINT16 ModuleHandle;
};
static_assert(sizeof(MEMORY_ERROR_SECTION) == 80, "MEMORY_ERROR_SECTION size");
static_assert(offsetof(MEMORY_ERROR_SECTION, Node) == 32, "Node offset");
static_assert(offsetof(MEMORY_ERROR_SECTION, Card) == 34, "Card offset");
static_assert(offsetof(MEMORY_ERROR_SECTION, Column) == 44, "Column offset");
static_assert(offsetof(MEMORY_ERROR_SECTION, MemoryErrorType) == 72, "MemoryErrorType offset");
static_assert(offsetof(MEMORY_ERROR_SECTION, RankNumber) == 74, "RankNumber offset");
static_assert(offsetof(MEMORY_ERROR_SECTION, ModuleHandle) == 78, "ModuleHandle offset");

#pragma pack(pop)

// A caller's record of revision MEMORY_ERROR_INFO_REVISION_LONG (declared with
// the protocol) selects the long form of the entry: header revision 0x203 and
// Rank Number, Card Handle and Module Handle filled. Both forms carry the
// whole 80-byte section.
#define MEMORY_ERROR_SECTION_LENGTH ((UINT32)sizeof(MEMORY_ERROR_SECTION))

// CPER Platform Memory Error section: A5BC1114-6F64-4EDE-B863-3E83ED7C83B1
inline constexpr EFI_GUID gMemoryErrorSectionGuid = {
    0xA5BC1114, 0x6F64, 0x4EDE, {0xB8, 0x63, 0x3E, 0x83, 0xED, 0x7C, 0x83, 0xB1}};
