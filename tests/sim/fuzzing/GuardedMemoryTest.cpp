// Guarded simulated memory, as the fuzzers use it: a store the driver may not
// make faults, or (on a page left open from an earlier call) is reported when
// the call ends; the simulator's own stores and a snapshot's restore go
// through the always writable view and change no protection.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "sim/firmware/PhysicalMemory.h"
#include "sim/fuzzing/GuardedMemory.h"

using namespace errlog::sim;

namespace {

constexpr uint64_t kPage = 4096;
constexpr uint64_t kA = kPoolBase + 0x10000; // three pages of RAM, far from SMRAM
constexpr uint64_t kB = kA + kPage;
constexpr uint64_t kC = kB + kPage;

// A store through the address itself, as the driver makes it.
void DriverStore(uint64_t address, uint8_t value) {
  *reinterpret_cast<volatile uint8_t *>(address) = value;
}

class GuardedMemory : public ::testing::Test {
protected:
  GuardedMemory() : memory_({{0x7F000000, 0x100000}}), guard_(memory_) {}
  PhysicalMemory memory_;
  errlog::sim::GuardedMemory guard_;
};

TEST_F(GuardedMemory, TheSimulatorStoresIntoClosedPagesWithoutOpeningThem) {
  memory_.Write(kA, 32, 0x11223344);
  memory_.Fill(kB + 8, 0x5A, 16);
  EXPECT_EQ(memory_.Read(kA, 32), 0x11223344u);
  EXPECT_EQ(memory_.Read(kB + 16, 8), 0x5Au);
  // The pages are as closed as before: a store of the driver's faults.
  guard_.Protect({});
  EXPECT_DEATH(DriverStore(kA, 1), "");
  EXPECT_DEATH(DriverStore(kB, 1), "");
  EXPECT_EQ(guard_.Unprotect(), 0u);
}

TEST_F(GuardedMemory, APageLeftOpenReportsTheStoreOfACallThatMayNotWriteIt) {
  guard_.Protect({{kA, kPage}});
  DriverStore(kA + 5, 7); // the call's own page
  EXPECT_EQ(guard_.Unprotect(), 0u);

  // The next call may write only the page behind: the first one stays open,
  // and a store there shows when the call ends.
  guard_.Protect({{kB, 16}});
  DriverStore(kB, 1);
  DriverStore(kA + 100, 9);
  EXPECT_EQ(guard_.Unprotect(), kA + 100);

  // The simulator's own store into such a page in the middle of a call is
  // not the call's.
  guard_.Protect({{kC, 16}});
  memory_.Write(kA + 200, 8, 0x42);
  memory_.Write(kB + 300, 8, 0x43);
  EXPECT_EQ(guard_.Unprotect(), 0u);
  EXPECT_EQ(memory_.Read(kA + 200, 8), 0x42u);
}

TEST_F(GuardedMemory, PagesBeyondTheFewKeptOpenAreClosedAgain) {
  const uint64_t pages = errlog::sim::GuardedMemory::kWatchedPagesMax + 2;
  for (uint64_t i = 0; i < pages; i++) {
    guard_.Protect({{kA + i * kPage, kPage}});
    DriverStore(kA + i * kPage, 1);
    EXPECT_EQ(guard_.Unprotect(), 0u);
  }
  // A call that may write none of them: kWatchedPagesMax stay open and are
  // compared, the rest fault. Each store is tried in a child, which shares
  // the memory file: a store that goes through is the parent's too.
  guard_.Protect({});
  uint64_t faulting = 0;
  for (uint64_t i = 0; i < pages; i++) {
    const pid_t child = fork();
    if (child == 0) {
      DriverStore(kA + i * kPage, 2);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    faulting += WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
  }
  EXPECT_EQ(faulting, pages - errlog::sim::GuardedMemory::kWatchedPagesMax);
  EXPECT_EQ(guard_.Unprotect(), kA);
}

TEST_F(GuardedMemory, ASnapshotComesBackWhateverThePagesProtection) {
  memory_.Write(kA, 64, 0x0102030405060708ULL);
  guard_.TakeSnapshot();
  memory_.Write(kA, 64, 0);
  guard_.Protect({{kB, kPage}});
  DriverStore(kB + 1, 0xEE);
  EXPECT_EQ(guard_.Unprotect(), 0u);
  guard_.RestoreSnapshot();
  EXPECT_EQ(memory_.Read(kA, 64), 0x0102030405060708ULL);
  EXPECT_EQ(memory_.Read(kB + 1, 8), 0u);
  // The restore left the first page closed.
  guard_.Protect({});
  EXPECT_DEATH(DriverStore(kA, 1), "");
  EXPECT_EQ(guard_.Unprotect(), 0u);
}

} // namespace
