// `quor flame`: the flame thrower's stored flame from the shell, shown or cleared.
#pragma once

namespace CLI {
class App;
}

namespace quor {

// Adds `flame show|clear` to app; the chosen one runs and the process exits with its
// status: 0 done, 1 a board or flame file that cannot be used.
void AddFlameCommand(CLI::App& app);

}  // namespace quor
