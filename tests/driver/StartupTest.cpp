// Start-up, teardown and registration, driven through the simulated firmware.
#include <gtest/gtest.h>

#include "driver/core/DriverEntry.h"
#include "sim/Platform.h"
#include "support/Records.h"

using errlog::sim::Platform;
using errlog::sim::PlatformConfig;
using errlog::sim::RegistryMode;
using errlog::test::CallNames;

TEST(Startup, InSmmRegistersGateProtocolAndBothSources) {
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
      "Register=0x9E",
      "Register=0x9D",
      "InstallProtocolInterface(ERROR_LOG_PROTOCOL)",
      "LocateProtocol(ERROR_SOURCE_REGISTRY_PROTOCOL)",
      "RegisterErrorSource",
      "RegisterErrorSource",
  };
  EXPECT_EQ(CallNames(p.Services()), expected);
  EXPECT_NE(p.Protocol(), nullptr);
}
