// ERROR_LOG_PROTOCOL.NotifyOs: tells the OS that records are waiting - an SCI
// while corrected errors are pending, then an NMI while uncorrected ones are.
// The SCI path, its wait included, ends before the NMI path starts. The
// pending flags stay set: every call announces the records again until a
// clear member runs.
#include "driver/core/NotifyOs.h"

#include "driver/core/ErrorLogMembers.h"
#include "driver/notify/Notify.h"

extern "C" {

EFI_STATUS EFIAPI NotifyOs(ERROR_LOG_PROTOCOL *This) {
  (void)This;
  if (!mLoggingEnabled) {
    return EFI_NOT_READY;
  }
  if (mSciPending) {
    (void)NotifySci();
  }
  if (mNmiPending) {
    (void)NotifyNmi();
  }
  return EFI_SUCCESS;
}

} // extern "C"
