// make-depex: writes a PI dependency expression (the contents of a DXE_DEPEX
// or SMM_DEPEX section).
//
//   make-depex OUTPUT TERM...
//   make-depex OUTPUT --driver
//
// A term is a GUID in registry form (PUSH of that protocol), AND, OR, NOT or
// TRUE, in postfix order. --driver writes ErrorLogSmm's own expression from
// the driver's table of entry dependencies (gEntryDependencies,
// driver/platform/Guids.h), so that each of its GUIDs is written once, there:
// every one pushed in table order, then one AND fewer than there are GUIDs.
// That is the form EDK2's build gives the module's [Depex] (its GenDepex
// writes an expression of ANDs alone so), so that the binary and the source
// module carry the same bytes. END is appended. PI volume 2, "Dependency Expression Instruction
// Set": PUSH 0x02 followed by the 16-byte GUID, AND 0x03, OR 0x04, NOT 0x05,
// TRUE 0x06, END 0x08. The expression is checked for balance so that a
// firmware dispatcher never meets a malformed one.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "driver/platform/Guids.h"

namespace {

constexpr uint8_t kPush = 0x02;
constexpr uint8_t kAnd = 0x03;
constexpr uint8_t kOr = 0x04;
constexpr uint8_t kNot = 0x05;
constexpr uint8_t kTrue = 0x06;
constexpr uint8_t kEnd = 0x08;

void AppendLittle(uint64_t value, int bytes, std::vector<uint8_t> &out) {
  for (int i = 0; i < bytes; i++) {
    out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
}

// A GUID in the byte order of EFI_GUID: the first three fields little-endian,
// the last eight bytes as written.
void AppendGuid(const EFI_GUID &guid, std::vector<uint8_t> &out) {
  AppendLittle(guid.Data1, 4, out);
  AppendLittle(guid.Data2, 2, out);
  AppendLittle(guid.Data3, 2, out);
  out.insert(out.end(), guid.Data4, guid.Data4 + sizeof(guid.Data4));
}

bool AppendGuidText(const std::string &text, std::vector<uint8_t> &out) {
  static const std::regex form("([0-9A-Fa-f]{8})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{4})-"
                               "([0-9A-Fa-f]{4})-([0-9A-Fa-f]{12})");
  std::smatch m;
  if (!std::regex_match(text, m, form)) {
    return false;
  }
  AppendLittle(std::stoull(m[1], nullptr, 16), 4, out);
  AppendLittle(std::stoull(m[2], nullptr, 16), 2, out);
  AppendLittle(std::stoull(m[3], nullptr, 16), 2, out);
  const std::string tail = m[4].str() + m[5].str();
  for (size_t i = 0; i < tail.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(tail.substr(i, 2), nullptr, 16)));
  }
  return true;
}

std::vector<uint8_t> DriverExpression() {
  std::vector<uint8_t> expression;
  for (const EFI_GUID *guid : gEntryDependencies) {
    expression.push_back(kPush);
    AppendGuid(*guid, expression);
  }
  for (size_t i = 1; i < sizeof(gEntryDependencies) / sizeof(gEntryDependencies[0]); i++) {
    expression.push_back(kAnd);
  }
  return expression;
}

// The postfix terms of the command line; false (with a message) for an
// expression that does not leave exactly one value.
bool TermExpression(int count, char **terms, std::vector<uint8_t> &expression) {
  int depth = 0;
  for (int i = 0; i < count; i++) {
    const std::string term = terms[i];
    if (term == "AND" || term == "OR") {
      if (depth < 2) {
        std::fprintf(stderr, "make-depex: %s needs two operands\n", term.c_str());
        return false;
      }
      expression.push_back(term == "AND" ? kAnd : kOr);
      depth--;
    } else if (term == "NOT") {
      if (depth < 1) {
        std::fprintf(stderr, "make-depex: NOT needs an operand\n");
        return false;
      }
      expression.push_back(kNot);
    } else if (term == "TRUE") {
      expression.push_back(kTrue);
      depth++;
    } else {
      expression.push_back(kPush);
      if (!AppendGuidText(term, expression)) {
        std::fprintf(stderr, "make-depex: not a GUID or operator: %s\n", term.c_str());
        return false;
      }
      depth++;
    }
  }
  if (depth != 1) {
    std::fprintf(stderr, "make-depex: the expression leaves %d values, not one\n", depth);
    return false;
  }
  return true;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make-depex OUTPUT TERM...\n"
                         "       make-depex OUTPUT --driver\n");
    return 2;
  }
  std::vector<uint8_t> expression;
  if (argc == 3 && std::string(argv[2]) == "--driver") {
    expression = DriverExpression();
  } else if (!TermExpression(argc - 2, argv + 2, expression)) {
    return 2;
  }
  expression.push_back(kEnd);
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char *>(expression.data()),
            static_cast<std::streamsize>(expression.size()));
  return out ? 0 : 1;
}
