// The NMI that announces new records in the uncorrected-error source.
//
// The NMI comes from the chipset's TCO block: NMIs are let through to the
// processor instead of being turned into an SMI, unmasked at the RTC index
// port, and raised with the TCO NMI-now control; a latched SERR NMI status is
// cleared at the NMI status and control port when the TCO status asks for it,
// and the RTC index byte is put back as it was found. Every I/O port access is
// one access through the SMM CPU I/O service of the SMST. Called by NotifyOs
// inside an SMI; reports no failure. The only state it keeps is the TCO base
// recorded when the platform locks SMM, which every later call's base must
// match.
#include "driver/base/HardwareAccess.h"
#include "driver/base/PlatformServices.h"
#include "driver/notify/Notify.h"

// TCO base register in the chipset's private register space (port 0xEF,
// offset 0x2778); bits 15:5 hold the TCO I/O base.
#define TCO_BASE_REGISTER ((UINT64)PRIVATE_CONFIG_BASE | (0xEFU << 16) | 0x2778U)
#define TCO_BASE_MASK 0xFFE0U
#define TCO_STATUS 0x04  // 16-bit, from the TCO base
#define TCO_CONTROL 0x09 // 8-bit, from the TCO base
#define TCO_CONTROL_NMI_NOW 0x01
#define TCO_CONTROL_NMI_TO_SMI 0x02
// TCO status word. Bit 12 is the processor SERR status: latched when the
// processor signals a system error, and cleared by writing 1 (write-1-to-clear
// like every other status bit of the word). Bit 0 is the NMI-to-SMI status:
// read-only, set while an NMI source is latched that NMI-to-SMI routing turned
// into an SMI; it falls once the source, the SERR NMI status at port 0x61, is
// cleared.
#define TCO_STATUS_CPU_SERR 0x1000
#define TCO_STATUS_NMI_TO_SMI 0x0001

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
  const UINT16 Register = MmioRead16(TCO_BASE_REGISTER);
  mFixedTcoBase = Register == 0xFFFF ? 0 : (UINT16)(Register & TCO_BASE_MASK);
  mTcoBaseFixed = TRUE;
}

// Single I/O accesses through SmmIo; the statuses are not looked at, and a
// failed read gives 0.
static UINT8 IoRead8(UINT64 Port) {
  UINT8 Value = 0;
  (void)mSmmServicesTable->SmmIo.Io.Read(&mSmmServicesTable->SmmIo, SMM_IO_UINT8, Port, 1, &Value);
  return Value;
}

static VOID IoWrite8(UINT64 Port, UINT8 Value) {
  (void)mSmmServicesTable->SmmIo.Io.Write(&mSmmServicesTable->SmmIo, SMM_IO_UINT8, Port, 1, &Value);
}

static UINT16 IoRead16(UINT64 Port) {
  UINT16 Value = 0;
  (void)mSmmServicesTable->SmmIo.Io.Read(&mSmmServicesTable->SmmIo, SMM_IO_UINT16, Port, 1, &Value);
  return Value;
}

static VOID IoWrite16(UINT64 Port, UINT16 Value) {
  (void)mSmmServicesTable->SmmIo.Io.Write(&mSmmServicesTable->SmmIo, SMM_IO_UINT16, Port, 1,
                                          &Value);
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
  const UINT16 TcoBaseRegister = MmioRead16(TCO_BASE_REGISTER);
  const UINT64 Tco = TcoBaseRegister & TCO_BASE_MASK;
  if (TcoBaseRegister == 0xFFFF || Tco == 0) {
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
