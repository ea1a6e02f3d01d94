#include "app/users_cmd.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/cli.h"
#include "app/serve_cmd.h"
#include "board/board.h"
#include "board/console_text.h"
#include "board/users.h"
#include "host/cp437.h"

namespace quor {
namespace {

struct UsersArgs {
  std::string home;
  board::User user;  // the one to add
};

// The base of the board, waiting as long as a recording would for a lock;
// null (with the status set) when the board or the base cannot be used.
std::unique_ptr<board::UserBase> OpenBase(const UsersArgs& args, int& status) {
  std::string error;
  const auto board = board::LoadBoard(board::ChooseHome(args.home), error);
  if (!board) {
    status = Fail(error, kUnusable);
    return nullptr;
  }
  auto users = std::make_unique<board::UserBase>(board->home + "users.db", board::kRecordWaitMs);
  if (!users->error().empty()) {
    status = Fail(users->error(), kUnusable);
    return nullptr;
  }
  return users;
}

int Add(const UsersArgs& args) {
  if (const std::string refusal = board::RefusalOf(args.user); !refusal.empty()) return Fail(refusal, kUsage);
  int status = 0;
  auto users = OpenBase(args, status);
  if (!users) return status;
  std::string error;
  if (!users->Add(args.user, error)) return Fail("cannot add " + args.user.name + ": " + error, kUnusable);
  return 0;
}

int List(const UsersArgs& args) {
  int status = 0;
  auto users = OpenBase(args, status);
  if (!users) return status;
  const auto list = users->List();
  if (users->busy()) return Fail(users->path() + ": another program holds it locked", kUnusable);
  for (const auto& user : list) {
    // Padded by the columns a name takes on the sysop's terminal.
    std::printf("%s %6d  %s\n", board::ConsolePadded(user.name, board::kNameMax).c_str(), user.level,
                board::ForConsole(user.comment).c_str());
  }
  return 0;
}

}  // namespace

void AddUsersCommand(CLI::App& app) {
  auto args = std::make_shared<UsersArgs>();
  auto* users = app.add_subcommand("users", "Look after the user base");
  users->require_subcommand(1);
  AddHomeOption(*users, args->home, "Board directory")->capture_default_str();
  auto* add = users->add_subcommand("add", "Add a user");
  add->add_option("name", args->user.name, "First and last name")->required();
  add->add_option("--level", args->user.level, "Security level")->check(CLI::Range(-32768, 32767));
  add->add_option("--comment", args->user.comment, "Comment shown by the club roster");
  add->add_option("--alias", args->user.alias, "Alias");
  AddHomeOption(*add, args->home, "Board directory");
  add->callback([args] { std::exit(Add(*args)); });
  auto* list = users->add_subcommand("list", "List the users in index order");
  AddHomeOption(*list, args->home, "Board directory");
  list->callback([args] { std::exit(List(*args)); });
  AddPasswdCommand(*users);
}

}  // namespace quor
