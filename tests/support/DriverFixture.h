// A platform with the driver loaded and the gate open, and accessors for the
// driver's module variables and both blocks; and the memory error record the
// suites log.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "driver/platform/Uefi.h"
#include "driver/records/MemoryErrorSection.h"
#include "sim/Platform.h"

namespace errlog::test {

// A memory error record of the caller's revision, its location fields each
// holding a value of its own.
inline MEMORY_ERROR_INFO MemoryRecord(uint16_t revision = 0x201) {
  MEMORY_ERROR_INFO record{};
  record.Revision = revision;
  record.ValidationBits = 0;
  record.MemoryErrorType = 3;
  record.Node = 1;
  record.Device = 2;
  record.Bank = 5;
  record.Module = 0x1A5;
  record.Row = 0x1234;
  record.Column = 0x56;
  record.PhysicalAddress = 0x123456789ULL;
  record.CardHandle = 0xCA;
  record.ModuleHandle = 0xDD;
  return record;
}

class DriverTest : public ::testing::Test {
protected:
  // Builds the platform; override Configure to change the configuration.
  void SetUp() override {
    sim::PlatformConfig config;
    Configure(config);
    platform_.reset(); // one platform at a time
    platform_ = std::make_unique<sim::Platform>(config);
  }
  void TearDown() override { platform_.reset(); }
  virtual void Configure(sim::PlatformConfig &) {}

  sim::Platform &P() { return *platform_; }
  // Loads the image and opens the gate.
  void LoadAndOpen() {
    ASSERT_EQ(P().Load(), EFI_SUCCESS);
    ASSERT_EQ(P().SwSmi(LOGGING_ENABLE_SW_SMI), 1u);
  }

  bool SciPending() { return *P().Image().Variable<BOOLEAN>("mSciPending") != 0; }
  bool NmiPending() { return *P().Image().Variable<BOOLEAN>("mNmiPending") != 0; }
  bool LoggingEnabled() { return *P().Image().Variable<BOOLEAN>("mLoggingEnabled") != 0; }

  std::vector<uint8_t> Corrected() { return P().BlockBytes(true); }
  std::vector<uint8_t> Uncorrected() { return P().BlockBytes(false); }
  uint8_t *BlockPointer(bool corrected) {
    return reinterpret_cast<uint8_t *>(P().BlockAddress(corrected));
  }
  // Writes a 32-bit field of a block, as the OS or a faulty writer could.
  void PokeBlock32(bool corrected, size_t offset, uint32_t value) {
    std::memcpy(BlockPointer(corrected) + offset, &value, 4);
  }

  static MEMORY_ERROR_INFO Record(uint16_t revision = 0x201) { return MemoryRecord(revision); }

private:
  std::unique_ptr<sim::Platform> platform_;
};

} // namespace errlog::test
