// What the three modules of the QEMU q35 test platform share: the firmware
// services they call beyond those the driver declares, the QEMU devices they
// use (the debug console, fw_cfg, the APM ports) and a few byte routines.
//
// The modules are built like the driver: freestanding C++ for the UEFI x86-64
// target, no runtime, every interface EFIAPI. They stand in for components a
// real platform provides (a software-SMI dispatcher, the error-source
// registry, the SMM error handlers) and exist only to run the driver in real
// firmware under QEMU. Nothing here is part of the driver.
#pragma once

#include "driver/platform/ErrorSourceRegistry.h"
#include "driver/platform/Guids.h"
#include "driver/platform/SmmServices.h"
#include "driver/platform/Uefi.h"

// --- Status codes of PI SMI handlers (PI volume 4) ---------------------------

#define EFI_WARN_INTERRUPT_SOURCE_PENDING ((EFI_STATUS)0x2000000000000000ULL)
#define EFI_WARN_INTERRUPT_SOURCE_QUIESCED ((EFI_STATUS)0x2000000000000001ULL)

// --- Boot services and SMST members the driver does not call ----------------

typedef UINT32 EFI_ALLOCATE_TYPE;
#define AllocateMaxAddress ((EFI_ALLOCATE_TYPE)1)

typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_PAGES)(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
                                               UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory);
typedef VOID(EFIAPI *EFI_EVENT_NOTIFY)(EFI_EVENT Event, VOID *Context);
typedef EFI_STATUS(EFIAPI *EFI_CREATE_EVENT_EX)(UINT32 Type, UINTN NotifyTpl,
                                                EFI_EVENT_NOTIFY NotifyFunction,
                                                const VOID *NotifyContext,
                                                const EFI_GUID *EventGroup, EFI_EVENT *Event);
typedef EFI_STATUS(EFIAPI *EFI_CLOSE_EVENT)(EFI_EVENT Event);
#define EVT_NOTIFY_SIGNAL 0x00000200U
#define TPL_CALLBACK 8

typedef EFI_STATUS(EFIAPI *EFI_SMM_INSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE *Handle,
                                                               const EFI_GUID *Protocol,
                                                               EFI_INTERFACE_TYPE InterfaceType,
                                                               VOID *Interface);
typedef EFI_STATUS(EFIAPI *EFI_SMM_INTERRUPT_REGISTER)(EFI_SMM_HANDLER_ENTRY_POINT2 Handler,
                                                       const EFI_GUID *HandlerType,
                                                       EFI_HANDLE *DispatchHandle);

// --- The header every ACPI table starts with (ACPI 6.x, section 5.2.6) --------

#pragma pack(push, 1)
struct ACPI_TABLE_HEADER {
  UINT32 Signature;
  UINT32 Length;
  UINT8 Revision;
  UINT8 Checksum;
  UINT8 OemId[6];
  UINT8 OemTableId[8];
  UINT32 OemRevision;
  UINT32 CreatorId;
  UINT32 CreatorRevision;
};
#pragma pack(pop)
static_assert(sizeof(ACPI_TABLE_HEADER) == 36, "ACPI table header size");
static_assert(offsetof(ACPI_TABLE_HEADER, Checksum) == 9, "ACPI table header checksum");
static_assert(offsetof(ACPI_TABLE_HEADER, OemTableId) == 16, "ACPI table header OEM table id");

// --- ACPI table protocol (UEFI 2.x, section ACPI Table Protocol) -------------

struct EFI_ACPI_TABLE_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_ACPI_TABLE_INSTALL_ACPI_TABLE)(EFI_ACPI_TABLE_PROTOCOL *This,
                                                              VOID *AcpiTableBuffer,
                                                              UINTN AcpiTableBufferSize,
                                                              UINTN *TableKey);
typedef EFI_STATUS(EFIAPI *EFI_ACPI_TABLE_UNINSTALL_ACPI_TABLE)(EFI_ACPI_TABLE_PROTOCOL *This,
                                                                UINTN TableKey);
struct EFI_ACPI_TABLE_PROTOCOL {
  EFI_ACPI_TABLE_INSTALL_ACPI_TABLE InstallAcpiTable;
  EFI_ACPI_TABLE_UNINSTALL_ACPI_TABLE UninstallAcpiTable;
};

// FFE06BDD-6107-46A6-7BB2-5A9C7EC5275C
inline constexpr EFI_GUID gEfiAcpiTableProtocolGuid = {
    0xFFE06BDD, 0x6107, 0x46A6, {0x7B, 0xB2, 0x5A, 0x9C, 0x7E, 0xC5, 0x27, 0x5C}};
// The ready-to-boot event group: 7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B
inline constexpr EFI_GUID gEfiEventReadyToBootGuid = {
    0x7CE88FB3, 0x4BD7, 0x4679, {0x87, 0xA8, 0xA8, 0xD8, 0xDE, 0xE5, 0x0D, 0x2B}};

// --- The test platform's own software-SMI values -----------------------------

// The error injector's software SMI; the choice of error is the byte in the APM
// status port (0xB3), and the injector leaves its result there.
#define ERROR_INJECT_SW_SMI 0xE0

// APM control (command) and status (data) ports of the ICH9 LPC bridge.
#define APM_CONTROL_PORT 0xB2
#define APM_STATUS_PORT 0xB3

namespace q35 {

inline UINT8 In8(UINT16 Port) {
  UINT8 Value;
  __asm__ volatile("inb %1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

inline void Out8(UINT16 Port, UINT8 Value) {
  __asm__ volatile("outb %0, %1" : : "a"(Value), "Nd"(Port));
}

inline void Out16(UINT16 Port, UINT16 Value) {
  __asm__ volatile("outw %0, %1" : : "a"(Value), "Nd"(Port));
}

// Text on QEMU's debug console (I/O port 0x402), where OVMF's own DEBUG output
// goes: one log of the whole firmware phase, in order.
void Print(const char *Text);
void PrintHex(UINT64 Value);
void PrintLine(const char *Text, UINT64 Value);

BOOLEAN SameGuid(const EFI_GUID *A, const EFI_GUID *B);
void CopyBytes(void *To, const void *From, UINTN Length);
void ZeroBytes(void *To, UINTN Length);

// The contents of a QEMU fw_cfg file (given with -fw_cfg name=...,string=...),
// at most Capacity - 1 bytes and zero-terminated; FALSE when there is no such
// file. Only for DXE: it uses the fw_cfg I/O ports 0x510 and 0x511.
BOOLEAN ReadFwCfgFile(const char *Name, char *Text, UINTN Capacity);

} // namespace q35
