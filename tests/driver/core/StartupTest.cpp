// Start-up, teardown and registration, driven through the simulated firmware:
// the order of service calls, what a failed start-up releases, and what the
// registry is handed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "driver/core/DriverEntry.h"
#include "driver/core/ErrorLogMembers.h"
#include "driver/records/PcieErrorSection.h"
#include "sim/Platform.h"
#include "support/DriverFixture.h"
#include "support/Records.h"

using errlog::sim::MemoryRange;
using errlog::sim::Platform;
using errlog::sim::PlatformConfig;
using errlog::sim::RegistryMode;
using errlog::test::CallNames;

namespace {

size_t CountCalls(const errlog::sim::ServiceLog &log, const std::string &service) {
  return size_t(std::count_if(log.begin(), log.end(),
                              [&](const auto &call) { return call.service == service; }));
}

const errlog::sim::ServiceCall *LastCall(const errlog::sim::ServiceLog &log,
                                         const std::string &service) {
  for (auto it = log.rbegin(); it != log.rend(); ++it) {
    if (it->service == service) {
      return &*it;
    }
  }
  return nullptr;
}

// The dispatcher's registrations as the service log names them, for the
// board's two software SMI values.
std::string RegisterOf(uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "Register=0x%llX", static_cast<unsigned long long>(value));
  return text;
}
const std::string kRegisterEnable = RegisterOf(LOGGING_ENABLE_SW_SMI);
const std::string kRegisterDisable = RegisterOf(LOGGING_DISABLE_SW_SMI);

} // namespace

TEST(Startup, InSmmRegistersGateProtocolAndBothSourcesInOrder) {
  Platform p;
  ASSERT_EQ(p.Load(), EFI_SUCCESS);

  const std::vector<std::string> expected = {
      "LocateProtocol(EFI_SMM_BASE2_PROTOCOL)",
      "InSmm",
      "GetSmstLocation",
      "LocateProtocol(EFI_SMM_ACCESS2_PROTOCOL)",
      "GetCapabilities",
      "SmmAllocatePool",
      "GetCapabilities",
      "LocateProtocol(EFI_SMM_BASE2_PROTOCOL)",
      "InSmm",
      "LocateProtocol(EFI_SMM_BASE2_PROTOCOL)",
      "InSmm",
      "GetSmstLocation",
      "SmmLocateProtocol(EFI_SMM_SW_DISPATCH2_PROTOCOL)",
      kRegisterEnable,
      kRegisterDisable,
      "InstallProtocolInterface(ERROR_LOG_PROTOCOL)",
      "LocateProtocol(ERROR_SOURCE_REGISTRY_PROTOCOL)",
      "RegisterErrorSource",
      "RegisterErrorSource",
      // The memory map, once the registry has placed the blocks: its size, a
      // buffer, the map, and the buffer given back.
      "GetMemoryMap",
      "AllocatePool",
      "GetMemoryMap",
      "FreePool",
      // The lock's four notifications, and whether any of the events has come.
      "SmmRegisterProtocolNotify(EFI_SMM_READY_TO_LOCK_PROTOCOL)",
      "SmmRegisterProtocolNotify(EFI_SMM_END_OF_DXE_PROTOCOL)",
      "SmmRegisterProtocolNotify(EDKII_SMM_EXIT_BOOT_SERVICES_PROTOCOL)",
      "SmmRegisterProtocolNotify(EDKII_SMM_LEGACY_BOOT_PROTOCOL)",
      "SmmLocateProtocol(EFI_SMM_READY_TO_LOCK_PROTOCOL)",
      "SmmLocateProtocol(EFI_SMM_END_OF_DXE_PROTOCOL)",
      "SmmLocateProtocol(EDKII_SMM_EXIT_BOOT_SERVICES_PROTOCOL)",
      "SmmLocateProtocol(EDKII_SMM_LEGACY_BOOT_PROTOCOL)",
  };
  EXPECT_EQ(CallNames(p.Services()), expected);
  EXPECT_NE(p.Protocol(), nullptr);

  // The SMRAM map was sized by the first GetCapabilities and read into SMM
  // pool, which it keeps.
  const auto *alloc = LastCall(p.Services(), "SmmAllocatePool");
  ASSERT_NE(alloc, nullptr);
  EXPECT_EQ(alloc->value, 32u);
  EXPECT_EQ(*p.Image().Variable<UINTN>("mSmramMapCount"), 1u);
  EXPECT_EQ(CountCalls(p.Services(), "SmmFreePool"), 0u);
  // The memory map's buffer is the one boot-services allocation, and it is
  // released.
  const auto *mapBuffer = LastCall(p.Services(), "AllocatePool");
  const auto *released = LastCall(p.Services(), "FreePool");
  ASSERT_NE(mapBuffer, nullptr);
  ASSERT_NE(released, nullptr);
  EXPECT_EQ(released->address, mapBuffer->address);
  EXPECT_EQ(released->status, EFI_SUCCESS);
}

