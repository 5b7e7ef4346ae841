// The SCI that announces new records in the corrected-error source.
//
// The SCI pad is made an inverted input with its receiver on; flipping its
// input inversion then changes the level the pad reports, which the chipset
// signals to the OS as the pad's general-purpose event. The pad's GPE status
// is polled until it shows the event (where the pad shares GPE 111 and its
// status can be read), and the inversion is flipped back. Called by NotifyOs
// inside an SMI; keeps nothing between calls and clears no status bit (the
// platform's GPE method does).
#include "driver/chipset/Gpio.h"
#include "driver/notify/Notify.h"

// A setting of the configuration record: the hardware value above its marker.
#define SCI_PAD_SETTING(Value, Shift) ((((Value) << 1) | 1U) << (Shift))
// Direction: TX disabled (hardware value 1: bit 8 set, bit 9 clear), RX
// enabled; Inversion: inverted. The record's RX-disable bit is cleared first,
// since the settings are ORed into the record as read; Dword0's other fields
// go back as read.
#define SCI_PAD_RX_DISABLE ((0x2U << 1) << PAD_CONFIG_DIRECTION_SHIFT)
#define SCI_PAD_TX_DISABLED_RX_ENABLED SCI_PAD_SETTING(0x1U, PAD_CONFIG_DIRECTION_SHIFT)
#define SCI_PAD_RX_INVERTED SCI_PAD_SETTING(0x1U, PAD_CONFIG_INVERSION_SHIFT)

// Calls of PadGetGpeStatus the wait may make. Platform validation suites allow
// an SMI 150 us, and an uncached register access costs about 1 us, so a whole
// NotifyOs must stay within 150 accesses. Its fixed part, both flags pending,
// at worst:
//   chipset identification on the first call of the driver's life
//     (the LPC device id, once for each of the two caches):            2
//   PadReadConfig: DW0, DW1, host ownership, the two lock registers:  5
//   PadWriteConfig: read and write of DW0, DW1, host ownership and
//     GPE enable:                                                     8
//   lock requests of a pad whose two locks are set, each the lock
//     register read and a sideband message of at least 14 accesses
//     (vendor id, show, one idle poll, address, extended address,
//     control read and write, routing, data, start read and write,
//     a completion poll that still shows busy and one that does not,
//     hide):                                                  2 x 15 = 30
//   the second PadReadConfig:                                         5
//   RX invert before and after the wait, each a read, a flip (read
//     and write of DW0) and a read back:                      2 x 4 =  8
//   NotifyNmi: TCO base, TCO control read and write, RTC index read
//     and write, NMI-now twice (read and write each), TCO status read,
//     write and read, port 0x61 read, re-read and two writes, RTC
//     index restore:                                                 17
//                                                                    --
//                                                                    75
// Each PadGetGpeStatus call reads the controller's vendor id, its base, the
// GPE routing register and the group's GPE status register: 4 accesses.
// (150 - 75) / 4 = 18.75 would allow 18 calls on accesses alone; the driver's
// own instructions take the rest (about 5,600 at the worst, some 6 us at a
// nanosecond each, measured by the residency benchmark), so the bound is 16:
// 75 + 16 x 4 = 139 accesses, about 145 us with the instructions.
#define SCI_GPE_STATUS_READ_LIMIT 16U

extern "C" {

EFI_STATUS NotifySci(VOID) {
  GPIO_PAD_CONFIG Config;
  Config.Dword0 = 0;
  Config.Dword1 = 0;

  // 1.-2. An inverted input, if the pad's configuration can be read; where it
  //       cannot, it cannot be written either, and the pad is left alone.
  if (!EFI_ERROR(PadReadConfig(SCI_GPIO_PAD, &Config))) {
    Config.Dword0 = (Config.Dword0 & ~SCI_PAD_RX_DISABLE) | SCI_PAD_TX_DISABLED_RX_ENABLED |
                    SCI_PAD_RX_INVERTED;
    (void)PadWriteConfig(SCI_GPIO_PAD, &Config);
    (void)PadReadConfig(SCI_GPIO_PAD, &Config);
  }

  // 3.-5. Flip the inversion: the level the pad reports changes, which is the
  //       event.
  UINT32 Invert = 0;
  (void)PadAccessRxInvert(SCI_GPIO_PAD, FALSE, &Invert);
  (void)PadSetRxInvert(SCI_GPIO_PAD, (Invert ^ PAD_DW0_RX_INVERT) >> PAD_DW0_RX_INVERT_SHIFT);
  (void)PadAccessRxInvert(SCI_GPIO_PAD, FALSE, &Invert);

  // 6. Wait for the event to show: a status of 1, or 0xFFFFFFFF where the
  //    status cannot be read (the pad's group signals a GPE of its own, or
  //    the chipset is not supported). When the bound is reached the sequence
  //    goes on as after a normal end, so the inversion is always put back.
  UINT32 GpeStatus = 0;
  for (UINT32 Calls = 0; Calls < SCI_GPE_STATUS_READ_LIMIT; Calls++) {
    (void)PadGetGpeStatus(SCI_GPIO_PAD, &GpeStatus);
    if (GpeStatus != 0) {
      break;
    }
  }

  // 7.-9. Flip it back.
  (void)PadAccessRxInvert(SCI_GPIO_PAD, FALSE, &Invert);
  (void)PadSetRxInvert(SCI_GPIO_PAD, (Invert ^ PAD_DW0_RX_INVERT) >> PAD_DW0_RX_INVERT_SHIFT);
  (void)PadAccessRxInvert(SCI_GPIO_PAD, FALSE, &Invert);
  return EFI_SUCCESS;
}

} // extern "C"
