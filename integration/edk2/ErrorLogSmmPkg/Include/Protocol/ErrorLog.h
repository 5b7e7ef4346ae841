/** @file
  ERROR_LOG_PROTOCOL: how the platform's SMM error handlers hand a memory,
  PCI Express or PCI device error to ErrorLogSmm, which turns it into an ACPI
  APEI record and tells the OS.

  The driver installs one instance in the boot-services protocol database
  during its entry, which runs in SMM; the instance and its members live in
  SMRAM. An SMM driver finds it with gBS->LocateProtocol during its own entry
  (dispatch after it by naming gErrorLogProtocolGuid in its [Depex]), keeps the
  pointer and calls the members from SMM only.

  Every member takes the interface as its first argument and does not read
  it. EFI_SUCCESS means the record was appended (the block cleared, the OS
  told); EFI_NOT_READY that logging is not enabled (the platform has not yet
  raised the enabling software SMI, or has raised the disabling one). The
  other codes and when each member returns them are listed in the package's
  documentation (docs/integration.md, "ERROR_LOG_PROTOCOL").

  In an EDK2 module the base types come from MdePkg (AutoGen.h includes them).
  A build that declares them itself (the driver's own CMake build does)
  defines ERROR_LOG_BASE_TYPES_DECLARED before it includes this header.
**/
#ifndef ERROR_LOG_PROTOCOL_H_
#define ERROR_LOG_PROTOCOL_H_

#ifndef ERROR_LOG_BASE_TYPES_DECLARED
#include <Uefi.h>
#endif

#if defined(__cplusplus)
#define ERROR_LOG_STATIC_ASSERT(Expression, Message) static_assert(Expression, Message)
#else
#define ERROR_LOG_STATIC_ASSERT(Expression, Message) _Static_assert(Expression, Message)
#endif
#define ERROR_LOG_OFFSET_OF(Type, Field) __builtin_offsetof(Type, Field)

// 6C09C5B9-BF3F-46D2-9198-4A064826F414
#define ERROR_LOG_PROTOCOL_GUID                                                                    \
  {                                                                                                \
    0x6C09C5B9, 0xBF3F, 0x46D2, {                                                                  \
      0x91, 0x98, 0x4A, 0x06, 0x48, 0x26, 0xF4, 0x14                                               \
    }                                                                                              \
  }

#pragma pack(push, 1)

// What an SMM error handler reports about a memory error: the fields of the
// UEFI CPER Platform Memory Error section that it knows. ValidationBits says
// which are valid, with the section's own bit numbers. 46 bytes; the reserved
// fields are not read.
typedef struct MEMORY_ERROR_INFO {
  UINT64 ValidationBits;
  UINT16 Revision;
  UINT8 MemoryErrorType;
  UINT8 Reserved1;
  UINT16 Node;
  UINT16 SlotGroup;
  UINT16 SlotSubgroup;
  UINT16 Reserved2;
  UINT16 Device;
  UINT16 Reserved3;
  UINT16 Bank;
  UINT16 Module;
  UINT16 Row;
  UINT16 Column;
  UINT16 Reserved4;
  UINT64 PhysicalAddress;
  UINT16 CardHandle;
  UINT16 ModuleHandle;
} MEMORY_ERROR_INFO;
ERROR_LOG_STATIC_ASSERT(sizeof(MEMORY_ERROR_INFO) == 46, "MEMORY_ERROR_INFO size");
ERROR_LOG_STATIC_ASSERT(ERROR_LOG_OFFSET_OF(MEMORY_ERROR_INFO, MemoryErrorType) == 10,
                        "MemoryErrorType offset");
ERROR_LOG_STATIC_ASSERT(ERROR_LOG_OFFSET_OF(MEMORY_ERROR_INFO, Node) == 12, "Node offset");
ERROR_LOG_STATIC_ASSERT(ERROR_LOG_OFFSET_OF(MEMORY_ERROR_INFO, Device) == 20, "Device offset");
ERROR_LOG_STATIC_ASSERT(ERROR_LOG_OFFSET_OF(MEMORY_ERROR_INFO, Bank) == 24, "Bank offset");
ERROR_LOG_STATIC_ASSERT(ERROR_LOG_OFFSET_OF(MEMORY_ERROR_INFO, Column) == 30, "Column offset");
ERROR_LOG_STATIC_ASSERT(ERROR_LOG_OFFSET_OF(MEMORY_ERROR_INFO, PhysicalAddress) == 34,
                        "PhysicalAddress offset");
ERROR_LOG_STATIC_ASSERT(ERROR_LOG_OFFSET_OF(MEMORY_ERROR_INFO, CardHandle) == 42,
                        "CardHandle offset");
ERROR_LOG_STATIC_ASSERT(ERROR_LOG_OFFSET_OF(MEMORY_ERROR_INFO, ModuleHandle) == 44,
                        "ModuleHandle offset");

// A record of this Revision is logged in the long form of the entry: its Rank
// Number, Card Handle and Module Handle filled, the entry header's revision
// 0x203. Any other Revision gives the short form, which leaves those three
// unwritten (entry header revision 0x201).
#define MEMORY_ERROR_INFO_REVISION_LONG 0x203

