/*
 * Plays the firmware for a loaded driver: the constructor fills the boot-services, SMM and
 * protocol tables with static functions, and the driver calls back through those pointers. Such
 * functions get no object of their own, so they find the one current Firmware through a global and
 * work on its protocol databases, allocations, memory map and handler lists. The simulator drives
 * the other direction: RaiseSwSmi runs the handlers which the driver registered, and Signal
 * installs an event protocol and runs its notifications. Boot-services and SMM protocols live in
 * separate databases. Most services log their outcome, and configuration switches make chosen ones
 * fail.
 */
#include "sim/firmware/Firmware.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "driver/platform/Guids.h"
#include "sim/util/Text.h"

namespace errlog::sim {

namespace {
// The instance that the services act on; it must be set whenever the driver can call one, because
// F() dereferences it without a check.
Firmware *gFirmware = nullptr;

bool SameGuid(const EFI_GUID &a, const EFI_GUID &b) {
  return std::memcmp(&a, &b, 16) == 0;
}

// The first entry of a protocol database for the GUID, or null.
const Firmware::InstalledProtocol *Find(const std::vector<Firmware::InstalledProtocol> &db,
                                        const EFI_GUID &guid) {
  // The result points into the vector, so it holds only until the database next grows or shrinks.
  for (const auto &p : db) {
    if (SameGuid(p.guid, guid)) {
      return &p;
    }
  }
  return nullptr;
}

// Freed pool is filled with this pattern, so that a use after release reads
// nonsense instead of the old contents.
constexpr uint8_t kFreedPoolByte = 0xAF;
} // namespace

// Gives the service log a readable name; a GUID outside the table comes out as formatted text, so
// an unexpected request can still be identified.
std::string ProtocolName(const EFI_GUID &guid) {
  struct Known {
    const EFI_GUID *guid;
    const char *name;
  };
  static const Known known[] = {
      {&gEfiSmmBase2ProtocolGuid, "EFI_SMM_BASE2_PROTOCOL"},
      {&gEfiSmmAccess2ProtocolGuid, "EFI_SMM_ACCESS2_PROTOCOL"},
      {&gEfiSmmSwDispatch2ProtocolGuid, "EFI_SMM_SW_DISPATCH2_PROTOCOL"},
      {&gEfiSmmCpuIo2ProtocolGuid, "EFI_SMM_CPU_IO2_PROTOCOL"},
      {&gEfiSmmReadyToLockProtocolGuid, "EFI_SMM_READY_TO_LOCK_PROTOCOL"},
      {&gEfiSmmEndOfDxeProtocolGuid, "EFI_SMM_END_OF_DXE_PROTOCOL"},
      {&gEdkiiSmmExitBootServicesProtocolGuid, "EDKII_SMM_EXIT_BOOT_SERVICES_PROTOCOL"},
      {&gEdkiiSmmLegacyBootProtocolGuid, "EDKII_SMM_LEGACY_BOOT_PROTOCOL"},
      {&gErrorSourceRegistryProtocolGuid, "ERROR_SOURCE_REGISTRY_PROTOCOL"},
      {&gErrorLogProtocolGuid, "ERROR_LOG_PROTOCOL"},
  };
  for (const Known &k : known) {
    if (SameGuid(*k.guid, guid)) {
      return k.name;
    }
  }
  return FormatGuid(reinterpret_cast<const uint8_t *>(&guid));
}

// The services themselves. They are called by the driver with the Microsoft
// x64 convention and must never throw.
struct FirmwareThunks {
  static Firmware &F() { return *gFirmware; }

  // LocateProtocol of the boot services and of the SMST: the first interface
  // of the protocol in the database given.
  static EFI_STATUS Locate(const char *service, const std::vector<Firmware::InstalledProtocol> &db,
                           const EFI_GUID *protocol, VOID **interface) {
    Firmware &f = F();
    if (protocol == nullptr || interface == nullptr) {
      // The name stays empty here because ProtocolName would dereference the GUID, which may be
      // the null argument.
      f.Log({service, "", {}, {}, EFI_INVALID_PARAMETER});
      return EFI_INVALID_PARAMETER;
    }
    // A miss also overwrites the caller's pointer with null, so no stale interface survives a
    // failed lookup.
    const Firmware::InstalledProtocol *found = Find(db, *protocol);
    *interface = found != nullptr ? found->interface : nullptr;
    const EFI_STATUS status = found != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
    f.Log({service, ProtocolName(*protocol), {}, {}, status});
    return status;
  }

