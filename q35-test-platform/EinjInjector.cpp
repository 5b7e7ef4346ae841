// The error injector's ACPI EINJ interface: errors injected by the OS the way
// server platforms offer it, through the Error Injection table (ACPI 6.x,
// "Error Injection"), so that Linux's einj module and the tools built on it
// drive the test platform unchanged.
//
// At the injector's start (in SMM, boot services still running) it reserves
// one page of memory for its registers (EfiReservedMemoryType: the OS maps it
// and does not use it as RAM), notes which physical ranges the memory map
// gives as RAM, and publishes the EINJ table through the ACPI table protocol.
// The table's actions read and write the registers in that page; its
// EXECUTE_OPERATION writes software SMI 0xE1 to the APM control port, and the
// handler here carries out the request the registers describe:
//
//   page + 0x00  command status (GET_COMMAND_STATUS): 0 success, 1 unknown
//                failure, 2 invalid access
//   page + 0x08  busy (CHECK_BUSY_STATUS, bit 0): the SMI completes the
//                request, so it is never seen set
//   page + 0x10  error type (SET_ERROR_TYPE), for an OS without the address form
//   page + 0x18  the error types offered (GET_ERROR_TYPE)
//   page + 0x20  the trigger action table's address (GET_TRIGGER_ERROR_ACTION_TABLE)
//   page + 0x28  execute timings (GET_EXECUTE_OPERATION_TIMINGS)
//   page + 0x30  an injection in progress (BEGIN_INJECTION_OPERATION writes 1,
//                END_OPERATION 0)
//   page + 0x40  the SET_ERROR_TYPE_WITH_ADDRESS structure (36 bytes), which
//                the OS fills in place
//   page + 0x100 the trigger action table: a header and no entry, since the
//                error is reported during the SMI itself
//
// The six error types are memory correctable, uncorrectable non-fatal and
// fatal, and PCI Express correctable, uncorrectable non-fatal and fatal. A
// memory error needs the address form's memory address (flag bit 1) in RAM; a
// PCI Express error the address form's segment/bus/device/function (flag bit
// 2) of a PCI Express function that exists, in segment 0. The handler builds
// the record the platform's own handler would - the memory error at the OS's
// address, the PCI Express error of that function, which the driver reads from
// its configuration space - logs it through ERROR_LOG_PROTOCOL, and calls
// NotifyOs. Anything else is an invalid access, with nothing logged; a logging
// call the driver refuses (the gate closed) is an unknown failure.
#include "q35-test-platform/Einj.h"

