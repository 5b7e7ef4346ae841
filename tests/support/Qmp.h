// QEMU's monitor through QMP, on the unix socket of a real-SMM machine
// (-qmp unix:...,server=on,wait=off): the greeting and capabilities once,
// then commands, each answered by a "return" or an "error" line after any
// events.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace errlog::test {

class Qmp {
public:
  Qmp() = default;
  Qmp(const Qmp &) = delete;
  Qmp &operator=(const Qmp &) = delete;
  ~Qmp();

  // Connects and negotiates the capabilities; false (with the reason in
  // Error()) when QEMU does not answer.
  bool Connect(const std::filesystem::path &socketPath);
  const std::string &Error() const { return error_; }
  // Sends one command (a JSON object) and returns its answer, passing events
  // over; empty once the connection is gone.
  std::string Execute(const std::string &command);
  bool Stop();
  bool Cont();
  // Guest physical memory through the monitor: any address, device memory
  // included, as the processor would read it outside SMM.
  std::vector<uint8_t> ReadPhysical(uint64_t address, uint64_t length);

private:
  std::string ReadLine();
  int fd_ = -1;
  std::string error_;
};

} // namespace errlog::test
