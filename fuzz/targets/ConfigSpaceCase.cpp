// Configuration space is device content: any device, faulty or hostile, can
// present anything there, and can change it between two reads. This case
// makes the input the 4 KiB of the logged function and calls the three PCI
// members on it. CheckedCall makes sure every hardware access is a read
// within the located function's 4 KiB, that there are no more than the
// member's bound (which ends any walk that would not end), and that only the
// block the type code picks is written.
//
// Input (FuzzInput, little-endian; missing bytes read as zero):
//   u8 segment, u8 bus, u8 device (mod 32), u8 function (mod 8)
//   u8 flags: bit 0 no function there (every read is all ones); bit 1 the
//      class register names a PCI-to-PCI bridge; bit 2 the function changes
//      its registers as it is read; bit 3 the neighbouring functions hold the
//      same content; bit 4 the gate stays closed
//   u8 fill byte, for the configuration space the input does not give
//   u8 change count (mod 17), then that many changes: u16 register, u8 value;
//      with bit 2, read number n applies change n mod count
//   u8 call count (mod 4, plus one), then the calls: u8 member (mod 3: full,
//      device, short), type (see Inputs.h), u8 location form (below 6: the
//      logged function; 6: four raw bytes follow; 7: null), u32 value
//   the rest: configuration space from register 0 on, at most 4 KiB
#include <array>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "driver/platform/Uefi.h"
#include "fuzz/targets/FuzzCases.h"
#include "fuzz/targets/FuzzInput.h"
#include "fuzz/targets/Harness.h"
#include "fuzz/targets/Inputs.h"
#include "integration/edk2/ErrorLogSmmPkg/Include/Protocol/ErrorLog.h"

namespace errlog::fuzz {

namespace {

// A function whose registers change as they are read: the n-th read applies
// change n mod count after it has been answered.
class ChangingFunction : public sim::PciFunction {
public:
  explicit ChangingFunction(std::vector<std::pair<uint16_t, uint8_t>> changes)
      : changes_(std::move(changes)) {}
  uint64_t Read(uint32_t reg, unsigned width) override {
    const uint64_t value = sim::PciFunction::Read(reg, width);
    if (!changes_.empty()) {
      const auto &change = changes_[reads_++ % changes_.size()];
      Set8(change.first, change.second);
    }
    return value;
  }

private:
  std::vector<std::pair<uint16_t, uint8_t>> changes_;
  uint64_t reads_ = 0;
};

struct Call {
  Member member;
  uint16_t type;
  uint8_t form;
  PCI_LOCATION raw;
  uint32_t value;
};

} // namespace

int RunConfigSpaceCase(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  PCI_LOCATION logged;
  logged.Segment = in.U8();
  logged.Bus = in.U8();
  logged.Device = in.U8() % 32;
  logged.Function = in.U8() % 8;
  const uint8_t flags = in.U8();
  const uint8_t fill = in.U8();
  std::vector<std::pair<uint16_t, uint8_t>> changes(in.U8() % 17);
  for (auto &change : changes) {
    change.first = in.U16() % 4096;
    change.second = in.U8();
  }
  std::vector<Call> calls(in.U8() % 4 + 1);
  for (Call &call : calls) {
    const unsigned member = in.Choice(3);
    call.member = member == 0   ? Member::LogPcieError
                  : member == 1 ? Member::LogPciDeviceError
                                : Member::LogPcieErrorEx;
    call.type = ChooseType(in);
    call.form = in.U8() % 8;
    if (call.form == 6) {
      call.raw = {in.U8(), in.U8(), in.U8(), in.U8()};
    }
    call.value = in.U32();
  }
  std::array<uint8_t, 4096> space;
  space.fill(fill);
  const size_t given = in.Remaining() < space.size() ? in.Remaining() : space.size();
  in.Bytes(space.data(), given);
  if ((flags & 2) != 0) {
    // Class 0x06, sub-class 0x04; the programming interface picks normal or
    // subtractive decode, or neither.
    space[0x0B] = 0x06;
    space[0x0A] = 0x04;
    space[0x09] &= 0x03;
  }

  sim::Platform &p = StartPlatform(0, {});
  const sim::PciAddress address{logged.Bus, logged.Device, logged.Function};
  auto put = [&](sim::PciAddress at, bool changing) {
    std::unique_ptr<sim::PciFunction> function;
    if (changing) {
      function = std::make_unique<ChangingFunction>(changes);
    } else {
      function = std::make_unique<sim::PciFunction>();
    }
    function->Bytes() = space;
    ChangePci(p).Install(at, std::move(function));
  };
  if ((flags & 1) != 0) {
    ChangePci(p).Remove(address);
  } else {
    put(address, (flags & 4) != 0);
  }
  if ((flags & 8) != 0) {
    put({address.bus, address.device, uint8_t(address.function ^ 1)}, false);
    put({address.bus, uint8_t(address.device ^ 1), address.function}, false);
    put({uint8_t(address.bus + 1), address.device, address.function}, false);
  }

  Protocol(p);
  if ((flags & 16) == 0) {
    CheckedSwSmi(p, LOGGING_ENABLE_SW_SMI);
  }
  for (const Call &c : calls) {
    MemberCall call;
    call.member = c.member;
    call.type = c.type;
    call.value = c.value;
    std::unique_ptr<PCI_LOCATION> location;
    if (c.form != 7) {
      location = std::make_unique<PCI_LOCATION>(c.form == 6 ? c.raw : logged);
    }
    call.location = location.get();
    CheckedCall(p, call, DefaultRule(call));
  }
  return 0;
}

} // namespace errlog::fuzz
