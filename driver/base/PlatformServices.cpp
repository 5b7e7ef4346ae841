// The firmware service references, zero until start-up finds them.
#include "driver/base/PlatformServices.h"

extern "C" {

EFI_BOOT_SERVICES *mBootServicesTable;
EFI_SMM_BASE2_PROTOCOL *mSmmBaseProtocol;
EFI_SMM_SYSTEM_TABLE2 *mSmmServicesTable;

} // extern "C"