namespace {

#pragma pack(push, 1)

// An injection instruction (ACPI 6.x, "Injection Instruction Entries").
struct EINJ_ENTRY {
  UINT8 Action;
  UINT8 Instruction;
  UINT8 Flags;
  UINT8 Reserved;
  ACPI_GENERIC_ADDRESS Register;
  UINT64 Value;
  UINT64 Mask;
};
static_assert(sizeof(EINJ_ENTRY) == 32, "EINJ instruction entry size");
static_assert(offsetof(EINJ_ENTRY, Register) == 4, "EINJ entry register region");
static_assert(offsetof(EINJ_ENTRY, Value) == 16, "EINJ entry value");

constexpr UINTN kEntryCount = 10;

struct EINJ_TABLE {
  ACPI_TABLE_HEADER Header;
  UINT32 InjectionHeaderSize; // what follows the ACPI header up to the entries
  UINT8 InjectionFlags;
  UINT8 Reserved[3];
  UINT32 InjectionEntryCount;
  EINJ_ENTRY Entries[kEntryCount];
};
static_assert(offsetof(EINJ_TABLE, Entries) == 48, "EINJ entries follow the injection header");

// SET_ERROR_TYPE_WITH_ADDRESS data structure (ACPI 6.x).
struct EINJ_SET_ERROR_TYPE_WITH_ADDRESS {
  UINT32 ErrorType;
  UINT32 VendorExtensionOffset;
  UINT32 Flags;
  UINT32 ApicId;
  UINT64 MemoryAddress;
  UINT64 MemoryAddressRange;
  UINT32 PcieSbdf;
};
static_assert(sizeof(EINJ_SET_ERROR_TYPE_WITH_ADDRESS) == 36, "address form size");
static_assert(offsetof(EINJ_SET_ERROR_TYPE_WITH_ADDRESS, MemoryAddress) == 16, "memory address");
static_assert(offsetof(EINJ_SET_ERROR_TYPE_WITH_ADDRESS, PcieSbdf) == 32, "PCIe SBDF");

// Trigger Error Action Table header; no entry follows.
struct EINJ_TRIGGER_TABLE {
  UINT32 HeaderSize;
  UINT32 Revision;
  UINT32 TableSize;
  UINT32 EntryCount;
};
static_assert(sizeof(EINJ_TRIGGER_TABLE) == 16, "trigger table header size");

struct EINJ_REGISTERS {
  UINT64 CommandStatus;                         // 0x00
  UINT64 Busy;                                  // 0x08
  UINT64 ErrorType;                             // 0x10
  UINT64 AvailableTypes;                        // 0x18
  UINT64 TriggerTable;                          // 0x20
  UINT64 ExecuteTimings;                        // 0x28
  UINT64 InProgress;                            // 0x30
  UINT64 Reserved;                              // 0x38
  EINJ_SET_ERROR_TYPE_WITH_ADDRESS WithAddress; // 0x40
  UINT8 Padding[0x100 - 0x40 - 36];
  EINJ_TRIGGER_TABLE Trigger; // 0x100
};
static_assert(offsetof(EINJ_REGISTERS, WithAddress) == 0x40, "address form in the page");
static_assert(offsetof(EINJ_REGISTERS, Trigger) == 0x100, "trigger table in the page");
static_assert(sizeof(EINJ_REGISTERS) <= 0x1000, "the registers fit in one page");

#pragma pack(pop)

// Actions and instructions (ACPI 6.x, "Error Injection Actions" and
// "Injection Instructions").
enum : UINT8 {
  BeginInjectionOperation = 0,
  GetTriggerErrorActionTable = 1,
  SetErrorType = 2,
  GetErrorType = 3,
  EndOperation = 4,
  ExecuteOperation = 5,
  CheckBusyStatus = 6,
  GetCommandStatus = 7,
  SetErrorTypeWithAddress = 8,
  GetExecuteOperationTimings = 9,
};
enum : UINT8 { ReadRegister = 0, WriteRegister = 2, WriteRegisterValue = 3 };

// Command status values.
constexpr UINT64 kStatusSuccess = 0;
constexpr UINT64 kStatusUnknownFailure = 1;
constexpr UINT64 kStatusInvalidAccess = 2;

// Error types.
constexpr UINT32 kMemoryCorrectable = 0x008;
constexpr UINT32 kMemoryUncorrectable = 0x010;
constexpr UINT32 kMemoryFatal = 0x020;
constexpr UINT32 kPcieCorrectable = 0x040;
constexpr UINT32 kPcieUncorrectable = 0x080;
constexpr UINT32 kPcieFatal = 0x100;
constexpr UINT32 kOfferedTypes = kMemoryCorrectable | kMemoryUncorrectable | kMemoryFatal |
                                 kPcieCorrectable | kPcieUncorrectable | kPcieFatal;

// Flags of the address form: which of its fields the OS filled.
constexpr UINT32 kMemoryAddressValid = 1u << 1;
constexpr UINT32 kPcieSbdfValid = 1u << 2;

// GET_EXECUTE_OPERATION_TIMINGS: the maximum time in bits 63:32 and the nominal
// time in bits 31:0, in microseconds. The SMI does the whole request.
constexpr UINT64 kExecuteTimings = (1000ULL << 32) | 100;

constexpr UINT64 kPcieConfigBase = 0xE0000000;
constexpr UINT8 kPcieCapabilityId = 0x10;

// RAM as the memory map gave it at the injector's start: the memory the OS
// receives to use as RAM (loader, boot-services and conventional memory),
// adjacent descriptors merged.
constexpr UINTN kMaxRamRanges = 32;
struct RAM_RANGE {
  UINT64 Start;
  UINT64 End; // exclusive
};
RAM_RANGE mRam[kMaxRamRanges];
UINTN mRamCount;

ERROR_LOG_PROTOCOL *mErrorLog;
EINJ_REGISTERS *mRegisters;
EFI_SMM_SW_REGISTER_CONTEXT mEinjContext;

BOOLEAN IsRamType(UINT32 Type) {
  // EfiLoaderCode 1, EfiLoaderData 2, EfiBootServicesCode 3,
  // EfiBootServicesData 4, EfiConventionalMemory 7.
  return Type == 1 || Type == 2 || Type == 3 || Type == 4 || Type == 7;
}

EFI_STATUS NoteRam(EFI_BOOT_SERVICES *BootServices) {
  UINTN Size = 0;
  UINTN Key = 0;
  UINTN DescriptorSize = 0;
  UINT32 Version = 0;
  BootServices->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version);
  // Room for the descriptors the pool allocation itself may add.
  Size += 8 * sizeof(EFI_MEMORY_DESCRIPTOR);
  VOID *Map = nullptr;
  EFI_STATUS Status = BootServices->AllocatePool(EfiBootServicesData, Size, &Map);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = BootServices->GetMemoryMap(&Size, (EFI_MEMORY_DESCRIPTOR *)Map, &Key, &DescriptorSize,
                                      &Version);
  if (!EFI_ERROR(Status) && DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR)) {
    Status = EFI_UNSUPPORTED;
  }
  mRamCount = 0;
  for (UINTN At = 0; !EFI_ERROR(Status) && At + DescriptorSize <= Size; At += DescriptorSize) {
    const EFI_MEMORY_DESCRIPTOR *Descriptor = (const EFI_MEMORY_DESCRIPTOR *)((UINT8 *)Map + At);
    if (!IsRamType(Descriptor->Type)) {
      continue;
    }
    const UINT64 Start = Descriptor->PhysicalStart;
    const UINT64 End = Start + Descriptor->NumberOfPages * EFI_PAGE_SIZE;
    BOOLEAN Merged = FALSE;
    for (UINTN Index = 0; Index < mRamCount && !Merged; Index++) {
      if (mRam[Index].End == Start) {
        mRam[Index].End = End;
        Merged = TRUE;
      } else if (mRam[Index].Start == End) {
        mRam[Index].Start = Start;
        Merged = TRUE;
      }
    }
    if (!Merged) {
      if (mRamCount == kMaxRamRanges) {
        Status = EFI_BUFFER_TOO_SMALL;
        break;
      }
      mRam[mRamCount++] = {Start, End};
    }
  }
  BootServices->FreePool(Map);
  if (EFI_ERROR(Status)) {
    mRamCount = 0; // no RAM known: every memory request is refused
  }
  return Status;
}

