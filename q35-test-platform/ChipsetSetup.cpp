// The test platform's chipset set-up: what a real platform's firmware does for
// the driver's SCI before the OS starts, on a q35 machine that has the chipset
// pieces of q35-test-platform/qemu/ (a listed LPC bridge device id, the GPIO
// communities in the private register space at 0xFD000000):
// - sets the SCI pad's GPE enable bit: the board's pad, given by the test as
//   fw_cfg opt/errorlogsmm/sci-gpe-enable (the register's address) and
//   opt/errorlogsmm/sci-gpe-bit, by default pad 12 of group 0 (bit 12 of the
//   GPE enable register at offset 0x160 of community port 0xAF);
// - in the TCO block's control byte (TCO base + 9, the upper byte of TCO1_CNT)
//   sets NMI2SMI_EN (bit 1), so that SMM sees NMIs first until a driver
//   routes them to the processor, and TCO_TMR_HLT (bit 3), which halts the
//   TCO watchdog that the platform does not use (every TCO1_CNT write with
//   the bit clear would start it);
// The SSDT the OS needs for the SCI (the Hardware Error Device, the GPE
// method, the WHEA _OSC) is the driver package's (ErrorLogSmmPkg/Acpi), which
// the firmware build compiles and the test hands to QEMU (-acpitable), since
// OVMF takes its ACPI tables from QEMU.
//
// It reads configuration space through the window where the firmware put it:
// the host bridge's PCIEXBAR (0:0.0, registers 0x60 and 0x64), read through
// the legacy configuration ports 0xCF8 and 0xCFC. On a q35 without the chipset
// pieces (an ICH9 LPC bridge, 8086:2918) it touches nothing.
#include "q35-test-platform/TestPlatform.h"

namespace {

constexpr UINT64 kLpcDeviceId = 0xF8002;        // 0:31.0, register 2, in the window
constexpr UINT64 kSciPadGpeEnable = 0xFDAF0160; // port 0xAF, offset 0x160
constexpr UINT32 kSciPadBit = 1u << 12;

// A hexadecimal fw_cfg value ("0x..."), or Default without the file.
UINT64 HexOption(const char *Name, UINT64 Default) {
  char Text[32];
  if (!q35::ReadFwCfgFile(Name, Text, sizeof Text)) {
    return Default;
  }
  UINT64 Value = 0;
  for (const char *C = Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X') ? Text + 2 : Text;
       *C != '\0'; C++) {
    const char D = *C;
    const UINT64 Digit = D >= '0' && D <= '9'   ? (UINT64)(D - '0')
                         : D >= 'a' && D <= 'f' ? (UINT64)(D - 'a' + 10)
                         : D >= 'A' && D <= 'F' ? (UINT64)(D - 'A' + 10)
                                                : 16;
    if (Digit == 16) {
      break;
    }
    Value = Value * 16 + Digit;
  }
  return Value;
}
constexpr UINT64 kTcoBaseRegister = 0xFDEF2778; // port 0xEF, offset 0x2778
constexpr UINT8 kNmiToSmi = 0x02;
constexpr UINT8 kTimerHalt = 0x08;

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

// A register of the host bridge through the legacy configuration ports.
UINT32 HostBridgeRead32(UINT8 Register) {
  const UINT32 Address = 0x80000000U | Register;
  __asm__ volatile("outl %0, %1" : : "a"(Address), "Nd"((UINT16)0xCF8));
  UINT32 Value;
  __asm__ volatile("inl %1, %0" : "=a"(Value) : "Nd"((UINT16)0xCFC));
  return Value;
}

// The configuration window's base as PCIEXBAR gives it (bits 35:26; the
// length field, bits 2:1, says how many of the low ones belong to the base),
// or 0 while it is not enabled (bit 0).
UINT64 PcieWindowBase() {
  const UINT32 Low = HostBridgeRead32(0x60);
  if ((Low & 1) == 0) {
    return 0;
  }
  const UINT32 Length = (Low >> 1) & 3; // 256, 128 or 64 MiB
  const UINT32 Mask = Length == 1 ? 0xF8000000U : Length == 2 ? 0xFC000000U : 0xF0000000U;
  return ((UINT64)(HostBridgeRead32(0x64) & 0xF) << 32) | (Low & Mask);
}

} // namespace

extern "C" EFI_STATUS EFIAPI ChipsetSetupEntry(EFI_HANDLE ImageHandle,
                                               EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  (void)SystemTable;
  const UINT64 Window = PcieWindowBase();
  q35::PrintLine("ChipsetSetup: PCI Express configuration window at ", Window);
  if (Window == 0) {
    return EFI_SUCCESS;
  }
  const UINT16 LpcId = Read16(Window + kLpcDeviceId);
  if (!ListedChipset(LpcId)) {
    q35::PrintLine("ChipsetSetup: no chipset of either series, LPC device id ", LpcId);
    return EFI_SUCCESS;
  }
  q35::PrintLine("ChipsetSetup: LPC device id ", LpcId);

  // 1. The SCI pad's GPE enable: read-modify-write of the group's register.
  const UINT64 GpeEnable = HexOption("opt/errorlogsmm/sci-gpe-enable", kSciPadGpeEnable);
  const UINT32 Bit = (UINT32)HexOption("opt/errorlogsmm/sci-gpe-bit", kSciPadBit);
  Write32(GpeEnable, Read32(GpeEnable) | Bit);
  q35::PrintLine("ChipsetSetup: SCI pad GPE enable register ", Read32(GpeEnable));

  // 2. NMI2SMI_EN and TCO_TMR_HLT: read-modify-write of the upper byte of
  //    TCO1_CNT at the base that the TCO base register names (bits 15:5).
  const UINT16 Tco = (UINT16)(Read16(kTcoBaseRegister) & 0xFFE0);
  if (Tco != 0) {
    q35::Out8((UINT16)(Tco + 9), (UINT8)(q35::In8((UINT16)(Tco + 9)) | kNmiToSmi | kTimerHalt));
    q35::PrintLine("ChipsetSetup: TCO control byte ", q35::In8((UINT16)(Tco + 9)));
  }

  return EFI_SUCCESS;
}
