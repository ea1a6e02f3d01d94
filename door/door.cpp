#include "door/door.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>

#include "board/exit_status.h"
#include "board/users.h"
#include "host/cp437.h"
#include "session/eventlog.h"
#include "session/local_services.h"
#include "session/trace.h"
#include "suite/modules.h"
#include "terminal/line.h"
#include "terminal/telnet.h"

namespace quor::door {
namespace {

// The log tells a caller who did nothing apart from one whose time ran
// out; the trace, whose words are fixed, says "time" for both.
const char* LogName(session::EndHow how) { return how == session::EndHow::Idle ? "idle" : session::EndName(how); }

// The socket to talk telnet on, -1 for standard I/O, or an error.
int ChooseSocket(const DoorArgs& args, const DropFile& drop, std::string& error) {
  if (args.socket) {
    if (!terminal::IsSocket(*args.socket)) error = "--socket " + std::to_string(*args.socket) + " is not an open socket";
    return *args.socket;
  }
  if (args.stdio || !drop.telnet) return -1;
  return terminal::IsSocket(drop.handle) ? drop.handle : -1;
}

std::string StartEvent(const session::SuiteModule& module, const session::VisitOptions& options, const DropFile& drop,
                       const DoorArgs& args, int socket) {
  std::string line = socket >= 0 ? "socket " + std::to_string(socket) : "standard I/O";
  if (socket < 0 && !args.stdio && drop.telnet && drop.handle >= 0) {
    line += " (handle " + std::to_string(drop.handle) + " is no open socket)";
  }
  return std::string("start ") + module.name + " caller " + session::JsonString(board::RecordText(options.userName)) + " (" +
         DropFormatName(drop.format) + (drop.local ? ", local" : "") + ", " + line + ", " +
         (options.rip ? "RIP" : options.terminal.ansi ? "ANSI" : "plain") + ", " +
         (options.terminal.utf8 ? "UTF-8" : "CP437") + ", " + std::to_string(*options.minutes) + " min)";
}

session::EndHow Play(const session::SuiteModule& module, const DoorArgs& args, session::VisitOptions options, int socket) {
  if (socket >= 0) {
    terminal::TelnetLine line(socket);
    session::Visit visit(std::move(options), line);
    line.OnWindowRows([&visit](int rows) { visit.User().screenLength = static_cast<std::uint16_t>(rows); });
    return visit.Run(module, args.params);
  }
  terminal::FdLine line(STDIN_FILENO, STDOUT_FILENO);
  if (!options.screenLength && line.IsTerminal()) {
    if (const int rows = line.WindowRows(); rows > 0) options.screenLength = rows;
  }
  session::Visit visit(std::move(options), line);
  return visit.Run(module, args.params);
}

// Logs message as an error and says it on standard error; the status of a
// door that cannot go on.
int Failed(const session::EventLog& log, const std::string& message) {
  log.Write("error " + message);
  return board::Fail(message, board::kUnusable);
}

// The visit, and the call it belongs to recorded in the user base for the
// news screen of the next one.
int PlayAndRecord(const session::SuiteModule& module, const DoorArgs& args, const board::BoardConfig& board,
                  const DropFile& drop, session::VisitOptions options, int socket, const session::EventLog& log) {
  const std::time_t start = std::time(nullptr);
  board::User caller;
  caller.name = std::string(Utf8Prefix(options.userName, board::kNameMax));
  caller.level = drop.level;
  caller.screenLength = options.screenLength.value_or(board.screenLength);
  board::CallRule rule = board::BoardCallRule(board);
  rule.dropLastCall = drop.lastCall;
  // Read with a short wait: a base another program holds must not keep the
  // caller from the first screen. The visit reads the same base.
  std::optional<board::UserBase> users(std::in_place, board.home + "users.db");
  if (!users->error().empty()) return Failed(log, users->error());
  options.lastCall = board::PreviousCall(*users, caller.name, start, rule);
  if (users->busy()) log.Write("error the user base is busy: the visit goes on without it");
  options.users = &*users;
  options.log = &log;
  try {
    const session::EndHow how = Play(module, args, std::move(options), socket);
    log.Write(std::string("end ") + module.name + " " + LogName(how));
  } catch (const std::exception& e) {
    return Failed(log, std::string("the visit failed: ") + e.what());
  }
  std::string error;
  if (board::RecordsCallers(board)) {
    users->WaitAgain(board::kRecordWaitMs);  // the visit has read all it will; the record waits longer
    if (!users->RecordVisit(caller, rule, start, std::time(nullptr), true, error)) {
      log.Write("error cannot record the call: " + error);
    }
  }
  return 0;
}

}  // namespace

session::VisitOptions DoorVisitOptions(const DoorArgs& args, const board::BoardConfig& board, const DropFile& drop) {
  session::VisitOptions options;
  options.board = board;
  if (!drop.sysopName.empty()) options.board.sysopName = drop.sysopName;
  if (!drop.bbsName.empty()) options.board.bbsName = drop.bbsName;
  const bool realFirst = board::Lower(board.Setting("Door", "Name", "alias")) == "real";
  const std::string& first = realFirst ? drop.realName : drop.alias;
  options.userName = first.empty() ? (realFirst ? drop.alias : drop.realName) : first;
  options.minutes = drop.minutes;
  options.screenLength = drop.screenLength;
  options.rip = drop.rip;
  options.terminal.ansi = drop.ansi || drop.rip;
  options.terminal.utf8 = args.charset == "utf8";
  options.enforceTime = true;
  options.idleSeconds = args.idleSeconds;
  options.modules = suite::SuiteModules();
  options.bbsMenu = drop.bbsSoftware.empty() ? "BBS" : drop.bbsSoftware;
  options.level = drop.level;
  session::EventLog log(board.home + "quor.log", std::to_string(args.node.value_or(drop.node.value_or(1))));
  options.services = session::MakeDoorServices(options.bbsMenu, std::move(log));
  return options;
}

int RunDoor(const DoorArgs& args) {
  const session::SuiteModule* module = session::FindModule(suite::SuiteModules(), args.module);
  if (module == nullptr) return board::Fail("unknown module '" + args.module + "' (see quor door --help)", board::kUsage);
  std::string error;
  const auto board = board::LoadBoard(board::ChooseHome(args.home), error);
  if (!board) return board::Fail(error, board::kUnusable);
  session::EventLog log(board->home + "quor.log", args.node ? std::to_string(*args.node) : "-");
  auto fail = [&log](const std::string& message) { return Failed(log, message); };

  const auto drop = ReadDropFile(args.dropFile, error);
  if (!drop) return fail(error);
  log.SetNode(args.node.value_or(drop->node.value_or(1)));
  const int socket = ChooseSocket(args, *drop, error);
  if (!error.empty()) return fail(error);

  session::VisitOptions options = DoorVisitOptions(args, *board, *drop);
  std::ofstream trace;
  if (!args.trace.empty()) {
    trace.open(args.trace, std::ios::trunc);
    if (!trace) return fail("cannot write trace file " + args.trace);
    options.trace = &trace;
  }
  terminal::CatchCallerSignals();
  log.Write(StartEvent(*module, options, *drop, args, socket));
  return PlayAndRecord(*module, args, *board, *drop, std::move(options), socket, log);
}

}  // namespace quor::door
