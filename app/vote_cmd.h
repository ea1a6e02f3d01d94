// `quor vote`: the voting booth from the shell: results, export, moderation.
#pragma once

namespace CLI {
class App;
}

namespace quor {

// Adds `vote list|show|export|delete|reset` to app; the chosen one runs and the process exits with its
// status: 0 done, 2 bad arguments (no such question), 1 a board or booth that cannot be used or was not changed.
void AddVoteCommand(CLI::App& app);

}  // namespace quor
