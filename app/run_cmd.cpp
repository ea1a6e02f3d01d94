#include "app/run_cmd.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/cli.h"
#include "board/board.h"
#include "board/call_date.h"
#include "board/users.h"
#include "session/visit.h"
#include "suite/modules.h"
#include "terminal/line.h"

namespace quor {
namespace {

struct RunArgs {
  std::string module;
  std::vector<std::string> params;
  std::string home, user, trace, lastCall, charset;
  std::optional<long long> time;
  std::optional<int> minutes, screenLength;
  bool rip = false, plain = false, noPause = false;
};

bool LocaleWantsUtf8() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      const std::string v = value;
      return v.find("UTF-8") != std::string::npos || v.find("utf8") != std::string::npos ||
             v.find("UTF8") != std::string::npos || v.find("utf-8") != std::string::npos;
    }
  }
  return false;
}

std::time_t Now(const RunArgs& args) { return args.time ? static_cast<std::time_t>(*args.time) : std::time(nullptr); }

session::VisitOptions RunVisitOptions(const RunArgs& args, const board::BoardConfig& board) {
  session::VisitOptions options;
  options.board = board;
  options.userName = args.user;
  if (args.time) options.fixedTime = static_cast<std::time_t>(*args.time);
  options.minutes = args.minutes;
  options.screenLength = args.screenLength;
  options.rip = args.rip;
  options.terminal.ansi = !args.plain;
  options.terminal.utf8 = args.charset.empty() ? LocaleWantsUtf8() : args.charset == "utf8";
  options.noPause = args.noPause;
  options.modules = suite::SuiteModules();
  return options;
}

// The visit on standard I/O; a terminal's own window gives the screen
// length unless the command line or quor.ini does.
void Play(const session::SuiteModule& module, const RunArgs& args, session::VisitOptions options) {
  terminal::CatchCallerSignals();
  terminal::FdLine line(0, 1);
  if (!options.screenLength && line.IsTerminal() && options.board.Setting("Caller", "ScreenLength").empty()) {
    if (const int rows = line.WindowRows(); rows > 0) options.screenLength = rows;
  }
  session::Visit visit(std::move(options), line);
  visit.Run(module, args.params);
}

int Run(const RunArgs& args) {
  const session::SuiteModule* module = session::FindModule(suite::SuiteModules(), args.module);
  if (module == nullptr) return Fail("unknown module '" + args.module + "' (see quor run --help)", kUsage);
  std::optional<CallDate> lastCall;
  if (!args.lastCall.empty() && !(lastCall = board::ParseCallDate(args.lastCall))) {
    return Fail("--last-call wants a date YYYY-MM-DDTHH:MM, not '" + args.lastCall + "'", kUsage);
  }
  std::string error;
  const auto board = board::LoadBoard(board::ChooseHome(args.home), error);
  if (!board) return Fail(error, kUnusable);
  std::optional<board::UserBase> users(std::in_place, board->home + "users.db");
  if (!users->error().empty()) return Fail(users->error(), kUnusable);
  // The caller's previous call as door runs work it out, unless --last-call
  // gives it: then nothing is recorded either.
  const std::string caller = args.user.empty() ? board->sysopName : args.user;
  const std::time_t start = Now(args);
  const auto rule = board::BoardCallRule(*board);
  const bool record = !lastCall && board::RecordsCallers(*board);
  if (!lastCall) {
    lastCall = board::PreviousCall(*users, caller, start, rule);
    if (users->busy()) std::fprintf(stderr, "quor: the user base is busy: the visit goes on without it\n");
  }
  session::VisitOptions options = RunVisitOptions(args, *board);
  options.lastCall = lastCall;
  options.users = &*users;
  std::ofstream trace;
  if (!args.trace.empty()) {
    trace.open(args.trace, std::ios::trunc);
    if (!trace) return Fail("cannot write trace file " + args.trace, kUnusable);
    options.trace = &trace;
  }
  Play(*module, args, std::move(options));
  if (record) {
    users->WaitAgain(board::kRecordWaitMs);  // the visit has read all it will; the record waits longer
    if (!users->RecordVisit({.name = caller}, rule, start, Now(args), false, error)) {
      std::fprintf(stderr, "quor: cannot record the call: %s\n", error.c_str());
    }
  }
  return 0;
}

}  // namespace

void AddRunCommand(CLI::App& app) {
  auto args = std::make_shared<RunArgs>();
  auto* run = app.add_subcommand("run", "Run a module for a caller at this terminal");
  run->add_option("module", args->module, suite::SuiteModuleNames())->required();
  run->add_option("params", args->params, "The menu entry's parameter text");
  AddHomeOption(*run, args->home);
  run->add_option("--user", args->user, "Caller's name (default: the sysop)");
  run->add_option("--trace", args->trace, "Write a JSON Lines call trace to FILE");
  run->add_option("--time", args->time, "Fix the clock to this Unix second")
      ->check(CLI::Range(0LL, board::kLastCallTime));
  run->add_option("--minutes", args->minutes, "Minutes left in the call")->check(CLI::Range(0, 100000));
  run->add_option("--screen-length", args->screenLength, "Lines on the caller's screen")->check(CLI::Range(0, 65535));
  run->add_option("--last-call", args->lastCall, "Caller's previous call, YYYY-MM-DDTHH:MM");
  run->add_flag("--rip", args->rip, "The caller has RIP graphics");
  run->add_flag("--plain", args->plain, "The caller has no ANSI: no escape sequences");
  run->add_option("--charset", args->charset, "cp437 or utf8 (default: from the locale)")
      ->check(CLI::IsMember({"cp437", "utf8"}));
  run->add_flag("--no-pause", args->noPause, "Pauses return at once");
  run->callback([args] { std::exit(Run(*args)); });
}

}  // namespace quor