  static EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID *protocol, VOID *registration,
                                          VOID **interface) {
    (void)registration;
    // The registration is ignored: a caller that passes one still gets the first match, not the
    // next new installation.
    return Locate("LocateProtocol", F().protocols_, protocol, interface);
  }

  static EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE *handle, const EFI_GUID *protocol,
                                                    EFI_INTERFACE_TYPE type, VOID *interface) {
    Firmware &f = F();
    EFI_STATUS status = EFI_SUCCESS;
    if (handle == nullptr || protocol == nullptr || type != EFI_NATIVE_INTERFACE) {
      status = EFI_INVALID_PARAMETER;
    } else {
      // A null handle asks for a new one. Handles are numbers from a counter that the installed
      // protocols share with images, registrations and notifications, so they must never be
      // dereferenced.
      if (*handle == nullptr) {
        *handle = reinterpret_cast<EFI_HANDLE>(f.nextHandle_++);
      } else {
        for (const auto &p : f.protocols_) {
          // Only the pair of handle and GUID must be unique. The same GUID may sit on several
          // handles, and a lookup then finds the one installed first.
          if (p.handle == *handle && SameGuid(p.guid, *protocol)) {
            status = EFI_INVALID_PARAMETER; // already on this handle
          }
        }
      }
      if (status == EFI_SUCCESS) {
        // The last field is true for what comes in through this service and false for the
        // protocols that the platform installs itself.
        f.protocols_.push_back({*handle, *protocol, interface, true});
      }
    }
    f.Log({"InstallProtocolInterface", protocol ? ProtocolName(*protocol) : "", {}, {}, status});
    return status;
  }

  // Removes one protocol from a handle, as the boot service does: the handle
  // must carry that very interface under that GUID.
  static EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID *protocol,
                                                      VOID *interface) {
    Firmware &f = F();
    EFI_STATUS status = EFI_INVALID_PARAMETER;
    if (handle != nullptr && protocol != nullptr) {
      status = EFI_NOT_FOUND;
      for (auto it = f.protocols_.begin(); it != f.protocols_.end(); ++it) {
        if (it->handle == handle && SameGuid(it->guid, *protocol) && it->interface == interface) {
          // Erasing invalidates the iterator, so the loop has to end here.
          f.protocols_.erase(it);
          status = EFI_SUCCESS;
          break;
        }
      }
    }
    f.Log({"UninstallProtocolInterface", protocol ? ProtocolName(*protocol) : "", {}, {}, status});
    return status;
  }

  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID **buffer) {
    Firmware &f = F();
    EFI_STATUS status = EFI_SUCCESS;
    // Stays zero unless the allocator succeeds; the log entry below then carries no address, and a
    // zero address is never recorded as an allocation.
    uint64_t at = 0;
    if (buffer == nullptr || type >= 16) {
      status = EFI_INVALID_PARAMETER;
    } else if ((at = f.allocator_.AllocateRam(size)) == 0) {
      status = EFI_OUT_OF_RESOURCES;
    } else {
      *buffer = reinterpret_cast<VOID *>(at);
      // Release looks buffers up in this list. The two flags say that the buffer is not from SMRAM
      // and is not freed yet.
      f.allocations_.push_back({at, size, false, false});
      // The allocation shows in the UEFI memory map, so allocating a buffer for GetMemoryMap can
      // itself change the map that is about to be read.
      f.TakeConventionalPages(at, size);
    }
    f.Log({"AllocatePool", "", size, at ? std::optional<uint64_t>(at) : std::nullopt, status});
    return status;
  }

  // Shared by both FreePool services; the flag says which pool the caller is returning to. Records
  // are marked as freed and not removed, so a second release finds no live record and gets
  // EFI_INVALID_PARAMETER, as does a null or unknown pointer.
  static EFI_STATUS Release(bool smm, VOID *buffer) {
    Firmware &f = F();
    const uint64_t at = reinterpret_cast<uint64_t>(buffer);
    for (auto &a : f.allocations_) {
      // An address may have been handed out again after a release, so older records of it that are
      // already freed are passed over.
      if (a.address == at && !a.freed) {
        // A pool returns a buffer only to the pool it came from.
        if (a.smm != smm) {
          // The buffer stays allocated and its contents stay intact, so the right service can
          // still free it.
          return EFI_INVALID_PARAMETER;
        }
        a.freed = true;
        // The simulated address is used directly as a host pointer. The memory map is left alone:
        // pages taken for the pool keep their boot-services type after the release.
        std::memset(buffer, kFreedPoolByte, a.size);
        return EFI_SUCCESS;
      }
    }
    return EFI_INVALID_PARAMETER;
  }

  static EFI_STATUS EFIAPI FreePool(VOID *buffer) {
    const EFI_STATUS status = Release(false, buffer);
    F().Log({"FreePool", "", {}, reinterpret_cast<uint64_t>(buffer), status});
    return status;
  }

  // GetMemoryMap with the protocol of UEFI 2.x: a buffer too small (or none)
  // gets EFI_BUFFER_TOO_SMALL and the size the map needs now.
  static EFI_STATUS EFIAPI GetMemoryMap(UINTN *mapSize, EFI_MEMORY_DESCRIPTOR *map, UINTN *mapKey,
                                        UINTN *descriptorSize, UINT32 *descriptorVersion) {
    Firmware &f = F();
    // Runs on every call, the failing ones included, and before the size is computed. With a
    // growth above zero, a size returned by one call can therefore be too small for the next, and
    // a caller has to retry or leave room.
    f.GrowMap(f.config_.memoryMapGrowth);
    const auto &entries = f.map_.Entries();
    const uint64_t step = f.config_.memoryDescriptorSize;
    const UINTN needed = entries.size() * step;
    // Taken before the size is overwritten with the answer, so that the log shows what the caller
    // offered.
    const uint64_t asked = mapSize != nullptr ? *mapSize : 0;
    EFI_STATUS status = EFI_SUCCESS;
    if (f.config_.memoryMapFails) {
      // The configured failure comes before the argument checks and writes nothing, so even a size
      // query gets no size.
      status = EFI_UNSUPPORTED;
    } else if (mapSize == nullptr) {
      status = EFI_INVALID_PARAMETER;
    } else if (*mapSize < needed) {
      *mapSize = needed;
      // The size is tested before the other pointers, so a first query may pass a size of zero and
      // nulls for the rest. It learns the size and, if asked for, the descriptor step, but no map
      // key.
      if (descriptorSize != nullptr) {
        *descriptorSize = step;
      }
      status = EFI_BUFFER_TOO_SMALL;
    } else if (map == nullptr || mapKey == nullptr || descriptorSize == nullptr ||
               descriptorVersion == nullptr) {
      // The buffer size would do, but a pointer that the full answer needs is null.
      status = EFI_INVALID_PARAMETER;
    } else {
      uint8_t *cursor = reinterpret_cast<uint8_t *>(map);
      for (const MemoryMapEntry &e : entries) {
        EFI_MEMORY_DESCRIPTOR d{};
        d.Type = static_cast<UINT32>(e.type);
        d.PhysicalStart = e.base;
        d.VirtualStart = 0;
        d.NumberOfPages = e.pages;
        d.Attribute = e.attribute;
        // The step is configurable and need not equal the structure's size. With a step of 48 and
        // a descriptor of 40 bytes, the last 8 bytes of each entry are zero and the next entry
        // starts at 48, so a reader must advance by the returned descriptor size. A smaller step
        // cuts the descriptor short instead of running into the next entry.
        std::memset(cursor, 0, step);
        std::memcpy(cursor, &d, sizeof d < step ? sizeof d : step);
        cursor += step;
      }
      *mapSize = needed;
      *mapKey = f.map_.Key();
      *descriptorSize = step;
      *descriptorVersion = EFI_MEMORY_DESCRIPTOR_VERSION;
    }
    f.Log({"GetMemoryMap", "", asked, reinterpret_cast<uint64_t>(map), status});
    return status;
  }

  static EFI_STATUS EFIAPI SmmAllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID **buffer) {
    Firmware &f = F();
    EFI_STATUS status = EFI_SUCCESS;
    uint64_t at = 0;
    // A conforming SMM core serves only the two runtime-services pool types.
    if (buffer == nullptr || (type != EfiRuntimeServicesCode && type != EfiRuntimeServicesData)) {
      status = EFI_INVALID_PARAMETER;
    } else if (f.config_.smmPoolFails || (at = f.allocator_.AllocateSmram(size)) == 0) {
      // The configured failure is tested first, so the allocator is not touched then and the log
      // entry has no address. A real shortage of SMRAM gives the same status.
      status = EFI_OUT_OF_RESOURCES;
    } else {
      *buffer = reinterpret_cast<VOID *>(at);
      // The first flag marks SMRAM, so only SmmFreePool accepts this buffer. Unlike AllocatePool,
      // this leaves the UEFI memory map unchanged.
      f.allocations_.push_back({at, size, true, false});
    }
    f.Log({"SmmAllocatePool", "", size, at ? std::optional<uint64_t>(at) : std::nullopt, status});
    return status;
  }

  static EFI_STATUS EFIAPI SmmFreePool(VOID *buffer) {
    const EFI_STATUS status = Release(true, buffer);
    F().Log({"SmmFreePool", "", {}, reinterpret_cast<uint64_t>(buffer), status});
    return status;
  }

  static EFI_STATUS EFIAPI SmmLocateProtocol(const EFI_GUID *protocol, VOID *registration,
                                             VOID **interface) {
    (void)registration;
    // Searches the SMM database only; a protocol installed through boot services is not found
    // here.
    return Locate("SmmLocateProtocol", F().smmProtocols_, protocol, interface);
  }

  // SmmRegisterProtocolNotify as the PI SMM core has it: a function is
  // notified of every later installation of the protocol in the SMM database;
  // the same function registered again for the same protocol gets the same
  // registration; a null function withdraws the registration given.
  static EFI_STATUS EFIAPI SmmRegisterProtocolNotify(const EFI_GUID *protocol,
                                                     EFI_SMM_NOTIFY_FN function,
                                                     VOID **registration) {
    Firmware &f = F();
    EFI_STATUS status = EFI_SUCCESS;
    // Stays empty when a call fails, so the log tells a registration that took effect from one
    // that did not.
    std::optional<uint64_t> handle;
    if (protocol == nullptr || registration == nullptr) {
      status = EFI_INVALID_PARAMETER;
    } else if (function != nullptr && f.config_.smmNotifyRefused) {
      // An SMM core out of pool, or one that keeps no notifications.
      status = EFI_OUT_OF_RESOURCES;
    } else if (function == nullptr) {
      // The refusal switch above covers registrations only, so a withdrawal still works while it
      // is set.
      status = EFI_NOT_FOUND;
      for (auto it = f.smmNotifies_.begin(); it != f.smmNotifies_.end(); ++it) {
        // Both must match: a registration presented with the GUID of another protocol is not
        // withdrawn and gets EFI_NOT_FOUND.
        if (SameGuid(it->guid, *protocol) && it->registration == *registration) {
          handle = reinterpret_cast<uint64_t>(it->registration);
          f.smmNotifies_.erase(it);
          status = EFI_SUCCESS;
          break;
        }
      }
    } else {
      // A repeated registration reuses the existing entry, so one event runs the function once
      // however often it was registered.
      void *existing = nullptr;
      for (const auto &n : f.smmNotifies_) {
        if (SameGuid(n.guid, *protocol) && n.function == function) {
          existing = n.registration;
        }
      }
      if (existing == nullptr) {
        // The registration is a number from the handle counter, to be compared and never
        // dereferenced.
        existing = reinterpret_cast<void *>(f.nextHandle_++);
        f.smmNotifies_.push_back({*protocol, function, existing});
      }
      *registration = existing;
      handle = reinterpret_cast<uint64_t>(existing);
    }
    // Value 1: a function registered; 0: a null function, a withdrawal.
    f.Log({"SmmRegisterProtocolNotify", protocol ? ProtocolName(*protocol) : "",
           function != nullptr ? 1 : 0, handle, status});
    return status;
  }

  static EFI_STATUS EFIAPI InSmm(const EFI_SMM_BASE2_PROTOCOL *self, BOOLEAN *inSmram) {
    (void)self;
    Firmware &f = F();
    EFI_STATUS status = EFI_SUCCESS;
    if (inSmram == nullptr) {
      status = EFI_INVALID_PARAMETER;
    } else {
      *inSmram = f.config_.inSmm ? TRUE : FALSE;
    }
    f.Log({"InSmm", "", f.config_.inSmm ? 1 : 0, {}, status});
    return status;
  }

  static EFI_STATUS EFIAPI GetSmstLocation(const EFI_SMM_BASE2_PROTOCOL *self,
                                           EFI_SMM_SYSTEM_TABLE2 **smst) {
    (void)self;
    Firmware &f = F();
    EFI_STATUS status = EFI_SUCCESS;
    if (smst == nullptr) {
      status = EFI_INVALID_PARAMETER;
    } else if (!f.config_.inSmm) {
      // The caller's pointer is not written in this case, so its old value means nothing after a
      // failure. On success it points into this Firmware object and is good only as long as the
      // object lives.
      status = EFI_UNSUPPORTED;
    } else {
      *smst = &f.smst_;
    }
    f.Log({"GetSmstLocation", "", {}, {}, status});
    return status;
  }

  static EFI_STATUS EFIAPI GetCapabilities(const EFI_SMM_ACCESS2_PROTOCOL *self, UINTN *size,
                                           EFI_SMRAM_DESCRIPTOR *map) {
    (void)self;
    Firmware &f = F();
    // SMRAM that the platform locks but does not report (as q35's default
    // SMBASE range) is left out of the answer.
    std::vector<MemoryRange> ranges;
    // The filtering comes before the size is computed, so the size the caller learns counts
    // reported ranges only.
    for (const MemoryRange &range : f.memory_.Smram()) {
      if (std::find(f.config_.smramUnlisted.begin(), f.config_.smramUnlisted.end(), range.base) ==
          f.config_.smramUnlisted.end()) {
        ranges.push_back(range);
      }
    }
    const UINTN needed = ranges.size() * sizeof(EFI_SMRAM_DESCRIPTOR);
    EFI_STATUS status = EFI_SUCCESS;
    const uint64_t asked = size ? *size : 0;
    if (size == nullptr) {
      status = EFI_INVALID_PARAMETER;
    } else if (*size < needed || map == nullptr) {
      *size = needed;
      // A null map gets this status whatever size was offered, which makes it a size query. With
      // two reported ranges and descriptors of 32 bytes, the answer is 64.
      status = EFI_BUFFER_TOO_SMALL;
    } else {
      for (size_t i = 0; i < ranges.size(); i++) {
        // The range is mapped where the processor sees it.
        map[i].PhysicalStart = ranges[i].base;
        // The configuration can give a range a physical start that differs from its processor
        // address, looked up by the range's base. If several entries name the same base, the last
        // one wins.
        for (const auto &[cpu, physical] : f.config_.smramPhysicalStart) {
          if (cpu == ranges[i].base) {
            map[i].PhysicalStart = physical;
          }
        }
        // This stays the address the processor uses, even where the physical start was replaced.
        map[i].CpuStart = ranges[i].base;
        map[i].PhysicalSize = ranges[i].size;
        map[i].RegionState = EFI_SMRAM_CLOSED | EFI_SMRAM_LOCKED | EFI_CACHEABLE;
      }
      *size = needed;
    }
    f.Log({"GetCapabilities", "", asked, reinterpret_cast<uint64_t>(map), status});
    return status;
  }

  static EFI_STATUS EFIAPI Register(const EFI_SMM_SW_DISPATCH2_PROTOCOL *self,
                                    EFI_SMM_HANDLER_ENTRY_POINT2 function,
                                    EFI_SMM_SW_REGISTER_CONTEXT *context, EFI_HANDLE *handle) {
    Firmware &f = F();
    EFI_STATUS status = EFI_SUCCESS;
    std::optional<uint64_t> value;
    if (context != nullptr) {
      // Read before the checks so that the log also shows the value of a refused registration.
      value = context->SwSmiInputValue;
    }
    if (function == nullptr || context == nullptr || handle == nullptr) {
      status = EFI_INVALID_PARAMETER;
    } else if (context->SwSmiInputValue > self->MaximumSwiValue) {
      // The limit itself is allowed: with a maximum of 0xFF, 0xFF registers and 0x100 does not. It
      // is read from the instance passed in, so that pointer must be valid.
      status = EFI_INVALID_PARAMETER;
    } else if (f.config_.swDispatchRefuse && *f.config_.swDispatchRefuse == *value) {
      // Lets a scenario refuse one chosen value while others still register. The value is present
      // at this point because a null context was rejected above.
      status = EFI_OUT_OF_RESOURCES;
    } else {
      for (const auto &h : f.swHandlers_) {
        // A value can be held by one handler at a time; it becomes free again through UnRegister.
        if (h.value == *value) {
          status = EFI_INVALID_PARAMETER; // value already in use
        }
      }
      if (status == EFI_SUCCESS) {
        *handle = reinterpret_cast<EFI_HANDLE>(f.nextHandle_++);
        // The context is kept as the caller's pointer and passed back on each SMI, so what it
        // points to must outlive the registration.
        f.swHandlers_.push_back({*value, function, context, *handle});
      }
    }
    f.Log({"Register", "", value, {}, status});
    return status;
  }

  static EFI_STATUS EFIAPI UnRegister(const EFI_SMM_SW_DISPATCH2_PROTOCOL *self,
                                      EFI_HANDLE handle) {
    (void)self;
    Firmware &f = F();
    EFI_STATUS status = EFI_INVALID_PARAMETER;
    // Filled in only when the handle is found, so the log entry of a failed call has no value.
    std::optional<uint64_t> value;
    for (auto it = f.swHandlers_.begin(); it != f.swHandlers_.end(); ++it) {
      if (it->handle == handle) {
        value = it->value;
        f.swHandlers_.erase(it);
        status = EFI_SUCCESS;
        break;
      }
    }
    f.Log({"UnRegister", "", value, {}, status});
    return status;
  }

  // Common path of the four I/O services, for ports and memory alike. Accesses go to the simulated
  // bus; only the configured port failures below are written to the service log.
  static EFI_STATUS Io(bool write, EFI_SMM_IO_WIDTH width, UINT64 address, UINTN count,
                       VOID *buffer, Space space) {
    Firmware &f = F();
    // Widths run from 0 for 8 bits to 3 for 64 bits, and port I/O has no 64-bit access. The buffer
    // must not be null even when the count is zero.
    if (buffer == nullptr || width > SMM_IO_UINT64 ||
        (space == Space::Io && width == SMM_IO_UINT64)) {
      return EFI_INVALID_PARAMETER;
    }
    // Configured failures apply to ports only, and the list is compared with the address at which
    // the transfer starts. Memory accesses always go on to the bus.
    if (space == Space::Io &&
        (f.config_.smmIoFailsAll ||
         std::find(f.config_.smmIoFailingPorts.begin(), f.config_.smmIoFailingPorts.end(),
                   address) != f.config_.smmIoFailingPorts.end())) {
      // Never reaches the bus, so the trace cannot show it: the service log does.
      f.Log({write ? "Io.Write" : "Io.Read", "", address, {}, EFI_DEVICE_ERROR});
      return EFI_DEVICE_ERROR;
    }
    // The width is a power-of-two code: 0 gives 8 bits, 1 gives 16, 2 gives 32 and 3 gives 64. The
    // buffer advances by an eighth of that in bytes.
    const unsigned bits = 8u << width;
    uint8_t *cursor = static_cast<uint8_t *>(buffer);
    for (UINTN i = 0; i < count; i++) {
      // Zeroed for each item because a narrow write copies only the low bytes; the upper ones
      // would otherwise reach the bus undefined.
      uint64_t value = 0;
      if (write) {
        std::memcpy(&value, cursor, bits / 8);
        f.bus_.Write(space, address, bits, value);
      } else {
        value = f.bus_.Read(space, address, bits);
        std::memcpy(cursor, &value, bits / 8);
      }
      cursor += bits / 8;
    }
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI IoRead(const EFI_SMM_CPU_IO2_PROTOCOL *, EFI_SMM_IO_WIDTH width,
                                  UINT64 address, UINTN count, VOID *buffer) {
    return Io(false, width, address, count, buffer, Space::Io);
  }
  static EFI_STATUS EFIAPI IoWrite(const EFI_SMM_CPU_IO2_PROTOCOL *, EFI_SMM_IO_WIDTH width,
                                   UINT64 address, UINTN count, VOID *buffer) {
    return Io(true, width, address, count, buffer, Space::Io);
  }
  static EFI_STATUS EFIAPI MemRead(const EFI_SMM_CPU_IO2_PROTOCOL *, EFI_SMM_IO_WIDTH width,
                                   UINT64 address, UINTN count, VOID *buffer) {
    return Io(false, width, address, count, buffer, Space::Mmio);
  }
  static EFI_STATUS EFIAPI MemWrite(const EFI_SMM_CPU_IO2_PROTOCOL *, EFI_SMM_IO_WIDTH width,
                                    UINT64 address, UINTN count, VOID *buffer) {
    return Io(true, width, address, count, buffer, Space::Mmio);
  }
};

