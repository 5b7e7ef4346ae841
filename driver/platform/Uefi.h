// Base types, status codes and the UEFI system and boot-services tables, as
// UEFI 2.x lays them out for x86-64.
//
// In the EDK2 build (ERRORLOG_EDK2_BUILD) they are MdePkg's, which the module's
// AutoGen.h has already brought in. Elsewhere these are this driver's own
// declarations of the firmware interfaces it calls, with the same names,
// layouts and values (tests/edk2 compiles both in one translation unit to show
// it). Only the compiler's freestanding headers are used: the firmware target
// has no C or C++ library. Every function-pointer type carries EFIAPI, the Microsoft
// x64 calling convention that UEFI firmware uses, so the same code calls real
// firmware when built for the image and the simulator's tables on a host.
#pragma once

#if defined(ERRORLOG_EDK2_BUILD)

#include <stddef.h>
#include <stdint.h>

extern "C" {
#include <PiSmm.h>
}

#else

// What a header shared with EDK2 modules looks for before it includes MdePkg's.
#define ERROR_LOG_BASE_TYPES_DECLARED 1

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define EFIAPI
#else
#define EFIAPI __attribute__((ms_abi))
#endif

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef int32_t INT32;
typedef uint64_t UINTN;
typedef uint8_t BOOLEAN;
typedef uint16_t CHAR16;
typedef void VOID;

static_assert(sizeof(void *) == 8, "the driver targets x86-64 only");

#define TRUE ((BOOLEAN)1)
#define FALSE ((BOOLEAN)0)

typedef UINTN EFI_STATUS;
typedef void *EFI_HANDLE;
typedef void *EFI_EVENT;
typedef UINT64 EFI_PHYSICAL_ADDRESS;

#define EFI_ERROR_BIT 0x8000000000000000ULL
#define EFI_ERROR(Status) (((EFI_STATUS)(Status)&EFI_ERROR_BIT) != 0)
#define EFIERR(Code) ((EFI_STATUS)(EFI_ERROR_BIT | (Code)))

#define EFI_SUCCESS ((EFI_STATUS)0)
#define EFI_LOAD_ERROR EFIERR(1)
#define EFI_INVALID_PARAMETER EFIERR(2)
#define EFI_UNSUPPORTED EFIERR(3)
#define EFI_BAD_BUFFER_SIZE EFIERR(4)
#define EFI_BUFFER_TOO_SMALL EFIERR(5)
#define EFI_NOT_READY EFIERR(6)
#define EFI_DEVICE_ERROR EFIERR(7)
#define EFI_WRITE_PROTECTED EFIERR(8)
#define EFI_OUT_OF_RESOURCES EFIERR(9)
#define EFI_NOT_FOUND EFIERR(14)
#define EFI_ACCESS_DENIED EFIERR(15)
#define EFI_TIMEOUT EFIERR(18)

// EFI_GUID in the UEFI byte order: the first three fields little-endian, the
// last eight bytes as written.
struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16, "EFI_GUID is 16 bytes");

// Enumerations are 32-bit in the UEFI ABI.
typedef UINT32 EFI_MEMORY_TYPE;
#define EfiReservedMemoryType ((EFI_MEMORY_TYPE)0)
#define EfiBootServicesData ((EFI_MEMORY_TYPE)4)
#define EfiRuntimeServicesCode ((EFI_MEMORY_TYPE)5)
#define EfiRuntimeServicesData ((EFI_MEMORY_TYPE)6)
#define EfiACPIMemoryNVS ((EFI_MEMORY_TYPE)10)

// One descriptor of the UEFI memory map. Firmware may report descriptors larger
// than this; readers step by the size GetMemoryMap returns.
struct EFI_MEMORY_DESCRIPTOR {
  UINT32 Type;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  UINT64 VirtualStart;
  UINT64 NumberOfPages;
  UINT64 Attribute;
};
static_assert(sizeof(EFI_MEMORY_DESCRIPTOR) == 40, "EFI_MEMORY_DESCRIPTOR size");
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, PhysicalStart) == 8, "PhysicalStart offset");
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, NumberOfPages) == 24, "NumberOfPages offset");
#define EFI_MEMORY_DESCRIPTOR_VERSION 1
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, Attribute) == 32, "Attribute offset");

// Cacheability bits of a descriptor's Attribute (UEFI 2.x, GetMemoryMap): the
// memory can be mapped uncacheable, write-back cacheable. Memory-mapped I/O
// carries UC alone; RAM carries WB (with UC, WC and WT besides).
#define EFI_MEMORY_UC 0x0000000000000001ULL
#define EFI_MEMORY_WB 0x0000000000000008ULL
#define EFI_PAGE_SIZE 4096ULL