TEST(Startup, RegistryIsHandedBothSourcesAsTabled) {
  Platform p;
  ASSERT_EQ(p.Load(), EFI_SUCCESS);
  const auto &calls = p.Reg().Registrations();
  ASSERT_EQ(calls.size(), 2u);

  // SCI-notified (corrected) first, then NMI-notified (uncorrected); the 50
  // descriptor bytes as handed over, before the registry filled Address.
  const uint8_t notificationTypes[2] = {3, 4};
  for (size_t i = 0; i < 2; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].type, 9);
    EXPECT_EQ(calls[i].flags, 0u);
    EXPECT_EQ(calls[i].enabled, 1);
    EXPECT_EQ(calls[i].records, 1u);
    EXPECT_EQ(calls[i].sections, 1u);
    std::array<uint8_t, 50> descriptor{};
    descriptor[0] = 0xFF; // RelatedSourceId 0xFFFF
    descriptor[1] = 0xFF;
    descriptor[3] = 0x10;   // MaxRawDataLength 0x1000
    descriptor[6 + 1] = 64; // GAS: system memory, 64-bit register, Address 0
    descriptor[6 + 3] = 4;  // QWORD accesses: an OS refuses access size 0
    descriptor[18] = notificationTypes[i];
    descriptor[19] = 28;
    descriptor[47] = 0x10; // ErrorStatusBlockLength 0x1000
    EXPECT_EQ(calls[i].descriptor, descriptor);
  }
}

TEST(Startup, OutsideSmmDoesNothingAndSucceeds) {
  PlatformConfig config;
  config.firmware.inSmm = false;
  Platform p(config);
  EXPECT_EQ(p.Load(), EFI_SUCCESS);
  EXPECT_TRUE(p.Fw().SwHandlers().empty());
  EXPECT_EQ(p.Protocol(), nullptr);
  EXPECT_TRUE(p.Reg().Registrations().empty());
  EXPECT_EQ(CountCalls(p.Services(), "GetSmstLocation"), 0u);
  EXPECT_EQ(CountCalls(p.Services(), "SmmAllocatePool"), 0u);
}

TEST(Startup, WithoutSmmBaseDoesNothingAndSucceeds) {
  PlatformConfig config;
  config.firmware.smmBasePresent = false;
  Platform p(config);
  EXPECT_EQ(p.Load(), EFI_SUCCESS);
  EXPECT_EQ(p.Protocol(), nullptr);
  EXPECT_TRUE(p.Reg().Registrations().empty());
}

TEST(Startup, MissingRegistryReturnsNotFoundAndReleasesTheMapToSmmPool) {
  PlatformConfig config;
  config.registry = RegistryMode::Absent;
  Platform p(config);
  EXPECT_EQ(p.Load(), EFI_NOT_FOUND);

  const auto *release = LastCall(p.Services(), "SmmFreePool");
  ASSERT_NE(release, nullptr);
  EXPECT_EQ(release->status, EFI_SUCCESS);
  EXPECT_EQ(release->address, uint64_t(reinterpret_cast<uintptr_t>(
                                  *p.Image().Variable<EFI_SMRAM_DESCRIPTOR *>("mSmramMap"))));
  EXPECT_EQ(CountCalls(p.Services(), "FreePool"), 0u);

  // Nothing installed stays behind: the gate cannot be opened.
  EXPECT_EQ(p.Protocol(), nullptr);
  EXPECT_EQ(p.SwSmi(LOGGING_ENABLE_SW_SMI), 0u);
}

