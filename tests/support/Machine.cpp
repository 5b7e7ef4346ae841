/*
 * Looks up programs on the search path, probes for KVM, and launches a virtual machine as a child
 * process. StartMachine prepares the argument array and opens both files before fork, so the child
 * makes only system calls before execv. The caller owns the returned process id and has to wait
 * for it.
 */
#include "support/Machine.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace errlog::test {

std::optional<std::string> ProgramOnPath(const std::string &name) {
  const char *path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
    if (access(candidate.c_str(), X_OK) == 0) {
      return candidate.string();
    }
  }
  return std::nullopt;
}

bool KvmUsable() {
  const int fd = open("/dev/kvm", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  close(fd);
  return true;
}

pid_t StartMachine(const std::vector<std::string> &args, const std::filesystem::path &output) {
  std::vector<char *> argv;
  for (const std::string &arg : args) {
    argv.push_back(const_cast<char *>(arg.c_str()));
  }
  argv.push_back(nullptr);

  const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out < 0 || in < 0) {
    ADD_FAILURE() << "cannot open " << output << " or /dev/null";
    if (out >= 0) {
      close(out);
    }
    if (in >= 0) {
      close(in);
    }
    return -1;
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // The machine must not outlive the test, whatever ends it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before prctl took effect, and then no signal would come; a changed
    // parent id reveals that.
    if (getppid() != parent) {
      _exit(127);
    }
    dup2(in, 0);
    // Copies made by dup2 lack close-on-exec, so they survive execv while the originals close.
    dup2(out, 1);
    dup2(out, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in);
  close(out);
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return -1;
  }
  return pid;
}

} // namespace errlog::test
