// Copies named definitions out of a kernel source file into a new C file, so
// that a few functions of a kernel file whose whole would need the rest of the
// kernel can be compiled in user space.
//
//   extract-functions OUTPUT PRELUDE INPUT NAME... [INPUT NAME...]...
//
// OUTPUT starts with `#include "PRELUDE"`. Each INPUT (an argument ending in
// ".c" or ".h") is followed by the names to take from it, in the order given:
// a function (its definition, from the line that begins its declaration to
// the first line holding only "}") or, for "#define NAME", a macro with its
// continuation lines. Every piece keeps a #line directive pointing at its
// place in the kernel file. A name that is not found is an error: the check
// must not quietly lose a function when the kernel source changes.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool EndsWith(const std::string &text, const std::string &suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool IsIdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// True when line (at column 0, not indented) names `name` followed by "(",
// as the declarator of a definition does.
bool DeclaresFunction(const std::string &line, const std::string &name) {
  if (line.empty() || line[0] == ' ' || line[0] == '\t' || line[0] == '#' || line[0] == '/' ||
      line[0] == '*') {
    return false;
  }
  for (size_t at = line.find(name); at != std::string::npos; at = line.find(name, at + 1)) {
    const size_t end = at + name.size();
    if ((at == 0 || !IsIdentifierChar(line[at - 1])) && end < line.size() && line[end] == '(') {
      return true;
    }
  }
  return false;
}

bool Extract(const std::vector<std::string> &lines, const std::string &file,
             const std::string &name, std::ostream &out) {
  if (name.rfind("#define ", 0) == 0) {
    const std::string macro = name.substr(8);
    for (size_t i = 0; i < lines.size(); i++) {
      const std::string &line = lines[i];
      if (line.rfind("#define ", 0) == 0 && line.compare(8, macro.size(), macro) == 0 &&
          (line.size() == 8 + macro.size() || !IsIdentifierChar(line[8 + macro.size()]))) {
        out << "#line " << i + 1 << " \"" << file << "\"\n";
        for (size_t k = i; k < lines.size(); k++) {
          out << lines[k] << "\n";
          if (!EndsWith(lines[k], "\\")) {
            break;
          }
        }
        return true;
      }
    }
    return false;
  }
  for (size_t i = 0; i < lines.size(); i++) {
    if (!DeclaresFunction(lines[i], name)) {
      continue;
    }
    // A declaration ends in ";" before any "{": skip prototypes.
    size_t open = i;
    while (open < lines.size() && lines[open].find('{') == std::string::npos &&
           lines[open].find(';') == std::string::npos) {
      open++;
    }
    if (open >= lines.size() || lines[open].find('{') == std::string::npos) {
      continue;
    }
    // The return type may stand on the line before the declarator.
    size_t first = i;
    if (first > 0 && !lines[first - 1].empty() && lines[first - 1].find(';') == std::string::npos &&
        lines[first - 1].find('}') == std::string::npos && lines[first - 1][0] != '#' &&
        lines[first - 1].find("*/") == std::string::npos) {
      first--;
    }
    size_t last = open;
    if (lines[open].find('}') == std::string::npos) {
      while (last < lines.size() && lines[last] != "}") {
        last++;
      }
    }
    if (last >= lines.size()) {
      return false;
    }
    out << "#line " << first + 1 << " \"" << file << "\"\n";
    for (size_t k = first; k <= last; k++) {
      out << lines[k] << "\n";
    }
    out << "\n";
    return true;
  }
  return false;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    std::cerr << "usage: extract-functions OUTPUT PRELUDE INPUT NAME... [INPUT NAME...]...\n";
    return 2;
  }
  std::ostringstream out;
  out << "/* Generated from kernel sources; do not edit. */\n#include \"" << argv[2] << "\"\n\n";
  std::vector<std::string> lines;
  std::string file;
  for (int i = 3; i < argc; i++) {
    const std::string arg = argv[i];
    if (EndsWith(arg, ".c") || EndsWith(arg, ".h")) {
      std::ifstream in(arg);
      if (!in) {
        std::cerr << "extract-functions: cannot read " << arg << "\n";
        return 1;
      }
      file = arg;
      lines.clear();
      for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
      }
      continue;
    }
    if (file.empty()) {
      std::cerr << "extract-functions: " << arg << " comes before any input file\n";
      return 2;
    }
    if (!Extract(lines, file, arg, out)) {
      std::cerr << "extract-functions: " << arg << " not found in " << file << "\n";
      return 1;
    }
  }
  std::ofstream result(argv[1]);
  result << out.str();
  return result ? 0 : 1;
}
