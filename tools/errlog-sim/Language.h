// The commands of the scenario language in one table: each entry gives a
// command's form as a script writes it, what it does, and the function that
// parses it. The help lists every entry, usage messages quote the forms, and
// the parser reaches a command only through its entry, so help, usage and
// parser cannot drift apart; the table's forms follow docs/errlog-sim.md,
// which has the full reference.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "tools/errlog-sim/Scenario.h"

namespace errlog::cli {

class Line;
struct ParseContext;

struct LanguageCommand {
  const char *group; // the heading the help lists it under
  const char *form;  // as a script writes it: the command, its words and operands
  const char *what;  // what it does; '\n' starts another line
  // Parses a line that starts with the form's first word: every entry of one
  // command word names the same parser.
  Action (*parse)(const Line &, ParseContext &);
};

std::span<const LanguageCommand> LanguageCommands();

// The entry of the command a line starts with, or null.
const LanguageCommand *FindLanguageCommand(std::string_view word);

// The forms of the entries that start with `words` (a word of a form given as
// alternatives, "LogPcieError|LogPciDeviceError", matches each of them),
// joined by " | ": the usage a message quotes.
std::string LanguageUsage(std::string_view words);

// The help's section on the scenario language: every form under its heading,
// each with what it does.
std::string LanguageHelp();

} // namespace errlog::cli
