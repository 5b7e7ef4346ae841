// Host programs that the firmware tests run (errlog-sim, iasl): a shell
// command, its output and its exit status.
#pragma once

#include <string>

namespace errlog::test {

// What a command printed on its standard output and error, and its status
// (as pclose gives it; -1 when it could not be started).
struct CommandResult {
  int status = -1;
  std::string output;
};

CommandResult RunCommand(const std::string &command);

} // namespace errlog::test