// The SMM core frees the image of a driver whose entry fails: the driver
// withdraws its handlers and its protocol first, after the failing call and
// before it releases the SMRAM map, and only what was in place.
TEST(Startup, AFailedStartWithdrawsTheGateAndTheProtocol) {
  struct Case {
    const char *name;
    RegistryMode registry;
    std::optional<uint64_t> refusedSwSmi;
    const char *failingCall;
    std::vector<std::string> withdrawal;
  };
  const std::vector<std::string> both = {"Un" + kRegisterEnable, "Un" + kRegisterDisable,
                                         "UninstallProtocolInterface(ERROR_LOG_PROTOCOL)",
                                         "SmmFreePool"};
  const Case cases[] = {
      {"no registry", RegistryMode::Absent, std::nullopt,
       "LocateProtocol(ERROR_SOURCE_REGISTRY_PROTOCOL)", both},
      {"uncorrected source refused",
       RegistryMode::RefuseUncorrected,
       std::nullopt,
       "RegisterErrorSource",
       {"Un" + kRegisterEnable, "Un" + kRegisterDisable,
        "UninstallProtocolInterface(ERROR_LOG_PROTOCOL)",
        "SmmRegisterProtocolNotify(EFI_SMM_READY_TO_LOCK_PROTOCOL)",
        "SmmRegisterProtocolNotify(EFI_SMM_END_OF_DXE_PROTOCOL)",
        "SmmRegisterProtocolNotify(EDKII_SMM_EXIT_BOOT_SERVICES_PROTOCOL)",
        "SmmRegisterProtocolNotify(EDKII_SMM_LEGACY_BOOT_PROTOCOL)", "SmmFreePool"}},
      {"opening handler refused, no registry",
       RegistryMode::Absent,
       LOGGING_ENABLE_SW_SMI,
       "LocateProtocol(ERROR_SOURCE_REGISTRY_PROTOCOL)",
       {"Un" + kRegisterDisable, "UninstallProtocolInterface(ERROR_LOG_PROTOCOL)", "SmmFreePool"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PlatformConfig config;
    config.registry = c.registry;
    config.firmware.swDispatchRefuse = c.refusedSwSmi;
    Platform p(config);
    EXPECT_NE(p.Load(), EFI_SUCCESS);

    // The withdrawal ends the start-up, after the failing call.
    const std::vector<std::string> calls = CallNames(p.Services());
    ASSERT_GE(calls.size(), c.withdrawal.size());
    const auto withdrawal = calls.end() - std::ptrdiff_t(c.withdrawal.size());
    EXPECT_EQ(std::vector<std::string>(withdrawal, calls.end()), c.withdrawal);
    EXPECT_NE(std::find(calls.begin(), withdrawal, c.failingCall), withdrawal);
    for (const auto &call : p.Services()) {
      if (call.service == "UnRegister" || call.service == "UninstallProtocolInterface") {
        EXPECT_EQ(call.status, EFI_SUCCESS) << call.service;
      }
    }
    EXPECT_EQ(p.Protocol(), nullptr);
    EXPECT_EQ(p.SwSmi(LOGGING_ENABLE_SW_SMI), 0u);
    EXPECT_EQ(p.SwSmi(LOGGING_DISABLE_SW_SMI), 0u);
  }
}

TEST(Startup, OnlyTheLastRegistrationDecidesTheResult) {
  struct Case {
    RegistryMode mode;
    EFI_STATUS expected;
    bool released;
  };
  const Case cases[] = {
      {RegistryMode::RefuseCorrected, EFI_SUCCESS, false},
      {RegistryMode::RefuseUncorrected, EFI_OUT_OF_RESOURCES, true},
  };
  for (const Case &c : cases) {
    PlatformConfig config;
    config.registry = c.mode;
    Platform p(config);
    EXPECT_EQ(p.Load(), c.expected);
    EXPECT_EQ(p.Reg().Registrations().size(), 2u);
    EXPECT_EQ(CountCalls(p.Services(), "SmmFreePool"), c.released ? 1u : 0u);
    // Withdrawn only when the entry fails.
    EXPECT_EQ(p.Protocol() != nullptr, !c.released);
  }
}

TEST(Startup, FailedPoolAllocationLeavesAnEmptyMap) {
  PlatformConfig config;
  config.firmware.smmPoolFails = true;
  Platform p(config);
  EXPECT_EQ(p.Load(), EFI_SUCCESS);
  EXPECT_EQ(*p.Image().Variable<EFI_SMRAM_DESCRIPTOR *>("mSmramMap"), nullptr);
  EXPECT_EQ(*p.Image().Variable<UINTN>("mSmramMapCount"), 0u);
  // One GetCapabilities only: there is no buffer to read the map into.
  EXPECT_EQ(CountCalls(p.Services(), "GetCapabilities"), 1u);

  // Without the map no block can be told apart from SMRAM: nothing is written.
  ASSERT_EQ(p.SwSmi(LOGGING_ENABLE_SW_SMI), 1u);
  MEMORY_ERROR_INFO record{};
  EXPECT_EQ(p.LogMemoryError(3, &record), EFI_ACCESS_DENIED);
  EXPECT_EQ(p.BlockBytes(true), std::vector<uint8_t>(4096, 0));
}

TEST(Startup, FailedPoolAllocationWithFailedRegistrationReleasesNothing) {
  PlatformConfig config;
  config.firmware.smmPoolFails = true;
  config.registry = RegistryMode::Absent;
  Platform p(config);
  EXPECT_EQ(p.Load(), EFI_NOT_FOUND);
  EXPECT_EQ(CountCalls(p.Services(), "SmmFreePool") + CountCalls(p.Services(), "FreePool"), 0u);
}

// The map is SMM pool whatever it describes: one that leaves out the SMRAM
// range its own buffer lies in (as q35 leaves out a range it locks) goes back
// to SMM pool too, never to the boot services' pool, which refuses a buffer it
// did not give.
TEST(Startup, AMapThatLeavesOutItsOwnBufferIsStillReleasedToSmmPool) {
  PlatformConfig config;
  config.registry = RegistryMode::Absent;
  // SMM pool comes from the first range; the map lists only the second.
  config.smram = {MemoryRange{0x7F000000, 0x100000}, MemoryRange{0x7E000000, 0x1000}};
  config.firmware.smramUnlisted = {0x7F000000};
  Platform p(config);
  EXPECT_EQ(p.Load(), EFI_NOT_FOUND);
  EXPECT_EQ(*p.Image().Variable<UINTN>("mSmramMapCount"), 1u);
  const uint64_t map = uint64_t(
      reinterpret_cast<uintptr_t>(*p.Image().Variable<EFI_SMRAM_DESCRIPTOR *>("mSmramMap")));
  ASSERT_GE(map, 0x7F000000u);
  ASSERT_LT(map, 0x7F100000u);

  const auto *release = LastCall(p.Services(), "SmmFreePool");
  ASSERT_NE(release, nullptr);
  EXPECT_EQ(release->address, map);
  EXPECT_EQ(release->status, EFI_SUCCESS);
  EXPECT_EQ(CountCalls(p.Services(), "FreePool"), 0u);
}

TEST(Startup, EveryRunStartsFromTheImageInitialData) {
  {
    Platform p;
    ASSERT_EQ(p.Load(), EFI_SUCCESS);
    p.SwSmi(LOGGING_ENABLE_SW_SMI);
    MEMORY_ERROR_INFO record{};
    p.LogMemoryError(17, &record);
    ASSERT_TRUE(*p.Image().Variable<BOOLEAN>("mNmiPending"));
  }
  Platform p;
  ASSERT_EQ(p.Load(), EFI_SUCCESS);
  EXPECT_FALSE(*p.Image().Variable<BOOLEAN>("mLoggingEnabled"));
  EXPECT_FALSE(*p.Image().Variable<BOOLEAN>("mNmiPending"));
  EXPECT_EQ(*p.Image().Variable<uint32_t>("mChipsetSeries"), 3u);
  EXPECT_EQ(*p.Image().Variable<uint32_t>("mChipsetSupported"), 2u);
}

// --- The configuration window at start-up -------------------------------------

// A base for the window elsewhere than where the driver was built to look.
constexpr uint64_t kOtherWindowBase =
    PCIE_CONFIG_BASE == 0xC0000000ULL ? 0xA0000000ULL : 0xC0000000ULL;

struct WindowCase {
  const char *name;
  uint64_t windowBase;              // where the platform decodes the window
  std::optional<uint16_t> vendorId; // the host bridge's vendor id, where it is set
  bool inSmm;
  uint32_t state;
  uint16_t vendorRead;
};

class ConfigWindow : public ::testing::TestWithParam<WindowCase> {};

// The driver reads the host bridge's vendor id once, in SMM, and records
// whether the window decodes; the entry goes on whatever it finds.
TEST_P(ConfigWindow, IsLookedAtOnceAndRecorded) {
  const WindowCase &c = GetParam();
  PlatformConfig config;
  config.pcieWindowBase = c.windowBase;
  config.firmware.inSmm = c.inSmm;
  Platform p(config);
  if (c.vendorId) {
    p.Pci().Find({0, 0, 0})->Set16(0x00, *c.vendorId);
  }
  p.Bus().SetTracing(true);
  ASSERT_EQ(p.Load(), EFI_SUCCESS);
  EXPECT_EQ(*p.Image().Variable<UINT32>("mConfigWindowState"), c.state);
  EXPECT_EQ(*p.Image().Variable<UINT16>("mHostBridgeVendorId"), c.vendorRead);
  size_t reads = 0;
  for (const auto &a : p.Bus().Trace()) {
    reads += (a.address == PCIE_CONFIG_BASE && a.width == 16 && !a.write) ? 1 : 0;
  }
  EXPECT_EQ(reads, c.inSmm ? 1u : 0u);
  // In SMM the entry completes as on any platform: both sources registered.
  EXPECT_EQ(p.Reg().Registrations().size(), c.inSmm ? 2u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Startup, ConfigWindow,
    ::testing::Values(WindowCase{"WhereTheDriverLooks", PCIE_CONFIG_BASE, std::nullopt, true,
                                 CONFIG_WINDOW_DECODES, errlog::sim::kHostBridgeVendorId},
                      // Nothing decodes at the driver's base: the bus floats high.
                      WindowCase{"Elsewhere", kOtherWindowBase, std::nullopt, true,
                                 CONFIG_WINDOW_NOT_DECODING, 0xFFFF},
                      // QEMU reads 0 where nothing decodes.
                      WindowCase{"HostBridgeReadsZero", PCIE_CONFIG_BASE, 0x0000, true,
                                 CONFIG_WINDOW_NOT_DECODING, 0x0000},
                      WindowCase{"HostBridgeOfAnotherVendor", PCIE_CONFIG_BASE, 0x1022, true,
                                 CONFIG_WINDOW_DECODES, 0x1022},
                      // Outside SMM the driver does nothing, the window included.
                      WindowCase{"OutsideSmm", kOtherWindowBase, std::nullopt, false,
                                 CONFIG_WINDOW_NOT_CHECKED, 0}),
    [](const ::testing::TestParamInfo<WindowCase> &row) { return std::string(row.param.name); });

// Where the window is not where the driver looks, a PCI error is still logged
// with what the reads gave: an absent function, all ones.
TEST(Startup, AWindowElsewhereStillLogsWhatItReads) {
  PlatformConfig config;
  config.pcieWindowBase = kOtherWindowBase;
  Platform p(config);
  p.Pci().AddFunction({0, 0x1C, 0}).Set16(0x00, 0x8086);
  ASSERT_EQ(p.Load(), EFI_SUCCESS);
  ASSERT_EQ(p.SwSmi(LOGGING_ENABLE_SW_SMI), 1u);
  PCI_LOCATION location{0, 0, 0x1C, 0};
  ASSERT_EQ(p.LogPcieError(24, &location), EFI_SUCCESS);
  const std::vector<uint8_t> block = p.BlockBytes(true);
  ASSERT_FALSE(block.empty());
  EXPECT_EQ(errlog::test::U32(block, 0) & 0x3FF0, 0x10u); // entry count 1
  // The section follows the block header (20 bytes) and the entry header (64).
  EXPECT_EQ(errlog::test::U16(block, 84 + offsetof(PCIE_ERROR_SECTION, VendorId)), 0xFFFFu);
}
