// `quor log`: quor.log from the shell, filtered by node, time and kind of event.
#pragma once

namespace CLI {
class App;
}

namespace quor {

// Adds `log` to app; the chosen one runs and the process exits with its
// status: 0 done, 2 bad arguments, 1 a board or log that cannot be read.
void AddLogCommand(CLI::App& app);

}  // namespace quor