Firmware *Firmware::Current() {
  return gFirmware;
}

Firmware::Firmware(const FirmwareConfig &config, PhysicalMemory &memory, MemoryAllocator &allocator,
                   AddressSpace &bus, ServiceLog &log)
    : config_(config), memory_(memory), allocator_(allocator), bus_(bus), log_(log) {
  // Tested before the global is set, so a refused second instance leaves the first one current and
  // working.
  if (gFirmware != nullptr) {
    throw std::logic_error("only one simulated firmware may exist at a time");
  }
  gFirmware = this;
  imageHandle_ = reinterpret_cast<EFI_HANDLE>(nextHandle_++);

  bootServices_.Hdr = {EFI_BOOT_SERVICES_SIGNATURE, 0x00020046, sizeof(EFI_BOOT_SERVICES), 0, 0};
  // The driver reaches these services only through the table, so the object has to stay at its
  // address for as long as the driver holds a pointer to it.
  bootServices_.AllocatePool = FirmwareThunks::AllocatePool;
  bootServices_.FreePool = FirmwareThunks::FreePool;
  bootServices_.GetMemoryMap = FirmwareThunks::GetMemoryMap;
  bootServices_.InstallProtocolInterface = FirmwareThunks::InstallProtocolInterface;
  bootServices_.UninstallProtocolInterface = FirmwareThunks::UninstallProtocolInterface;
  bootServices_.LocateProtocol = FirmwareThunks::LocateProtocol;

  systemTable_.Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, 0x00020046, sizeof(EFI_SYSTEM_TABLE), 0, 0};
  systemTable_.BootServices = &bootServices_;

  smst_.Hdr = {SMM_SMST_SIGNATURE, 0x00010050, sizeof(EFI_SMM_SYSTEM_TABLE2), 0, 0};
  // Memory and port accesses get separate entry points but end in the same Io routine with a
  // different space.
  smst_.SmmIo.Mem.Read = FirmwareThunks::MemRead;
  smst_.SmmIo.Mem.Write = FirmwareThunks::MemWrite;
  smst_.SmmIo.Io.Read = FirmwareThunks::IoRead;
  smst_.SmmIo.Io.Write = FirmwareThunks::IoWrite;
  smst_.SmmAllocatePool = FirmwareThunks::SmmAllocatePool;
  smst_.SmmFreePool = FirmwareThunks::SmmFreePool;
  smst_.SmmLocateProtocol = FirmwareThunks::SmmLocateProtocol;
  smst_.SmmRegisterProtocolNotify = FirmwareThunks::SmmRegisterProtocolNotify;
  smst_.NumberOfCpus = 1;

  smmBase_.InSmm = FirmwareThunks::InSmm;
  smmBase_.GetSmstLocation = FirmwareThunks::GetSmstLocation;
  smmAccess_.GetCapabilities = FirmwareThunks::GetCapabilities;
  smmAccess_.LockState = TRUE;
  swDispatch_.Register = FirmwareThunks::Register;
  swDispatch_.UnRegister = FirmwareThunks::UnRegister;
  // Register enforces this limit, which also keeps each value within the single byte that
  // RaiseSwSmi hands to a handler.
  swDispatch_.MaximumSwiValue = 0xFF;

  // A protocol switched off in the configuration is simply not installed, so the driver's lookup
  // returns EFI_NOT_FOUND.
  if (config_.smmBasePresent) {
    InstallPlatformProtocol(gEfiSmmBase2ProtocolGuid, &smmBase_);
  }
  if (config_.smmAccessPresent) {
    InstallPlatformProtocol(gEfiSmmAccess2ProtocolGuid, &smmAccess_);
  }
  if (config_.swDispatchPresent) {
    // Goes into the SMM database, unlike the two above: the driver has to look it up through the
    // SMST, and boot-services LocateProtocol does not find it.
    smmProtocols_.push_back({reinterpret_cast<EFI_HANDLE>(nextHandle_++),
                             gEfiSmmSwDispatch2ProtocolGuid, &swDispatch_, false});
  }
}

