/*
 * Exchanges newline-ended JSON with QEMU over a blocking unix socket and recognises answers by
 * searching their text, with no JSON parser. Connect comes first, as it opens the descriptor that
 * the other calls use. Stop, Cont and ReadPhysical all go through Execute, which writes a line and
 * takes lines from ReadLine until one is an answer.
 */
#include "support/Qmp.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <regex>
#include <sstream>

namespace errlog::test {

Qmp::~Qmp() {
  if (fd_ >= 0) {
    close(fd_);
  }
}

bool Qmp::Connect(const std::filesystem::path &socketPath) {
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    error_ = "socket: " + std::string(std::strerror(errno));
    return false;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The struct is zeroed and its last byte is left alone, so the path stays terminated.
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  if (connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    error_ = "connect: " + std::string(std::strerror(errno));
    return false;
  }
  // QEMU speaks first, and accepts no other command until qmp_capabilities has been answered.
  ReadLine(); // greeting
  const std::string answer = Execute("{\"execute\":\"qmp_capabilities\"}");
  error_ = answer.find("\"return\"") != std::string::npos ? "" : answer;
  return error_.empty();
}

std::string Qmp::Execute(const std::string &command) {
  const std::string line = command + "\n";
  if (write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    return "";
  }
  for (;;) {
    const std::string answer = ReadLine();
    // An empty line means that read() ended or failed; without this test the loop would never
    // finish.
    if (answer.empty() || answer.find("\"return\"") != std::string::npos ||
        answer.find("\"error\"") != std::string::npos) {
      return answer;
    }
  }
}

bool Qmp::Stop() {
  return Execute("{\"execute\":\"stop\"}").find("\"return\"") != std::string::npos;
}

bool Qmp::Cont() {
  return Execute("{\"execute\":\"cont\"}").find("\"return\"") != std::string::npos;
}

// The length is in bytes but is asked for in whole 32-bit words: 16 becomes "xp /4xw".
std::vector<uint8_t> Qmp::ReadPhysical(uint64_t address, uint64_t length) {
  char at[32];
  std::snprintf(at, sizeof at, "0x%llx", static_cast<unsigned long long>(address));
  const std::string answer =
      Execute("{\"execute\":\"human-monitor-command\",\"arguments\":{\"command-line\":\"xp /" +
              std::to_string(length / 4) + "xw " + at + "\"}}");
  std::vector<uint8_t> bytes;
  // Lines "00000000e0000000: 0x29c08086 0x00100000 ...", with \r\n escaped.
  const std::regex word("0x([0-9a-f]{8})(?![0-9a-f:])");
  std::string text;
  for (size_t i = 0; i < answer.size(); i++) {
    // The line ends are four literal characters inside the JSON string; i += 3 and the loop's own
    // i++ step over them.
    if (answer.compare(i, 4, "\\r\\n") == 0) {
      text.push_back('\n');
      i += 3;
    } else {
      text.push_back(answer[i]);
    }
  }
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto colon = line.find(": ");
    if (colon == std::string::npos) {
      continue;
    }
    const std::string words = line.substr(colon + 2);
    for (auto it = std::sregex_iterator(words.begin(), words.end(), word);
         it != std::sregex_iterator(); ++it) {
      const uint32_t value = uint32_t(std::stoul((*it)[1].str(), nullptr, 16));
      // Puts the word back in memory order, low byte first: 0x29c08086 gives 86 80 c0 29.
      for (int i = 0; i < 4; i++) {
        bytes.push_back(uint8_t(value >> (8 * i)));
      }
    }
  }
  return bytes;
}

std::string Qmp::ReadLine() {
  std::string line;
  char c;
  // Reading single bytes takes nothing past the newline, so no buffer has to survive between
  // calls.
  while (read(fd_, &c, 1) == 1 && c != '\n') {
    line += c;
  }
  return line;
}

} // namespace errlog::test
