// Legacy I/O port accesses: one access each, through the SMM CPU I/O service
// of the SMST (SmmIo), the only way the driver reaches I/O ports. The
// statuses are not looked at, and a failed read gives 0. Callers run in SMM,
// where mSmmServicesTable is set; they check that it is before the first
// access.
#pragma once

#include "driver/base/PlatformServices.h"

static inline UINT8 IoRead8(UINT64 Port) {
  UINT8 Value = 0;
  (void)mSmmServicesTable->SmmIo.Io.Read(&mSmmServicesTable->SmmIo, SMM_IO_UINT8, Port, 1, &Value);
  return Value;
}

static inline VOID IoWrite8(UINT64 Port, UINT8 Value) {
  (void)mSmmServicesTable->SmmIo.Io.Write(&mSmmServicesTable->SmmIo, SMM_IO_UINT8, Port, 1, &Value);
}

static inline UINT16 IoRead16(UINT64 Port) {
  UINT16 Value = 0;
  (void)mSmmServicesTable->SmmIo.Io.Read(&mSmmServicesTable->SmmIo, SMM_IO_UINT16, Port, 1, &Value);
  return Value;
}

static inline VOID IoWrite16(UINT64 Port, UINT16 Value) {
  (void)mSmmServicesTable->SmmIo.Io.Write(&mSmmServicesTable->SmmIo, SMM_IO_UINT16, Port, 1,
                                          &Value);
}
