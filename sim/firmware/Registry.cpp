/*
 * Keeps the platform's list of registered error sources and builds the HEST from it. The driver
 * calls in through a protocol whose function is static, so the call finds its object through one
 * file-wide pointer, and a registry must be current whenever the driver registers. Each
 * registration that returns a status is recorded and logged, refused or not, but only accepted
 * ones become sources. BuildHest reads the driver's descriptors again through the stored pointers,
 * so they must still be readable when it runs.
 */
#include "sim/firmware/Registry.h"

#include <cstring>
#include <stdexcept>

#include "driver/platform/Guids.h"

namespace errlog::sim {

namespace {
Registry *gRegistry = nullptr;

// Copies bytes because a field's offset need not suit T's alignment. Nothing is bounds-checked:
// the caller sizes the vector to hold offset + sizeof(T).
template <typename T>
void Put(std::vector<uint8_t> &out, size_t offset, T value) {
  std::memcpy(out.data() + offset, &value, sizeof value);
}
} // namespace

Registry::Registry(RegistryMode mode, Firmware &firmware, PhysicalMemory &memory,
                   MemoryAllocator &allocator, ServiceLog &log)
    : mode_(mode), memory_(memory), allocator_(allocator), log_(log) {
  // Checked before the protocol is installed, so a refused construction leaves the firmware
  // untouched.
  if (gRegistry != nullptr) {
    throw std::logic_error("only one simulated registry may exist at a time");
  }
  gRegistry = this;
  protocol_.RegisterErrorSource = RegisterErrorSource;
  if (mode_ != RegistryMode::Absent) {
    firmware.InstallPlatformProtocol(gErrorSourceRegistryProtocolGuid, &protocol_);
  }
}

Registry::~Registry() {
  StopBeingCurrent();
}

void Registry::MakeCurrent() {
  if (gRegistry != nullptr && gRegistry != this) {
    throw std::logic_error("only one simulated registry may be current at a time");
  }
  gRegistry = this;
}

void Registry::StopBeingCurrent() {
  // Does nothing when another registry is current, so destroying one that was set aside does not
  // disconnect its successor.
  if (gRegistry == this) {
    gRegistry = nullptr;
  }
}

const RegisteredSource *Registry::Find(uint8_t notificationType) const {
  for (const auto &s : sources_) {
    if (s.notificationType == notificationType) {
      return &s;
    }
  }
  return nullptr;
}

EFI_STATUS EFIAPI Registry::RegisterErrorSource(ERROR_SOURCE_REGISTRY_PROTOCOL *self, UINT16 type,
                                                UINT32 flags, BOOLEAN enabled, UINT16 *sourceId,
                                                UINT32 records, UINT32 sections,
                                                GENERIC_ERROR_SOURCE_DATA *data) {
  (void)self;
  Registry &r = *gRegistry;
  Registration call{type, flags, enabled, records, sections, {}, EFI_SUCCESS};
  // Must run before the address is stored into the descriptor below; with a null descriptor the
  // copy stays all zeros.
  if (data != nullptr) {
    std::memcpy(call.descriptor.data(), data, 50);
  }

  EFI_STATUS status = EFI_SUCCESS;
  if (data == nullptr || sourceId == nullptr) {
    status = EFI_INVALID_PARAMETER;
  } else if (type != HEST_TYPE_GENERIC_HARDWARE_ERROR_SOURCE) {
    status = EFI_UNSUPPORTED;
  } else if ((r.mode_ == RegistryMode::RefuseCorrected &&
              data->Notification.Type == ACPI_NOTIFICATION_TYPE_SCI) ||
             (r.mode_ == RegistryMode::RefuseUncorrected &&
              data->Notification.Type == ACPI_NOTIFICATION_TYPE_NMI)) {
    status = EFI_OUT_OF_RESOURCES;
  } else {
    const uint32_t length = data->ErrorStatusBlockLength;
    // Both come from memory that firmware reserved for them and that the
    // memory map reports as such; blocks start on a page of their own.
    const uint64_t cell = r.allocator_.AllocateReserved(8, 8);
    const uint64_t block = r.allocator_.AllocateReserved(length, 4096);
    if (cell == 0 || block == 0) {
      status = EFI_OUT_OF_RESOURCES;
    } else {
      std::memset(r.memory_.Pointer(block), 0, length);
      // In EmptyCell mode the block is still allocated and recorded in sources_, so a caller can
      // find it there although the cell holds 0.
      r.memory_.Write(cell, 64, r.mode_ == RegistryMode::EmptyCell ? 0 : block);
      if (r.mode_ != RegistryMode::NoAddress) {
        data->ErrorStatusAddress.Address = cell;
      }
      *sourceId = r.nextSourceId_++;
      // Ids count accepted sources only, from 0: a refused call between two accepted ones leaves
      // them 0 and 1.
      r.sources_.push_back({*sourceId, data->Notification.Type, data, type, flags, enabled, records,
                            sections, cell, block, length});
    }
  }
  call.status = status;
  r.registrations_.push_back(call);
  r.log_.push_back({"RegisterErrorSource", "ERROR_SOURCE_REGISTRY_PROTOCOL", type, {}, status});
  return status;
}

std::vector<uint8_t> Registry::BuildHest() const {
  constexpr size_t kHeader = 36;
  constexpr size_t kEntry = 64;
  // Two sources give 36 + 4 + 2 * 64 = 168 bytes, with entries at 40 and 104.
  std::vector<uint8_t> table(kHeader + 4 + kEntry * sources_.size(), 0);
  std::memcpy(table.data(), "HEST", 4);
  Put<uint32_t>(table, 4, uint32_t(table.size()));
  table[8] = 1; // revision
  std::memcpy(table.data() + 10, "ERRLOG", 6);
  std::memcpy(table.data() + 16, "ERRLOGSM", 8);
  Put<uint32_t>(table, 24, 1);
  std::memcpy(table.data() + 28, "ESIM", 4);
  Put<uint32_t>(table, 32, 1);
  Put<uint32_t>(table, 36, uint32_t(sources_.size()));

  size_t at = kHeader + 4;
  for (const auto &s : sources_) {
    GENERIC_ERROR_SOURCE_DATA d;
    // Read at build time, so the entry carries the cell address stored at registration and
    // whatever the driver changed since.
    std::memcpy(&d, s.descriptor, sizeof d);
    Put<uint16_t>(table, at + 0, s.type);
    Put<uint16_t>(table, at + 2, s.sourceId);
    Put<uint16_t>(table, at + 4, d.RelatedSourceId);
    table[at + 6] = uint8_t(s.flags);
    table[at + 7] = s.enabled;
    Put<uint32_t>(table, at + 8, s.records);
    Put<uint32_t>(table, at + 12, s.sections);
    Put<uint32_t>(table, at + 16, d.MaxRawDataLength);
    std::memcpy(table.data() + at + 20, &d.ErrorStatusAddress, 12);
    std::memcpy(table.data() + at + 32, &d.Notification, 28);
    Put<uint32_t>(table, at + 60, d.ErrorStatusBlockLength);
    at += kEntry;
  }
  // Byte 9 is still 0 while summing. A sum of 0x3C stores 0xC4, and the whole table then adds up
  // to 0 modulo 256; any later edit of the table needs a new checksum.
  uint8_t sum = 0;
  for (uint8_t b : table) {
    sum = uint8_t(sum + b);
  }
  table[9] = uint8_t(0 - sum);
  return table;
}

} // namespace errlog::sim
