// Every input of the fuzzers' seed corpora (fuzz/corpus/<target>/) and every
// input that once made a fuzzer report a finding (fuzz/regressions/<target>/)
// runs through the same case function the fuzzer runs, with the same checks.
// A check that fails aborts the test, naming the input and what the driver
// did; a stray store into simulated memory faults at the store.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/targets/FuzzCases.h"

namespace {

struct FuzzTarget {
  const char *name;
  int (*run)(const uint8_t *, size_t);
};

const FuzzTarget kTargets[] = {
    {"decoder", errlog::fuzz::RunDecoderCase},
    {"block-cell", errlog::fuzz::RunBlockCellCase},
    {"config-space", errlog::fuzz::RunConfigSpaceCase},
    {"chipset", errlog::fuzz::RunChipsetCase},
};

std::vector<std::filesystem::path> Inputs(const std::string &kind, const char *target) {
  std::vector<std::filesystem::path> files;
  const std::filesystem::path dir =
      std::filesystem::path(ERRORLOG_SOURCE_DIR) / "fuzz" / kind / target;
  std::error_code ec;
  for (const auto &entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.is_regular_file() && entry.path().filename().string().front() != '.') {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<uint8_t> ReadFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FuzzReplay : public ::testing::TestWithParam<FuzzTarget> {};

TEST_P(FuzzReplay, SeedsAndFormerFindingsPassEveryCheck) {
  std::vector<std::filesystem::path> files = Inputs("corpus", GetParam().name);
  ASSERT_FALSE(files.empty()) << "no seed corpus for " << GetParam().name;
  const auto regressions = Inputs("regressions", GetParam().name);
  files.insert(files.end(), regressions.begin(), regressions.end());
  for (const auto &file : files) {
    SCOPED_TRACE(file.string());
    // Said before the run: a finding ends the process.
    std::fprintf(stderr, "replaying %s\n", file.string().c_str());
    const std::vector<uint8_t> bytes = ReadFile(file);
    EXPECT_EQ(GetParam().run(bytes.data(), bytes.size()), 0);
    errlog::fuzz::EndCase();
  }
}

std::string TargetName(const ::testing::TestParamInfo<FuzzTarget> &info) {
  std::string name = info.param.name;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(kTargets), TargetName);

} // namespace
