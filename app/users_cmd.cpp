#include "app/users_cmd.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/cli.h"
#include "app/serve_cmd.h"
#include "board/board.h"
#include "board/console_text.h"
#include "board/names.h"
#include "board/user_admin.h"
#include "board/users.h"
#include "host/cp437.h"
#include "msgareas/messages.h"

namespace quor {
namespace {

struct UsersArgs {
  std::string home;
  board::User user;     // the one to add
  std::string newName;  // rename's second name
  board::UserChange change;
};

// The base of the board, waiting as long as a recording would for a lock;
// null (with the status set) when the board or the base cannot be used.
std::unique_ptr<board::UserBase> OpenBase(const board::BoardConfig& board, int& status) {
  auto users = std::make_unique<board::UserBase>(board.home + "users.db", board::kRecordWaitMs);
  if (!users->error().empty()) {
    status = Fail(users->error(), kUnusable);
    return nullptr;
  }
  return users;
}

std::optional<board::BoardConfig> OpenBoard(const UsersArgs& args, int& status) {
  std::string error;
  auto board = board::LoadBoard(board::ChooseHome(args.home), error);
  if (!board) status = Fail(error, kUnusable);
  return board;
}

std::string Taken(const std::string& stored) { return "there is a user " + Quoted(stored) + " already"; }

int Add(UsersArgs args) {
  if (const std::string refusal = board::RefusalOf(args.user); !refusal.empty()) return Fail(refusal, kUsage);
  args.user.name = board::NormalName(args.user.name);  // as the base stores it
  int status = 0;
  const auto board = OpenBoard(args, status);
  if (!board) return status;
  board::UserAdmin admin(board->home + "users.db");
  if (const auto stored = admin.Resolve(args.user.name)) return Fail(Taken(*stored), kUsage);
  if (!admin.error().empty()) return Fail(admin.error(), kUnusable);
  auto users = OpenBase(*board, status);
  if (!users) return status;
  std::string error;
  if (!users->Add(args.user, error)) return Fail("cannot add " + args.user.name + ": " + error, kUnusable);
  LogSysop(board->home, "users add " + Quoted(args.user.name));
  return 0;
}

int List(const UsersArgs& args) {
  int status = 0;
  const auto board = OpenBoard(args, status);
  if (!board) return status;
  auto users = OpenBase(*board, status);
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

// The one line and status of an admin result other than Done.
int Refused(board::UserAdmin& admin, board::UserAdmin::Result result, const std::string& name,
            const std::string& other = {}) {
  using Result = board::UserAdmin::Result;
  if (result == Result::Unknown) return Fail(NoUser(name), kUsage);
  if (result == Result::Taken) return Fail(Taken(admin.stored().empty() ? other : admin.stored()), kUsage);
  return Fail(admin.error(), kUnusable);
}

std::string DateText(const std::optional<CallDate>& date) {
  return date ? board::FormatCallDate(*date) : std::string("never");
}

int Show(const UsersArgs& args) {
  int status = 0;
  const auto board = OpenBoard(args, status);
  if (!board) return status;
  board::UserAdmin admin(board->home + "users.db");
  board::UserDetails details;
  const auto result = admin.Show(args.user.name, details);
  if (result != board::UserAdmin::Result::Done) return Refused(admin, result, args.user.name);
  const auto& user = details.user;
  std::printf("Name:           %s\nAlias:          %s\nLevel:          %d\nComment:        %s\n"
              "Screen length:  %d\nLast call:      %s\nPrevious call:  %s\nPassword:       %s\nLocked:         %s\n",
              board::ForConsole(user.name).c_str(), board::ForConsole(user.alias).c_str(), user.level,
              board::ForConsole(user.comment).c_str(), user.screenLength, DateText(user.lastCall).c_str(),
              DateText(user.previousCall).c_str(), details.hasPassword ? "set" : "none",
              details.locked ? "yes" : "no");
  return 0;
}

int Set(const UsersArgs& args) {
  const auto& change = args.change;
  if (!change.level && !change.alias && !change.comment && !change.screenLength) {
    return Fail("nothing to set: give --level, --alias, --comment or --screen-length", kUsage);
  }
  board::User checked{.name = args.user.name, .alias = change.alias.value_or(""), .comment = change.comment.value_or("")};
  if (const std::string refusal = board::RefusalOf(checked); !refusal.empty()) return Fail(refusal, kUsage);
  int status = 0;
  const auto board = OpenBoard(args, status);
  if (!board) return status;
  board::UserAdmin admin(board->home + "users.db");
  const auto result = admin.Set(args.user.name, change);
  if (result != board::UserAdmin::Result::Done) return Refused(admin, result, args.user.name);
  std::string what;
  if (change.level) what += " --level " + std::to_string(*change.level);
  if (change.alias) what += " --alias " + Quoted(*change.alias);
  if (change.comment) what += " --comment " + Quoted(*change.comment);
  if (change.screenLength) what += " --screen-length " + std::to_string(*change.screenLength);
  LogSysop(board->home, "users set " + Quoted(admin.stored()) + what);
  return 0;
}

int Rename(UsersArgs args) {
  if (const std::string refusal = board::RefusalOf({.name = args.newName}); !refusal.empty()) {
    return Fail(refusal, kUsage);
  }
  args.newName = board::NormalName(args.newName);  // as the base stores it
  int status = 0;
  const auto board = OpenBoard(args, status);
  if (!board) return status;
  board::UserAdmin admin(board->home + "users.db");
  const auto result = admin.Rename(args.user.name, args.newName);
  if (result != board::UserAdmin::Result::Done) return Refused(admin, result, args.user.name, args.newName);
  LogSysop(board->home, "users rename " + Quoted(admin.stored()) + " " + Quoted(args.newName));
  // The messages the user can see by name alone follow the new one.
  if (std::error_code none; std::filesystem::exists(board->home + msgareas::kMessageBaseFile, none)) {
    try {
      msgareas::MessageBase(board->home + msgareas::kMessageBaseFile).RenameUser(admin.stored(), args.newName);
    } catch (const msgareas::MessageBaseError& e) {
      return Fail(std::string("renamed in the user base, but their mail keeps the old name: ") + e.what(), kUnusable);
    }
  }
  std::printf("%s is now %s.\n", Quoted(board::ForConsole(admin.stored())).c_str(),
              Quoted(board::ForConsole(args.newName)).c_str());
  return 0;
}

int Delete(const UsersArgs& args) {
  int status = 0;
  const auto board = OpenBoard(args, status);
  if (!board) return status;
  board::UserAdmin admin(board->home + "users.db");
  const auto result = admin.Delete(args.user.name);
  if (result != board::UserAdmin::Result::Done) return Refused(admin, result, args.user.name);
  LogSysop(board->home, "users delete " + Quoted(admin.stored()));
  std::printf("%s deleted; what they wrote stays under that name.\n",
              Quoted(board::ForConsole(admin.stored())).c_str());
  return 0;
}

int Lock(const UsersArgs& args, bool locked) {
  int status = 0;
  const auto board = OpenBoard(args, status);
  if (!board) return status;
  board::UserAdmin admin(board->home + "users.db");
  const auto result = admin.Lock(args.user.name, locked);
  if (result != board::UserAdmin::Result::Done) return Refused(admin, result, args.user.name);
  LogSysop(board->home, std::string(locked ? "users lock " : "users unlock ") + Quoted(admin.stored()));
  std::printf(locked ? "%s is locked: no login until 'quor users unlock'.\n" : "%s may log in again.\n",
              Quoted(board::ForConsole(admin.stored())).c_str());
  return 0;
}

CLI::App* AddUserCommand(CLI::App& users, UsersArgs& args, const char* name, const char* help) {
  auto* command = users.add_subcommand(name, help);
  command->add_option("name", args.user.name, "The user's name")->required();
  AddHomeOption(*command, args.home, "Board directory");
  return command;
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

  AddUserCommand(*users, *args, "show", "Show everything stored of a user but the password")->callback([args] {
    std::exit(Show(*args));
  });
  auto* set = AddUserCommand(*users, *args, "set", "Change a user's level, alias, comment or screen length");
  set->add_option("--level", args->change.level, "Security level")->check(CLI::Range(-32768, 32767));
  set->add_option("--alias", args->change.alias, "Alias (empty: none)");
  set->add_option("--comment", args->change.comment, "Comment shown by the club roster");
  set->add_option("--screen-length", args->change.screenLength, "Lines on the caller's screen")
      ->check(CLI::Range(0, 65535));
  set->callback([args] { std::exit(Set(*args)); });
  auto* rename = AddUserCommand(*users, *args, "rename", "Give a user another name");
  rename->add_option("new", args->newName, "The new name")->required();
  rename->callback([args] { std::exit(Rename(*args)); });
  AddUserCommand(*users, *args, "delete", "Remove a user; what they wrote stays under their name")->callback([args] {
    std::exit(Delete(*args));
  });
  AddUserCommand(*users, *args, "lock", "Refuse a user's logins, keeping the password")->callback([args] {
    std::exit(Lock(*args, true));
  });
  AddUserCommand(*users, *args, "unlock", "Let a locked user log in again")->callback([args] {
    std::exit(Lock(*args, false));
  });
}

}  // namespace quor
