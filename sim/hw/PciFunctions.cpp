/*
 * Fills the register files of simulated endpoints and bridges and links capability lists into
 * them. The capability builders only return an offset and body bytes; nothing reaches
 * configuration space until SetStandardCapabilities or SetExtendedCapabilities writes them.
 * MakeEndpoint and MakeBridge store the whole Status register, so they belong before
 * SetStandardCapabilities, whose capabilities-list bit they would otherwise overwrite.
 */
#include "sim/hw/PciFunctions.h"

#include <stdexcept>

namespace errlog::sim {

namespace {

// Revision and class code share one dword, revision in the low byte: class 0x020000 with revision
// 0x03 is stored as 0x02000003.
void SetClass(PciFunction &function, uint32_t classCode, uint8_t revision) {
  function.Set32(kPciRevisionId, (classCode << 8) | revision);
}

} // namespace

void MakeEndpoint(PciFunction &function, const EndpointSpec &spec) {
  function.Set16(kPciVendorId, spec.vendorId);
  function.Set16(kPciDeviceId, spec.deviceId);
  function.Set16(kPciCommand, spec.command);
  function.Set16(kPciStatus, spec.status);
  SetClass(function, spec.classCode, spec.revision);
  function.Set8(kPciHeaderType, 0x00);
}

void MakeBridge(PciFunction &function, const BridgeSpec &spec) {
  function.Set16(kPciVendorId, spec.vendorId);
  function.Set16(kPciDeviceId, spec.deviceId);
  function.Set16(kPciCommand, spec.command);
  function.Set16(kPciStatus, spec.status);
  // The programming interface is the low byte of the class code, so a subtractive bridge (0x01)
  // gets 0x060401.
  SetClass(function, 0x060400 | spec.progIf, spec.revision);
  function.Set8(kPciHeaderType, 0x01);
  function.Set8(kPciBridgePrimaryBus, spec.primaryBus);
  function.Set8(kPciBridgeSecondaryBus, spec.secondaryBus);
  function.Set8(kPciBridgeSubordinateBus, spec.subordinateBus);
  function.Set16(kPciBridgeSecondaryStatus, spec.secondaryStatus);
  function.Set16(kPciBridgeControl, spec.bridgeControl);
}

StandardCapability PcieCapability(uint8_t offset, uint8_t portType,
                                  std::optional<uint16_t> physicalSlot) {
  // A larger number would lose its top bits in the shift by 19 below: 0x2000 would end up as slot
  // 0.
  if (physicalSlot && *physicalSlot > kPciePhysicalSlotMax) {
    throw std::invalid_argument("a physical slot number has 13 bits");
  }
  StandardCapability cap{offset, kPciCapabilityIdPciExpress, {}};
  // PCI Express Capabilities: capability version 2 in bits 3:0, the
  // Device/Port Type in bits 7:4, Slot Implemented in bit 8.
  cap.body.push_back(uint8_t(0x02 | ((portType & 0xF) << 4)));
  // This is the register's high byte, so its bit 0 is Slot Implemented, bit 8 of the whole.
  cap.body.push_back(physicalSlot ? 0x01 : 0x00);
  // i counts from the start of the capability, but the body leaves out the ID and next pointer, so
  // capability byte i is body[i - 2] and the body ends up with 58 bytes.
  for (size_t i = 4; i < kPcieCapabilityLength; i++) {
    cap.body.push_back(uint8_t(0xC0 + i));
  }
  if (physicalSlot) {
    // Slot Capabilities, capability bytes 0x14 to 0x17 (body bytes 0x12 to
    // 0x15): the slot number replaces bits 31:19.
    constexpr size_t kSlotCapabilities = 0x14 - 2;
    uint32_t slotCapabilities = 0;
    for (size_t i = 0; i < 4; i++) {
      slotCapabilities |= uint32_t(cap.body[kSlotCapabilities + i]) << (8 * i);
    }
    // With slot 5, the pattern 0xD7D6D5D4 is cut to 0x6D5D4 and joined with 0x280000, giving
    // 0x2ED5D4.
    slotCapabilities = (slotCapabilities & 0x7FFFFu) | (uint32_t(*physicalSlot) << 19);
    for (size_t i = 0; i < 4; i++) {
      cap.body[kSlotCapabilities + i] = uint8_t(slotCapabilities >> (8 * i));
    }
  }
  return cap;
}

StandardCapability PowerManagementCapability(uint8_t offset) {
  // PMC (version 3, D1/D2 support), then PMCSR in D0.
  return StandardCapability{
      offset, kPciCapabilityIdPowerManagement, {0x03, 0x06, 0x08, 0x00, 0x00, 0x00}};
}

void SetStandardCapabilities(PciFunction &function, const std::vector<StandardCapability> &caps) {
  const uint16_t status = function.Get16(kPciStatus);
  if (caps.empty()) {
    function.Set8(kPciCapabilityPointer, 0);
    function.Set16(kPciStatus, uint16_t(status & ~kPciStatusCapabilitiesList));
    return;
  }
  for (size_t i = 0; i < caps.size(); i++) {
    const StandardCapability &cap = caps[i];
    // The 2 stands for the ID and next pointer bytes. A 60-byte PCI Express capability fits at
    // 0xC4 at the latest, ending exactly at 0x100. Entries are checked as they are reached, so
    // those before a bad one are already written when this throws.
    if (cap.offset < 0x40 || cap.offset + 2 + cap.body.size() > 0x100) {
      throw std::invalid_argument("a standard capability lies between 0x40 and 0x100");
    }
    function.Set8(cap.offset, cap.id);
    // Links follow the order of the vector, not of the offsets; 0 ends the list.
    function.Set8(cap.offset + 1u, i + 1 < caps.size() ? caps[i + 1].offset : 0);
    for (size_t j = 0; j < cap.body.size(); j++) {
      function.Set8(uint32_t(cap.offset + 2 + j), cap.body[j]);
    }
  }
  function.Set8(kPciCapabilityPointer, caps.front().offset);
  function.Set16(kPciStatus, uint16_t(status | kPciStatusCapabilitiesList));
}

ExtendedCapability AerCapability(uint16_t offset) {
  ExtendedCapability cap{offset, kPcieExtCapabilityIdAer, 2, {}};
  for (size_t i = 4; i < kAerCapabilityLength; i++) {
    // The highest value, at i = 0x47, is 0xF5, so the pattern never wraps and no two bytes are
    // alike.
    cap.body.push_back(uint8_t(0x20 + 3 * i));
  }
  return cap;
}

// Read as little-endian dwords, the body is 0x12345678 and then 0x90ABCDEF.
ExtendedCapability SerialNumberCapability(uint16_t offset) {
  return ExtendedCapability{offset,
                            kPcieExtCapabilityIdSerialNumber,
                            1,
                            {0x78, 0x56, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x90}};
}

ExtendedCapability VendorSpecificCapability(uint16_t offset) {
  // Vendor-specific header: ID 0x1234, revision 1, length 16; then 8 bytes.
  return ExtendedCapability{
      offset,
      kPcieExtCapabilityIdVendorSpecific,
      1,
      {0x34, 0x12, 0x01, 0x01, 0xA5, 0xA5, 0x5A, 0x5A, 0x01, 0x02, 0x03, 0x04}};
}

// An empty list writes nothing here, so extended capabilities set earlier stay in place, unlike in
// SetStandardCapabilities.
void SetExtendedCapabilities(PciFunction &function, const std::vector<ExtendedCapability> &caps) {
  for (size_t i = 0; i < caps.size(); i++) {
    const ExtendedCapability &cap = caps[i];
    if (cap.offset < 0x100 || (cap.offset & 3) != 0 || cap.offset + 4 + cap.body.size() > 0x1000) {
      throw std::invalid_argument("an extended capability lies dword aligned in 0x100..0xFFF");
    }
    const uint16_t next = i + 1 < caps.size() ? caps[i + 1].offset : 0;
    // An AER capability at 0x100 followed by one at 0x148 gets the header 0x14820001.
    function.Set32(cap.offset, ExtendedHeader(cap.id, cap.version, next));
    for (size_t j = 0; j < cap.body.size(); j++) {
      function.Set8(uint32_t(cap.offset + 4 + j), cap.body[j]);
    }
  }
}

} // namespace errlog::sim
