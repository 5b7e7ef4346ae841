#include "support/Command.h"

#include <cstdio>

namespace errlog::test {

CommandResult RunCommand(const std::string &command) {
  CommandResult result;
  if (FILE *pipe = popen((command + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
      result.output.append(buffer, n);
    }
    result.status = pclose(pipe);
  }
  return result;
}

} // namespace errlog::test