typedef UINT32 EFI_INTERFACE_TYPE;
#define EFI_NATIVE_INTERFACE ((EFI_INTERFACE_TYPE)0)

struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24, "EFI_TABLE_HEADER layout");

#define EFI_SYSTEM_TABLE_SIGNATURE 0x5453595320494249ULL
#define EFI_BOOT_SERVICES_SIGNATURE 0x56524553544F4F42ULL

typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_POOL)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FREE_POOL)(VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_GET_MEMORY_MAP)(UINTN *MemoryMapSize,
                                               EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey,
                                               UINTN *DescriptorSize, UINT32 *DescriptorVersion);
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE *Handle,
                                                           const EFI_GUID *Protocol,
                                                           EFI_INTERFACE_TYPE InterfaceType,
                                                           VOID *Interface);
typedef EFI_STATUS(EFIAPI *EFI_UNINSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE Handle,
                                                             const EFI_GUID *Protocol,
                                                             VOID *Interface);
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_PROTOCOL)(const EFI_GUID *Protocol, VOID *Registration,
                                                VOID **Interface);

// EFI_BOOT_SERVICES. Only the members the driver calls are typed; every other
// slot is kept as an opaque pointer so that every offset stays the one UEFI
// firmware uses.
struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;
  VOID *RaiseTPL;
  VOID *RestoreTPL;
  VOID *AllocatePages;
  VOID *FreePages;
  EFI_GET_MEMORY_MAP GetMemoryMap;
  EFI_ALLOCATE_POOL AllocatePool;
  EFI_FREE_POOL FreePool;
  VOID *CreateEvent;
  VOID *SetTimer;
  VOID *WaitForEvent;
  VOID *SignalEvent;
  VOID *CloseEvent;
  VOID *CheckEvent;
  EFI_INSTALL_PROTOCOL_INTERFACE InstallProtocolInterface;
  VOID *ReinstallProtocolInterface;
  EFI_UNINSTALL_PROTOCOL_INTERFACE UninstallProtocolInterface;
  VOID *HandleProtocol;
  VOID *Reserved;
  VOID *RegisterProtocolNotify;
  VOID *LocateHandle;
  VOID *LocateDevicePath;
  VOID *InstallConfigurationTable;
  VOID *LoadImage;
  VOID *StartImage;
  VOID *Exit;
  VOID *UnloadImage;
  VOID *ExitBootServices;
  VOID *GetNextMonotonicCount;
  VOID *Stall;
  VOID *SetWatchdogTimer;
  VOID *ConnectController;
  VOID *DisconnectController;
  VOID *OpenProtocol;
  VOID *CloseProtocol;
  VOID *OpenProtocolInformation;
  VOID *ProtocolsPerHandle;
  VOID *LocateHandleBuffer;
  EFI_LOCATE_PROTOCOL LocateProtocol;
  VOID *InstallMultipleProtocolInterfaces;
  VOID *UninstallMultipleProtocolInterfaces;
  VOID *CalculateCrc32;
  VOID *CopyMem;
  VOID *SetMem;
  VOID *CreateEventEx;
};
static_assert(sizeof(EFI_BOOT_SERVICES) == 0x178, "EFI_BOOT_SERVICES size");
static_assert(offsetof(EFI_BOOT_SERVICES, GetMemoryMap) == 0x38, "GetMemoryMap slot");
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePool) == 0x40, "AllocatePool slot");
static_assert(offsetof(EFI_BOOT_SERVICES, FreePool) == 0x48, "FreePool slot");
static_assert(offsetof(EFI_BOOT_SERVICES, InstallProtocolInterface) == 0x80,
              "InstallProtocolInterface slot");
static_assert(offsetof(EFI_BOOT_SERVICES, UninstallProtocolInterface) == 0x90,
              "UninstallProtocolInterface slot");
static_assert(offsetof(EFI_BOOT_SERVICES, Reserved) == 0xA0, "reserved slot");
static_assert(offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 0x140, "LocateProtocol slot");
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEventEx) == 0x170, "CreateEventEx slot");

struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  VOID *VendorTable;
};
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 24, "EFI_CONFIGURATION_TABLE layout");

struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  VOID *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  VOID *ConOut;
  EFI_HANDLE StandardErrorHandle;
  VOID *StdErr;
  VOID *RuntimeServices;
  EFI_BOOT_SERVICES *BootServices;
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE *ConfigurationTable;
};
static_assert(sizeof(EFI_SYSTEM_TABLE) == 0x78, "EFI_SYSTEM_TABLE size");
static_assert(offsetof(EFI_SYSTEM_TABLE, FirmwareRevision) == 0x20, "FirmwareRevision offset");
static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == 0x60, "BootServices offset");
static_assert(offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 0x70, "ConfigurationTable offset");

#endif
