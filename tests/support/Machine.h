// Starting the virtual machines of the firmware tests.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace errlog::test {

// The first executable NAME on PATH (or on /usr/bin:/bin without one).
std::optional<std::string> ProgramOnPath(const std::string &name);

// TRUE when /dev/kvm opens for reading and writing. That says only that a
// hypervisor answers, not that it can run the firmware in question.
bool KvmUsable();

// Starts args[0] with the arguments args, standard input from /dev/null and
// both outputs into output. The machine is killed when the test process ends,
// whatever ends it. Returns the child's process id, or -1 after recording a
// test failure.
pid_t StartMachine(const std::vector<std::string> &args, const std::filesystem::path &output);

} // namespace errlog::test
