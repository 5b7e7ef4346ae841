// The commands of the scenario language in one table: the help lists every
// entry, and the parser accepts a line only when its first word is the
// command of an entry. A command the parser learns without a line here is
// refused as unknown, so help and parser cannot drift apart; the table's
// forms follow docs/errlog-sim.md, which has the full reference.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace errlog::cli {

struct LanguageCommand {
  const char *group; // the heading the help lists it under
  const char *form;  // as a script writes it: the command, its words and operands
  const char *what;  // what it does; '\n' starts another line
};

std::span<const LanguageCommand> LanguageCommands();

// Whether a line may start with the word.
bool IsLanguageCommand(std::string_view word);

// The help's section on the scenario language: every form under its heading,
// each with what it does.
std::string LanguageHelp();

} // namespace errlog::cli
