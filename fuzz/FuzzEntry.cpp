// libFuzzer's entry point around one case function of targets/, chosen when
// the fuzzer is built (ERRORLOG_FUZZ_CASE).
#include <cstddef>
#include <cstdint>

#include "fuzz/targets/FuzzCases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return errlog::fuzz::ERRORLOG_FUZZ_CASE(data, size);
}
