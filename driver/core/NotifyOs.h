// ERROR_LOG_PROTOCOL.NotifyOs, the one member that logs nothing: it raises the
// interrupts that tell the OS records are waiting.
#pragma once

#include "driver/platform/ErrorLogProtocol.h"

extern "C" {

EFI_STATUS EFIAPI NotifyOs(ERROR_LOG_PROTOCOL *This);

} // extern "C"
