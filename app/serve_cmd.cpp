#include "app/serve_cmd.h"

#include <CLI/CLI.hpp>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>

#include "app/cli.h"
#include "app/password_input.h"
#include "board/board.h"
#include "board/console_text.h"
#include "board/credentials.h"
#include "board/user_admin.h"
#include "listener/listener.h"
#include "serve/login.h"
#include "serve/nodes.h"

namespace quor {
namespace {

struct ServeArgs {
  std::string home;
  serve::Overrides overrides;
};

int Who(const std::string& home) {
  std::string error;
  const auto board = board::LoadBoard(board::ChooseHome(home), error);
  if (!board) return Fail(error, kUnusable);
  // Read only: a board that never ran the server gets no node table, and
  // a stopped one's is left as it is.
  serve::NodeTable table(board->home, true);
  if (table.exists() && !table.ok()) return Fail("cannot open " + board->home + "nodes.db", kUnusable);
  std::fputs(serve::FormatWho(table.List()).c_str(), stdout);
  return 0;
}

// The sysop's end of a chat: lines typed here go to the caller at Enter, the
// caller's are printed as they come (controls made visible). "/q" or the end
// of input ends it; so does the caller leaving.
int Chat(const std::string& home, int node) {
  std::string error;
  const auto board = board::LoadBoard(board::ChooseHome(home), error);
  if (!board) return Fail(error, kUnusable);
  serve::NodeTable table(board->home);
  if (!table.exists() || !table.ok()) return Fail("no server has run on " + board->home, kUnusable);
  std::string caller;
  for (const auto& row : table.List()) {
    if (row.node == node) caller = row.caller;
  }
  if (!table.Answer(node)) return Fail("node " + std::to_string(node) + " has not paged the sysop", kUsage);
  LogSysop(board->home, "chat " + std::to_string(node));
  std::printf("Chatting with %s on node %d; /q ends it.\n",
              board::ForConsole(caller).c_str(), node);
  std::fflush(stdout);
  std::string pending;
  bool open = true;
  while (open) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (::poll(&in, 1, 300) > 0) {
      char buffer[512];
      const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (got <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(got));
      for (std::size_t end; open && (end = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "/q") open = false;
        else if (!line.empty()) table.Say(node, true, line);
      }
    }
    for (const std::string& line : table.Hear(node, false)) {
      std::printf("%s: %s\n", board::ForConsole(caller).c_str(), board::ForConsole(line).c_str());
    }
    std::fflush(stdout);
    if (table.PageState(node) != "chat") {
      std::printf("The caller has left.\n");
      return 0;
    }
  }
  table.EndChat(node);
  std::printf("The chat is over.\n");
  return 0;
}

int Passwd(const std::string& home, const std::string& name) {
  std::string error;
  const auto board = board::LoadBoard(board::ChooseHome(home), error);
  if (!board) return Fail(error, kUnusable);
  // Before any password is typed: a name the base lacks would waste it.
  board::UserAdmin admin(board->home + "users.db");
  const auto stored = admin.Resolve(name);
  if (!stored) return admin.error().empty() ? Fail(NoUser(name), kUsage) : Fail(admin.error(), kUnusable);
  std::string password;
  if (!ReadNewPassword(*stored, password, error)) return Fail(error, kUsage);
  board::Credentials credentials(board->home + "users.db");
  const bool set = credentials.SetPassword(*stored, password, error);
  serve::Forget(password);
  if (!set) return Fail(error, kUnusable);
  LogSysop(board->home, "users passwd " + Quoted(*stored));
  std::printf("Password of %s set.\n", stored->c_str());
  return 0;
}

}  // namespace

void AddServeCommands(CLI::App& app) {
  auto args = std::make_shared<ServeArgs>();
  auto* serve = app.add_subcommand("serve", "Serve the board to callers over telnet and SSH");
  serve->add_option("--home", args->home, kHomeHelp);
  serve->add_option("--telnet", args->overrides.telnet, "Telnet address (default 127.0.0.1:2323; off: none)");
  serve->add_option("--ssh", args->overrides.ssh, "SSH address (default: off)");
  serve->add_option("--web", args->overrides.web, "Web address: the board's page and terminal (default: off)");
  serve->add_option("--nodes", args->overrides.nodes, "Callers at once (default 8)")->check(CLI::Range(1, 999));
  serve->add_option("--start", args->overrides.startModule, "Module a caller starts in (default support)");
  serve->callback([args] { std::exit(listener::RunServer(board::ChooseHome(args->home), args->overrides)); });

  auto home = std::make_shared<std::string>();
  auto* who = app.add_subcommand("who", "Show the calls in progress");
  who->add_option("--home", *home, kHomeHelp);
  who->callback([home] { std::exit(Who(*home)); });

  struct ChatArgs {
    std::string home;
    int node = 0;
  };
  auto chat = std::make_shared<ChatArgs>();
  auto* chatCommand = app.add_subcommand("chat", "Answer a caller's page: chat line by line");
  chatCommand->add_option("NODE", chat->node, "The node that paged")->required();
  chatCommand->add_option("--home", chat->home, kHomeHelp);
  chatCommand->callback([chat] { std::exit(Chat(chat->home, chat->node)); });
}

void AddPasswdCommand(CLI::App& users) {
  struct Args {
    std::string name, home;
  };
  auto args = std::make_shared<Args>();
  auto* passwd = users.add_subcommand(
      "passwd", "Set a user's password for logins over the network (read from the terminal or standard input)");
  passwd->add_option("name", args->name, "The user's name")->required();
  passwd->add_option("--home", args->home, "Board directory");
  passwd->callback([args, &users] {
    // --home may stand before the subcommand too.
    std::string home = args->home;
    if (home.empty()) {
      if (auto* option = users.get_option_no_throw("--home"); option != nullptr && option->count() > 0) {
        home = option->as<std::string>();
      }
    }
    std::exit(Passwd(home, args->name));
  });
}

}  // namespace quor
