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
  bool platform; // runs on a platform of its own, restored between cases
};

void PrintTo(const FuzzTarget &c, std::ostream *os) {
  *os << c.name;
}

// The decoder needs no platform; the scenario case runs each input through
// errlog-sim's runner, which builds a fresh platform for every run.
const FuzzTarget kTargets[] = {
    {"decoder", errlog::fuzz::RunDecoderCase, false},
    {"block-cell", errlog::fuzz::RunBlockCellCase, true},
    {"config-space", errlog::fuzz::RunConfigSpaceCase, true},
    {"chipset", errlog::fuzz::RunChipsetCase, true},
    {"scenario", errlog::fuzz::RunScenarioCase, false},
};

std::vector<FuzzTarget> TargetsWithAPlatform() {
  std::vector<FuzzTarget> targets;
  std::copy_if(std::begin(kTargets), std::end(kTargets), std::back_inserter(targets),
               [](const FuzzTarget &t) { return t.platform; });
  return targets;
}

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

// A case on a platform that returned to its snapshot does exactly what it
// does on a fresh one: every seed, run after all the others on the platforms
// they left, gives the digest it gives first thing in a fresh process.
class FuzzReplayRestored : public FuzzReplay {};

TEST_P(FuzzReplayRestored, RestoredPlatformsBehaveAsFreshOnes) {
  const std::vector<std::filesystem::path> files = Inputs("corpus", GetParam().name);
  std::vector<uint64_t> fresh;
  for (const auto &file : files) {
    const std::vector<uint8_t> bytes = ReadFile(file);
    errlog::fuzz::EndCase();
    GetParam().run(bytes.data(), bytes.size());
    fresh.push_back(errlog::fuzz::CaseDigest());
  }
  // Twice round, in order and backwards, so that each seed follows others
  // with the same configuration as well as with another one.
  for (int round = 0; round < 2; round++) {
    for (size_t n = 0; n < files.size(); n++) {
      const size_t i = round == 0 ? n : files.size() - 1 - n;
      SCOPED_TRACE(files[i].string());
      const std::vector<uint8_t> bytes = ReadFile(files[i]);
      GetParam().run(bytes.data(), bytes.size());
      EXPECT_EQ(errlog::fuzz::CaseDigest(), fresh[i]);
    }
  }
  errlog::fuzz::EndCase();
}

std::string TargetName(const ::testing::TestParamInfo<FuzzTarget> &info) {
  std::string name = info.param.name;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(kTargets), TargetName);
INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplayRestored, ::testing::ValuesIn(TargetsWithAPlatform()),
                         TargetName);

} // namespace
