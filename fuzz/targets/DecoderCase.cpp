// The OS-side decoder takes whatever bytes a status block or a HEST table
// holds: memory that firmware, the OS or a fault may have written anything
// into. The input is the table itself. Address sanitizer catches any read
// outside it; the case checks that what the decoder reports lies within the
// bytes it was given (or comes with a problem where a structure runs past
// them), and that its JSON forms are valid JSON that reads back as the same
// value.
#include <string>

#include "decode/CperDecoder.h"
#include "decode/DecodedJson.h"
#include "decode/DecodedText.h"
#include "decode/HestDecoder.h"
#include "fuzz/targets/FuzzCases.h"
#include "fuzz/targets/Harness.h"
#include "sim/util/Json.h"

namespace errlog::fuzz {

namespace {

// The text is read back in one pass that follows the value alongside, which
// settles the same question as parsing it and comparing, without building a
// second value; only a failure is parsed again, to say which way it failed.
void CheckJson(const Json &json, const char *what) {
  const std::string text = JsonText(json, -1);
  if (JsonTextEquals(text, json)) {
    return;
  }
  if (!ParseJson(text)) {
    Fail("the %s JSON is not valid JSON: %s", what, text.substr(0, 200).c_str());
  }
  Fail("the %s JSON does not read back as the same value", what);
}

void CheckBlock(const uint8_t *data, size_t size) {
  const os::DecodedBlock block = os::DecodeStatusBlock(data, size);
  if (block.length != size) {
    Fail("the decoder reports a block of %zu bytes for %zu", block.length, size);
  }
  if (block.rawData.size() > size) {
    Fail("the decoder reports %zu bytes of raw data in a block of %zu", block.rawData.size(), size);
  }
  for (const os::DecodedEntry &entry : block.entries) {
    if (entry.offset > size || entry.headerLength > size - entry.offset) {
      Fail("an entry header at offset %zu (%zu bytes) lies outside the %zu bytes", entry.offset,
           entry.headerLength, size);
    }
    if (entry.sectionOffset > size || entry.section.raw.size() > size - entry.sectionOffset) {
      Fail("a section at offset %zu (%zu bytes) lies outside the %zu bytes", entry.sectionOffset,
           entry.section.raw.size(), size);
    }
  }
  (void)os::FormatBlockText(block, "  ");
  CheckJson(os::BlockToJson(block), "block");
}

void CheckHest(const uint8_t *data, size_t size) {
  const os::DecodedHest hest = os::DecodeHest(data, size);
  if (hest.length != size) {
    Fail("the decoder reports a HEST of %zu bytes for %zu", hest.length, size);
  }
  for (const os::DecodedHestSource &source : hest.sources) {
    if (source.offset >= size) {
      Fail("a HEST source at offset %zu lies outside the %zu bytes", source.offset, size);
    }
    // A structure cut short by the end of the table is a problem to report.
    if (source.length > size - source.offset && hest.problems.empty()) {
      Fail("a HEST source at offset %zu (%zu bytes) runs past the %zu bytes, and no problem is "
           "reported",
           source.offset, source.length, size);
    }
  }
  (void)os::FormatHestText(hest);
  CheckJson(os::HestToJson(hest), "HEST");
}

} // namespace

int RunDecoderCase(const uint8_t *data, size_t size) {
  CheckBlock(data, size);
  CheckHest(data, size);
  return 0;
}

} // namespace errlog::fuzz
