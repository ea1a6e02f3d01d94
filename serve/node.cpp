#include "serve/node.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>

#include "board/users.h"
#include "host/cp437.h"
#include "serve/detect.h"
#include "serve/nodes.h"
#include "serve/services.h"
#include "session/visit.h"
#include "suite/modules.h"
#include "terminal/telnet.h"

namespace quor::serve {
namespace {

// The going-down notice comes in through a pipe, so a wait for a key
// wakes up for it; the handler only writes the seconds there.
int noticePipe[2] = {-1, -1};

void OnNotice(int, siginfo_t* info, void*) {
  const int seconds = info != nullptr ? info->si_value.sival_int : 60;
  const int saved = errno;
  [[maybe_unused]] const ssize_t n = ::write(noticePipe[1], &seconds, sizeof seconds);
  errno = saved;
}

void OnHangup(int) { terminal::SignalHangup(); }

// How long the node waits after its login deadline for the call to wind
// up before it ends the process itself.
constexpr unsigned kLoginGraceSeconds = 5;

volatile std::sig_atomic_t loginTimedOut = 0;

void OnLoginDeadline(int) {
  if (loginTimedOut != 0) ::_exit(kNoLoginInTime);  // still not done: a wait that never looks
  loginTimedOut = 1;
  terminal::SignalHangup();
  ::alarm(kLoginGraceSeconds);
}

}  // namespace

std::string ModeName(const terminal::TerminalMode& mode) {
  return std::string(mode.ansi ? "ANSI" : "plain") + ", " + (mode.utf8 ? "UTF-8" : "CP437");
}

std::string GoingDownText(int seconds) {
  return "The board is going down in " + std::to_string(seconds) + (seconds == 1 ? " second." : " seconds.");
}

void ArmLoginDeadline(int seconds) {
  struct sigaction deadline {};
  deadline.sa_handler = OnLoginDeadline;  // no SA_RESTART: a waiting call wakes up
  ::sigaction(SIGALRM, &deadline, nullptr);
  ::alarm(static_cast<unsigned>(std::max(seconds, 1)));
}

void DisarmLoginDeadline() { ::alarm(0); }

bool LoginTimedOut() { return loginTimedOut != 0; }

std::string LoginDeadlineText(int seconds) {
  return "No login within " + std::to_string(seconds) + (seconds == 1 ? " second" : " seconds") + ": goodbye.";
}

void PrepareNodeProcess() {
  if (::pipe2(noticePipe, O_CLOEXEC | O_NONBLOCK) != 0) noticePipe[0] = noticePipe[1] = -1;
  struct sigaction hangup {};
  hangup.sa_handler = OnHangup;  // no SA_RESTART: a waiting read wakes up
  for (const int signal : {SIGHUP, SIGTERM}) ::sigaction(signal, &hangup, nullptr);
  // A ^C at the sysop's terminal reaches every process of the server: the
  // listener's shutdown, with its notice, ends the calls.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &ignore, nullptr);
  struct sigaction notice {};
  notice.sa_sigaction = OnNotice;
  notice.sa_flags = SA_SIGINFO;
  ::sigaction(SIGUSR1, &notice, nullptr);
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  ::sigaction(SIGCHLD, &plain, nullptr);
  plain.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &plain, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

int NodeLine::Read(int timeoutMs) {
  for (;;) {
    const int byte = ReadByte(timeoutMs);
    if (!skipLineFeed_ || byte < 0) return byte;
    skipLineFeed_ = false;
    if (byte != '\n') return byte;
  }
}

int NodeLine::ReadByte(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  for (;;) {
    const int byte = inner_.Read(0);
    if (byte != kTimeout) return byte;
    const int wait = timeoutMs < 0 ? -1 : MillisecondsUntil(deadline);
    if (wait == 0) return kTimeout;
    pollfd ready[2] = {{fd_, POLLIN, 0}, {noticePipe[0], POLLIN, 0}};
    const int n = ::poll(ready, noticePipe[0] >= 0 ? 2 : 1, wait);
    if (terminal::HangupSignalled()) return kClosed;
    if (n < 0 && errno != EINTR) return kClosed;
    if (n > 0 && (ready[1].revents & POLLIN) != 0) {
      int seconds = 0;
      while (::read(noticePipe[0], &seconds, sizeof seconds) == sizeof seconds) {
      }
      inner_.Write("\r\n" + GoingDownText(seconds) + "\r\n");
      inner_.Flush();
    }
  }
}

namespace {

// What the steps of one played call share.
struct Play {
  terminal::Line& line;
  const Call& call;
  const Caller& caller;
  terminal::TerminalMode mode;
  int rows;
  const session::EventLog& log;
};

session::VisitOptions OptionsFor(const Play& play, const session::SuiteModule& module, int minutes, NodeTable& nodes) {
  session::VisitOptions options;
  options.board = play.call.board;
  options.userName = play.caller.name;
  options.minutes = minutes;
  if (play.rows > 0) options.screenLength = play.rows;
  options.terminal = play.mode;
  options.enforceTime = true;
  options.idleSeconds = play.call.settings.idleSeconds;
  options.modules = suite::SuiteModules();
  options.level = play.caller.level;
  options.services = MakeServerServices(nodes, play.call.node, module.name, play.log);
  return options;
}

CallDate PreviousCall(const Play& play, board::UserBase& users, std::time_t start, const board::CallRule& rule) {
  const CallDate previous = board::PlanCall(users.Find(play.caller.name), start, rule).previousCall.value_or(CallDate{});
  if (users.busy()) play.log.Write("error the user base is busy: the visit goes on without it");
  return previous;
}

session::EndHow RunVisit(const Play& play, session::VisitOptions options, const session::SuiteModule& module,
                const std::function<void(std::function<void(int)>)>& watchRows) {
  session::EndHow end = session::EndHow::Carrier;
  session::Visit visit(std::move(options), play.line);
  watchRows([&visit](int height) { visit.User().screenLength = static_cast<std::uint16_t>(height); });
  play.log.Write(std::string("start ") + module.name);
  try {
    end = visit.Run(module, {});
    play.log.Write(std::string("end ") + module.name + " " + session::LogEndName(end));
  } catch (const std::exception& e) {
    play.log.Write(std::string("error the visit failed: ") + e.what());
  }
  watchRows(nullptr);
  return end;
}

// The next call's "previous call" (the news screen) is this one, also when
// it dropped.
void RecordCall(const Play& play, board::UserBase& users, const board::CallRule& rule, std::time_t start) {
  board::User record;
  record.name = play.caller.name;
  record.level = play.caller.level;
  record.screenLength = play.rows > 0 ? play.rows : play.call.board.screenLength;
  users.WaitAgain(board::kRecordWaitMs);  // the visit has read all it will; the record waits longer
  std::string error;
  if (!users.RecordVisit(record, rule, start, std::time(nullptr), false, error)) {
    play.log.Write("error cannot record the call: " + error);
  }
}

}  // namespace

void PlayCall(terminal::Line& line, const Call& call, const Caller& caller, terminal::TerminalMode mode, const std::string& how,
              int rows, const std::function<void(std::function<void(int)>)>& watchRows, const session::EventLog& log) {
  NodeTable nodes(call.board.home);
  const session::SuiteModule* module = session::FindModule(suite::SuiteModules(), call.settings.startModule);
  if (module == nullptr) {
    log.Write("error no module '" + call.settings.startModule + "' to start");
    line.Write(terminal::TerminalEncoder(mode).Text("\nThis board is not ready for callers yet. Please call back later.\n"));
    return;
  }
  const Play play{line, call, caller, mode, rows, log};
  const int minutes = MinutesForLevel(call.board, caller.level);
  nodes.SetCaller({call.node, 0, caller.name, module->name, call.since, call.peer, call.line});
  nodes.AddLogin(call.node, caller.name);
  log.Write("login \"" + caller.name + "\" level " + std::to_string(caller.level) + " (" + how + ", " +
            ModeName(mode) + ", " + std::to_string(minutes) + " min)");

  session::VisitOptions options = OptionsFor(play, *module, minutes, nodes);
  const std::time_t start = std::time(nullptr);
  const board::CallRule rule = board::BoardCallRule(call.board);
  // A short wait: a base another program holds must not keep the caller
  // from the first screen. The visit reads the same base.
  board::UserBase users(call.board.home + "users.db");
  options.lastCall = PreviousCall(play, users, start, rule);
  options.users = &users;
  options.log = &log;
  const session::EndHow end = RunVisit(play, std::move(options), *module, watchRows);
  if (end == session::EndHow::Return || end == session::EndHow::Exit) {
    line.Write(TerminalText(terminal::TerminalEncoder(mode),
                            "\nGoodbye, " + AsUtf8(caller.name) + ". Thanks for calling " + call.board.bbsName + "!\n"));
    line.Flush();
    log.Write("goodbye");
  }
  RecordCall(play, users, rule, start);
}

std::optional<Caller> EndOfLogin(std::optional<Caller> caller, terminal::Line& line, int socket, const Call& call,
                                 const session::EventLog& log) {
  DisarmLoginDeadline();
  if (LoginTimedOut()) {
    // The line reads and writes as closed by now: the notice goes as it is.
    const std::string notice = "\r\n" + LoginDeadlineText(call.settings.loginSeconds) + "\r\n";
    [[maybe_unused]] const ssize_t n = ::send(socket, notice.data(), notice.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    log.Write("hangup before login (no login in time)");
    return std::nullopt;
  }
  if (!caller) {
    line.Flush();
    log.Write("hangup before login");
  }
  return caller;
}

void ServeTelnetCall(int socket, const Call& call) {
  session::EventLog log(call.board.home + "quor.log", std::to_string(call.node));
  log.SetPeer(call.peer);
  log.Write("connect telnet");
  ArmLoginDeadline(call.settings.loginSeconds);
  NodeTable nodes(call.board.home);
  terminal::TelnetLine telnet(socket);
  telnet.AskTerminalType();
  NodeLine line(telnet, socket);
  int rows = 0;
  telnet.OnWindowRows([&rows](int height) { rows = height; });
  Detected detected = DetectTerminal(line);
  const std::string type = CleanTerminalType(telnet.TerminalType());
  if (board::Lower(type) == "dumb") detected.mode = terminal::TerminalMode{false, false};

  Talk talk(line, detected.mode, call.settings.idleSeconds);
  const auto caller =
      EndOfLogin(Login(talk, LoginPlace{call.board, call.settings, nodes, log, call.address}), line, socket, call, log);
  if (!caller) return;
  line.SkipLineFeedOfEnter();
  PlayCall(line, call, *caller, talk.mode(), "telnet" + (type.empty() ? std::string() : " " + type), rows,
           [&telnet](std::function<void(int)> f) { telnet.OnWindowRows(std::move(f)); }, log);
}

}  // namespace quor::serve
