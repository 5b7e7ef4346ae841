// Platforms parked while another is in place, as the fuzzers reuse them: each
// comes back as its snapshot left it.
#include <gtest/gtest.h>

#include "driver/platform/ErrorLogProtocol.h"
#include "sim/Platform.h"
#include "sim/fuzzing/ReusablePlatform.h"
#include "tests/support/DriverFixture.h"

using namespace errlog::sim;

namespace {

constexpr uint64_t kPage = 4096;

// A platform that is parked keeps its memory, firmware, registry and driver
// data, and comes back to its snapshot while the other goes aside.
TEST(ParkedPlatform, ComesBackAsItsSnapshotLeftIt) {
  DriverImage::KeepResident(true);
  auto make = [](RegistryMode mode) {
    PlatformConfig config;
    config.registry = mode;
    auto p = std::make_unique<ReusablePlatform>(config);
    EXPECT_EQ(p->Get().Load(), EFI_SUCCESS);
    p->Guard();
    p->TakeSnapshot();
    return p;
  };
  auto first = make(RegistryMode::Present);
  const uint64_t block = first->Get().BlockAddress(true);
  ASSERT_NE(block, 0u);
  MEMORY_ERROR_INFO record = errlog::test::MemoryRecord();
  // Guarded: the calls may write the corrected block's pages only.
  const auto log = [&](ReusablePlatform &p) {
    p.Guarded()->Protect({{block, 2 * kPage}});
    const EFI_STATUS status = p.Get().LogMemoryError(ERROR_TYPE_MEMORY_RECOVERABLE, &record);
    EXPECT_EQ(p.Guarded()->Unprotect(), 0u);
    return status;
  };
  ASSERT_EQ(first->Get().SwSmi(LOGGING_ENABLE_SW_SMI), 1u);
  ASSERT_EQ(log(*first), EFI_SUCCESS);
  ASSERT_NE(first->Get().Memory().Read(block + 12, 32), 0u); // DataLength
  first->Park();
  EXPECT_TRUE(first->Guarded()->Parked());

  // Another configuration in the same place: a registry with an empty cell.
  auto second = make(RegistryMode::EmptyCell);
  EXPECT_EQ(second->Get().BlockAddress(true), 0u);
  EXPECT_THROW(first->Unpark(), std::logic_error);
  second->Park();

  first->Unpark();
  EXPECT_FALSE(first->Guarded()->Parked());
  EXPECT_EQ(first->Get().BlockAddress(true), block);
  EXPECT_EQ(first->Get().Memory().Read(block + 12, 32), 0u); // the snapshot's empty block
  // The driver has this platform's data and services again: the gate is
  // closed as loading left it, and opens and logs as before.
  EXPECT_EQ(log(*first), EFI_NOT_READY);
  ASSERT_EQ(first->Get().SwSmi(LOGGING_ENABLE_SW_SMI), 1u);
  EXPECT_EQ(log(*first), EFI_SUCCESS);
  EXPECT_NE(first->Get().Memory().Read(block + 12, 32), 0u);

  second.reset(); // a parked platform may end
  first.reset();
  DriverImage::KeepResident(false);
}

} // namespace
