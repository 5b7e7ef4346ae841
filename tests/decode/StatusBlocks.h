// Generic Error Status Blocks built by hand for the decoders' tests, from the
// ACPI and UEFI layouts, with small byte builders: nothing here comes from the
// firmware's record builders, so that the decoders stay an independent check
// of them. A good entry of each known section kind, blocks of such entries,
// and the decoding of exactly the bytes built.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "decode/CperDecoder.h"
#include "support/Records.h"

namespace errlog::os::blocks {

using Bytes = std::vector<uint8_t>;
using test::Put16;
using test::Put32;
using test::Put64;
using test::Put8;

// EFI_GUID bytes of a GUID in registry form: Data1, Data2, Data3 little-endian,
// Data4 in order.
inline std::array<uint8_t, 16> GuidBytes(std::string_view text) {
  std::string hex;
  for (char c : text) {
    if (c != '-') {
      hex.push_back(c);
    }
  }
  std::array<uint8_t, 16> v{};
  for (size_t i = 0; i < 16; ++i) {
    v[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  }
  std::array<uint8_t, 16> g = v;
  const int order[8] = {3, 2, 1, 0, 5, 4, 7, 6};
  for (int i = 0; i < 8; ++i) {
    g[i] = v[order[i]];
  }
  return g;
}

const char *const kUnknownGuid = "01234567-89AB-CDEF-0123-456789ABCDEF";

struct EntryContent {
  std::string guid;
  uint32_t severity = 2;
  uint16_t revision = 0x201;
  uint8_t validationBits = 0;
  uint8_t flags = 1;
  Bytes section;
  std::string fruText;
  std::string fruId;      // registry form, empty for all zero
  uint64_t timestamp = 0; // revision 0x300 and above only
};

inline Bytes BuildEntry(const EntryContent &content) {
  const size_t header = content.revision >= 0x300 ? 72 : 64;
  Bytes e(header, 0);
  const auto guid = GuidBytes(content.guid);
  std::memcpy(e.data(), guid.data(), 16);
  Put32(e, 16, content.severity);
  Put16(e, 20, content.revision);
  Put8(e, 22, content.validationBits);
  Put8(e, 23, content.flags);
  Put32(e, 24, content.section.size());
  if (!content.fruId.empty()) {
    const auto id = GuidBytes(content.fruId);
    std::memcpy(e.data() + 28, id.data(), 16);
  }
  std::memcpy(e.data() + 44, content.fruText.data(), std::min<size_t>(content.fruText.size(), 20));
  if (header == 72) {
    Put64(e, 64, content.timestamp);
  }
  e.insert(e.end(), content.section.begin(), content.section.end());
  return e;
}

// A block with the given entries; BlockStatus, DataLength and ErrorSeverity as
// given, the entry count (bits 4-13) set to the number of entries, and the
// block padded with zeros to `blockLength` when that is larger.
inline Bytes BuildBlock(uint32_t statusBits, uint32_t severity,
                        const std::vector<EntryContent> &entries, size_t blockLength = 0) {
  Bytes b(20, 0);
  for (const EntryContent &content : entries) {
    const Bytes e = BuildEntry(content);
    b.insert(b.end(), e.begin(), e.end());
  }
  Put32(b, 0, statusBits | static_cast<uint32_t>(entries.size()) << 4);
  Put32(b, 12, b.size() - 20);
  Put32(b, 16, severity);
  if (b.size() < blockLength) {
    b.resize(blockLength, 0);
  }
  return b;
}

// Platform memory error section with distinct values in every field.
inline Bytes MemorySection(size_t length = 80) {
  Bytes s(80, 0);
  Put64(s, 0, 0x3FFFF);          // every field up to Module Handle valid
  Put64(s, 8, 0x400 | 1u << 16); // ERR_MEM, address
  Put64(s, 16, 0x123456789A);    // Physical Address
  Put64(s, 24, 0xFFFFFFFFFFC0);  // Physical Address Mask
  Put16(s, 32, 1);               // Node
  Put16(s, 34, 2);               // Card
  Put16(s, 36, 0x1A5);           // Module
  Put16(s, 38, 4);               // Bank
  Put16(s, 40, 5);               // Device
  Put16(s, 42, 0x1F);            // Row
  Put16(s, 44, 0x2E);            // Column
  Put16(s, 46, 7);               // Bit Position
  Put64(s, 48, 0xAA);            // Requestor ID
  Put64(s, 56, 0xBB);            // Responder ID
  Put64(s, 64, 0xCC);            // Target ID
  Put8(s, 72, 3);                // Multi-bit ECC
  Put8(s, 73, 0);                // Extended
  Put16(s, 74, 0xA5);            // Rank Number
  Put16(s, 76, 0x11);            // Card Handle
  Put16(s, 78, 0x22);            // Module Handle
  if (length == 73) {
    Put64(s, 0, 0x7FFF); // the UEFI 2.1 layout's bits
  }
  s.resize(length);
  return s;
}

// PCI Express error section of a root port with an AER capability.
inline Bytes PcieSection(size_t length = 208) {
  Bytes s(208, 0);
  Put64(s, 0, 0xCF);
  Put32(s, 8, 4);       // Root Port
  Put32(s, 12, 0x110);  // version 1.10
  Put16(s, 16, 0x0547); // Command
  Put16(s, 18, 0x4010); // Status
  Put16(s, 24, 0x8086); // Vendor ID
  Put16(s, 26, 0x1234); // Device ID
  Put8(s, 28, 0x00);    // Class Code: interface, sub-class, base class
  Put8(s, 29, 0x04);
  Put8(s, 30, 0x06);
  Put8(s, 31, 2);       // Function
  Put8(s, 32, 0x1C);    // Device
  Put16(s, 33, 3);      // Segment
  Put8(s, 35, 0x3A);    // Primary/Device Bus
  Put8(s, 36, 0x3B);    // Secondary Bus
  Put16(s, 37, 5 << 3); // Slot 5
  Put64(s, 40, 0x0011223344556677);
  Put32(s, 48, 0x00120034); // bridge control 0x12, secondary status 0x34
  for (size_t i = 0; i < 60; ++i) {
    s[52 + i] = static_cast<uint8_t>(i);
  }
  for (size_t i = 0; i < 96; ++i) {
    s[112 + i] = static_cast<uint8_t>(0x80 + i);
  }
  s.resize(length);
  return s;
}

inline Bytes PciDeviceSection(uint32_t memoryPairs = 0, uint32_t ioPairs = 0) {
  Bytes s(40, 0);
  Put64(s, 0, 0x1E);
  Put64(s, 8, 0x1000); // ERR_BUS
  Put16(s, 16, 0x10DE);
  Put16(s, 18, 0x2204);
  Put8(s, 20, 0x00);
  Put8(s, 21, 0x00);
  Put8(s, 22, 0x03);
  Put8(s, 23, 4); // Function Number
  Put8(s, 24, 3); // Device Number
  Put8(s, 25, 2); // Bus Number
  Put8(s, 26, 1); // Segment Number
  Put32(s, 32, memoryPairs);
  Put32(s, 36, ioPairs);
  for (uint32_t i = 0; i < memoryPairs + ioPairs; ++i) {
    Put64(s, 40 + 16 * i, 0xF0000000 + i);
    Put64(s, 48 + 16 * i, 0x100 + i);
  }
  return s;
}

inline EntryContent MemoryEntry(size_t length = 80) {
  EntryContent e;
  e.guid = std::string(kMemoryErrorSectionGuid);
  e.revision = length == 80 ? 0x203 : 0x201;
  e.validationBits = 0x02;
  e.fruText = "Slot 09";
  e.section = MemorySection(length);
  return e;
}
inline EntryContent PcieEntry() {
  EntryContent e;
  e.guid = std::string(kPcieErrorSectionGuid);
  e.section = PcieSection();
  return e;
}
inline EntryContent PciDeviceEntry(uint32_t memoryPairs = 0, uint32_t ioPairs = 0) {
  EntryContent e;
  e.guid = std::string(kPciDeviceErrorSectionGuid);
  e.severity = 1;
  e.section = PciDeviceSection(memoryPairs, ioPairs);
  return e;
}

// Decodes a copy of exactly `length` bytes on the heap, so that the address
// sanitizer sees any read past the end.
inline DecodedBlock DecodeExact(const Bytes &bytes, size_t length) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[length ? length : 1]);
  std::memcpy(copy.get(), bytes.data(), length);
  return DecodeStatusBlock(copy.get(), length);
}
inline DecodedBlock Decode(const Bytes &bytes) {
  return DecodeExact(bytes, bytes.size());
}

inline std::string Field(const DecodedSection &s, std::string_view name) {
  const DecodedField *f = s.Find(name);
  return f ? f->value : "<absent>";
}

} // namespace errlog::os::blocks