Firmware::~Firmware() {
  StopBeingCurrent();
}

void Firmware::MakeCurrent() {
  // Never displaces another instance; that one has to call StopBeingCurrent first. Calling this on
  // the instance already current changes nothing.
  if (gFirmware != nullptr && gFirmware != this) {
    throw std::logic_error("only one simulated firmware may be current at a time");
  }
  gFirmware = this;
}

void Firmware::StopBeingCurrent() {
  // The destructor also comes through here, so an instance that is not current must not clear the
  // global that another one holds.
  if (gFirmware == this) {
    gFirmware = nullptr;
  }
}

void Firmware::InstallPlatformProtocol(const EFI_GUID &guid, void *interface) {
  protocols_.push_back({reinterpret_cast<EFI_HANDLE>(nextHandle_++), guid, interface, false});
}

void Firmware::TakeConventionalPages(uint64_t address, uint64_t size) {
  // Only the conventional pages among them change type; a page the pool
  // already holds, or one of another type, keeps its own.
  const uint64_t first = address & ~(kUefiPageSize - 1);
  for (uint64_t page = first; page < address + size; page += kUefiPageSize) {
    if (map_.TypeAt(page) == MemoryType::Conventional) {
      map_.Set(page, kUefiPageSize, MemoryType::BootServicesData);
    }
  }
}

