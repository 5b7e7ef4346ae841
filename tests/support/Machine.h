// Starting the virtual machines of the firmware tests.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace errlog::test {

// Starts args[0] with the arguments args, standard input from /dev/null and
// both outputs into output. The machine is killed when the test process ends,
// whatever ends it. Returns the child's process id, or -1 after recording a
// test failure.
pid_t StartMachine(const std::vector<std::string> &args, const std::filesystem::path &output);

} // namespace errlog::test
