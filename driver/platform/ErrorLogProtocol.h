// ERROR_LOG_PROTOCOL: the driver's interface to SMM error handlers.
//
// Its one definition is the EDK2 package's public header, which the platform's
// SMM error handlers include as <Protocol/ErrorLog.h>: the protocol with its
// seven members in fixed slots, MEMORY_ERROR_INFO, PCI_LOCATION and the type
// codes. Each member takes the interface as its first argument and none of
// them reads it, since there is one instance.
#pragma once

#include "driver/platform/Uefi.h"

#include "integration/edk2/ErrorLogSmmPkg/Include/Protocol/ErrorLog.h"
