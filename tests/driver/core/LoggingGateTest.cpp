// The logging gate: the board's opening software SMI (0x9E by default) opens
// it, the closing one (0x9D) closes it, and a closed
// gate makes every member refuse with EFI_NOT_READY and change nothing.
#include <gtest/gtest.h>

#include "driver/core/LoggingGate.h"
#include "driver/records/PcieErrorSection.h"
#include "support/DriverFixture.h"

using errlog::sim::PlatformConfig;
using errlog::test::DriverTest;

// Exercises the gate on a simulated platform in three ways: through software SMIs, by calling the
// two handlers directly, and by reading the dispatcher's list of registered handlers. Load leaves
// the gate closed, so a test that needs logging has to send the opening SMI itself first. The two
// later fixtures change the firmware settings so that the opening handler never gets registered;
// the driver still loads there, but its members go on refusing.
class LoggingGate : public DriverTest {};

TEST_F(LoggingGate, ClosedGateRefusesEveryMemberAndChangesNothing) {
  ASSERT_EQ(P().Load(), EFI_SUCCESS);
  PokeBlock32(true, 0, 0x12); // something for a clear to wipe
  const auto before = Corrected();
  MEMORY_ERROR_INFO record = Record();
  PCI_LOCATION location{0, 1, 0, 0};
  // Counted after the poke and the snapshot above, so the later comparison covers only what the
  // refused calls do on the bus.
  const size_t accesses = P().Bus().AccessCount();

  EXPECT_EQ(P().ClearAllErrors(), EFI_NOT_READY);
  EXPECT_EQ(P().ClearErrorBlock(1), EFI_NOT_READY);
  EXPECT_EQ(P().NotifyOs(), EFI_NOT_READY);
  // The same source and record are accepted in the next test once the gate is open, so the refusal
  // comes from the gate and not from the arguments.
  EXPECT_EQ(P().LogMemoryError(17, &record), EFI_NOT_READY);
  EXPECT_EQ(P().LogPcieError(24, &location), EFI_NOT_READY);
  EXPECT_EQ(P().LogPciDeviceError(41, &location), EFI_NOT_READY);
  EXPECT_EQ(P().LogPcieErrorEx(44, &location, 7), EFI_NOT_READY);

  EXPECT_FALSE(SciPending());
  EXPECT_FALSE(NmiPending());
  EXPECT_EQ(Corrected(), before);
  EXPECT_EQ(P().Bus().AccessCount(), accesses);
  EXPECT_EQ(P().Os().Scis() + P().Os().Nmis(), 0u);
}

TEST_F(LoggingGate, OpensAndClosesAndKeepsPendingStateAcross) {
  ASSERT_EQ(P().Load(), EFI_SUCCESS);
  EXPECT_FALSE(LoggingEnabled());
  // The result tells that a handler ran for the value, not that the state changed: a repeated
  // close or open still gives 1, an unregistered value gives 0.
  EXPECT_EQ(P().SwSmi(LOGGING_DISABLE_SW_SMI), 1u); // closing a closed gate changes nothing
  EXPECT_FALSE(LoggingEnabled());
  EXPECT_EQ(P().SwSmi(LOGGING_ENABLE_SW_SMI), 1u);
  EXPECT_EQ(P().SwSmi(LOGGING_ENABLE_SW_SMI), 1u);
  EXPECT_TRUE(LoggingEnabled());

  MEMORY_ERROR_INFO record = Record();
  ASSERT_EQ(P().LogMemoryError(17, &record), EFI_SUCCESS);
  // Taken while the NMI is pending; the block must match it after a close and a reopen, so neither
  // handler may clear records or pending state.
  const auto block = Uncorrected();
  EXPECT_EQ(P().SwSmi(LOGGING_DISABLE_SW_SMI), 1u);
  EXPECT_FALSE(LoggingEnabled());
  EXPECT_TRUE(NmiPending());
  EXPECT_EQ(P().SwSmi(LOGGING_ENABLE_SW_SMI), 1u);
  EXPECT_TRUE(NmiPending());
  EXPECT_EQ(Uncorrected(), block);
  EXPECT_EQ(P().SwSmi(0x9C), 0u); // no handler for other values
}

TEST_F(LoggingGate, HandlersSucceedWhateverTheirArguments) {
  ASSERT_EQ(P().Load(), EFI_SUCCESS);
  auto enable = P().Image().Function<decltype(&EnableLoggingHandler)>("EnableLoggingHandler");
  auto disable = P().Image().Function<decltype(&DisableLoggingHandler)>("DisableLoggingHandler");
  EXPECT_EQ(enable(nullptr, nullptr, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(LoggingEnabled());
  UINTN size = 3;
  // Junk on purpose: 5 is no real handle, and one variable serves as context, buffer and size.
  EXPECT_EQ(disable(reinterpret_cast<EFI_HANDLE>(5), &size, &size, &size), EFI_SUCCESS);
  EXPECT_FALSE(LoggingEnabled());
}

TEST_F(LoggingGate, HandlersAreRegisteredWithTheirValues) {
  ASSERT_EQ(P().Load(), EFI_SUCCESS);
  const auto &handlers = P().Fw().SwHandlers();
  ASSERT_EQ(handlers.size(), 2u);
  EXPECT_EQ(handlers[0].value, LOGGING_ENABLE_SW_SMI);
  EXPECT_EQ(handlers[1].value, LOGGING_DISABLE_SW_SMI);
  // The context handed to the dispatcher stays valid after registration.
  EXPECT_EQ(handlers[0].context->SwSmiInputValue, LOGGING_ENABLE_SW_SMI);
  EXPECT_EQ(handlers[1].context->SwSmiInputValue, LOGGING_DISABLE_SW_SMI);
}

class GateWithoutDispatch : public DriverTest {
  void Configure(PlatformConfig &config) override { config.firmware.swDispatchPresent = false; }
};

TEST_F(GateWithoutDispatch, StaysClosedButTheProtocolIsInstalled) {
  ASSERT_EQ(P().Load(), EFI_SUCCESS);
  EXPECT_TRUE(P().Fw().SwHandlers().empty());
  ASSERT_NE(P().Protocol(), nullptr);
  EXPECT_EQ(P().SwSmi(LOGGING_ENABLE_SW_SMI), 0u);
  EXPECT_EQ(P().NotifyOs(), EFI_NOT_READY);
}

class GateWithRefusedOpen : public DriverTest {
  void Configure(PlatformConfig &config) override {
    config.firmware.swDispatchRefuse = LOGGING_ENABLE_SW_SMI;
  }
};

TEST_F(GateWithRefusedOpen, NeverOpens) {
  ASSERT_EQ(P().Load(), EFI_SUCCESS);
  // Only the opening value is refused, so of the usual two handlers the closing one remains.
  ASSERT_EQ(P().Fw().SwHandlers().size(), 1u);
  EXPECT_EQ(P().SwSmi(LOGGING_ENABLE_SW_SMI), 0u);
  EXPECT_EQ(P().ClearAllErrors(), EFI_NOT_READY);
}
