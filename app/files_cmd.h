// `quor files`: the uploads that wait for the sysop, from the shell.
#pragma once

namespace CLI {
class App;
}

namespace quor {

// Adds `files pending|approve|reject` to app; the chosen one runs and the
// process exits with its status: 0 done, 2 bad arguments (an upload that is
// not waiting among them), 1 a board or upload that cannot be used.
void AddFilesCommand(CLI::App& app);

}  // namespace quor
