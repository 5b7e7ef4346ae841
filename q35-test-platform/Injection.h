// What the error injector logs for one choice of the OS (ErrorInjector.cpp):
// the shape of the table that InjectorChoices.h, made at build time from
// q35-test-platform/notify-scenario, fills.
#pragma once

#include "driver/platform/Uefi.h"

#include "integration/edk2/ErrorLogSmmPkg/Include/Protocol/ErrorLog.h"

namespace q35 {

// The protocol member that logs the record.
enum ERROR_KIND : UINT8 { KindMemory, KindPcie, KindPciDevice, KindPcieShort };

struct INJECTION {
  UINT8 Choice;
  const char *Name;
  ERROR_KIND Kind;
  UINT16 ErrorType;
  UINT8 ClearSelector; // 2: the corrected block, 1: the uncorrected block
};

} // namespace q35
