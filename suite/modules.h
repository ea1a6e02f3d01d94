// The table of the suite's modules, looked up by `quor run`, `quor door`
// and menu function 60, and listed in their help.
#pragma once

#include <span>
#include <string>

#include "session/visit.h"

namespace quor::suite {

std::span<const session::SuiteModule> SuiteModules();

// The modules' names in table order, "vote, graffiti, ..., randscreen".
std::string SuiteModuleNames();

}  // namespace quor::suite
