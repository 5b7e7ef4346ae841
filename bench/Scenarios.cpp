#include "bench/Scenarios.h"

#include <cstring>
#include <stdexcept>

#include "bench/RequiredAccesses.h"
#include "driver/platform/Uefi.h"
#include "integration/edk2/ErrorLogSmmPkg/Include/Protocol/ErrorLog.h"
#include "sim/hw/PciFunctions.h"

namespace errlog::bench {

namespace {

using sim::Platform;

// The bound of the SCI notification's wait on the GPE status, in status calls:
// the driver's own choice (the hardware fixes none), sized so that the whole
// of NotifyOs stays within 150 accesses. The model takes it as given.
constexpr uint64_t kGpeWaitBound = 16;
constexpr uint32_t kBlockLength = 4096;
constexpr uint32_t kPcieEntryLength = 64 + 208;
constexpr uint32_t kMemoryEntryLength = 64 + 80; // both forms of the record
constexpr uint32_t kPciDeviceEntryLength = 64 + 40;

// Largest number of entries of a length that leaves room for one more.
constexpr uint32_t EntriesLeavingOneSlot(uint32_t entryLength) {
  return (kBlockLength - 20) / entryLength - 1;
}

// The block's header as it stands after `entries` appends of one length: the
// fill that the next call meets. Entry contents do not matter to an append.
void SetBlockFill(Platform &p, bool corrected, uint32_t entries, uint32_t entryLength) {
  const uint64_t address = p.BlockAddress(corrected);
  if (address == 0) {
    throw std::runtime_error("no status block");
  }
  auto *header = reinterpret_cast<uint32_t *>(p.Memory().Pointer(address));
  uint32_t status = 0;
  if (entries > 0) {
    status = corrected ? 0x2 : 0x1;
    if (entries > 1) {
      status |= corrected ? 0x8 : 0x4;
    }
  }
  header[0] = status | ((entries & 0x3FF) << 4); // BlockStatus
  header[1] = 0;                                 // RawDataOffset
  header[2] = 0;                                 // RawDataLength
  header[3] = entries * entryLength;             // DataLength
  header[4] = entries > 0 ? (corrected ? 2 : 1) : 0;
}

void Fill(Platform &p, uint8_t value) {
  for (bool corrected : {true, false}) {
    const uint64_t address = p.BlockAddress(corrected);
    std::memset(p.Memory().Pointer(address), value, p.BlockLength(corrected));
  }
}

using sim::Member;
using sim::MemberName;

// The member called through the installed table, as an SMM error handler
// calls it; the OS's turn that Platform::Call adds is no part of the cost.
EFI_STATUS Call(Platform &p, const sim::MemberCall &call) {
  ERROR_LOG_PROTOCOL *protocol = p.Protocol();
  return sim::CallMember(*protocol, protocol, call);
}

MEMORY_ERROR_INFO MemoryRecord(uint16_t revision) {
  MEMORY_ERROR_INFO record{};
  record.ValidationBits = 0x4C9F;
  record.Revision = revision;
  record.MemoryErrorType = 2; // single-bit ECC
  record.Node = 0;
  record.SlotGroup = 1;
  record.SlotSubgroup = 0;
  record.Device = 2;
  record.Bank = 5;
  record.Module = 1;
  record.Row = 0x1234;
  record.Column = 0x56;
  record.PhysicalAddress = 0x12345678000ULL;
  record.CardHandle = 0x10;
  record.ModuleHandle = 0x11;
  return record;
}

// --- PCI functions --------------------------------------------------------

sim::StandardCapability MsiCapability(uint8_t offset) {
  // Message control, 64-bit address, data: 14 bytes after the ID and next
  // pointer.
  return sim::StandardCapability{offset, sim::kPciCapabilityIdMsi, std::vector<uint8_t>(12, 0)};
}

// A network endpoint at 1:0.0: power management, then PCI Express in the
// standard list; AER first in the extended list, a serial number behind it.
constexpr PCI_LOCATION kEndpoint = {0, 1, 0, 0};
const PciShape kEndpointShape{false, true, 2, 2, 2, 1};

void AddEndpoint(Platform &p) {
  sim::PciFunction &f = p.Pci().AddFunction({1, 0, 0});
  sim::MakeEndpoint(f, sim::EndpointSpec{});
  sim::SetStandardCapabilities(f,
                               {sim::PowerManagementCapability(0x40), sim::PcieCapability(0x50)});
  sim::SetExtendedCapabilities(f, {sim::AerCapability(0x100), sim::SerialNumberCapability(0x148)});
}

// A root port at 0:28.0, a PCI-to-PCI bridge: power management, MSI, then PCI
// Express in the standard list; AER behind a vendor-specific capability, a
// serial number and another vendor-specific one.
constexpr PCI_LOCATION kRootPort = {0, 0, 28, 0};
const PciShape kRootPortShape{true, true, 3, 3, 4, 4};

void AddRootPort(Platform &p) {
  sim::PciFunction &f = p.Pci().AddFunction({0, 28, 0});
  sim::BridgeSpec spec;
  spec.primaryBus = 0;
  spec.secondaryBus = 1;
  spec.subordinateBus = 1;
  sim::MakeBridge(f, spec);
  sim::SetStandardCapabilities(
      f, {sim::PowerManagementCapability(0x40), MsiCapability(0x48), sim::PcieCapability(0x60)});
  sim::SetExtendedCapabilities(
      f, {sim::VendorSpecificCapability(0x100), sim::SerialNumberCapability(0x110),
          sim::VendorSpecificCapability(0x120), sim::AerCapability(0x140)});
}

// Configuration space that makes both walks as long as they can be: a
// standard list through all 48 dword positions behind the header and an
// extended list through all 960 dwords from 0x100 to 0xFFC, neither holding
// the capability sought. No working function looks like this; a faulty one
// may.
constexpr PCI_LOCATION kLongLists = {0, 2, 0, 0};
const PciShape kLongListsShape{false, true, 48, 0, 960, 0};

void AddLongLists(Platform &p) {
  sim::PciFunction &f = p.Pci().AddFunction({2, 0, 0});
  sim::MakeEndpoint(f, sim::EndpointSpec{});
  f.Set16(sim::kPciStatus, sim::kPciStatusCapabilitiesList);
  f.Set8(sim::kPciCapabilityPointer, 0x40);
  for (uint32_t offset = 0x40; offset < 0x100; offset += 4) {
    const uint32_t next = offset + 4 < 0x100 ? offset + 4 : 0;
    f.Set32(offset, sim::kPciCapabilityIdPowerManagement | (next << 8));
  }
  for (uint32_t offset = 0x100; offset < 0x1000; offset += 4) {
    const uint32_t next = offset + 4 < 0x1000 ? offset + 4 : 0;
    f.Set32(offset, sim::ExtendedHeader(sim::kPcieExtCapabilityIdVendorSpecific, 1,
                                        static_cast<uint16_t>(next)));
  }
}

// --- NotifyOs ---------------------------------------------------------------

void SetPending(Platform &p, bool sci, bool nmi) {
  *p.Image().Variable<BOOLEAN>("mSciPending") = sci ? TRUE : FALSE;
  *p.Image().Variable<BOOLEAN>("mNmiPending") = nmi ? TRUE : FALSE;
}

// What the OS and the platform's GPE method do between two notifications: the
// pad's GPE status is cleared, the NMIs are taken.
void AfterNotify(Platform &p, bool serr) {
  p.Chip().Group(sim::kSciPadGroup).gpeStatus = 0;
  p.Chip().SciPad().pendingReads = -1;
  p.Chip().TakeNmis();
  if (serr) {
    p.Chip().TcoBlock().SetSerrNmiStatus(true);
  }
}

// The SCI pad as platform firmware leaves it on a locked-down board: both of
// its lock bits set, the sideband bridge hidden.
void LockSciPad(Platform &p) {
  p.Chip().Group(sim::kSciPadGroup).padConfigLock |= 1u << sim::kSciPadNumber;
  p.Chip().Group(sim::kSciPadGroup).padConfigLockTx |= 1u << sim::kSciPadNumber;
  p.Chip().Sideband().SetHidden(true);
}

Scenario NotifyScenario(std::string setting, std::string shape, NotifyShape model,
                        std::function<void(Platform &)> platform, bool warmUp = true) {
  Scenario s;
  s.member = MemberName(Member::NotifyOs);
  s.setting = std::move(setting);
  s.shape = std::move(shape);
  s.warmUp = warmUp;
  model.gpeWaitBound = kGpeWaitBound;
  s.prepare = [model, platform](Platform &p) {
    SetPending(p, model.sciPending, model.nmiPending);
    if (platform) {
      platform(p);
    }
  };
  s.call = [](Platform &p) { return Call(p, {.member = Member::NotifyOs}); };
  s.reset = [model](Platform &p) { AfterNotify(p, model.serrNmiStatus); };
  s.required = RequiredNotifyOs(model);
  return s;
}

// --- logging ----------------------------------------------------------------

// A logging member's call, met by a block of `entries` entries of
// `entryLength` bytes, restored to that fill after every call.
Scenario LogScenario(std::string member, std::string setting, std::string shape,
                     std::function<void(Platform &)> configure, bool corrected, uint32_t entries,
                     uint32_t entryLength, std::function<EFI_STATUS(Platform &)> call,
                     AccessCounts required = {}) {
  Scenario s;
  s.member = std::move(member);
  s.setting = std::move(setting);
  s.shape = std::move(shape);
  s.configure = std::move(configure);
  s.prepare = [corrected, entries, entryLength](Platform &p) {
    SetBlockFill(p, corrected, entries, entryLength);
  };
  s.reset = s.prepare;
  s.call = std::move(call);
  s.required = required;
  return s;
}

// A PCI member's call at a location, handed a fresh copy of it each time (and,
// for the short PCI Express entry, the value 7).
std::function<EFI_STATUS(Platform &)> LocatedCall(Member member, uint16_t type, PCI_LOCATION at) {
  return [member, type, at](Platform &p) {
    PCI_LOCATION location = at;
    return Call(p, {.member = member, .type = type, .location = &location, .value = 7});
  };
}

std::function<EFI_STATUS(Platform &)> PcieCall(uint16_t type, PCI_LOCATION at) {
  return LocatedCall(Member::LogPcieError, type, at);
}

std::function<EFI_STATUS(Platform &)> PciDeviceCall(uint16_t type, PCI_LOCATION at) {
  return LocatedCall(Member::LogPciDeviceError, type, at);
}

std::function<EFI_STATUS(Platform &)> PcieExCall(uint16_t type, PCI_LOCATION at) {
  return LocatedCall(Member::LogPcieErrorEx, type, at);
}

std::vector<Scenario> MakeScenarios() {
  std::vector<Scenario> list;

  // --- start-up
  {
    Scenario s;
    s.member = "ImageEntryPoint";
    s.setting = "typical";
    s.shape = "in SMM, registry present, one SMRAM range";
    s.startup = true;
    s.warmUp = false;
    s.required = AccessCounts{}; // start-up touches no hardware
    list.push_back(s);
  }

  // --- clearing
  {
    Scenario s;
    s.member = MemberName(Member::ClearAllErrors);
    s.setting = "any";
    s.shape = "both blocks full (the cost does not depend on what they hold)";
    s.prepare = [](Platform &p) { Fill(p, 0xA5); };
    s.call = [](Platform &p) { return Call(p, {.member = Member::ClearAllErrors}); };
    s.reset = s.prepare;
    list.push_back(s);
  }
  {
    Scenario s;
    s.member = MemberName(Member::ClearErrorBlock);
    s.setting = "any";
    s.shape = "uncorrected block (selector 1), full";
    s.prepare = [](Platform &p) { Fill(p, 0xA5); };
    s.call = [](Platform &p) {
      return Call(p, {.member = Member::ClearErrorBlock, .selector = 1});
    };
    s.reset = s.prepare;
    list.push_back(s);
  }

  // --- memory entries
  {
    auto record = std::make_shared<MEMORY_ERROR_INFO>(MemoryRecord(0x201));
    list.push_back(LogScenario(
        MemberName(Member::LogMemoryError), "typical", "corrected (type 0), empty block", nullptr,
        true, 0, kMemoryEntryLength, [record](Platform &p) {
          return Call(p, {.member = Member::LogMemoryError, .type = 0, .record = record.get()});
        }));
  }
  {
    constexpr uint32_t entries = EntriesLeavingOneSlot(kMemoryEntryLength);
    auto record = std::make_shared<MEMORY_ERROR_INFO>(MemoryRecord(0x203));
    list.push_back(LogScenario(
        MemberName(Member::LogMemoryError), "worst",
        "uncorrected (type 17), revision 0x203 record, block holding " + std::to_string(entries) +
            " entries (last slot)",
        nullptr, false, entries, kMemoryEntryLength, [record](Platform &p) {
          return Call(p, {.member = Member::LogMemoryError, .type = 17, .record = record.get()});
        }));
  }

  // --- PCI Express entries
  list.push_back(LogScenario(
      MemberName(Member::LogPcieError), "typical",
      "endpoint 1:0.0; PM, PCIe capability 2nd; AER 1st of 2 extended; empty block", AddEndpoint,
      true, 0, kPcieEntryLength, PcieCall(ERROR_TYPE_PCIE_CORRECTED, kEndpoint),
      RequiredPcieEntry(kEndpointShape)));
  {
    constexpr uint32_t entries = EntriesLeavingOneSlot(kPcieEntryLength);
    list.push_back(LogScenario(
        MemberName(Member::LogPcieError), "worst",
        "root port 0:28.0 (bridge); PM, MSI, PCIe 3rd; AER 4th of 4 extended; block holding " +
            std::to_string(entries) + " entries",
        AddRootPort, false, entries, kPcieEntryLength,
        PcieCall(ERROR_TYPE_PCIE_UNCORRECTED, kRootPort), RequiredPcieEntry(kRootPortShape)));
  }
  {
    Scenario s = LogScenario(
        MemberName(Member::LogPcieError), "longest-lists",
        "faulty function: 48 standard and 960 extended headers, no PCIe capability, no AER",
        AddLongLists, true, 0, kPcieEntryLength, PcieCall(ERROR_TYPE_PCIE_CORRECTED, kLongLists),
        RequiredPcieEntry(kLongListsShape));
    s.adversarial = true;
    list.push_back(s);
  }

  // --- PCI device entries
  list.push_back(LogScenario(MemberName(Member::LogPciDeviceError), "typical",
                             "endpoint 1:0.0, empty block", AddEndpoint, true, 0, 0,
                             PciDeviceCall(40, kEndpoint), RequiredPciDeviceEntry()));
  {
    constexpr uint32_t entries = EntriesLeavingOneSlot(kPciDeviceEntryLength);
    list.push_back(LogScenario(MemberName(Member::LogPciDeviceError), "worst",
                               "root port 0:28.0 (bridge), uncorrected (41), block holding " +
                                   std::to_string(entries) + " entries",
                               AddRootPort, false, entries, kPciDeviceEntryLength,
                               PciDeviceCall(41, kRootPort), RequiredPciDeviceEntry()));
  }

  // --- short PCI Express entries
  list.push_back(LogScenario(MemberName(Member::LogPcieErrorEx), "typical",
                             "endpoint 1:0.0, empty block", AddEndpoint, true, 0, kPcieEntryLength,
                             PcieExCall(ERROR_TYPE_PCIE_EX_CORRECTED, kEndpoint),
                             RequiredPcieEntryEx(kEndpointShape)));
  {
    constexpr uint32_t entries = EntriesLeavingOneSlot(kPcieEntryLength);
    list.push_back(LogScenario(MemberName(Member::LogPcieErrorEx), "worst",
                               "root port 0:28.0 (bridge), uncorrected (47), block holding " +
                                   std::to_string(entries) + " entries",
                               AddRootPort, false, entries, kPcieEntryLength,
                               PcieExCall(ERROR_TYPE_PCIE_EX_UNCORRECTED, kRootPort),
                               RequiredPcieEntryEx(kRootPortShape)));
  }

  // --- notification
  {
    NotifyShape m;
    m.sciPending = true;
    list.push_back(NotifyScenario("typical-sci",
                                  "SCI pending; pad unlocked; GPE status at 1st read", m, nullptr));
  }
  {
    NotifyShape m;
    m.nmiPending = true;
    list.push_back(
        NotifyScenario("typical-nmi", "NMI pending; TCO status bit 0 clear", m, nullptr));
  }
  {
    NotifyShape m;
    m.sciPending = true;
    m.gpeRoutedDirect = true;
    list.push_back(NotifyScenario("own-gpe",
                                  "SCI pending; the pad's group routed to a GPE of its own (12)", m,
                                  [](Platform &p) { p.Chip().Pmc().SetGpeRouting(0x430); }));
  }
  {
    NotifyShape m;
    m.sciPending = true;
    m.nmiPending = true;
    m.gpeReadsUntilSet = 0;
    list.push_back(
        NotifyScenario("gpe-bound", "both pending; pad unlocked; GPE status never shows", m,
                       [](Platform &p) { p.Chip().SciPad().gpeLatency = sim::kGpeNever; }));
  }
  {
    NotifyShape m;
    m.sciPending = true;
    m.nmiPending = true;
    m.padConfigLocked = true;
    m.padTxLocked = true;
    m.bridgeHidden = true;
    m.gpeReadsUntilSet = 0;
    m.tcoStatusBit0 = true;
    m.serrNmiStatus = true;
    auto platform = [](Platform &p) {
      LockSciPad(p);
      p.Chip().SciPad().gpeLatency = sim::kGpeNever;
      p.Chip().TcoBlock().SetStatusBit0(true);
      p.Chip().TcoBlock().SetSerrNmiStatus(true);
    };
    list.push_back(NotifyScenario("worst",
                                  "both pending; pad locked (both locks), bridge hidden; GPE "
                                  "never shows; TCO status bit 0 and SERR set",
                                  m, platform));
    m.coldChipsetCaches = true;
    Scenario first = NotifyScenario("worst-first-call",
                                    "as worst, on the first GPIO call of the driver's life "
                                    "(chipset caches empty)",
                                    m, platform, false);
    list.push_back(first);
  }
  return list;
}

} // namespace

const std::vector<Scenario> &Scenarios() {
  static const std::vector<Scenario> list = MakeScenarios();
  return list;
}

// --- Session ------------------------------------------------------------------

namespace {

uint64_t ReadBus(void *context, uint64_t address, unsigned width) {
  return static_cast<sim::AddressSpace *>(context)->Read(sim::Space::Mmio, address, width);
}

void WriteBus(void *context, uint64_t address, unsigned width, uint64_t value) {
  static_cast<sim::AddressSpace *>(context)->Write(sim::Space::Mmio, address, width, value);
}

} // namespace

Session::Session(const Scenario &scenario) : scenario_(scenario) {
  if (scenario_.startup) {
    return; // every call gets a platform of its own
  }
  StartDriver();
}

void Session::StartDriver() {
  BuildPlatform();
  platform_->Load();
  platform_->SwSmi(LOGGING_ENABLE_SW_SMI);
  if (scenario_.prepare) {
    scenario_.prepare(*platform_);
  }
  if (scenario_.warmUp) {
    Call();
    End();
  }
}

Session::~Session() {
  TearDownStartup();
}

void Session::BuildPlatform() {
  platform_ = std::make_unique<sim::Platform>();
  if (scenario_.configure) {
    scenario_.configure(*platform_);
  }
  platform_->Bus().SetWatcher([this](const sim::Access &access) {
    if (counting_) {
      counted_.Add(access.space == sim::Space::Io ? Region::Io : RegionOf(access.address),
                   access.write, access.width);
    }
  });
}

void Session::TearDownStartup() {
  if (scenario_.startup) {
    // The platform goes first: nothing in it calls into the image while it is
    // taken down, and the image must outlive the tables that point into it.
    platform_.reset();
    image_.reset();
  }
}

void Session::Begin() {
  if (!scenario_.startup) {
    if (!scenario_.warmUp && called_) {
      // A first call of the driver's life: a platform and a driver afresh.
      // Only one platform may exist at a time.
      platform_.reset();
      StartDriver();
    }
    return;
  }
  TearDownStartup();
  BuildPlatform();
  image_ = std::make_unique<sim::DriverImage>(sim::DefaultDriverPath());
  bus_ = SIM_MMIO_BUS{&platform_->Bus(), ReadBus, WriteBus, nullptr};
  image_->AttachBus(&bus_);
}

EFI_STATUS Session::Call() {
  called_ = true;
  if (scenario_.startup) {
    sim::Firmware &fw = platform_->Fw();
    const EFI_STATUS status = image_->EntryPoint()(fw.ImageHandle(), fw.SystemTable());
    smmPoolBytes_ = 0;
    for (const auto &allocation : fw.Allocations()) {
      if (allocation.smm && !allocation.freed) {
        smmPoolBytes_ += allocation.size;
      }
    }
    return status;
  }
  return scenario_.call(*platform_);
}

void Session::End() {
  if (!scenario_.startup && scenario_.reset) {
    scenario_.reset(*platform_);
  }
}

void Session::CountAccesses(bool on) {
  counting_ = on;
}

uint64_t Session::BusCount(sim::Space space) const {
  uint64_t n = 0;
  for (bool write : {false, true}) {
    for (unsigned width : {8u, 16u, 32u, 64u}) {
      n += platform_->Bus().Count(space, write, width);
    }
  }
  return n;
}

} // namespace errlog::bench
