// The test platform's ACPI error injection interface (EINJ), part of the error
// injector: the table the OS reads, the registers it names, and the software
// SMI through which the OS has an injection carried out (EinjInjector.cpp).
#pragma once

#include "q35-test-platform/TestPlatform.h"

#include "integration/edk2/ErrorLogSmmPkg/Include/Protocol/ErrorLog.h"

// The software SMI that the EINJ table's EXECUTE_OPERATION writes to the APM
// control port: one request, described by the registers, per SMI.
#define EINJ_SW_SMI 0xE1

// Reserves the registers, takes note of the RAM in the memory map, publishes
// the EINJ table and registers the handler of EINJ_SW_SMI. Called once from
// the injector's entry, in SMM, while boot services run.
EFI_STATUS EinjStart(EFI_BOOT_SERVICES *BootServices, EFI_SMM_SW_DISPATCH2_PROTOCOL *SwDispatch,
                     ERROR_LOG_PROTOCOL *ErrorLog);