// [Start, Start + Length) lies wholly in one RAM range (the map's descriptors
// were merged, so a range that crosses two was not RAM in between).
BOOLEAN InRam(UINT64 Start, UINT64 Length) {
  if (Length == 0 || Start + Length < Start) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < mRamCount; Index++) {
    if (Start >= mRam[Index].Start && Start + Length <= mRam[Index].End) {
      return TRUE;
    }
  }
  return FALSE;
}

UINT16 ConfigRead16(UINT64 Function, UINT32 Offset) {
  return *(volatile UINT16 *)(UINTN)(kPcieConfigBase + Function + Offset);
}

UINT8 ConfigRead8(UINT64 Function, UINT32 Offset) {
  return *(volatile UINT8 *)(UINTN)(kPcieConfigBase + Function + Offset);
}

// The function exists (its vendor id reads other than all ones) and has a PCI
// Express capability in its list.
BOOLEAN IsPcieFunction(const PCI_LOCATION &Location) {
  const UINT64 Function = ((UINT64)Location.Bus << 20) | ((UINT64)Location.Device << 15) |
                          ((UINT64)Location.Function << 12);
  if (ConfigRead16(Function, 0x00) == 0xFFFF || (ConfigRead16(Function, 0x06) & 0x10) == 0) {
    return FALSE;
  }
  UINT8 Pointer = (UINT8)(ConfigRead8(Function, 0x34) & 0xFC);
  // At most 48 capabilities fit in the 192 bytes after the header.
  for (UINTN Hops = 0; Pointer >= 0x40 && Hops < 48; Hops++) {
    if (ConfigRead8(Function, Pointer) == kPcieCapabilityId) {
      return TRUE;
    }
    Pointer = (UINT8)(ConfigRead8(Function, Pointer + 1U) & 0xFC);
  }
  return FALSE;
}

