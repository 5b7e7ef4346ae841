// The PI Management Mode interfaces the driver uses: the SMM system table with
// its CPU I/O service, SMM Base2, SMM Access2 (the SMRAM map) and SW Dispatch2
// (software-SMI handlers), with the layouts of PI 1.8, volume 4.
#pragma once

#include "driver/platform/Uefi.h"

#if defined(ERRORLOG_EDK2_BUILD)

// MdePkg's: the SMST comes with PiSmm.h, the protocols with their headers.
extern "C" {
#include <Protocol/SmmAccess2.h>
#include <Protocol/SmmBase2.h>
#include <Protocol/SmmCpuIo2.h>
#include <Protocol/SmmSwDispatch2.h>
}

#else

// --- EFI_SMM_CPU_IO2_PROTOCOL, embedded in the SMST as SmmIo ---------------

typedef UINT32 EFI_SMM_IO_WIDTH;
// Each width code is the base-2 logarithm of the item size in bytes: 1 << 0 is 1 byte, 1 << 1 is 2
// and 1 << 3 is 8.
#define SMM_IO_UINT8 ((EFI_SMM_IO_WIDTH)0)
#define SMM_IO_UINT16 ((EFI_SMM_IO_WIDTH)1)
#define SMM_IO_UINT32 ((EFI_SMM_IO_WIDTH)2)
#define SMM_IO_UINT64 ((EFI_SMM_IO_WIDTH)3)

struct EFI_SMM_CPU_IO2_PROTOCOL;

// Buffer must hold Count items of the size Width selects, so the variable has to match the code:
// NotifyNmi passes a UINT16 with SMM_IO_UINT16 and a Count of 1, which moves 2 bytes.
typedef EFI_STATUS(EFIAPI *EFI_SMM_CPU_IO2)(const EFI_SMM_CPU_IO2_PROTOCOL *This,
                                            EFI_SMM_IO_WIDTH Width, UINT64 Address, UINTN Count,
                                            VOID *Buffer);

// Both members have the same type, so swapping them would still compile and pass the size check,
// yet turn every read into a write.
struct EFI_SMM_IO_ACCESS2 {
  EFI_SMM_CPU_IO2 Read;
  EFI_SMM_CPU_IO2 Write;
};

struct EFI_SMM_CPU_IO2_PROTOCOL {
  EFI_SMM_IO_ACCESS2 Mem;
  EFI_SMM_IO_ACCESS2 Io;
};
static_assert(sizeof(EFI_SMM_CPU_IO2_PROTOCOL) == 32, "EFI_SMM_CPU_IO2_PROTOCOL size");
static_assert(offsetof(EFI_SMM_CPU_IO2_PROTOCOL, Io) == 0x10, "Io offset");

// --- EFI_SMM_SYSTEM_TABLE2 ---------------------------------------------------

#define SMM_SMST_SIGNATURE 0x54534D53ULL

typedef EFI_STATUS(EFIAPI *EFI_SMM_HANDLER_ENTRY_POINT2)(EFI_HANDLE DispatchHandle,
                                                         const VOID *Context, VOID *CommBuffer,
                                                         UINTN *CommBufferSize);

// SmmRegisterProtocolNotify: Function runs each time Protocol is installed in
// the SMM protocol database from now on (not for instances already there).
// Called again with the Registration it handed out and a null Function, it
// withdraws that notification (EFI_NOT_FOUND when there is none).
typedef EFI_STATUS(EFIAPI *EFI_SMM_NOTIFY_FN)(const EFI_GUID *Protocol, VOID *Interface,
                                              EFI_HANDLE Handle);
typedef EFI_STATUS(EFIAPI *EFI_SMM_REGISTER_PROTOCOL_NOTIFY)(const EFI_GUID *Protocol,
                                                             EFI_SMM_NOTIFY_FN Function,
                                                             VOID **Registration);

