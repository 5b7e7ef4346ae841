// The firmware services every layer of the driver reaches: the boot services,
// SMM Base2 and the SMST. Start-up fills them in once; everything else only
// reads them (the SMST's SmmIo is how the driver reaches legacy I/O ports).
#pragma once

#include "driver/platform/SmmServices.h"

extern "C" {

extern EFI_BOOT_SERVICES *mBootServicesTable;
extern EFI_SMM_BASE2_PROTOCOL *mSmmBaseProtocol;
extern EFI_SMM_SYSTEM_TABLE2 *mSmmServicesTable; // null when not running in SMM

} // extern "C"
