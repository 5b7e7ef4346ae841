// The SSDT that the q35 test platform's ChipsetSetup publishes is the one its
// ASL describes: iasl (Debian's acpica-tools) compiles
// q35-test-platform/HardwareErrorDevice.asl again, and the definition block
// after the table header must stand in the built ChipsetSetup.efi exactly
// once. The module builds its own header (OEM fields, the table protocol's
// checksum), so only the AML is compared.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/Machine.h"

namespace fs = std::filesystem;

namespace {

std::vector<char> ReadBytes(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(TestPlatformSsdt, ChipsetSetupCarriesTheCompiledAsl) {
  const fs::path module = ERRORLOG_BINARY_DIR "/q35-test-platform/Q35TestPlatform/ChipsetSetup.efi";
  if (!fs::exists(module)) {
    GTEST_SKIP() << module << " is not built (no image toolchain)";
  }
  if (!errlog::test::ProgramOnPath("iasl").has_value()) {
    GTEST_SKIP() << "iasl is not installed (Debian package acpica-tools)";
  }
  const fs::path dir =
      fs::path(::testing::TempDir()) / ("errorlog-ssdt-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string command = "iasl -p " + (dir / "ssdt").string() + " " +
                              ERRORLOG_SOURCE_DIR "/q35-test-platform/HardwareErrorDevice.asl" +
                              " >" + (dir / "iasl.log").string() + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << "iasl failed; see " << dir / "iasl.log";
  const std::vector<char> table = ReadBytes(dir / "ssdt.aml");
  ASSERT_GT(table.size(), 36u);
  ASSERT_EQ(std::string(table.begin(), table.begin() + 4), "SSDT");
  const std::vector<char> aml(table.begin() + 36, table.end());

  const std::vector<char> image = ReadBytes(module);
  size_t found = 0;
  for (auto at = image.begin();
       (at = std::search(at, image.end(), aml.begin(), aml.end())) != image.end(); ++at) {
    found++;
  }
  EXPECT_EQ(found, 1u) << "the AML of HardwareErrorDevice.asl (" << aml.size()
                       << " bytes) in ChipsetSetup.efi";
  fs::remove_all(dir);
}

} // namespace
