// The callgrind profile format: "ob=", "fn=" and their call-side forms name
// the object and function that the following cost lines belong to, with
// "(id) name" defining a compressed name and "(id)" using it; "calls=" marks
// the next cost line as the inclusive cost of a call, which is not the
// caller's own. A cost line is the positions (one column per entry of
// "positions:") followed by the events, Ir first.
#include "bench/Callgrind.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace errlog::bench {

namespace {

// Resolves "(id) name" and "(id)" against a table of compressed names.
std::string Name(const std::string &text, std::map<std::string, std::string> &names) {
  if (text.empty() || text[0] != '(') {
    return text;
  }
  const size_t close = text.find(')');
  if (close == std::string::npos) {
    return text;
  }
  // The id keeps its parentheses as the key: "(3) main" stores "main" under "(3)", and a later
  // "(3)" returns it.
  const std::string id = text.substr(0, close + 1);
  if (close + 1 < text.size()) {
    std::string name = text.substr(close + 1);
    name.erase(0, name.find_first_not_of(' '));
    names[id] = name;
    return name;
  }
  return names[id];
}

bool IsBinding(const std::string &function) {
  static const char *const kBinding[] = {"MmioRead8",  "MmioRead16",  "MmioRead32",
                                         "MmioWrite8", "MmioWrite16", "MmioWrite32",
                                         "SimRead",    "SimWrite",    "SimAttachMmioBus"};
  for (const char *name : kBinding) {
    // Matches the exact name or the name followed by an apostrophe, the mark callgrind puts before
    // a recursion level, so a longer name that merely starts alike is not taken for a binding.
    if (function == name || function.rfind(std::string(name) + "'", 0) == 0) {
      return true;
    }
  }
  return false;
}

bool EndsWith(const std::string &text, const std::string &suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

struct Dump {
  std::string trigger;
  ObjectInstructions cost;
};

// Walks the dump line by line as a small state machine: the ob= and fn= lines set the current
// object and function, and each later cost line is charged to them until they change.
Dump ReadDump(const std::string &path, const std::string &objectName) {
  std::ifstream in(path);
  if (!in) {
    throw std::runtime_error("cannot read " + path);
  }
  Dump dump;
  // Objects and functions number their names independently, so "(1)" can mean a different name in
  // each table.
  std::map<std::string, std::string> objects, functions;
  std::string object, function;
  unsigned positions = 1;
  bool callCost = false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') {
      continue;
    }
    const char c = line[0];
    // Besides plain numbers, a position may be relative to the previous line: "+3", "-3" or "*"
    // for unchanged.
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '*') {
      // A cost line.
      if (callCost) {
        // The flag covers a single line. Counting that line would charge the callee's instructions
        // to the caller as well as to the callee.
        callCost = false;
        continue;
      }
      // Compares only the end of the path, so objectName can be a bare file name wherever the
      // object was loaded from.
      if (!EndsWith(object, objectName)) {
        continue;
      }
      std::istringstream fields(line);
      std::string token;
      // Discards the position columns, leaving the stream at Ir. With two positions, "0x10 5 7"
      // yields 7.
      for (unsigned i = 0; i < positions && (fields >> token); i++) {
      }
      uint64_t ir = 0;
      if (fields >> ir) {
        // Each counted line goes into byFunction and into exactly one of the three sums, so the
        // sums add up to the byFunction total.
        dump.cost.byFunction[function] += ir;
        if (IsBinding(function)) {
          dump.cost.binding += ir;
        } else if (function.rfind("0x", 0) == 0 || function.find("@plt") != std::string::npos) {
          dump.cost.stubs += ir;
        } else {
          dump.cost.driver += ir;
        }
      }
      continue;
    }
    const size_t eq = line.find('=');
    const size_t colon = line.find(':');
    // A header line has its colon before any equals sign. Testing the order keeps "fn=(2) a::b"
    // out of this branch, since its colon belongs to the name.
    if (colon != std::string::npos && (eq == std::string::npos || colon < eq)) {
      const std::string key = line.substr(0, colon);
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      if (key == "desc" && value.rfind("Trigger: Client Request: ", 0) == 0) {
        dump.trigger = value.substr(std::string("Trigger: Client Request: ").size());
      } else if (key == "positions") {
        std::istringstream kinds(value);
        std::string kind;
        positions = 0;
        while (kinds >> kind) {
          positions++;
        }
      }
      continue;
    }
    if (eq == std::string::npos) {
      continue;
    }
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    if (key == "ob") {
      object = Name(value, objects);
    } else if (key == "cob") {
      // The result is dropped, but the call must stay: a name may be defined here first and used
      // later by its id alone in an ob= line. The same holds for cfn= below.
      Name(value, objects);
    } else if (key == "fn") {
      function = Name(value, functions);
    } else if (key == "cfn" || key == "cfi" || key == "cfl") {
      // File names are numbered apart from functions, so cfi= and cfl= must not enter the
      // functions table.
      if (key == "cfn") {
        Name(value, functions);
      }
    } else if (key == "calls") {
      callCost = true;
    }
  }
  return dump;
}

} // namespace

std::map<std::string, ObjectInstructions> ReadCallgrindDumps(const std::string &prefix,
                                                             const std::string &objectName) {
  const std::filesystem::path base(prefix);
  // A prefix without a directory part has an empty parent path, which cannot be iterated, hence
  // the current directory.
  const std::filesystem::path dir = base.has_parent_path() ? base.parent_path() : ".";
  const std::string stem = base.filename().string();
  std::map<std::string, ObjectInstructions> result;
  for (const auto &entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(stem, 0) != 0) {
      continue;
    }
    Dump dump = ReadDump(entry.path().string(), objectName);
    // A dump not triggered by a client request, such as the one written at program exit, has no
    // key and is left out.
    if (!dump.trigger.empty()) {
      result[dump.trigger] = dump.cost;
    }
  }
  if (result.empty()) {
    throw std::runtime_error("no callgrind dumps at " + prefix + "*");
  }
  return result;
}

} // namespace errlog::bench