struct EFI_SMM_SYSTEM_TABLE2 {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *SmmFirmwareVendor;
  UINT32 SmmFirmwareRevision;
  VOID *SmmInstallConfigurationTable;
  EFI_SMM_CPU_IO2_PROTOCOL SmmIo;
  EFI_ALLOCATE_POOL SmmAllocatePool;
  EFI_FREE_POOL SmmFreePool;
  VOID *SmmAllocatePages;
  VOID *SmmFreePages;
  VOID *SmmStartupThisAp;
  UINTN CurrentlyExecutingCpu;
  UINTN NumberOfCpus;
  UINTN *CpuSaveStateSize;
  VOID **CpuSaveState;
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE *SmmConfigurationTable;
  VOID *SmmInstallProtocolInterface;
  VOID *SmmUninstallProtocolInterface;
  VOID *SmmHandleProtocol;
  EFI_SMM_REGISTER_PROTOCOL_NOTIFY SmmRegisterProtocolNotify;
  VOID *SmmLocateHandle;
  EFI_LOCATE_PROTOCOL SmmLocateProtocol;
  VOID *SmiManage;
  VOID *SmiHandlerRegister;
  VOID *SmiHandlerUnRegister;
};
static_assert(sizeof(EFI_SMM_SYSTEM_TABLE2) == 0xF0, "EFI_SMM_SYSTEM_TABLE2 size");
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmIo) == 0x30, "SmmIo offset");
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmAllocatePool) == 0x50, "SmmAllocatePool offset");
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmFreePool) == 0x58, "SmmFreePool offset");
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, CurrentlyExecutingCpu) == 0x78,
              "CurrentlyExecutingCpu offset");
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmRegisterProtocolNotify) == 0xC0,
              "SmmRegisterProtocolNotify offset");
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmLocateProtocol) == 0xD0,
              "SmmLocateProtocol offset");
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmiHandlerUnRegister) == 0xE8,
              "SmiHandlerUnRegister offset");

// --- EFI_SMM_BASE2_PROTOCOL --------------------------------------------------

struct EFI_SMM_BASE2_PROTOCOL;
// The answer arrives through InSmram, separately from the status, and is one byte wide.
typedef EFI_STATUS(EFIAPI *EFI_SMM_INSIDE_OUT2)(const EFI_SMM_BASE2_PROTOCOL *This,
                                                BOOLEAN *InSmram);
typedef EFI_STATUS(EFIAPI *EFI_SMM_GET_SMST_LOCATION2)(const EFI_SMM_BASE2_PROTOCOL *This,
                                                       EFI_SMM_SYSTEM_TABLE2 **Smst);

struct EFI_SMM_BASE2_PROTOCOL {
  EFI_SMM_INSIDE_OUT2 InSmm;
  EFI_SMM_GET_SMST_LOCATION2 GetSmstLocation;
};
static_assert(sizeof(EFI_SMM_BASE2_PROTOCOL) == 16, "EFI_SMM_BASE2_PROTOCOL size");

// --- EFI_SMM_ACCESS2_PROTOCOL and the SMRAM map ------------------------------

struct EFI_SMRAM_DESCRIPTOR {
  // PhysicalStart and CpuStart may differ, since the second is the address the processor uses to
  // reach the region. PhysicalSize counts bytes, not pages as in EFI_MEMORY_DESCRIPTOR: a start of
  // 0x7F000000 and a size of 0x800000 end just below 0x7F800000.
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_PHYSICAL_ADDRESS CpuStart;
  UINT64 PhysicalSize;
  UINT64 RegionState;
};
static_assert(sizeof(EFI_SMRAM_DESCRIPTOR) == 32, "EFI_SMRAM_DESCRIPTOR size");
static_assert(offsetof(EFI_SMRAM_DESCRIPTOR, CpuStart) == 8, "CpuStart offset");
static_assert(offsetof(EFI_SMRAM_DESCRIPTOR, PhysicalSize) == 16, "PhysicalSize offset");

