// One node process: a call from connect to goodbye. The listener forks one
// per caller, so a crash or a hang ends that caller's call only.
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "board/board.h"
#include "serve/login.h"
#include "serve/settings.h"
#include "session/eventlog.h"
#include "terminal/line.h"
#include "terminal/terminal.h"

namespace quor::serve {

// A node's exit status when the caller did not get through the login (for
// SSH, the handshake too) in time.
inline constexpr int kNoLoginInTime = 3;

struct Call {
  int node = 0;
  std::string peer;     // "127.0.0.1:40112", for the log
  std::string address;  // "127.0.0.1": failed logins count per address
  std::string line;     // "telnet" or "ssh"
  std::time_t since = 0;
  board::BoardConfig board;
  Settings settings;
};

// The caller's line in a node process, with the server's going-down notice,
// which the listener may send at any moment (SIGUSR1): it is shown at the
// next wait for a key.
class NodeLine final : public terminal::Line {
 public:
  NodeLine(terminal::Line& inner, int fd) : inner_(inner), fd_(fd) {}
  int Read(int timeoutMs) override;
  bool Write(std::string_view bytes) override { return inner_.Write(bytes); }
  bool WriteText(const terminal::TerminalEncoder& encoder, std::string_view cp437) override {
    return inner_.WriteText(encoder, cp437);
  }
  void Flush() override { inner_.Flush(); }
  int PollDescriptor() const override { return inner_.PollDescriptor(); }
  void LimitWrites(std::optional<Clock::time_point> deadline, std::chrono::milliseconds idle) override {
    inner_.LimitWrites(deadline, idle);
  }
  Stall stall() const override { return inner_.stall(); }
  // Called once the login took its last Enter: a line feed that comes
  // first is the second half of that Enter (CR LF), not the visit's.
  void SkipLineFeedOfEnter() { skipLineFeed_ = true; }

 private:
  int ReadByte(int timeoutMs);
  terminal::Line& inner_;
  int fd_;  // what the inner line reads from
  bool skipLineFeed_ = false;
};

// Signals of a node process, right after the fork: SIGHUP and SIGTERM are
// carrier loss, SIGUSR1 with a number of seconds is the going-down notice,
// SIGINT is the listener's.
void PrepareNodeProcess();

// The text of the going-down notice.
std::string GoingDownText(int seconds);

// The login deadline, from now: once it has passed, a call still logging
// in reads as carrier loss, and a few seconds later the node process ends
// whatever it waits for. Disarmed once the caller has logged in.
void ArmLoginDeadline(int seconds);
void DisarmLoginDeadline();
// Whether the deadline passed before DisarmLoginDeadline.
bool LoginTimedOut();
// What a caller is told at the deadline.
std::string LoginDeadlineText(int seconds);

// Where a login on socket's line ends: the caller, or nothing when the
// deadline passed (the caller is told on the socket itself, as the line is
// closed by then) or the call dropped; the end is logged either way.
std::optional<Caller> EndOfLogin(std::optional<Caller> caller, terminal::Line& line, int socket, const Call& call,
                                 const session::EventLog& log);

// Serves a telnet caller on socket until the call is over.
void ServeTelnetCall(int socket, const Call& call);

// The call after the login: the start module as a visit, a goodbye line when
// it returns, and the call recorded as the caller's last. watchRows(f) makes
// the line call f with each new window height (null: stop).
void PlayCall(terminal::Line& line, const Call& call, const Caller& caller, terminal::TerminalMode mode, const std::string& how,
              int rows, const std::function<void(std::function<void(int)>)>& watchRows, const session::EventLog& log);

// "ANSI, UTF-8" and the like.
std::string ModeName(const terminal::TerminalMode& mode);

}  // namespace quor::serve
