// make-depex: writes a PI dependency expression (the contents of a DXE_DEPEX
// or SMM_DEPEX section) from a postfix list of terms.
//
//   make-depex OUTPUT TERM...
//
// A term is a GUID in registry form (PUSH of that protocol), AND, OR, NOT or
// TRUE; END is appended. PI volume 2, "Dependency Expression Instruction
// Set": PUSH 0x02 followed by the 16-byte GUID, AND 0x03, OR 0x04, NOT 0x05,
// TRUE 0x06, END 0x08. The expression is checked for balance so that a
// firmware dispatcher never meets a malformed one.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

bool AppendGuid(const std::string &text, std::vector<uint8_t> &out) {
  static const std::regex form("([0-9A-Fa-f]{8})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{4})-"
                               "([0-9A-Fa-f]{4})-([0-9A-Fa-f]{12})");
  std::smatch m;
  if (!std::regex_match(text, m, form)) {
    return false;
  }
  auto little = [&](const std::string &hex, int bytes) {
    const uint64_t value = std::stoull(hex, nullptr, 16);
    for (int i = 0; i < bytes; i++) {
      out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
  };
  little(m[1], 4);
  little(m[2], 2);
  little(m[3], 2);
  const std::string tail = m[4].str() + m[5].str();
  for (size_t i = 0; i < tail.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(tail.substr(i, 2), nullptr, 16)));
  }
  return true;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make-depex OUTPUT TERM...\n");
    return 2;
  }
  std::vector<uint8_t> expression;
  int depth = 0;
  for (int i = 2; i < argc; i++) {
    const std::string term = argv[i];
    if (term == "AND" || term == "OR") {
      if (depth < 2) {
        std::fprintf(stderr, "make-depex: %s needs two operands\n", term.c_str());
        return 2;
      }
      expression.push_back(term == "AND" ? 0x03 : 0x04);
      depth--;
    } else if (term == "NOT") {
      if (depth < 1) {
        std::fprintf(stderr, "make-depex: NOT needs an operand\n");
        return 2;
      }
      expression.push_back(0x05);
    } else if (term == "TRUE") {
      expression.push_back(0x06);
      depth++;
    } else {
      expression.push_back(0x02);
      if (!AppendGuid(term, expression)) {
        std::fprintf(stderr, "make-depex: not a GUID or operator: %s\n", term.c_str());
        return 2;
      }
      depth++;
    }
  }
  if (depth != 1) {
    std::fprintf(stderr, "make-depex: the expression leaves %d values, not one\n", depth);
    return 2;
  }
  expression.push_back(0x08);
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char *>(expression.data()),
            static_cast<std::streamsize>(expression.size()));
  return out ? 0 : 1;
}
