// The firmware image run on the simulated platform: ErrorLogSmm.efi is mapped
// and relocated as an SMM core would, its entry point is called with the
// simulated system table, and its hardware accesses reach the device models
// through the fault handler of the loader. The same run is made with the host
// build; whatever the platform, the firmware and the OS see must be the same
// for both, access for access and byte for byte.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "decode/CperDecoder.h"
#include "driver/records/MemoryErrorSection.h"
#include "driver/records/PcieErrorSection.h"
#include "image/ImageChecks.h"
#include "sim/DriverImage.h"
#include "sim/Platform.h"
#include "sim/hw/PciFunctions.h"
#include "support/DriverFixture.h"
#include "support/Records.h"

using errlog::sim::Access;
using errlog::sim::Platform;
using errlog::sim::PlatformConfig;

namespace {

// What one run leaves behind, in a form two runs can be compared by.
struct Observed {
  std::vector<std::string> steps;    // each step and its result
  std::vector<std::string> accesses; // every register access of the driver, in order
  std::vector<std::string> services; // every firmware service call, in order
  std::vector<uint8_t> corrected;    // both blocks as logged
  std::vector<uint8_t> uncorrected;
  std::vector<uint8_t> correctedAfterNotify;
  std::vector<uint8_t> correctedAfterClear;
  unsigned scis = 0;
  unsigned nmis = 0;
  bool firmwareImage = false;
  bool symbolsVisible = false;
};

std::string Describe(const Access &a) {
  std::ostringstream out;
  out << (a.write ? "W" : "R") << (a.space == errlog::sim::Space::Io ? " io " : " mem ") << std::hex
      << a.address << "/" << std::dec << a.width << " = " << std::hex << a.value;
  return out.str();
}

// Every member of the protocol and both notifications, on a platform with one
// PCI Express endpoint carrying AER; the gate opened and closed again.
Observed RunScenario(const std::string &driverPath) {
  PlatformConfig config;
  config.driverPath = driverPath;
  Platform p(config);
  PCI_LOCATION location{0, 3, 0, 1};
  auto &endpoint = p.Pci().AddFunction({location.Bus, location.Device, location.Function});
  errlog::sim::MakeEndpoint(endpoint, {});
  errlog::sim::SetStandardCapabilities(
      endpoint, {errlog::sim::PowerManagementCapability(0x40), errlog::sim::PcieCapability(0x70)});
  errlog::sim::SetExtendedCapabilities(endpoint, {errlog::sim::AerCapability(0x100)});

  Observed o;
  auto step = [&](const std::string &name, uint64_t result) {
    std::ostringstream out;
    out << name << " -> 0x" << std::hex << result;
    o.steps.push_back(out.str());
  };
  p.Bus().SetTracing(true);
  step("load", p.Load());
  o.firmwareImage = p.Image().IsFirmwareImage();
  o.symbolsVisible = p.Image().Symbol("mLoggingEnabled") != nullptr;
  step("sw smi 0x9e", p.SwSmi(LOGGING_ENABLE_SW_SMI));

  MEMORY_ERROR_INFO record = errlog::test::MemoryRecord();
  step("memory 16", p.LogMemoryError(16, &record));
  step("pcie 24", p.LogPcieError(24, &location));
  step("pci device 40", p.LogPciDeviceError(40, &location));
  step("short pcie 44", p.LogPcieErrorEx(44, &location, 0x5A));
  step("pcie 25", p.LogPcieError(25, &location));
  step("memory 17", p.LogMemoryError(17, &record));
  // As logged, before the OS takes the interrupts and acknowledges the blocks.
  o.corrected = p.BlockBytes(true);
  o.uncorrected = p.BlockBytes(false);
  step("notify", p.NotifyOs());
  o.correctedAfterNotify = p.BlockBytes(true);

  step("clear block 2", p.ClearErrorBlock(2));
  o.correctedAfterClear = p.BlockBytes(true);
  step("notify again", p.NotifyOs());
  step("clear all", p.ClearAllErrors());
  step("sw smi 0x9d", p.SwSmi(LOGGING_DISABLE_SW_SMI));
  step("memory 16 while closed", p.LogMemoryError(16, &record));

  for (const Access &a : p.Bus().Trace()) {
    o.accesses.push_back(Describe(a));
  }
  for (const auto &call : p.Services()) {
    std::ostringstream out;
    out << call.service << "(" << call.protocol << ")";
    if (call.value) {
      out << " value=" << std::hex << *call.value;
    }
    if (call.address) {
      out << " address=" << std::hex << *call.address;
    }
    out << " -> " << std::hex << call.status;
    o.services.push_back(out.str());
  }
  o.scis = p.Os().Scis();
  o.nmis = p.Os().Nmis();
  return o;
}

class FirmwareImageRun : public ::testing::Test {
protected:
  void SetUp() override {
    if (std::string(ERRORLOG_IMAGE_PATH).empty()) {
      GTEST_SKIP() << errlog::test::kImageNotBuilt;
    }
  }
};

TEST_F(FirmwareImageRun, BehavesExactlyAsTheHostBuild) {
  const Observed host = RunScenario(errlog::sim::DefaultDriverPath());
  const Observed image = RunScenario(ERRORLOG_IMAGE_PATH);

  // The runs are of the two different builds.
  ASSERT_FALSE(host.firmwareImage);
  ASSERT_TRUE(host.symbolsVisible);
  ASSERT_TRUE(image.firmwareImage);
  EXPECT_FALSE(image.symbolsVisible);

  EXPECT_EQ(image.steps, host.steps);
  EXPECT_EQ(image.services, host.services);
  ASSERT_EQ(image.accesses.size(), host.accesses.size());
  for (size_t i = 0; i < host.accesses.size(); i++) {
    ASSERT_EQ(image.accesses[i], host.accesses[i]) << "register access " << i;
  }
  EXPECT_EQ(image.corrected, host.corrected);
  EXPECT_EQ(image.uncorrected, host.uncorrected);
  EXPECT_EQ(image.correctedAfterNotify, host.correctedAfterNotify);
  EXPECT_EQ(image.correctedAfterClear, host.correctedAfterClear);
  EXPECT_EQ(image.scis, host.scis);
  EXPECT_EQ(image.nmis, host.nmis);
}

TEST_F(FirmwareImageRun, LogsAndNotifiesOnItsOwn) {
  // Whatever the host build does, the image must start, record what it is
  // given in blocks the OS accepts, and raise both interrupts.
  const Observed image = RunScenario(ERRORLOG_IMAGE_PATH);
  ASSERT_FALSE(image.steps.empty());
  EXPECT_EQ(image.steps.front(), "load -> 0x0");
  EXPECT_EQ(image.steps.back(), "memory 16 while closed -> 0x8000000000000006"); // EFI_NOT_READY

  const auto corrected =
      errlog::os::DecodeStatusBlock(image.corrected.data(), image.corrected.size());
  const auto uncorrected =
      errlog::os::DecodeStatusBlock(image.uncorrected.data(), image.uncorrected.size());
  EXPECT_TRUE(corrected.Acceptable()) << errlog::test::Problems(corrected);
  EXPECT_TRUE(uncorrected.Acceptable()) << errlog::test::Problems(uncorrected);
  EXPECT_EQ(corrected.entries.size(), 4u);
  EXPECT_EQ(uncorrected.entries.size(), 2u);
  EXPECT_GE(image.scis, 1u);
  EXPECT_GE(image.nmis, 1u);
  // Register accesses reached the device models; the image has no other way
  // to the hardware than its own MOV instructions.
  EXPECT_FALSE(image.accesses.empty());
}

// The image asks the simulated processor its address width, not the host's:
// with 29 bits (the end of simulated RAM), a block that runs past 0x20000000
// is refused and one that ends below it is written, by both builds alike.
TEST_F(FirmwareImageRun, SeesTheSimulatedAddressWidth) {
  for (const std::string &path :
       {errlog::sim::DefaultDriverPath(), std::string(ERRORLOG_IMAGE_PATH)}) {
    SCOPED_TRACE(path);
    PlatformConfig config;
    config.driverPath = path;
    config.physicalAddressBits = 29;
    config.memoryMap.push_back({0x1FFF0000, 0x20000, errlog::sim::MemoryType::Reserved});
    Platform p(config);
    ASSERT_EQ(p.Load(), EFI_SUCCESS);
    if (!p.Image().CpuidSimulated()) {
      GTEST_SKIP() << "this machine offers no CPUID faulting: the image sees the host's widths";
    }
    ASSERT_EQ(p.SwSmi(LOGGING_ENABLE_SW_SMI), 1u);
    MEMORY_ERROR_INFO record = errlog::test::MemoryRecord();
    const uint64_t cell = p.Reg().Corrected()->cell;
    p.Memory().Write(cell, 64, 0x1FFFF800);
    EXPECT_EQ(p.LogMemoryError(3, &record), EFI_ACCESS_DENIED);
    p.Memory().Write(cell, 64, 0x1FFFF000);
    EXPECT_EQ(p.LogMemoryError(3, &record), EFI_SUCCESS);
    EXPECT_EQ(p.Memory().Read(0x1FFFF000 + 12, 32), 144u); // one memory entry
  }
}

} // namespace