// The driver's type code for an offered EINJ type. The driver has no
// uncorrected PCI Express code of a severity below fatal: an uncorrectable
// non-fatal PCI Express error is reported as the uncorrected (fatal) one, as a
// platform that cannot contain the error escalates it.
UINT16 DriverType(UINT32 EinjType) {
  switch (EinjType) {
  case kMemoryUncorrectable:
    return ERROR_TYPE_MEMORY_RECOVERABLE;
  case kMemoryFatal:
    return ERROR_TYPE_MEMORY_UNCORRECTED;
  case kPcieCorrectable:
    return ERROR_TYPE_PCIE_CORRECTED;
  case kPcieUncorrectable:
  case kPcieFatal:
    return ERROR_TYPE_PCIE_UNCORRECTED;
  default:
    return 0; // memory correctable
  }
}

// A memory error as the platform's memory controller handler reports it: the
// address, and ECC single-bit for a corrected error, multi-bit otherwise.
EFI_STATUS LogMemory(UINT32 EinjType, UINT64 Address) {
  MEMORY_ERROR_INFO Record;
  q35::ZeroBytes(&Record, sizeof Record);
  // CPER memory validation bits: physical address (1), node (3), memory error
  // type (14).
  Record.ValidationBits = (1ULL << 1) | (1ULL << 3) | (1ULL << 14);
  Record.Revision = MEMORY_ERROR_INFO_REVISION_LONG;
  Record.MemoryErrorType = EinjType == kMemoryCorrectable ? 2 : 3;
  Record.PhysicalAddress = Address;
  return mErrorLog->LogMemoryError(mErrorLog, DriverType(EinjType), &Record);
}

// Carries out the request in the registers; returns the command status.
UINT64 Inject() {
  EINJ_SET_ERROR_TYPE_WITH_ADDRESS Request;
  q35::CopyBytes(&Request, (const void *)&mRegisters->WithAddress, sizeof Request);
  if (Request.ErrorType == 0) {
    // An OS without the address form: the type alone, no address or function.
    Request.ErrorType = (UINT32)mRegisters->ErrorType;
    Request.Flags = 0;
  }
  q35::PrintLine("EinjInjector: request, type ", Request.ErrorType);
  q35::PrintLine("EinjInjector:   flags ", Request.Flags);
  const UINT32 Type = Request.ErrorType;
  if ((Type & (Type - 1)) != 0 || (Type & kOfferedTypes) == 0) {
    q35::Print("EinjInjector: refused: not one of the offered types\n");
    return kStatusInvalidAccess;
  }
  EFI_STATUS Status;
  if ((Type & (kMemoryCorrectable | kMemoryUncorrectable | kMemoryFatal)) != 0) {
    q35::PrintLine("EinjInjector:   memory address ", Request.MemoryAddress);
    q35::PrintLine("EinjInjector:   mask ", Request.MemoryAddressRange);
    // The whole range the mask names, or the address's byte without a mask.
    const UINT64 Mask = Request.MemoryAddressRange;
    const UINT64 Start = Mask != 0 ? Request.MemoryAddress & Mask : Request.MemoryAddress;
    const UINT64 Length = Mask != 0 ? ~Mask + 1 : 1;
    if ((Request.Flags & kMemoryAddressValid) == 0 || !InRam(Start, Length)) {
      q35::Print("EinjInjector: refused: no address, or not in RAM\n");
      return kStatusInvalidAccess;
    }
    Status = LogMemory(Type, Request.MemoryAddress);
  } else {
    const UINT32 Sbdf = Request.PcieSbdf;
    q35::PrintLine("EinjInjector:   PCIe SBDF ", Sbdf);
    PCI_LOCATION Location = {(UINT8)(Sbdf >> 24), (UINT8)(Sbdf >> 16), (UINT8)((Sbdf >> 11) & 0x1F),
                             (UINT8)((Sbdf >> 8) & 0x7)};
    // Segment 0 is the one configuration window there is; bits 7:0 are
    // reserved.
    if ((Request.Flags & kPcieSbdfValid) == 0 || Location.Segment != 0 || (Sbdf & 0xFF) != 0 ||
        !IsPcieFunction(Location)) {
      q35::Print("EinjInjector: refused: no PCI Express function there\n");
      return kStatusInvalidAccess;
    }
    Status = mErrorLog->LogPcieError(mErrorLog, DriverType(Type), &Location);
  }
  q35::PrintLine("EinjInjector: logging status ", Status);
  if (EFI_ERROR(Status)) {
    return kStatusUnknownFailure;
  }
  q35::PrintLine("EinjInjector: NotifyOs status ", mErrorLog->NotifyOs(mErrorLog));
  return kStatusSuccess;
}

