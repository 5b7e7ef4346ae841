// Builders for the PCI functions that scenarios and tests put into the
// configuration window: endpoints and PCI-to-PCI bridges with their header
// registers, and the two capability lists that error records read - the
// standard list behind register 0x34 (with a PCI Express capability) and the
// extended list from 0x100 (with an Advanced Error Reporting capability).
//
// The builders only fill a PciFunction's register file; they add no behaviour.
// Capability content is recognisable, so that a copy of it can be told apart
// from anything else in configuration space.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/hw/PciConfigSpace.h"

namespace errlog::sim {

// Standard header registers.
constexpr uint32_t kPciVendorId = 0x00;
constexpr uint32_t kPciDeviceId = 0x02;
constexpr uint32_t kPciCommand = 0x04;
constexpr uint32_t kPciStatus = 0x06;
constexpr uint32_t kPciRevisionId = 0x08;
constexpr uint32_t kPciHeaderType = 0x0E;
constexpr uint32_t kPciCapabilityPointer = 0x34;
constexpr uint32_t kPciBridgePrimaryBus = 0x18;
constexpr uint32_t kPciBridgeSecondaryBus = 0x19;
constexpr uint32_t kPciBridgeSubordinateBus = 0x1A;
constexpr uint32_t kPciBridgeSecondaryStatus = 0x1E;
constexpr uint32_t kPciBridgeControl = 0x3E;
constexpr uint16_t kPciStatusCapabilitiesList = 0x0010;

constexpr uint8_t kPciCapabilityIdPowerManagement = 0x01;
constexpr uint8_t kPciCapabilityIdMsi = 0x05;
constexpr uint8_t kPciCapabilityIdPciExpress = 0x10;
constexpr uint16_t kPcieExtCapabilityIdAer = 0x0001;
constexpr uint16_t kPcieExtCapabilityIdSerialNumber = 0x0003;
constexpr uint16_t kPcieExtCapabilityIdVendorSpecific = 0x000B;

// PCI Express Capability Structure length (version 2) and AER capability length
// (with the TLP prefix log).
constexpr size_t kPcieCapabilityLength = 60;
constexpr size_t kAerCapabilityLength = 0x48;

struct EndpointSpec {
  uint16_t vendorId = 0x8086;
  uint16_t deviceId = 0x1533;
  uint32_t classCode = 0x020000; // base class, sub-class, programming interface
  uint8_t revision = 0x03;
  uint16_t command = 0x0406;
  uint16_t status = 0x0000;
};

// A type 0 header: identification, class and revision, command and status.
void MakeEndpoint(PciFunction &function, const EndpointSpec &spec);

struct BridgeSpec {
  uint16_t vendorId = 0x8086;
  uint16_t deviceId = 0xA110;
  uint8_t progIf = 0x00; // 0x00 normal decode, 0x01 subtractive decode
  uint8_t revision = 0xF1;
  uint16_t command = 0x0407;
  uint16_t status = 0x0000;
  uint8_t primaryBus = 0x00;
  uint8_t secondaryBus = 0x01;
  uint8_t subordinateBus = 0x01;
  uint16_t secondaryStatus = 0x2000;
  uint16_t bridgeControl = 0x0013;
};

// A type 1 header: class 0x0604 with the programming interface given, the bus
// numbers, secondary status and bridge control.
void MakeBridge(PciFunction &function, const BridgeSpec &spec);

// A capability of the standard list: its ID byte at offset, the next pointer
// in the byte behind it, then body.
struct StandardCapability {
  uint8_t offset;
  uint8_t id;
  std::vector<uint8_t> body;
};

// Device/Port Type values of the PCI Express Capabilities register.
constexpr uint8_t kPciePortTypeEndpoint = 0x0;
constexpr uint8_t kPciePortTypeLegacyEndpoint = 0x1;
constexpr uint8_t kPciePortTypeRootPort = 0x4;
constexpr uint8_t kPciePortTypeUpstreamSwitchPort = 0x5;
constexpr uint8_t kPciePortTypeDownstreamSwitchPort = 0x6;
constexpr uint8_t kPciePortTypePcieToPciBridge = 0x7;

// The Physical Slot Number is a 13-bit field (Slot Capabilities bits 31:19).
constexpr uint16_t kPciePhysicalSlotMax = 0x1FFF;

// A PCI Express capability (ID 0x10) of 60 bytes at offset. Its PCI Express
// Capabilities register (capability bytes 2 and 3) says version 2 and the
// port type given; the rest of its body is recognisable: byte i of the
// capability (i from 4) holds 0xC0 + i. With a physical slot, the register
// also says Slot Implemented (bit 8) and Slot Capabilities (capability offset
// 0x14) holds the slot number in bits 31:19 over the recognisable bits 18:0.
StandardCapability PcieCapability(uint8_t offset, uint8_t portType = kPciePortTypeEndpoint,
                                  std::optional<uint16_t> physicalSlot = std::nullopt);
// A power-management capability (ID 0x01, 8 bytes) at offset.
StandardCapability PowerManagementCapability(uint8_t offset);

// Writes the capabilities and links them in the order given: register 0x34
// points to the first, each next pointer to the one after it, the last holds 0.
// Sets Status bit 4 (capabilities list). An empty list clears both.
void SetStandardCapabilities(PciFunction &function, const std::vector<StandardCapability> &caps);

// A capability of the extended list: a 32-bit header at offset (ID in bits
// 15:0, version in 19:16, next offset in 31:20), then body.
struct ExtendedCapability {
  uint16_t offset;
  uint16_t id;
  uint8_t version;
  std::vector<uint8_t> body;
};

// An AER capability (ID 1, version 2) of 0x48 bytes at offset. Its register
// content is recognisable: byte i of the capability (i from 4) holds
// 0x20 + 3 * i.
ExtendedCapability AerCapability(uint16_t offset);
// A device serial number capability (ID 3, version 1, 12 bytes) at offset.
ExtendedCapability SerialNumberCapability(uint16_t offset);
// A vendor-specific capability (ID 0x0B, version 1, 16 bytes) at offset.
ExtendedCapability VendorSpecificCapability(uint16_t offset);

// Writes the capabilities and links them in the order given from the first to
// the last, whose next offset is 0. The first should lie at 0x100, where the
// extended list begins. Does not touch Status: a PCI Express function also has
// a standard list (SetStandardCapabilities).
void SetExtendedCapabilities(PciFunction &function, const std::vector<ExtendedCapability> &caps);

// The header dword of an extended capability.
constexpr uint32_t ExtendedHeader(uint16_t id, uint8_t version, uint16_t next) {
  return uint32_t(id) | (uint32_t(version & 0xF) << 16) | (uint32_t(next & 0xFFF) << 20);
}

} // namespace errlog::sim