// RegionState bits combine, so test them with a mask rather than for equality: closed, locked and
// cacheable together read 0x0E.
#define EFI_SMRAM_OPEN 0x01ULL
#define EFI_SMRAM_CLOSED 0x02ULL
#define EFI_SMRAM_LOCKED 0x04ULL
#define EFI_CACHEABLE 0x08ULL
#define EFI_ALLOCATED 0x10ULL

struct EFI_SMM_ACCESS2_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_SMM_OPEN2)(EFI_SMM_ACCESS2_PROTOCOL *This);
// SmramMapSize is in bytes, both in and out. A buffer that is too small gives EFI_BUFFER_TOO_SMALL
// and the size needed; 96 bytes, for example, are three 32-byte descriptors.
typedef EFI_STATUS(EFIAPI *EFI_SMM_CAPABILITIES2)(const EFI_SMM_ACCESS2_PROTOCOL *This,
                                                  UINTN *SmramMapSize,
                                                  EFI_SMRAM_DESCRIPTOR *SmramMap);

struct EFI_SMM_ACCESS2_PROTOCOL {
  EFI_SMM_OPEN2 Open;
  EFI_SMM_OPEN2 Close;
  EFI_SMM_OPEN2 Lock;
  EFI_SMM_CAPABILITIES2 GetCapabilities;
  // The four pointers fill 0x00 to 0x1F, so the two one-byte flags lie at 0x20 and 0x21, and six
  // bytes of padding bring the size to 40.
  BOOLEAN LockState;
  BOOLEAN OpenState;
};
static_assert(sizeof(EFI_SMM_ACCESS2_PROTOCOL) == 40, "EFI_SMM_ACCESS2_PROTOCOL size");
static_assert(offsetof(EFI_SMM_ACCESS2_PROTOCOL, GetCapabilities) == 0x18,
              "GetCapabilities offset");
static_assert(offsetof(EFI_SMM_ACCESS2_PROTOCOL, LockState) == 0x20, "LockState offset");

// --- EFI_SMM_SW_DISPATCH2_PROTOCOL -------------------------------------------

struct EFI_SMM_SW_REGISTER_CONTEXT {
  UINTN SwSmiInputValue;
};
static_assert(sizeof(EFI_SMM_SW_REGISTER_CONTEXT) == 8, "EFI_SMM_SW_REGISTER_CONTEXT size");

// The members take 10 bytes, and the 8-byte alignment of UINTN rounds the size up to 16.
struct EFI_SMM_SW_CONTEXT {
  UINTN SwSmiCpuIndex;
  UINT8 CommandPort;
  UINT8 DataPort;
};
static_assert(sizeof(EFI_SMM_SW_CONTEXT) == 16, "EFI_SMM_SW_CONTEXT size");

struct EFI_SMM_SW_DISPATCH2_PROTOCOL;
// DispatchHandle receives the handle that UnRegister later needs, so a caller that means to
// unregister must keep it.
typedef EFI_STATUS(EFIAPI *EFI_SMM_SW_REGISTER2)(const EFI_SMM_SW_DISPATCH2_PROTOCOL *This,
                                                 EFI_SMM_HANDLER_ENTRY_POINT2 DispatchFunction,
                                                 EFI_SMM_SW_REGISTER_CONTEXT *RegisterContext,
                                                 EFI_HANDLE *DispatchHandle);
typedef EFI_STATUS(EFIAPI *EFI_SMM_SW_UNREGISTER2)(const EFI_SMM_SW_DISPATCH2_PROTOCOL *This,
                                                   EFI_HANDLE DispatchHandle);

struct EFI_SMM_SW_DISPATCH2_PROTOCOL {
  EFI_SMM_SW_REGISTER2 Register;
  EFI_SMM_SW_UNREGISTER2 UnRegister;
  UINTN MaximumSwiValue;
};
static_assert(sizeof(EFI_SMM_SW_DISPATCH2_PROTOCOL) == 24, "EFI_SMM_SW_DISPATCH2_PROTOCOL size");

#endif
