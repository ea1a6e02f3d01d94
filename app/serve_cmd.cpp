#include "app/serve_cmd.h"

#include <CLI/CLI.hpp>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>

#include "app/cli.h"
#include "board/board.h"
#include "board/credentials.h"
#include "serve/listener.h"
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
  // A board that never ran the server has no node table, and gets none.
  serve::NodeTable table(board->home);
  if (table.exists() && !table.ok()) return Fail("cannot open " + board->home + "nodes.db", kUnusable);
  std::fputs(serve::FormatWho(table.List()).c_str(), stdout);
  return 0;
}

// The terminal's mode while a password is typed without echo, for a ^C.
termios typedMode;
bool echoOff = false;

void OnInterrupt(int signal) {
  if (echoOff) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &typedMode);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// One line from standard input, the line end taken off; false at its end.
bool ReadSecretLine(std::string& line) {
  line.clear();
  for (int c; (c = std::getchar()) != EOF;) {
    if (c == '\n') return true;
    if (line.size() < 4096) line.push_back(static_cast<char>(c));
  }
  return !line.empty();
}

bool AskWithoutEcho(const char* prompt, std::string& line) {
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  termios quiet = typedMode;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  echoOff = true;
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  const bool got = ReadSecretLine(line);
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &typedMode);
  echoOff = false;
  std::fputs("\n", stderr);
  return got;
}

int Passwd(const std::string& home, const std::string& name) {
  std::string error;
  const auto board = board::LoadBoard(board::ChooseHome(home), error);
  if (!board) return Fail(error, kUnusable);
  std::string password;
  const bool terminal = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &typedMode) == 0;
  if (terminal) {
    ::signal(SIGINT, OnInterrupt);
    ::signal(SIGTERM, OnInterrupt);
    std::string again;
    const std::string prompt = "New password for " + name + ": ";
    if (!AskWithoutEcho(prompt.c_str(), password) || !AskWithoutEcho("The same again: ", again)) {
      serve::Forget(password);
      return Fail("no password given", kUsage);
    }
    const bool same = password == again;
    serve::Forget(again);
    if (!same) {
      serve::Forget(password);
      return Fail("the two passwords were not the same", kUsage);
    }
  } else if (!ReadSecretLine(password)) {
    return Fail("no password on standard input", kUsage);
  }
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.size() < board::kMinPassword) {
    serve::Forget(password);
    return Fail("a password has at least 8 characters", kUsage);
  }
  board::Credentials credentials(board->home + "users.db");
  const bool stored = credentials.SetPassword(name, password, error);
  serve::Forget(password);
  if (!stored) return Fail(error, kUnusable);
  std::printf("Password of %s set.\n", name.c_str());
  return 0;
}

}  // namespace

void AddServeCommands(CLI::App& app) {
  auto args = std::make_shared<ServeArgs>();
  auto* serve = app.add_subcommand("serve", "Serve the board to callers over telnet and SSH");
  serve->add_option("--home", args->home, "Board directory (else $QUOR_HOME, else ./bbs)");
  serve->add_option("--telnet", args->overrides.telnet, "Telnet address (default 127.0.0.1:2323; off: none)");
  serve->add_option("--ssh", args->overrides.ssh, "SSH address (default: off)");
  serve->add_option("--nodes", args->overrides.nodes, "Callers at once (default 8)")->check(CLI::Range(1, 999));
  serve->add_option("--start", args->overrides.startModule, "Module a caller starts in (default support)");
  serve->callback([args] { std::exit(serve::RunServer(board::ChooseHome(args->home), args->overrides)); });

  auto home = std::make_shared<std::string>();
  auto* who = app.add_subcommand("who", "Show the calls in progress");
  who->add_option("--home", *home, "Board directory (else $QUOR_HOME, else ./bbs)");
  who->callback([home] { std::exit(Who(*home)); });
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