void Firmware::GrowMap(uint64_t descriptors) {
  // Single pages of boot-services data taken from the top of conventional
  // memory, each apart from the last, so that every one is a descriptor.
  for (uint64_t i = 0; i < descriptors; i++) {
    // The first page lies two pages below the end of the pool, the second four, the third six,
    // which leaves one page between neighbours.
    const uint64_t page = kPoolEnd - (2 * (grown_ + 1)) * kUefiPageSize;
    if (map_.TypeAt(page) == MemoryType::Conventional) {
      map_.Set(page, kUefiPageSize, MemoryType::BootServicesData);
    }
    // Counts across calls and also when the page was not conventional, so each call goes on
    // further down and no position is tried twice.
    grown_++;
  }
}

size_t Firmware::InstallSmmProtocol(const EFI_GUID &guid, void *interface) {
  const EFI_HANDLE handle = reinterpret_cast<EFI_HANDLE>(nextHandle_++);
  // The entry is added before the notifications run, so a notified function can already locate the
  // protocol. Installing the same GUID again adds another entry and notifies again.
  smmProtocols_.push_back({handle, guid, interface, false});
  // Copy: a notification could register or withdraw others.
  const auto notifies = smmNotifies_;
  // Counts the functions called, whatever status they return. Since the loop runs over the copy,
  // one withdrawn by an earlier notification is still called this time.
  size_t ran = 0;
  for (const SmmNotify &n : notifies) {
    if (SameGuid(n.guid, guid)) {
      (void)n.function(&guid, interface, handle);
      ran++;
    }
  }
  return ran;
}

