// `quor serve`: the listener. It takes calls and forks a node process for
// each; it never runs module code itself.
#pragma once

#include <string>

#include "serve/settings.h"

namespace quor::listener {

// Serves the board at home until SIGTERM or SIGINT; the exit status (0 after
// a shutdown, 1 when the board or an address cannot be used, 2 for bad
// settings). Prints each address it listens on to standard output.
int RunServer(const std::string& home, const serve::Overrides& overrides);

}  // namespace quor::listener
