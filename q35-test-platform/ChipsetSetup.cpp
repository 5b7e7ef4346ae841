// The test platform's chipset set-up: what a real platform's firmware does for
// the driver's SCI before the OS starts, on a q35 machine that has the chipset
// pieces of q35-test-platform/qemu/ (a listed LPC bridge device id, the GPIO
// communities in the private register space at 0xFD000000):
// - sets the SCI pad's GPE enable bit (pad 12 of group 0: bit 12 of the GPE
//   enable register at offset 0x160 of community port 0xAF);
// - in the TCO block's control byte (TCO base + 9, the upper byte of TCO1_CNT)
//   sets NMI2SMI_EN (bit 1), so that SMM sees NMIs first until a driver
//   routes them to the processor, and TCO_TMR_HLT (bit 3), which halts the
//   TCO watchdog that the platform does not use (every TCO1_CNT write with
//   the bit clear would start it);
// - publishes an SSDT with the Hardware Error Device (PNP0C33), through which
//   Linux's GHES takes SCI-notified error sources, and the level-triggered
//   method of GPE 0x6F that clears the pad's GPE status and notifies that
//   device (HardwareErrorDevice.asl, compiled into kHardwareErrorDeviceAml).
//
// A DXE driver that needs the ACPI table protocol. On a q35 without those
// pieces (an ICH9 LPC bridge, 8086:2918) it touches nothing and publishes
// nothing.
#include "q35-test-platform/TestPlatform.h"

namespace {

constexpr UINT64 kPcieConfigBase = 0xE0000000;
constexpr UINT64 kLpcDeviceId = kPcieConfigBase + 0xF8002; // 0:31.0, register 2
constexpr UINT64 kSciPadGpeEnable = 0xFDAF0160;            // port 0xAF, offset 0x160
constexpr UINT32 kSciPadBit = 1u << 12;
constexpr UINT64 kTcoBaseRegister = 0xFDEF2778; // port 0xEF, offset 0x2778
constexpr UINT8 kNmiToSmi = 0x02;
constexpr UINT8 kTimerHalt = 0x08;

// The definition block of HardwareErrorDevice.asl after its table header, as
// iasl compiles it (the q35 ChipsetSetup test compiles the ASL again and
// compares): Scope (\_SB) { Device (HED0) { _HID PNP0C33, _UID 0 } },
// OperationRegion (\GPCS, SystemMemory, 0xFDAF0140, 4) with a DWordAcc field
// GSTS, and Method (\_GPE._L6F) { GSTS = 0x1000; Notify (\_SB.HED0, 0x80) }.
constexpr UINT8 kHardwareErrorDeviceAml[] = {
    0x10, 0x1d, 0x5c, 0x5f, 0x53, 0x42, 0x5f, 0x5b, 0x82, 0x15, 0x48, 0x45, 0x44, 0x30, 0x08, 0x5f,
    0x48, 0x49, 0x44, 0x0c, 0x41, 0xd0, 0x0c, 0x33, 0x08, 0x5f, 0x55, 0x49, 0x44, 0x00, 0x5b, 0x80,
    0x5c, 0x47, 0x50, 0x43, 0x53, 0x00, 0x0c, 0x40, 0x01, 0xaf, 0xfd, 0x0a, 0x04, 0x5b, 0x81, 0x0c,
    0x5c, 0x47, 0x50, 0x43, 0x53, 0x43, 0x47, 0x53, 0x54, 0x53, 0x20, 0x10, 0x22, 0x5c, 0x5f, 0x47,
    0x50, 0x45, 0x14, 0x1b, 0x5f, 0x4c, 0x36, 0x46, 0x08, 0x70, 0x0b, 0x00, 0x10, 0x47, 0x53, 0x54,
    0x53, 0x86, 0x5c, 0x2e, 0x5f, 0x53, 0x42, 0x5f, 0x48, 0x45, 0x44, 0x30, 0x0a, 0x80};

struct SSDT_TABLE {
  ACPI_TABLE_HEADER Header;
  UINT8 Aml[sizeof kHardwareErrorDeviceAml];
};

BOOLEAN ListedChipset(UINT16 Id) {
  // The wide series (0xA140 to 0xA151 without 0xA14C) and the narrow one.
  if (Id >= 0xA140 && Id <= 0xA151 && Id != 0xA14C) {
    return TRUE;
  }
  return Id == 0x9D40 || Id == 0x9D41 || Id == 0x9D42 || Id == 0x9D43 || Id == 0x9D46 ||
         Id == 0x9D48;
}

UINT16 Read16(UINT64 Address) {
  return *(volatile UINT16 *)(UINTN)Address;
}

UINT32 Read32(UINT64 Address) {
  return *(volatile UINT32 *)(UINTN)Address;
}

void Write32(UINT64 Address, UINT32 Value) {
  *(volatile UINT32 *)(UINTN)Address = Value;
}

} // namespace