EFI_STATUS EFIAPI EinjHandler(EFI_HANDLE DispatchHandle, const VOID *Context, VOID *CommBuffer,
                              UINTN *CommBufferSize) {
  (void)DispatchHandle;
  (void)Context;
  (void)CommBuffer;
  (void)CommBufferSize;
  mRegisters->Busy = 1;
  mRegisters->CommandStatus = Inject();
  // One request per SMI: a second SMI without a new request finds no type.
  mRegisters->WithAddress.ErrorType = 0;
  mRegisters->ErrorType = 0;
  q35::PrintLine("EinjInjector: command status ", mRegisters->CommandStatus);
  mRegisters->Busy = 0;
  return EFI_SUCCESS;
}

EINJ_ENTRY MemoryEntry(UINT8 Action, UINT8 Instruction, UINT64 Address, UINT64 Value, UINT64 Mask) {
  // System memory, a 64-bit register, QWORD access.
  return {Action, Instruction, 0, 0, {0, 64, 0, 4, Address}, Value, Mask};
}

void BuildTable(EINJ_TABLE *Table) {
  q35::ZeroBytes(Table, sizeof *Table);
  Table->Header.Signature = 0x4A4E4945; // "EINJ"
  Table->Header.Length = sizeof *Table;
  Table->Header.Revision = 1;
  q35::CopyBytes(Table->Header.OemId, "ERRLOG", 6);
  q35::CopyBytes(Table->Header.OemTableId, "Q35EINJ ", 8);
  Table->Header.OemRevision = 1;
  Table->Header.CreatorId = 0x474F4C45; // "ELOG"
  Table->Header.CreatorRevision = 1;
  Table->InjectionHeaderSize = offsetof(EINJ_TABLE, Entries) - sizeof(ACPI_TABLE_HEADER);
  Table->InjectionEntryCount = kEntryCount;
  const UINT64 Base = (UINT64)(UINTN)mRegisters;
  const UINT64 All = ~0ULL;
  EINJ_ENTRY *Entry = Table->Entries;
  *Entry++ = MemoryEntry(BeginInjectionOperation, WriteRegisterValue,
                         Base + offsetof(EINJ_REGISTERS, InProgress), 1, All);
  *Entry++ = MemoryEntry(GetTriggerErrorActionTable, ReadRegister,
                         Base + offsetof(EINJ_REGISTERS, TriggerTable), 0, All);
  *Entry++ = MemoryEntry(SetErrorType, WriteRegister, Base + offsetof(EINJ_REGISTERS, ErrorType), 0,
                         0xFFFFFFFF);
  *Entry++ = MemoryEntry(GetErrorType, ReadRegister,
                         Base + offsetof(EINJ_REGISTERS, AvailableTypes), 0, 0xFFFFFFFF);
  *Entry++ = MemoryEntry(EndOperation, WriteRegisterValue,
                         Base + offsetof(EINJ_REGISTERS, InProgress), 0, All);
  // The APM control port: a byte in system I/O space, BYTE access.
  *Entry++ = {ExecuteOperation,
              WriteRegisterValue,
              0,
              0,
              {1, 8, 0, 1, APM_CONTROL_PORT},
              EINJ_SW_SMI,
              0xFF};
  *Entry++ =
      MemoryEntry(CheckBusyStatus, ReadRegister, Base + offsetof(EINJ_REGISTERS, Busy), 0, 1);
  *Entry++ = MemoryEntry(GetCommandStatus, ReadRegister,
                         Base + offsetof(EINJ_REGISTERS, CommandStatus), 0, 0xFF);
  *Entry++ = MemoryEntry(SetErrorTypeWithAddress, WriteRegister,
                         Base + offsetof(EINJ_REGISTERS, WithAddress), 0, All);
  *Entry++ = MemoryEntry(GetExecuteOperationTimings, ReadRegister,
                         Base + offsetof(EINJ_REGISTERS, ExecuteTimings), 0, All);
}

} // namespace