// A PCI function: segment, bus, device (0 to 31), function (0 to 7).
typedef struct PCI_LOCATION {
  UINT8 Segment;
  UINT8 Bus;
  UINT8 Device;
  UINT8 Function;
} PCI_LOCATION;
ERROR_LOG_STATIC_ASSERT(sizeof(PCI_LOCATION) == 4, "PCI_LOCATION size");

#pragma pack(pop)

// The ErrorType codes. Memory: any other value is a corrected error.
#define ERROR_TYPE_MEMORY_RECOVERABLE 16
#define ERROR_TYPE_MEMORY_UNCORRECTED 17
// LogPcieError: the full PCI Express entry.
#define ERROR_TYPE_PCIE_CORRECTED 24
#define ERROR_TYPE_PCIE_UNCORRECTED 25
#define ERROR_TYPE_PCIE_CORRECTED_OTHER 26
// LogPciDeviceError: the PCI/PCI-X device entry.
#define ERROR_TYPE_PCI_DEVICE_CORRECTED 40
#define ERROR_TYPE_PCI_DEVICE_UNCORRECTED 41
#define ERROR_TYPE_PCI_DEVICE_CORRECTED_OTHER 42
// LogPcieErrorEx: the short PCI Express entry, with the caller's Value.
#define ERROR_TYPE_PCIE_EX_CORRECTED 44
#define ERROR_TYPE_PCIE_EX_CORRECTED_OTHER 45
#define ERROR_TYPE_PCIE_EX_UNCORRECTED 47

typedef struct ERROR_LOG_PROTOCOL ERROR_LOG_PROTOCOL;

// Starts both status blocks afresh (no entry, no error pending).
typedef EFI_STATUS(EFIAPI *ERROR_LOG_CLEAR_ALL_ERRORS)(ERROR_LOG_PROTOCOL *This);
// Starts one block afresh: the uncorrected source's when the two low bits of
// Selector are 01 (the fatal severity code), the corrected source's otherwise.
typedef EFI_STATUS(EFIAPI *ERROR_LOG_CLEAR_ERROR_BLOCK)(ERROR_LOG_PROTOCOL *This, UINT8 Selector);
// Raises the SCI for corrected entries and the NMI for uncorrected ones
// logged since the last call.
typedef EFI_STATUS(EFIAPI *ERROR_LOG_NOTIFY_OS)(ERROR_LOG_PROTOCOL *This);
// Appends a Platform Memory Error entry built from Record.
typedef EFI_STATUS(EFIAPI *ERROR_LOG_LOG_MEMORY_ERROR)(ERROR_LOG_PROTOCOL *This, UINT16 ErrorType,
                                                       MEMORY_ERROR_INFO *Record);
// Appends a PCI Express (LogPcieError) or PCI/PCI-X device (LogPciDeviceError)
// entry for the function at Location, read from its configuration space.
typedef EFI_STATUS(EFIAPI *ERROR_LOG_LOG_PCI_ERROR)(ERROR_LOG_PROTOCOL *This, UINT16 ErrorType,
                                                    PCI_LOCATION *Location);
// Appends the short PCI Express entry, Value in its status field.
typedef EFI_STATUS(EFIAPI *ERROR_LOG_LOG_PCIE_ERROR_EX)(ERROR_LOG_PROTOCOL *This, UINT16 ErrorType,
                                                        PCI_LOCATION *Location, UINT32 Value);

struct ERROR_LOG_PROTOCOL {
  ERROR_LOG_CLEAR_ALL_ERRORS ClearAllErrors;   // slot 0
  ERROR_LOG_CLEAR_ERROR_BLOCK ClearErrorBlock; // slot 1
  ERROR_LOG_NOTIFY_OS NotifyOs;                // slot 2
  ERROR_LOG_LOG_MEMORY_ERROR LogMemoryError;   // slot 3
  ERROR_LOG_LOG_PCI_ERROR LogPcieError;        // slot 4
  ERROR_LOG_LOG_PCI_ERROR LogPciDeviceError;   // slot 5
  ERROR_LOG_LOG_PCIE_ERROR_EX LogPcieErrorEx;  // slot 6
};
ERROR_LOG_STATIC_ASSERT(sizeof(ERROR_LOG_PROTOCOL) == 7 * 8, "seven slots");
ERROR_LOG_STATIC_ASSERT(ERROR_LOG_OFFSET_OF(ERROR_LOG_PROTOCOL, NotifyOs) == 2 * 8,
                        "NotifyOs in slot 2");
ERROR_LOG_STATIC_ASSERT(ERROR_LOG_OFFSET_OF(ERROR_LOG_PROTOCOL, LogPcieErrorEx) == 6 * 8,
                        "LogPcieErrorEx in slot 6");

#ifndef ERROR_LOG_BASE_TYPES_DECLARED
extern EFI_GUID gErrorLogProtocolGuid;
#endif

#endif