// Maps an event to the protocol whose installation announces it. The end of DXE leaves the switch
// and takes the final return, as would a value outside the enumeration.
static const EFI_GUID &SmmEventProtocol(SmmEvent event) {
  switch (event) {
  case SmmEvent::ReadyToLock:
    return gEfiSmmReadyToLockProtocolGuid;
  case SmmEvent::ExitBootServices:
    return gEdkiiSmmExitBootServicesProtocolGuid;
  case SmmEvent::LegacyBoot:
    return gEdkiiSmmLegacyBootProtocolGuid;
  case SmmEvent::EndOfDxe:
    break;
  }
  return gEfiSmmEndOfDxeProtocolGuid;
}

size_t Firmware::Signal(SmmEvent event) {
  // An event is announced by the installation alone, so its interface is null. A later
  // SmmLocateProtocol for it returns EFI_SUCCESS with a null pointer.
  return InstallSmmProtocol(SmmEventProtocol(event), nullptr);
}

void Firmware::DropSmmProtocolsFrom(size_t count) {
  // Entries are appended at the end, so cutting back to an earlier length removes exactly the
  // later ones. A count of zero would also remove the software dispatch protocol, and a count
  // beyond the size does nothing. Notifications and the handle counter are not rolled back.
  if (count < smmProtocols_.size()) {
    smmProtocols_.resize(count);
  }
}