EFI_STATUS EinjStart(EFI_BOOT_SERVICES *BootServices, EFI_SMM_SW_DISPATCH2_PROTOCOL *SwDispatch,
                     ERROR_LOG_PROTOCOL *ErrorLog) {
  mErrorLog = ErrorLog;
  if (mErrorLog == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The register page: reserved memory below 4 GiB that the OS maps through
  // the table and never takes as RAM.
  EFI_PHYSICAL_ADDRESS Page = 0xFFFFFFFF;
  EFI_STATUS Status = ((EFI_ALLOCATE_PAGES)BootServices->AllocatePages)(
      AllocateMaxAddress, EfiReservedMemoryType, 1, &Page);
  if (EFI_ERROR(Status)) {
    q35::PrintLine("EinjInjector: no register page, status ", Status);
    return Status;
  }
  mRegisters = (EINJ_REGISTERS *)(UINTN)Page;
  q35::ZeroBytes(mRegisters, 0x1000);
  mRegisters->AvailableTypes = kOfferedTypes;
  mRegisters->ExecuteTimings = kExecuteTimings;
  mRegisters->TriggerTable = Page + offsetof(EINJ_REGISTERS, Trigger);
  mRegisters->Trigger = {sizeof(EINJ_TRIGGER_TABLE), 1, sizeof(EINJ_TRIGGER_TABLE), 0};
  q35::PrintLine("EinjInjector: registers at ", Page);

  // After the page is taken, so that the registers are not counted as RAM.
  Status = NoteRam(BootServices);
  q35::PrintLine("EinjInjector: RAM ranges in the memory map ", mRamCount);
  for (UINTN Index = 0; Index < mRamCount; Index++) {
    q35::PrintLine("EinjInjector:   RAM from ", mRam[Index].Start);
    q35::PrintLine("EinjInjector:     to ", mRam[Index].End);
  }
  if (EFI_ERROR(Status)) {
    q35::PrintLine("EinjInjector: memory map status ", Status);
  }

  EFI_HANDLE Handle = nullptr;
  mEinjContext.SwSmiInputValue = EINJ_SW_SMI;
  Status = SwDispatch->Register(SwDispatch, EinjHandler, &mEinjContext, &Handle);
  if (EFI_ERROR(Status)) {
    q35::PrintLine("EinjInjector: software SMI registration status ", Status);
    return Status;
  }

  EFI_ACPI_TABLE_PROTOCOL *AcpiTable = nullptr;
  BootServices->LocateProtocol(&gEfiAcpiTableProtocolGuid, nullptr, (VOID **)&AcpiTable);
  if (AcpiTable == nullptr) {
    q35::Print("EinjInjector: no ACPI table protocol, no EINJ\n");
    return EFI_SUCCESS;
  }
  EINJ_TABLE Table;
  BuildTable(&Table);
  UINTN TableKey = 0;
  // The table protocol computes the checksum and copies the table.
  Status = AcpiTable->InstallAcpiTable(AcpiTable, &Table, sizeof Table, &TableKey);
  q35::PrintLine("EinjInjector: EINJ installation status ", Status);
  return EFI_SUCCESS;
}
