/*
 * Routes accesses to the configuration window to the function that owns the addressed 4 KiB page,
 * and builds wide values from bytes, least significant first. The public accessors all go through
 * Access, which splits an offset into a map key and a register number. The map owns the functions,
 * so a pointer or reference handed out is valid only until Remove or Install drops that entry.
 */
#include "sim/hw/PciConfigSpace.h"

namespace errlog::sim {

// Goes through the virtual Read8, so a subclass that overrides only the byte access also changes
// wide reads.
uint64_t PciFunction::Read(uint32_t reg, unsigned width) {
  uint64_t value = 0;
  for (unsigned i = 0; i < width / 8; i++) {
    value |= uint64_t(Read8(reg + i)) << (8 * i);
  }
  return value;
}

void PciFunction::Write(uint32_t reg, unsigned width, uint64_t value) {
  for (unsigned i = 0; i < width / 8; i++) {
    Write8(reg + i, uint8_t(value >> (8 * i)));
  }
}

void PciFunction::Set16(uint32_t reg, uint16_t value) {
  // Set8 wraps the register at 4 KiB, so a 16-bit store at 0xFFF puts its high byte at 0x000.
  Set8(reg, uint8_t(value));
  Set8(reg + 1, uint8_t(value >> 8));
}

void PciFunction::Set32(uint32_t reg, uint32_t value) {
  Set16(reg, uint16_t(value));
  Set16(reg + 2, uint16_t(value >> 16));
}

uint16_t PciFunction::Get16(uint32_t reg) const {
  return uint16_t(Get8(reg) | (uint16_t(Get8(reg + 1)) << 8));
}

uint32_t PciFunction::Get32(uint32_t reg) const {
  return uint32_t(Get16(reg)) | (uint32_t(Get16(reg + 2)) << 16);
}

PciFunction &PciConfigSpace::AddFunction(PciAddress address) {
  auto &slot = functions_[address.Key()];
  if (!slot) {
    slot = std::make_unique<PciFunction>();
  }
  return *slot;
}

PciFunction &PciConfigSpace::Install(PciAddress address, std::unique_ptr<PciFunction> function) {
  auto &slot = functions_[address.Key()];
  // Destroys the function that was at this address; references to it from AddFunction or Find
  // dangle afterwards.
  slot = std::move(function);
  return *slot;
}

PciFunction *PciConfigSpace::Find(PciAddress address) {
  auto it = functions_.find(address.Key());
  return it == functions_.end() ? nullptr : it->second.get();
}

void PciConfigSpace::Remove(PciAddress address) {
  functions_.erase(address.Key());
}

PciFunction *PciConfigSpace::FunctionAt(uint64_t offset) {
  // The page number equals PciAddress::Key: bus 0, device 31, function 2 lies at offset 0xFA000
  // and has key 0xFA.
  auto it = functions_.find(uint32_t(offset >> 12));
  return it == functions_.end() ? nullptr : it->second.get();
}

uint64_t PciConfigSpace::Access(uint64_t offset, unsigned width, bool write, uint64_t value,
                                bool peek) {
  const uint32_t reg = uint32_t(offset & 0xFFF);
  const unsigned bytes = width / 8;
  // A 32-bit access at 0xFFE fails this test (0xFFE + 4 = 0x1002) and is split below.
  if (reg + bytes <= 0x1000) {
    PciFunction *function = FunctionAt(offset);
    if (function == nullptr) {
      return write ? 0 : WidthMask(width);
    }
    if (write) {
      peek ? function->Poke(reg, width, value) : function->Write(reg, width, value);
      return 0;
    }
    return peek ? function->Peek(reg, width) : function->Read(reg, width);
  }
  // An access that runs past the end of a function's 4 KiB reaches the next
  // function byte by byte.
  uint64_t result = 0;
  // The recursion is one level deep, because a single byte always fits its page. Each byte looks
  // up its own function, so bytes that fall on an absent one read 0xFF.
  for (unsigned i = 0; i < bytes; i++) {
    const uint64_t byteValue = Access(offset + i, 8, write, (value >> (8 * i)) & 0xFF, peek);
    result |= (byteValue & 0xFF) << (8 * i);
  }
  return result;
}

uint64_t PciConfigSpace::Read(uint64_t offset, unsigned width) {
  return Access(offset, width, false, 0, false);
}
void PciConfigSpace::Write(uint64_t offset, unsigned width, uint64_t value) {
  Access(offset, width, true, value, false);
}
uint64_t PciConfigSpace::Peek(uint64_t offset, unsigned width) {
  return Access(offset, width, false, 0, true);
}
void PciConfigSpace::Poke(uint64_t offset, unsigned width, uint64_t value) {
  Access(offset, width, true, value, true);
}

} // namespace errlog::sim
