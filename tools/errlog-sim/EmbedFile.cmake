# Writes a C++ source that holds the bytes of INPUT and returns them from
# errlog::cli::${FUNCTION}(). Run with cmake -P at build time, so that a change
# to INPUT is picked up by the next build.
file(READ "${INPUT}" content HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    "
       bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT}; do not edit.
#include \"${HEADER}\"

namespace errlog::cli {

namespace {
const unsigned char kBytes[] = {
    ${bytes}0x00};
} // namespace

std::string_view ${FUNCTION}() {
  return {reinterpret_cast<const char *>(kBytes), sizeof kBytes - 1};
}

} // namespace errlog::cli
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
