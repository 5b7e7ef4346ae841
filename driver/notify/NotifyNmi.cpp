// The NMI that announces new records in the uncorrected-error source.
//
// The NMI comes from the chipset's TCO block: NMIs are let through to the
// processor instead of being turned into an SMI, unmasked at the RTC index
// port, and raised with the TCO NMI-now control; a latched SERR NMI status is
// cleared at the NMI status and control port when the TCO status asks for it,
// and the RTC index byte is put back as it was found. Every I/O port access is
// one access through the SMM CPU I/O service of the SMST (IoPort.h). Called by
// NotifyOs inside an SMI; reports no failure. The only state it keeps is the
// TCO base recorded when the platform locks SMM, which every later call's base
// must match. The TCO block's registers and bits are the chipset's (Tco.h).
#include "driver/base/IoPort.h"
#include "driver/chipset/Tco.h"
#include "driver/notify/Notify.h"

#define RTC_INDEX_PORT 0x70 // write-only: bit 7 masks NMIs, bits 6:0 the RTC index
#define RTC_INDEX_READ_BACK 0x74
#define RTC_NMI_MASK 0x80
#define NMI_STATUS_CONTROL_PORT 0x61
#define NMI_SERR_STATUS 0x80
#define NMI_SERR_DISABLE 0x04
#define NMI_CONTROL_KEPT 0x0B // bits 0, 1 and 3 are carried over; 7:4 are status

extern "C" {

BOOLEAN mTcoBaseFixed;
UINT16 mFixedTcoBase;
UINT32 mTcoBaseRefusals;

VOID FixTcoBase(VOID) {
  if (mTcoBaseFixed) {
    return;
  }
  // A register that reads all ones records no base (nothing decodes there):
  // every base read later differs from it.
  const UINT16 Register = TcoBaseRegisterRead();
  mFixedTcoBase = Register == TCO_BASE_REGISTER_ABSENT ? 0 : (UINT16)(Register & TCO_BASE_MASK);
  mTcoBaseFixed = TRUE;
}

EFI_STATUS NotifyNmi(VOID) {
  // Outside SMM there is no SMST and nothing to tell (the protocol is never
  // installed there).
  if (mSmmServicesTable == nullptr) {
    return EFI_SUCCESS;
  }

  // 1. The TCO I/O base, as the platform firmware programmed it. A register
  //    that reads all ones has nothing behind it (no TCO block decodes there),
  //    and a base of 0 was never programmed: the accesses below would land on
  //    the legacy DMA controller's ports 0x04 and 0x09, or on 0xFFE4 and
  //    0xFFE9. No NMI can be raised either way, so no port is touched at all.
  const UINT16 TcoBaseRegister = TcoBaseRegisterRead();
  const UINT64 Tco = TcoBaseRegister & TCO_BASE_MASK;
  if (TcoBaseRegister == TCO_BASE_REGISTER_ABSENT || Tco == 0) {
    return EFI_SUCCESS;
  }
  // After the lock the base must be the one recorded then: a base moved
  // since names ports that the platform did not give the TCO block.
  if (mTcoBaseFixed && Tco != mFixedTcoBase) {
    mTcoBaseRefusals++;
    return EFI_SUCCESS;
  }

  // 2. NMIs go to the processor, not to SMM. Left so afterwards. The byte is
  //    the upper half of the TCO control register: it also holds the TCO
  //    timer halt (bit 3) and lock (bit 4) bits, which this and every later
  //    write at T + 9 carry over as read - a 0 in the halt bit would start
  //    the TCO watchdog, which resets the machine when it runs out.
  UINT8 Control = IoRead8(Tco + TCO_CONTROL);
  IoWrite8(Tco + TCO_CONTROL, (UINT8)(Control & ~TCO_CONTROL_NMI_TO_SMI));

  // 3. Unmask NMIs, keeping the RTC index that port 0x74 reads back.
  const UINT8 RtcIndex = IoRead8(RTC_INDEX_READ_BACK);
  IoWrite8(RTC_INDEX_PORT, (UINT8)(RtcIndex & ~RTC_NMI_MASK));

  // 4. Raise the NMI with NMI-now. 5. The same read-set-write once more: a
  //    write of 1 while NMI-now is set clears it, so the second one leaves
  //    the control ready for the next notification.
  Control = IoRead8(Tco + TCO_CONTROL);
  IoWrite8(Tco + TCO_CONTROL, (UINT8)(Control | TCO_CONTROL_NMI_NOW));
  Control = IoRead8(Tco + TCO_CONTROL);
  IoWrite8(Tco + TCO_CONTROL, (UINT8)(Control | TCO_CONTROL_NMI_NOW));

  // 6. TCO status: the processor SERR status is written as 1, which clears
  //    it, so that a processor error latched before this NMI is not taken for
  //    a new one; the other bits go back as read (each status bit that read 1
  //    is cleared with it). Then read again, for what stays latched.
  const UINT16 TcoStatus = IoRead16(Tco + TCO_STATUS);
  IoWrite16(Tco + TCO_STATUS, (UINT16)(TcoStatus | TCO_STATUS_CPU_SERR));
  const UINT16 TcoStatusAfter = IoRead16(Tco + TCO_STATUS);

  // 7. The NMI-to-SMI status still set means an NMI source is latched that
  //    earlier routing held for SMM: if it is the SERR NMI status, it is
  //    cleared by disabling and re-enabling the SERR NMI at port 0x61 (the
  //    status bits 7:4 are written as 0), so that the next SERR raises an NMI
  //    again.
  if ((TcoStatusAfter & TCO_STATUS_NMI_TO_SMI) != 0) {
    if ((IoRead8(NMI_STATUS_CONTROL_PORT) & NMI_SERR_STATUS) != 0) {
      const UINT8 NmiControl = IoRead8(NMI_STATUS_CONTROL_PORT);
      IoWrite8(NMI_STATUS_CONTROL_PORT,
               (UINT8)((NmiControl & NMI_CONTROL_KEPT) | NMI_SERR_DISABLE));
      IoWrite8(NMI_STATUS_CONTROL_PORT, (UINT8)(NmiControl & NMI_CONTROL_KEPT));
    }
  }

  // 8. The RTC index byte as it was found, NMI mask included.
  IoWrite8(RTC_INDEX_PORT, RtcIndex);
  return EFI_SUCCESS;
}

} // extern "C"
