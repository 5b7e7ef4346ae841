// Telling the operating system that records are waiting: an SCI for the
// corrected-error source, an NMI for the uncorrected one. ERROR_LOG_PROTOCOL's
// NotifyOs member decides which of the two run.
#pragma once

#include "driver/platform/Uefi.h"

extern "C" {

EFI_STATUS NotifySci(VOID);
EFI_STATUS NotifyNmi(VOID);

} // extern "C"
