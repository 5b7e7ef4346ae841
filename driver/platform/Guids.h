// GUIDs of the protocols the driver locates or installs.
#pragma once

#include "driver/platform/Uefi.h"

#if defined(ERRORLOG_EDK2_BUILD)

// MdePkg's and the package's GUIDs: the module's AutoGen.h declares every GUID
// its INF lists, and AutoGen.c defines them.
extern "C" {
#include "integration/edk2/ErrorLogSmmPkg/Include/Protocol/ErrorLog.h"
#include <Protocol/SmmEndOfDxe.h>
#include <Protocol/SmmReadyToLock.h>
extern EFI_GUID gErrorSourceRegistryProtocolGuid;
// MdeModulePkg's: installed by EDK2's SMM core when the OS loader takes over.
extern EFI_GUID gEdkiiSmmExitBootServicesProtocolGuid;
extern EFI_GUID gEdkiiSmmLegacyBootProtocolGuid;
}

#else

// PI: F4CCBFB7-F6E0-47FD-9DD4-10A8F150C191
inline constexpr EFI_GUID gEfiSmmBase2ProtocolGuid = {
    0xF4CCBFB7, 0xF6E0, 0x47FD, {0x9D, 0xD4, 0x10, 0xA8, 0xF1, 0x50, 0xC1, 0x91}};

// PI: C2702B74-800C-4131-8746-8FB5B89CE4AC
inline constexpr EFI_GUID gEfiSmmAccess2ProtocolGuid = {
    0xC2702B74, 0x800C, 0x4131, {0x87, 0x46, 0x8F, 0xB5, 0xB8, 0x9C, 0xE4, 0xAC}};

// PI: 18A3C6DC-5EEA-48C8-A1C1-B53389F98999
inline constexpr EFI_GUID gEfiSmmSwDispatch2ProtocolGuid = {
    0x18A3C6DC, 0x5EEA, 0x48C8, {0xA1, 0xC1, 0xB5, 0x33, 0x89, 0xF9, 0x89, 0x99}};

// PI: 3242A9D8-CE70-4AA0-955D-5E7B140DE4D2
inline constexpr EFI_GUID gEfiSmmCpuIo2ProtocolGuid = {
    0x3242A9D8, 0xCE70, 0x4AA0, {0x95, 0x5D, 0x5E, 0x7B, 0x14, 0x0D, 0xE4, 0xD2}};

// PI: 47B7FA8C-F4BD-4AF6-8200-333086F0D2C8. The SMM core installs it in the SMM
// protocol database (with a null interface) when the platform signals that
// SMM is about to be locked: DXE is over, third-party code and the OS follow.
inline constexpr EFI_GUID gEfiSmmReadyToLockProtocolGuid = {
    0x47B7FA8C, 0xF4BD, 0x4AF6, {0x82, 0x00, 0x33, 0x30, 0x86, 0xF0, 0xD2, 0xC8}};

// PI: 24E70042-D5C5-4260-8C39-0AD3AA32E93D. Installed in the SMM protocol
// database at the end of DXE, before ready-to-lock: from here on the platform
// runs code that is not its own.
inline constexpr EFI_GUID gEfiSmmEndOfDxeProtocolGuid = {
    0x24E70042, 0xD5C5, 0x4260, {0x8C, 0x39, 0x0A, 0xD3, 0xAA, 0x32, 0xE9, 0x3D}};

// EDK2 (MdeModulePkg): 296EB418-C4C8-4E05-AB59-39E8AF56F00A. EDK2's SMM core
// installs it in the SMM protocol database (null interface) when the OS loader
// calls ExitBootServices: from then on the OS runs.
inline constexpr EFI_GUID gEdkiiSmmExitBootServicesProtocolGuid = {
    0x296EB418, 0xC4C8, 0x4E05, {0xAB, 0x59, 0x39, 0xE8, 0xAF, 0x56, 0xF0, 0x0A}};

// EDK2 (MdeModulePkg): 85A8AB57-0644-4110-850F-981322047070. The same for a
// legacy (BIOS) boot, which never calls ExitBootServices.
inline constexpr EFI_GUID gEdkiiSmmLegacyBootProtocolGuid = {
    0x85A8AB57, 0x0644, 0x4110, {0x85, 0x0F, 0x98, 0x13, 0x22, 0x04, 0x70, 0x70}};

// The error-source registry of the platform: EEE07404-26EE-43C9-9071-4E48008C4691
inline constexpr EFI_GUID gErrorSourceRegistryProtocolGuid = {
    0xEEE07404, 0x26EE, 0x43C9, {0x90, 0x71, 0x4E, 0x48, 0x00, 0x8C, 0x46, 0x91}};

// This driver's interface to SMM error handlers: 6C09C5B9-BF3F-46D2-9198-4A064826F414
inline constexpr EFI_GUID gErrorLogProtocolGuid = {
    0x6C09C5B9, 0xBF3F, 0x46D2, {0x91, 0x98, 0x4A, 0x06, 0x48, 0x26, 0xF4, 0x14}};

#endif

// Every protocol the driver locates during its entry. The image's SMM
// dependency expression is built from this table (make-depex --driver): it
// pushes them in this order and ANDs them, so that the SMM core runs the entry
// only once all of them are installed.
inline constexpr const EFI_GUID *gEntryDependencies[] = {
    &gEfiSmmBase2ProtocolGuid,
    &gEfiSmmAccess2ProtocolGuid,
    &gEfiSmmSwDispatch2ProtocolGuid,
    &gErrorSourceRegistryProtocolGuid,
};
