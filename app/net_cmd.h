// `quor net`: the board as a node of an FTN network (toss, scan, setup).
#pragma once

namespace CLI {
class App;
}

namespace quor {

// Adds `net toss|scan|setup` to app; exit status 0 done (a packet set aside
// included: the log says why), 2 bad arguments or settings, 1 a board or
// message base that cannot be used.
void AddNetCommand(CLI::App& app);

}  // namespace quor
