// Chipset registers are hardware content: a fault, a busy bridge, a hidden or
// absent block, a base register that points somewhere else. This case lets
// the input set the registers of every chipset block NotifyOs works with, and
// then calls NotifyOs with the corrected, the uncorrected or both
// notifications pending. CheckedNotify makes sure that it writes only the
// registers the notifications own, reads nothing else, sends no sideband
// message but the SCI pad's lock requests, and ends within its bound.
//
// The sideband bridge's busy counts are taken from one byte each (at most 255
// reads): the driver's own wait bound (0x0FFFFFFF reads a wait) would make
// one such input take seconds; the waits that run out are covered by the
// sideband tests.
//
// Input (FuzzInput, little-endian; missing bytes read as zero):
//   u8 LPC bridge device id (mod 4): 0 wide series, 1 narrow series,
//      2 unlisted, 3 a u16 follows
//   u8 flags: bit 0 corrected errors pending, bit 1 uncorrected errors
//      pending (both when neither is set), bit 2 the gate stays closed
//   registers that differ from their reset values (see Registers()): SCI
//      pad, its group, GPE latency and input; power-management controller;
//      sideband bridge; TCO block
//   then up to kMaxRounds rounds, each a u8 op (mod 4): 0 NotifyOs; 1 one
//   register changes (u8 which, u32 value); 2 ClearAllErrors; 3 LogMemoryError
//   of a type (see Inputs.h) with a fixed record
#include <cstring>

#include "driver/platform/Uefi.h"
#include "fuzz/targets/FuzzCases.h"
#include "fuzz/targets/FuzzInput.h"
#include "fuzz/targets/Harness.h"
#include "fuzz/targets/Inputs.h"
#include "integration/edk2/ErrorLogSmmPkg/Include/Protocol/ErrorLog.h"

namespace errlog::fuzz {

namespace {

constexpr unsigned kMaxRounds = 8;

struct Bridge {
  uint64_t busy = 0;
  uint64_t completion = 1;
};

bool HasGpio(sim::Platform &p) {
  return p.Chip().Private().Layout().size() > sim::kSciPadGroup;
}

// Register number n (mod 20) of the list below takes the value.
void SetRegister(sim::Platform &p, Bridge &bridge, unsigned n, uint32_t value) {
  sim::Chipset &chip = ChangeChip(p);
  n %= 20;
  if (n <= 8 && !HasGpio(p)) {
    return;
  }
  switch (n) {
  case 0:
    chip.SciPad().dw0 = value;
    break;
  case 1:
    chip.SciPad().dw1 = value;
    break;
  case 2:
    chip.Group(sim::kSciPadGroup).hostOwnership = value;
    break;
  case 3:
    chip.Group(sim::kSciPadGroup).gpeStatus = value;
    break;
  case 4:
    chip.Group(sim::kSciPadGroup).gpeEnable = value;
    break;
  case 5:
    chip.Group(sim::kSciPadGroup).padConfigLock = value;
    break;
  case 6:
    chip.Group(sim::kSciPadGroup).padConfigLockTx = value;
    break;
  case 7: // reads before an event shows, or never
    chip.SciPad().gpeLatency = (value & 0xFF) >= 0xF0 ? sim::kGpeNever : int(value % 32);
    break;
  case 8:
    chip.SetPadInput(sim::kSciPadGroup, sim::kSciPadNumber, (value & 1) != 0);
    break;
  case 9:
    chip.Pmc().SetPresent((value & 1) == 0);
    break;
  case 10:
    chip.Pmc().SetBaseRegister(value);
    break;
  case 11:
    chip.Pmc().SetGpeRouting(value);
    break;
  case 12:
    chip.Sideband().SetHidden((value & 1) != 0);
    break;
  case 13:
    bridge.busy = value & 0xFF;
    chip.Sideband().SetBusy(bridge.busy);
    break;
  case 14:
    bridge.completion = value & 0xFF;
    chip.Sideband().SetCompletionReads(bridge.completion);
    break;
  case 15:
    chip.Sideband().SetResponse(uint8_t(value));
    break;
  case 16:
    chip.TcoBlock().SetBaseRegister(uint16_t(value));
    break;
  case 17:
    chip.TcoBlock().SetStatus(uint16_t(value));
    chip.TcoBlock().SetStatusBit0((value & 0x10000) != 0);
    break;
  case 18:
    chip.TcoBlock().SetControl(uint8_t(value));
    chip.TcoBlock().SetSerrNmiStatus((value & 0x100) != 0);
    break;
  default:
    chip.TcoBlock().SetRtcIndex(uint8_t(value));
    break;
  }
}

// Registers that differ from their reset values: u8 count (mod 21), then
// that many u8 register numbers (see SetRegister) with a u32 value each.
void Registers(sim::Platform &p, Bridge &bridge, FuzzInput &in) {
  const unsigned count = in.U8() % 21;
  for (unsigned n = 0; n < count; n++) {
    const unsigned which = in.U8();
    SetRegister(p, bridge, which, in.U32());
  }
}

void LogMemory(sim::Platform &p, uint16_t type) {
  MEMORY_ERROR_INFO record{};
  record.Revision = 0x201;
  MemberCall call;
  call.member = Member::LogMemoryError;
  call.type = type;
  call.record = &record;
  CheckedCall(p, call, DefaultRule(call));
}

} // namespace

int RunChipsetCase(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  sim::PlatformConfig config;
  switch (in.U8() % 4) {
  case 0:
    config.lpcDeviceId = sim::kWideSeriesLpcId;
    break;
  case 1:
    config.lpcDeviceId = sim::kNarrowSeriesLpcId;
    break;
  case 2:
    config.lpcDeviceId = sim::kUnlistedLpcId;
    break;
  default:
    config.lpcDeviceId = in.U16();
    break;
  }
  const uint8_t flags = in.U8();

  sim::Platform &p = StartPlatform(config.lpcDeviceId, config);
  Protocol(p);
  CheckedSwSmi(p, LOGGING_ENABLE_SW_SMI);
  const bool neither = (flags & 3) == 0;
  if ((flags & 1) != 0 || neither) {
    LogMemory(p, 3);
  }
  if ((flags & 2) != 0 || neither) {
    LogMemory(p, ERROR_TYPE_MEMORY_UNCORRECTED);
  }
  if ((flags & 4) != 0) {
    CheckedSwSmi(p, LOGGING_DISABLE_SW_SMI);
  }

  Bridge bridge;
  Registers(p, bridge, in);
  CheckedNotify(p, bridge.busy, bridge.completion);
  for (unsigned n = 0; n < kMaxRounds && !in.Empty(); n++) {
    switch (in.U8() % 4) {
    case 0:
      CheckedNotify(p, bridge.busy, bridge.completion);
      break;
    case 1: {
      const unsigned which = in.U8();
      SetRegister(p, bridge, which % 20, in.U32());
      break;
    }
    case 2: {
      MemberCall call;
      call.member = Member::ClearAllErrors;
      CheckedCall(p, call, DefaultRule(call));
      break;
    }
    default:
      LogMemory(p, ChooseType(in));
      break;
    }
  }
  return 0;
}

} // namespace errlog::fuzz
