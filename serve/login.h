// The talk before a visit: the login screen, name and password, and the
// sign-up of a new caller. It reads keys itself (there is no module yet)
// with the idle limit of a visit.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "board/board.h"
#include "serve/nodes.h"
#include "serve/settings.h"
#include "session/eventlog.h"
#include "terminal/line.h"
#include "terminal/terminal.h"

namespace quor::serve {

// Text out through the caller's terminal, keys in with an idle limit.
class Talk {
 public:
  Talk(terminal::Line& line, terminal::TerminalMode mode, int idleSeconds);
  const terminal::TerminalMode& mode() const { return encoder_.mode(); }
  void SetMode(terminal::TerminalMode mode);
  // Module-style CP437 text, LF for a new line. False once carrier is lost.
  bool Say(std::string_view cp437);
  // UTF-8 text (quor.ini's, the user base's), as TerminalText makes it.
  bool SayUtf8(std::string_view utf8);
  // A display file's shown part, as it is.
  bool SayRaw(std::string_view cp437);
  // One line of at most maxLength printable characters, echoed, or as '*'
  // when secret. Nothing when carrier drops or no key comes in time.
  std::optional<std::string> Ask(std::string_view prompt, std::size_t maxLength, bool secret);
  terminal::Line& line() { return line_; }

 private:
  terminal::Line& line_;
  terminal::TerminalEncoder encoder_;
  std::optional<terminal::KeyReader> keys_;
  int idleMs_;
};

struct Caller {
  std::string name;  // as the user base spells it
  int level = 0;
  bool signedUp = false;
};

struct LoginPlace {
  const board::BoardConfig& board;
  const Settings& settings;
  NodeTable& nodes;
  const session::EventLog& log;
  std::string address;  // the caller's, without the port: failures count per address
};

// The login screen (the display file LOGIN, else a built-in one), then up to
// three tries of name and password, or NEW for the sign-up. The caller may
// switch the terminal mode at the name prompt. Nothing when the call ends
// before a login. signUpFirst: the caller asked for the sign-up already
// (SSH's user NEW); the login screen comes only if they go back from it.
std::optional<Caller> Login(Talk& talk, const LoginPlace& place, bool signUpFirst = false);

// Whether a name typed at the login asks for the sign-up.
bool IsNewName(const std::string& name, const Settings& settings);

// One try of a password, from any line.
struct PasswordTry {
  const LoginPlace& place;
  int fd = -1;  // the caller's socket: a wait ends when the caller goes
  // What the caller is told of a wait (SSH has no screen yet).
  std::function<void(const std::string&)> tell;
  // A refused name the user base does not know is logged as typed (an SSH
  // user name), or not at all (a telnet name prompt, where a password
  // typed one prompt too early would land in the log).
  bool logUnknownName = false;
};

enum class TryResult {
  Ok,        // stored names the user
  Refused,   // wrong name or password, counted as a failure
  TurnedAway,  // the name is tried too often just now: nothing was checked
  Unusable,  // the user base cannot be read
  Gone,      // the caller left, or could not be given a turn in time
};

// The address's lock-out wait, the name's turn and a turn at the server's
// gate of password checks, then the check itself, logged. The secret is
// wiped. storedName gets the name as the base spells it.
TryResult TryPassword(const PasswordTry& attempt, const std::string& name, std::string& secret,
                      std::string& storedName);

// UTF-8 text as the caller's terminal takes it: the characters themselves
// on a UTF-8 line, CP437 ('?' for a character it lacks) on a CP437 one; LF
// becomes CR LF, other controls are dropped. Text that is not UTF-8 is
// taken as CP437.
std::string TerminalText(const terminal::TerminalEncoder& encoder, std::string_view utf8);

// A name as it may stand in a log line: UTF-8, controls shown as '?', at
// most 64 characters.
std::string LoggedName(const std::string& name);

// Whether a sign-up name (UTF-8, taken in its stored form) may be taken:
// 1 to 35 characters without controls; not NEW, All or Sysop, nor the
// sysop's or the booth maker's name, in any form (board::NameKey) or as the
// modules' CP437 records compare it. Whether another user has it, the user
// base says. Why not, or "".
std::string NameProblem(const std::string& name, const board::BoardConfig& board);

// Wipes a typed secret from memory.
void Forget(std::string& secret);

}  // namespace quor::serve
