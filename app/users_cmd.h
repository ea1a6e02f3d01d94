// quor users: the user base from the shell (add, list, show, set, rename,
// delete, lock, unlock; passwd is serve_cmd's).
#pragma once

namespace CLI {
class App;
}

namespace quor {

void AddUsersCommand(CLI::App& app);

}  // namespace quor
