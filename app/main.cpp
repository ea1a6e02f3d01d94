// quor: runs the suite's modules for a caller, and looks after a board.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/door_cmd.h"
#include "app/files_cmd.h"
#include "app/flame_cmd.h"
#include "app/init_cmd.h"
#include "app/log_cmd.h"
#include "app/messages_cmd.h"
#include "app/net_cmd.h"
#include "app/run_cmd.h"
#include "app/serve_cmd.h"
#include "app/users_cmd.h"
#include "app/vote_cmd.h"
#include "app/wall_cmd.h"
#include "app/web_cmd.h"

namespace {

// Every subcommand, in the order the help lists them. A command is a file of
// its own and a line here; its callback ends the process with its status.
// An entry that adds one subcommand alone is named after it.
struct Command {
  const char* name;
  quor::AddCommand add;
};

constexpr Command kCommands[] = {
    {"door", quor::AddDoorCommand},
    {"web", quor::AddWebCommand},
    {"vote", quor::AddVoteCommand},
    {"wall", quor::AddWallCommand},
    {"flame", quor::AddFlameCommand},
    {"log", quor::AddLogCommand},
    {nullptr, quor::AddServeCommands},
    {"messages", quor::AddMessagesCommand},
    {"files", quor::AddFilesCommand},
    {"net", quor::AddNetCommand},
    {"run", quor::AddRunCommand},
    {"init", quor::AddInitCommand},
    {"users", quor::AddUsersCommand},
};

// A visit is a process of its own, and building every command's options
// takes CLI11 half a millisecond: `run` and `door` build only their own.
bool Builds(const Command& command, const char* chosen) {
  const bool visit = std::strcmp(chosen, "run") == 0 || std::strcmp(chosen, "door") == 0;
  return !visit || (command.name != nullptr && std::strcmp(command.name, chosen) == 0);
}

// Every subcommand that command offers, in the order the help lists them.
std::string CommandNames(CLI::App& command) {
  std::string names;
  for (const CLI::App* sub : command.get_subcommands([](const CLI::App*) { return true; })) {
    names += (names.empty() ? "" : ", ") + sub->get_name();
  }
  return names;
}

// A command that needs a subcommand and got none, or a word that is none of
// its subcommands: say which word, and what would do.
bool ExplainMissingCommand(CLI::App& app) {
  CLI::App* at = &app;
  std::string path = "quor";
  for (auto parsed = at->get_subcommands(); !parsed.empty(); parsed = at->get_subcommands()) {
    at = parsed.front();
    path += " " + at->get_name();
  }
  if (at->get_require_subcommand_min() == 0 || !at->get_subcommands().empty()) return false;
  std::vector<std::string> words = at->remaining();
  for (CLI::App* up = at->get_parent(); words.empty() && up != nullptr; up = up->get_parent()) words = up->remaining();
  if (words.empty() || words.front().starts_with('-')) {
    const std::string before = words.empty() ? "" : " before '" + words.front() + "'";
    std::fprintf(stderr, "%s: a command is needed%s, one of: %s\n", path.c_str(), before.c_str(),
                 CommandNames(*at).c_str());
  } else {
    std::fprintf(stderr, "%s: no command '%s'; the commands are: %s\n", path.c_str(), words.front().c_str(),
                 CommandNames(*at).c_str());
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"QUOR: a suite of BBS door modules and the host that runs them"};
  app.require_subcommand(1);
  const char* chosen = argc > 1 ? argv[1] : "";
  for (const Command& command : kCommands) {
    if (Builds(command, chosen)) command.add(app);
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    if (ExplainMissingCommand(app)) return quor::kUsage;
    std::fprintf(stderr, "quor: %s (see quor --help)\n", e.what());
    return quor::kUsage;
  }
  return 0;
}
