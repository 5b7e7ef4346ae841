// Telling the operating system that records are waiting: an SCI for the
// corrected-error source, an NMI for the uncorrected one.
#pragma once

#include "driver/core/ErrorLogProtocol.h"

extern "C" {

EFI_STATUS EFIAPI NotifyOs(ERROR_LOG_PROTOCOL *This);
EFI_STATUS NotifySci(VOID);
EFI_STATUS NotifyNmi(VOID);

} // extern "C"
