// `quor wall`: the graffiti wall from the shell: shown with entry numbers, an entry removed.
#pragma once

namespace CLI {
class App;
}

namespace quor {

// Adds `wall show|remove` to app; the chosen one runs and the process exits with its
// status: 0 done, 2 no such entry, 1 a board or wall that cannot be used or was not changed.
void AddWallCommand(CLI::App& app);

}  // namespace quor
