// Status blocks and their cells are memory the operating system can write:
// any header, any contents, a cell that points anywhere. This case lets the
// input choose all of it, and the calls made on it, and checks every call with
// CheckedCall (stores only into the block the call picks, nothing written on a
// refusal, no block that touches SMRAM ever accepted).
//
// Input (FuzzInput, little-endian; missing bytes read as zero):
//   u8  SMRAM layout (of kLayouts)
//   u8  registry: bits 2:0 6 = the cells hold no block yet, 7 = no cell
//       address in the descriptors, otherwise present; bit 3 lays the memory
//       map out as OVMF on q35 does (the configuration window, and 64 KiB of
//       the registry's reserved MiB from 0x10080000, reserved but
//       uncacheable); bit 4 reports the configuration window and the private
//       register space as reserved write-back memory
//   u8  flags: bit 0 leaves the gate closed, bit 1 turns the OS's
//       acknowledgement off, bit 2 makes the SMM pool fail at start-up (no
//       SMRAM map), bit 3 makes GetMemoryMap fail, bit 4 gives the memory map
//       more firmware-reserved descriptors than the driver keeps, bit 5 adds
//       the reserved ranges of kUnbackedReserved where nothing backs memory,
//       bits 6-7 pick the physical address width (39, 36, 52 bits, or not
//       reported)
//   for each block (corrected, then uncorrected):
//       u8 bit 0: 20 header bytes follow; bit 1: a fill byte follows, written
//       over the rest of the block
//   then commands until the input ends (at most kMaxCommands), each a u8 op:
//       0 cell: u8 which (bit 0: uncorrected), u8 place, u64 parameter
//       1 header field: u8 which, u8 field (of 5), u32 value
//       2 block bytes: u8 which, u16 offset, u8 count (up to 16), the bytes
//       3 LogMemoryError: type, record
//       4 LogPcieError, 5 LogPciDeviceError: type, location
//       6 LogPcieErrorEx: type, location, u32 value
//       7 ClearAllErrors, 8 ClearErrorBlock: u8 selector, 9 NotifyOs
//       10 software SMI: u8 bit 0 set the closing value (0x9D by default),
//          clear the opening one (0x9E)
//       11 OS acknowledgement: u8 bit 0 on
//       12 the platform: u8 what; with bit 2 clear, bits 1:0 name the event
//          that locks SMM (0 end of DXE, 1 ready-to-lock, 2 exit of boot
//          services, 3 legacy boot; the first fixes the blocks the cells name
//          then, and the two chipset bases); with bit 2 set, the OS moves a
//          base register (bit 3: the TCO base, else the power-management
//          controller's), u8 place (of kBasePlaces), u32 parameter
//   type: u8; below 0xF0 one of kTypes, else a u16 follows
//   record: u8 form: 7 no record (null), otherwise 46 bytes follow, with the
//       revision replaced by 0x201 (form 0), 0x203 (form 1) or kept
//   location: u8 form: 7 null, 6 four raw bytes, otherwise segment, bus,
//       device and function bytes with device and function in range
#include <cstring>
#include <memory>

#include "fuzz/targets/FuzzCases.h"
#include "fuzz/targets/FuzzInput.h"
#include "fuzz/targets/Harness.h"
#include "fuzz/targets/Inputs.h"

