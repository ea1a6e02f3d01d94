// quor door: a module of the suite as a door of another BBS; the options,
// and door/ runs it.
#pragma once

namespace CLI {
class App;
}

namespace quor {

// Adds the `door` subcommand to app; when chosen it runs the door and the
// process exits with its status.
void AddDoorCommand(CLI::App& app);

}  // namespace quor
