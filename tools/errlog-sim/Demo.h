// The built-in demo scenario, the text of scenarios/demo.txt embedded when the
// program is built.
#pragma once

#include <string_view>

namespace errlog::cli {

std::string_view DemoScenario();

} // namespace errlog::cli