namespace errlog::fuzz {

namespace {

constexpr unsigned kMaxCommands = 64;

// Firmware-reserved memory outside RAM and SMRAM, where a block is written to
// memory that reads all ones and drops stores: at 1 GiB, low enough for the
// host to map a window there even under address sanitizer (whose shadow
// begins at 0x7FFF8000); at 2^36, beyond a 36-bit processor's reach; at 2^47,
// where no address is canonical for a 48-bit linear width, whatever the
// physical width says. Only the policy keeps the driver out of the last two.
constexpr sim::MemoryRange kUnbackedReserved[3] = {
    {0x40000000ULL, 0x10000ULL}, {1ULL << 36, 0x10000ULL}, {1ULL << 47, 0x10000ULL}};

constexpr unsigned kAddressWidths[4] = {39, 36, 52, 0};

constexpr sim::SmmEvent kLockEvents[4] = {sim::SmmEvent::EndOfDxe, sim::SmmEvent::ReadyToLock,
                                          sim::SmmEvent::ExitBootServices,
                                          sim::SmmEvent::LegacyBoot};

// Where the OS moves a base register: the controller's over the start of
// SMRAM, into RAM, back to where firmware put it, or any value; the TCO
// base to 0x1800, back to 0x400, or any value.
uint64_t ChooseBase(sim::Platform &p, bool tco, uint8_t place, uint32_t parameter) {
  switch (place % 4) {
  case 0:
    return tco ? 0x1800 : p.Memory().Smram().front().base;
  case 1:
    return tco ? 0x1801 : 0x10040000; // the TCO base with a low bit; RAM
  case 2:
    return tco ? sim::kTcoBaseReset : sim::kPmcBase;
  default:
    return parameter;
  }
}

// The OS writes a base register, as a platform that left it unlocked lets it.
void MoveBase(sim::Platform &p, FuzzInput &in, bool tco) {
  const uint8_t place = in.U8();
  const uint32_t value = uint32_t(ChooseBase(p, tco, place, in.U32()));
  ChangeChip(p);
  if (tco) {
    p.Bus().Poke(sim::Space::Mmio,
                 sim::kPrivateConfigBase | (uint64_t(sim::kTcoBasePort) << 16) |
                     sim::kTcoBaseOffset,
                 16, value & 0xFFFF);
  } else {
    p.Bus().Poke(sim::Space::Mmio, sim::kPcieConfigBase + (31ULL << 15) + (2ULL << 12) + 0x48, 32,
                 value);
  }
}

// Places a cell can be pointed at.
uint64_t ChoosePlace(sim::Platform &p, bool corrected, uint8_t place, uint64_t parameter) {
  const sim::RegisteredSource *own = corrected ? p.Reg().Corrected() : p.Reg().Uncorrected();
  const sim::RegisteredSource *other = corrected ? p.Reg().Uncorrected() : p.Reg().Corrected();
  const auto &smram = p.Memory().Smram();
  const sim::MemoryRange &range = smram[(parameter >> 32) % smram.size()];
  const uint64_t low = parameter & 0xFFFFFFFFULL;
  switch (place % 16) {
  case 0:
    return own != nullptr ? own->block : 0;
  case 1:
    return other != nullptr ? other->block : 0;
  case 2: // a page of RAM
    return sim::kRamBase + (parameter % (sim::kRamSize / 4096)) * 4096;
  case 3: // anywhere in RAM
    return sim::kRamBase + parameter % (sim::kRamSize - 4096 + 1);
  case 4: // any block that shares a byte with an SMRAM range
    return range.base - 4095 + low % (range.size + 4095);
  case 5: // the edges of an SMRAM range
    switch (low % 4) {
    case 0:
      return range.base - 4096; // ends right before it
    case 1:
      return range.base + range.size; // starts right after it
    case 2:
      return range.base - 4095; // its last byte is the range's first
    default:
      return range.base + range.size - 1; // its first byte is the range's last
    }
  case 6: // wraps around the top of the address space
    return ~0ULL - parameter % 4095;
  case 7:
    return 0;
  case 8:
    return parameter;
  case 9: // over the cell itself
    return own != nullptr ? own->cell - parameter % 4096 : 0;
  case 10: // the PCI Express configuration window
    return sim::kPcieConfigBase + low % sim::kPcieConfigSize;
  case 11: // the chipset's private register space, GPIO registers and all
    return sim::kPrivateConfigBase + low % 0x1000000;
  case 12: // at, across or beyond the top of the processor's reach
    return (1ULL << ReachBits(p)) - 4096 + low % 8192;
  case 13: // not canonical, or canonical only in the upper half
    return (low & 1) != 0 ? 0xFFFF800000000000ULL + (low & ~0xFFFULL) % 0x100000000ULL
                          : 0x0000800000000000ULL + low % 0x100000000ULL;
  case 14: // over the other source's cell
    return other != nullptr ? other->cell - parameter % 4096 : 0;
  default: { // firmware-reserved memory where nothing backs it, up to its end and across
    const sim::MemoryRange &reserved = kUnbackedReserved[(parameter >> 62) % 3];
    return reserved.base + low % reserved.size;
  }
  }
}

void PointCell(sim::Platform &p, FuzzInput &in) {
  const bool corrected = !in.Bool();
  const uint8_t place = in.U8();
  const uint64_t parameter = in.U64();
  const BlockPlace now = FindBlock(p, corrected);
  if (now.cell == 0) {
    return;
  }
  // Anywhere at all: where nothing backs the block, the calls meet memory
  // that reads all ones and drops stores, as on hardware.
  p.Memory().Write(now.cell, 64, ChoosePlace(p, corrected, place, parameter));
}

// The OS writes into a block it can reach: one in RAM, outside SMRAM. 0 when
// there is none.
uint64_t ReachableBlock(sim::Platform &p, bool corrected) {
  const BlockPlace place = FindBlock(p, corrected);
  if (place.address == 0 || !p.Memory().Contains(place.address, place.clearLength) ||
      TouchesSmram(p, place.address, place.clearLength)) {
    return 0;
  }
  return place.address;
}

void FillBlock(sim::Platform &p, bool corrected, FuzzInput &in) {
  const uint8_t form = in.U8();
  const uint64_t block = ReachableBlock(p, corrected);
  uint8_t header[20];
  uint8_t fill = 0;
  if ((form & 1) != 0) {
    in.Bytes(header, sizeof header);
  }
  if ((form & 2) != 0) {
    fill = in.U8();
  }
  if (block == 0) {
    return;
  }
  const uint32_t length = FindBlock(p, corrected).blockLength;
  if ((form & 2) != 0) {
    p.Memory().Fill(block + 20, fill, length - 20);
  }
  if ((form & 1) != 0) {
    p.Memory().WriteBytes(block, header, sizeof header);
  }
}

} // namespace

int RunBlockCellCase(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  sim::PlatformConfig config;
  const uint8_t layout = in.U8();
  config.smram = SmramLayout(layout);
  const uint8_t registryByte = in.U8();
  const uint8_t registry = registryByte % 8;
  config.registry = registry == 6   ? sim::RegistryMode::EmptyCell
                    : registry == 7 ? sim::RegistryMode::NoAddress
                                    : sim::RegistryMode::Present;
  const uint8_t flags = in.U8();
  config.firmware.smmPoolFails = (flags & 4) != 0;
  config.firmware.memoryMapFails = (flags & 8) != 0;
  if ((flags & 16) != 0) {
    // Every other page of the RAM's top MiB of runtime-services data turned
    // into ACPI NVS: more firmware-reserved descriptors than a platform may
    // give.
    for (uint64_t i = 0; i < kReservedDescriptorsServed + 1; i++) {
      config.memoryMap.push_back({sim::kRuntimeDataBase + 2 * i * sim::kUefiPageSize,
                                  sim::kUefiPageSize, sim::MemoryType::AcpiNvs});
    }
  }
  if ((flags & 32) != 0) {
    for (const sim::MemoryRange &reserved : kUnbackedReserved) {
      config.memoryMap.push_back({reserved.base, reserved.size, sim::MemoryType::Reserved});
    }
  }
  if ((registryByte & 8) != 0) {
    config.memoryMap.push_back(
        {sim::kPcieConfigBase, sim::kPcieConfigSize, sim::MemoryType::Reserved, sim::kMemoryUc});
    config.memoryMap.push_back({0x10080000, 0x10000, sim::MemoryType::Reserved, sim::kMemoryUc});
  }
  if ((registryByte & 16) != 0) {
    const uint64_t writeBack = sim::kMemoryUc | sim::kMemoryWc | sim::kMemoryWt | sim::kMemoryWb;
    config.memoryMap.push_back(
        {sim::kPcieConfigBase, sim::kPcieConfigSize, sim::MemoryType::Reserved, writeBack});
    config.memoryMap.push_back(
        {sim::kPrivateConfigBase, 0x1000000, sim::MemoryType::Reserved, writeBack});
  }
  const unsigned width = kAddressWidths[flags >> 6];
  config.physicalAddressBits = width != 0 ? std::optional<unsigned>(width) : std::nullopt;

  sim::Platform &p =
      StartPlatform(uint64_t(registryByte & 0x18) << 24 | uint64_t(layout % 5) << 16 |
                        uint64_t(config.registry) << 8 | (flags & 0xFC),
                    config);
  Protocol(p);
  p.Os().SetAcknowledge((flags & 2) == 0);
  if ((flags & 1) == 0) {
    CheckedSwSmi(p, LOGGING_ENABLE_SW_SMI);
  }
  FillBlock(p, true, in);
  FillBlock(p, false, in);

  for (unsigned n = 0; n < kMaxCommands && !in.Empty(); n++) {
    MemberCall call;
    const unsigned op = in.U8() % 13;
    switch (op) {
    case 0:
      PointCell(p, in);
      continue;
    case 1: {
      const bool corrected = !in.Bool();
      const unsigned field = in.Choice(5);
      const uint32_t value = in.U32();
      if (const uint64_t block = ReachableBlock(p, corrected); block != 0) {
        p.Memory().Write(block + 4 * field, 32, value);
      }
      continue;
    }
    case 2: {
      const bool corrected = !in.Bool();
      const unsigned offset = in.U16() % 4096;
      uint8_t bytes[16];
      const unsigned count = in.U8() % 17;
      in.Bytes(bytes, count);
      const uint32_t length = FindBlock(p, corrected).blockLength;
      if (const uint64_t block = ReachableBlock(p, corrected); block != 0 && offset < length) {
        p.Memory().WriteBytes(block + offset, bytes,
                              count < length - offset ? count : length - offset);
      }
      continue;
    }
    case 3: {
      call.member = Member::LogMemoryError;
      call.type = ChooseType(in);
      std::unique_ptr<uint8_t[]> record = ChooseMemoryRecord(in);
      call.record = reinterpret_cast<MEMORY_ERROR_INFO *>(record.get());
      CheckedCall(p, call, DefaultRule(call));
      continue;
    }
    case 4:
    case 5:
    case 6: {
      call.member = op == 4   ? Member::LogPcieError
                    : op == 5 ? Member::LogPciDeviceError
                              : Member::LogPcieErrorEx;
      call.type = ChooseType(in);
      std::unique_ptr<PCI_LOCATION> location = ChooseLocation(in);
      call.location = location.get();
      if (op == 6) {
        call.value = in.U32();
      }
      CheckedCall(p, call, DefaultRule(call));
      continue;
    }
    case 7:
      call.member = Member::ClearAllErrors;
      CheckedCall(p, call, DefaultRule(call));
      continue;
    case 8:
      call.member = Member::ClearErrorBlock;
      call.selector = in.U8();
      CheckedCall(p, call, DefaultRule(call));
      continue;
    case 9:
      CheckedNotify(p, 0, 1);
      continue;
    case 10:
      CheckedSwSmi(p, in.Bool() ? LOGGING_DISABLE_SW_SMI : LOGGING_ENABLE_SW_SMI);
      continue;
    case 11:
      p.Os().SetAcknowledge(in.Bool());
      continue;
    default: {
      const uint8_t what = in.U8();
      if ((what & 4) != 0) {
        MoveBase(p, in, (what & 8) != 0);
      } else {
        CheckedSignal(p, kLockEvents[what & 3]);
      }
      continue;
    }
    }
  }
  return 0;
}

} // namespace errlog::fuzz
