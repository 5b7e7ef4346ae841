// ERROR_LOG_PROTOCOL: the driver's interface to SMM error handlers.
//
// Handlers locate it by gErrorLogProtocolGuid and call it from SMM. Seven
// members in fixed slots; each takes the interface as its first argument and
// none of them reads it, since there is one instance.
#pragma once

#include "driver/platform/Uefi.h"

struct MEMORY_ERROR_INFO;
struct PCI_LOCATION;
struct ERROR_LOG_PROTOCOL;

typedef EFI_STATUS(EFIAPI *ERROR_LOG_CLEAR_ALL_ERRORS)(ERROR_LOG_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *ERROR_LOG_CLEAR_ERROR_BLOCK)(ERROR_LOG_PROTOCOL *This, UINT8 Selector);
typedef EFI_STATUS(EFIAPI *ERROR_LOG_NOTIFY_OS)(ERROR_LOG_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *ERROR_LOG_LOG_MEMORY_ERROR)(ERROR_LOG_PROTOCOL *This, UINT16 ErrorType,
                                                       MEMORY_ERROR_INFO *Record);
typedef EFI_STATUS(EFIAPI *ERROR_LOG_LOG_PCI_ERROR)(ERROR_LOG_PROTOCOL *This, UINT16 ErrorType,
                                                    PCI_LOCATION *Location);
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
static_assert(sizeof(ERROR_LOG_PROTOCOL) == 7 * 8, "seven slots");
static_assert(offsetof(ERROR_LOG_PROTOCOL, NotifyOs) == 2 * 8, "NotifyOs in slot 2");
static_assert(offsetof(ERROR_LOG_PROTOCOL, LogPcieErrorEx) == 6 * 8, "LogPcieErrorEx in slot 6");

// Types 17 and 16 are the uncorrected and recoverable memory codes; the PCI
// codes are listed with their builders.
#define ERROR_TYPE_MEMORY_UNCORRECTED 17
#define ERROR_TYPE_MEMORY_RECOVERABLE 16