const char *SmmEventName(SmmEvent event) {
  switch (event) {
  case SmmEvent::ReadyToLock:
    return "ready-to-lock";
  case SmmEvent::ExitBootServices:
    return "exit-boot-services";
  case SmmEvent::LegacyBoot:
    return "legacy-boot";
  case SmmEvent::EndOfDxe:
    break;
  }
  return "end-of-dxe";
}

bool Firmware::SmmProtocolInstalled(const EFI_GUID &guid) const {
  // Tests for the entry and not for its interface, which is null for a signalled event.
  return Find(smmProtocols_, guid) != nullptr;
}

// Searches the boot-services database without writing a log entry, so the simulator's own lookups
// do not mix with the driver's. Null means either no such protocol or one installed with a null
// interface.
void *Firmware::FindProtocol(const EFI_GUID &guid) const {
  const InstalledProtocol *found = Find(protocols_, guid);
  return found != nullptr ? found->interface : nullptr;
}

size_t Firmware::RaiseSwSmi(uint64_t value) {
  size_t ran = 0;
  // Copy: a handler could register or unregister others.
  const auto handlers = swHandlers_;
  for (const auto &h : handlers) {
    if (h.value != value) {
      continue;
    }
    // The handler is told the SMI value as one byte, together with processor index 0 and data 0.
    // Nothing is lost for registered values up to 0xFF: 0x5A arrives as 0x5A.
    EFI_SMM_SW_CONTEXT swContext{0, uint8_t(value), 0};
    UINTN size = sizeof swContext;
    // The handler gets its own handle, the context it registered and the SMI data with its size.
    // Its status is dropped, so the count says that it ran and not that it succeeded.
    h.function(h.handle, h.context, &swContext, &size);
    ran++;
  }
  // Zero means that no handler was registered for the value.
  return ran;
}

} // namespace errlog::sim
