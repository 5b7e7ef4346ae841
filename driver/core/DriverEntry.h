// Start-up and teardown: the image entry point, the finding of the platform
// services the driver keeps, and the SMRAM map.
#pragma once

#include "driver/platform/SmmServices.h"

extern "C" {

extern EFI_STATUS mEntryStatus;
extern EFI_SMRAM_DESCRIPTOR *mSmramMap;
extern UINTN mSmramMapCount;

// What the driver entry found at PCIE_CONFIG_BASE, the configuration window
// the driver was built for: not looked at (outside SMM), a window that
// decodes, or one where nothing answers - the platform's firmware put the
// window elsewhere, and every configuration read (the chipset's registers,
// the functions of every PCI error logged) reads nothing that is there.
#define CONFIG_WINDOW_NOT_CHECKED 0U
#define CONFIG_WINDOW_DECODES 1U
#define CONFIG_WINDOW_NOT_DECODING 2U
extern UINT32 mConfigWindowState;
// The host bridge's vendor id as read through the window (bus 0, device 0,
// function 0, register 0): 0xFFFF or 0x0000 where the window does not decode.
extern UINT16 mHostBridgeVendorId;

EFI_STATUS EFIAPI ImageEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
VOID InitializePlatformServices(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS InitializeErrorLog(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Reads the host bridge's vendor id through the configuration window once and
// records what it says in mConfigWindowState, which it returns
// (CONFIG_WINDOW_DECODES or CONFIG_WINDOW_NOT_DECODING). The driver entry
// calls it in SMM and goes on whatever it finds.
UINT32 CheckConfigWindow(VOID);

} // extern "C"