extern "C" EFI_STATUS EFIAPI ChipsetSetupEntry(EFI_HANDLE ImageHandle,
                                               EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  const UINT16 LpcId = Read16(kLpcDeviceId);
  if (!ListedChipset(LpcId)) {
    q35::PrintLine("ChipsetSetup: no chipset of either series, LPC device id ", LpcId);
    return EFI_SUCCESS;
  }
  q35::PrintLine("ChipsetSetup: LPC device id ", LpcId);

  // 1. The SCI pad's GPE enable: read-modify-write of the group's register.
  Write32(kSciPadGpeEnable, Read32(kSciPadGpeEnable) | kSciPadBit);
  q35::PrintLine("ChipsetSetup: SCI pad GPE enable register ", Read32(kSciPadGpeEnable));

  // 2. NMI2SMI_EN and TCO_TMR_HLT: read-modify-write of the upper byte of
  //    TCO1_CNT at the base that the TCO base register names (bits 15:5).
  const UINT16 Tco = (UINT16)(Read16(kTcoBaseRegister) & 0xFFE0);
  if (Tco != 0) {
    q35::Out8((UINT16)(Tco + 9), (UINT8)(q35::In8((UINT16)(Tco + 9)) | kNmiToSmi | kTimerHalt));
    q35::PrintLine("ChipsetSetup: TCO control byte ", q35::In8((UINT16)(Tco + 9)));
  }

  // 3. The SSDT; the table protocol computes its checksum.
  SSDT_TABLE Ssdt;
  q35::ZeroBytes(&Ssdt, sizeof Ssdt);
  Ssdt.Header.Signature = 0x54445353; // "SSDT"
  Ssdt.Header.Length = sizeof Ssdt;
  Ssdt.Header.Revision = 2;
  q35::CopyBytes(Ssdt.Header.OemId, "ERRLOG", 6);
  q35::CopyBytes(Ssdt.Header.OemTableId, "HWERRDEV", 8);
  Ssdt.Header.OemRevision = 1;
  Ssdt.Header.CreatorId = 0x474F4C45; // "ELOG"
  Ssdt.Header.CreatorRevision = 1;
  q35::CopyBytes(Ssdt.Aml, kHardwareErrorDeviceAml, sizeof kHardwareErrorDeviceAml);

  EFI_ACPI_TABLE_PROTOCOL *AcpiTable = nullptr;
  SystemTable->BootServices->LocateProtocol(&gEfiAcpiTableProtocolGuid, nullptr,
                                            (VOID **)&AcpiTable);
  if (AcpiTable == nullptr) {
    q35::Print("ChipsetSetup: no ACPI table protocol, no SSDT\n");
    return EFI_SUCCESS;
  }
  UINTN TableKey = 0;
  const EFI_STATUS Status = AcpiTable->InstallAcpiTable(AcpiTable, &Ssdt, sizeof Ssdt, &TableKey);
  q35::PrintLine("ChipsetSetup: SSDT (Hardware Error Device, _L6F) installation status ", Status);
  return EFI_SUCCESS;
}
