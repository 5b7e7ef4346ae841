// PLACEHOLDER - replaced by the notification paths.
#include "driver/core/LoggingGate.h"
#include "driver/notify/Notify.h"

extern "C" {

EFI_STATUS EFIAPI NotifyOs(ERROR_LOG_PROTOCOL *This) {
  (void)This;
  if (!mLoggingEnabled) {
    return EFI_NOT_READY;
  }
  return EFI_SUCCESS;
}

} // extern "C"
