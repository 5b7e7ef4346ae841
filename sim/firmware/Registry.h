// The platform's error-source registry: the firmware component that owns the
// ACPI HEST. For each generic hardware error source registered with it, it
// assigns a source id, places a 64-bit cell and a zero-filled status block in
// the reserved memory of RAM (outside SMRAM), writes the cell's address into the source's
// descriptor and the block's address into the cell, and publishes a HEST entry.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "driver/platform/ErrorSourceRegistry.h"
#include "sim/firmware/Firmware.h"
#include "sim/firmware/MemoryAllocator.h"
#include "sim/firmware/PhysicalMemory.h"

namespace errlog::sim {

enum class RegistryMode {
  Present,
  Absent,
  RefuseCorrected,   // the registration of the SCI-notified source fails
  RefuseUncorrected, // the registration of the NMI-notified source fails
  NoAddress,         // sources are accepted but their descriptor's Address stays 0
  EmptyCell,         // the cell is placed but holds 0 (no block yet)
};

struct Registration {
  uint16_t type;
  uint32_t flags;
  uint8_t enabled;
  uint32_t records;
  uint32_t sections;
  std::array<uint8_t, 50> descriptor; // as handed over, before the registry wrote into it
  uint64_t status;
};

struct RegisteredSource {
  uint16_t sourceId;
  uint8_t notificationType;              // 3 SCI (corrected), 4 NMI (uncorrected)
  GENERIC_ERROR_SOURCE_DATA *descriptor; // the driver's live descriptor
  uint16_t type;
  uint32_t flags;
  uint8_t enabled;
  uint32_t records;
  uint32_t sections;
  uint64_t cell;  // 0 when none was placed
  uint64_t block; // as first placed (the cell may be changed later)
  uint32_t length;
};

class Registry {
public:
  Registry(RegistryMode mode, Firmware &firmware, PhysicalMemory &memory,
           MemoryAllocator &allocator, ServiceLog &log);
  ~Registry();
  Registry(const Registry &) = delete;
  Registry &operator=(const Registry &) = delete;
  // As the firmware's (Firmware::MakeCurrent): the protocol's member finds its
  // registry through a current one.
  void MakeCurrent();
  void StopBeingCurrent();

  RegistryMode Mode() const { return mode_; }
  const std::vector<Registration> &Registrations() const { return registrations_; }
  const std::vector<RegisteredSource> &Sources() const { return sources_; }
  // The source notified by an SCI (corrected) or an NMI (uncorrected).
  const RegisteredSource *Corrected() const { return Find(ACPI_NOTIFICATION_TYPE_SCI); }
  const RegisteredSource *Uncorrected() const { return Find(ACPI_NOTIFICATION_TYPE_NMI); }
  const RegisteredSource *Find(uint8_t notificationType) const;

  // The ACPI HEST as published from what was registered: the standard header
  // with its checksum, then one 64-byte type-9 entry a source.
  std::vector<uint8_t> BuildHest() const;

private:
  static EFI_STATUS EFIAPI RegisterErrorSource(ERROR_SOURCE_REGISTRY_PROTOCOL *self, UINT16 type,
                                               UINT32 flags, BOOLEAN enabled, UINT16 *sourceId,
                                               UINT32 records, UINT32 sections,
                                               GENERIC_ERROR_SOURCE_DATA *data);

  ERROR_SOURCE_REGISTRY_PROTOCOL protocol_{};
  RegistryMode mode_;
  PhysicalMemory &memory_;
  MemoryAllocator &allocator_;
  ServiceLog &log_;
  uint16_t nextSourceId_ = 0;
  std::vector<Registration> registrations_;
  std::vector<RegisteredSource> sources_;
};

} // namespace errlog::sim
