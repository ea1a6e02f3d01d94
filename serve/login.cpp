#include "serve/login.h"

#include <sodium.h>
#include <strings.h>

#include <chrono>
#include <thread>

#include "board/credentials.h"
#include "board/display.h"
#include "board/files.h"
#include "board/names.h"
#include "board/users.h"
#include "host/cp437.h"
#include "serve/check_gate.h"

namespace quor::serve {
namespace {

constexpr int kTries = 3;
constexpr int kLockoutFailures = 10;
constexpr int kLockoutWindow = 600;

// Passwords are hashed as UTF-8 whatever the caller's terminal, so the one
// set with `quor users passwd` on a UTF-8 console matches the one typed on a
// CP437 terminal.
std::string PasswordBytes(const std::string& cp437) {
  std::string utf8;
  for (const char c : cp437) AppendUtf8(utf8, Cp437ToUnicode(static_cast<unsigned char>(c)));
  return utf8;
}

bool Same(const std::string& a, const char* b) { return ::strcasecmp(a.c_str(), b) == 0; }

std::string ModeText(const terminal::TerminalMode& mode) {
  return std::string(mode.ansi ? "ANSI" : "plain") + ", " + (mode.utf8 ? "UTF-8" : "CP437");
}

// A wait that ends early when carrier drops; false then.
bool Wait(int seconds, int fd) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (terminal::HangupSignalled() || !PeerStillThere(fd)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// The server's gate of password checks; false when the caller went, or no
// turn came within the idle limit, while waiting.
bool TakeCheckTurn(CheckTurn& turn, const PasswordTry& attempt) {
  const auto& place = attempt.place;
  const int limit = place.settings.idleSeconds > 0 ? place.settings.idleSeconds : 300;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(limit);
  bool late = false;
  std::string error;
  const bool taken = turn.Take(
      [&] {
        late = std::chrono::steady_clock::now() >= until;
        return !late && !terminal::HangupSignalled() && PeerStillThere(attempt.fd);
      },
      error);
  if (!error.empty()) place.log.Write("error " + error);
  if (late) {
    place.log.Write("login wait: no turn to check the password in " + std::to_string(limit) +
                    (limit == 1 ? " second" : " seconds"));
    attempt.tell("The board is too busy to check passwords just now. Please call back later.\n");
  }
  return taken;
}

// A hash made or checked in a turn at the gate.
template <typename Work>
bool InCheckTurn(const PasswordTry& attempt, const Work& work) {
  CheckTurn turn(attempt.place.board.home + "checks.lock", attempt.place.settings.passwordChecks);
  if (!TakeCheckTurn(turn, attempt)) return false;
  work();
  return true;
}

PasswordTry TalkTry(Talk& talk, const LoginPlace& place) {
  return PasswordTry{place, talk.line().PollDescriptor(), [&talk](const std::string& text) {
                       talk.Say(text);
                       talk.line().Flush();
                     }};
}

void ShowLoginScreen(Talk& talk, const LoginPlace& place) {
  const auto graphics = talk.mode().ansi ? board::Graphics::Ansi : board::Graphics::Plain;
  std::string screen;
  if (const auto path = board::FindDisplayFile(place.board.textDir, "LOGIN", graphics);
      path && board::ReadWholeFile(*path, screen)) {
    talk.SayRaw(board::ShownPart(screen));
  } else {
    talk.Say("\f\n");
    talk.SayUtf8("Welcome to " + place.board.bbsName + ".\n\n");
  }
  // Two lines: as one it ran past 80 columns and wrapped mid-word.
  talk.Say("Your terminal: " + ModeText(talk.mode()) + ".\n" +
           "Type /ansi, /plain, /utf8 or /cp437 as your name to change it.\n");
  if (place.settings.newUsers) talk.Say("New here? Type NEW as your name.\n");
}

// The name prompt's commands that switch the terminal; true when name was one.
bool SwitchMode(Talk& talk, const std::string& name) {
  terminal::TerminalMode mode = talk.mode();
  if (Same(name, "/ansi")) mode.ansi = true;
  else if (Same(name, "/plain")) mode.ansi = false;
  else if (Same(name, "/utf8")) mode.utf8 = true;
  else if (Same(name, "/cp437")) mode.utf8 = false;
  else return false;
  talk.SetMode(mode);
  talk.Say("Terminal: " + ModeText(mode) + ".\n");
  return true;
}

// A password typed twice alike and long enough; nothing when the call ends.
std::optional<std::string> NewPassword(Talk& talk) {
  for (int tries = 0; tries < kTries; ++tries) {
    auto first = talk.Ask("Choose a password (at least 8 characters): ", board::kMaxPassword, true);
    if (!first) return std::nullopt;
    if (first->size() < board::kMinPassword) {
      Forget(*first);
      talk.Say("That is too short.\n");
      continue;
    }
    auto again = talk.Ask("The same password again: ", board::kMaxPassword, true);
    if (!again) {
      Forget(*first);
      return std::nullopt;
    }
    const bool same = *first == *again;
    Forget(*again);
    if (same) return first;
    Forget(*first);
    talk.Say("The two were not the same.\n");
  }
  return std::nullopt;
}

// Whether the sign-up limits let one more from the caller's address in;
// take: count it. Refusals are logged and told.
bool SignUpAllowed(Talk& talk, const LoginPlace& place, bool take) {
  const auto& settings = place.settings;
  const SignUpLimit limit = place.nodes.SignUp(place.address, settings.signUpsPerAddress, settings.signUpsPerHour, take);
  if (limit == SignUpLimit::Ok) return true;
  const bool address = limit == SignUpLimit::Address;
  place.log.Write("sign-up refused: " +
                  (address ? std::to_string(settings.signUpsPerAddress) + " from this address"
                           : std::to_string(settings.signUpsPerHour) + " from all addresses") +
                  " in the last hour");
  talk.Say(address ? "No more new callers from your address just now. Please call back later.\n"
                   : "No more new callers just now. Please call back later.\n");
  talk.line().Flush();
  return false;
}

std::optional<Caller> SignUp(Talk& talk, const LoginPlace& place) {
  if (!SignUpAllowed(talk, place, false)) return std::nullopt;
  talk.Say("\nNew caller sign-up. Enter alone goes back to the login.\n");
  for (int tries = 0; tries < kTries; ++tries) {
    const auto typed = talk.Ask("Your name (first and last): ", 35, false);
    if (!typed) return std::nullopt;
    const std::string name = board::NameFromCp437(*typed);  // stored as UTF-8, whatever the terminal
    if (name.empty()) return Caller{};  // back to the login
    if (const std::string problem = NameProblem(name, place.board); !problem.empty()) {
      talk.Say(problem + "\n");
      continue;
    }
    if (board::UserBase(place.board.home + "users.db").Find(name)) {
      talk.Say("That name is taken.\n");
      continue;
    }
    auto password = NewPassword(talk);
    if (!password) return std::nullopt;
    std::string secret = PasswordBytes(*password);
    Forget(*password);
    // Counted before the hash: callers signing up at once from one address
    // cannot all slip under the limit.
    if (!SignUpAllowed(talk, place, true)) {
      Forget(secret);
      return std::nullopt;
    }
    board::User user;
    user.name = name;
    user.level = place.settings.newUserLevel;
    std::string error;
    board::Credentials credentials(place.board.home + "users.db");
    bool added = false;
    const bool turn = InCheckTurn(TalkTry(talk, place), [&] { added = credentials.AddUser(user, secret, error); });
    Forget(secret);
    if (!turn) return std::nullopt;
    if (added) {
      place.log.Write("sign-up \"" + LoggedName(name) + "\" level " + std::to_string(user.level));
      return Caller{name, user.level, true};
    }
    if (error == "taken") {
      talk.Say("That name is taken.\n");
      continue;
    }
    place.log.Write("error sign-up failed: " + error);
    talk.Say("Sorry, the user base cannot take new callers now.\n");
    return std::nullopt;
  }
  return std::nullopt;
}

// After many failures from the caller's address, a wait before the password
// is checked; false when carrier drops during it.
bool WaitOutLockout(const PasswordTry& attempt) {
  const auto& place = attempt.place;
  const int failures = place.nodes.RecentFailures(place.address, kLockoutWindow);
  if (failures < kLockoutFailures || place.settings.lockoutSeconds <= 0) return true;
  place.log.Write("login wait: " + std::to_string(failures) + " failures from this address in ten minutes");
  const int seconds = place.settings.lockoutSeconds;
  attempt.tell("Too many failed logins from your address: " + std::to_string(seconds) +
               (seconds == 1 ? " second's wait...\n" : " seconds' wait...\n"));
  return Wait(place.settings.lockoutSeconds, attempt.fd);
}

// A name tried often from anywhere waits its turn; false when it is turned
// away or the caller went meanwhile (gone tells which).
bool WaitForNameTurn(const PasswordTry& attempt, const std::string& key, bool& gone) {
  const auto& place = attempt.place;
  NameRule rule;
  rule.failures = place.settings.nameFailures;
  rule.longestWait = place.settings.nameWaitSeconds;
  const NameTurn turn = place.nodes.BookNameTry(key, place.address, rule);
  const std::string failures = std::to_string(turn.failures) + " failures of the name in fifteen minutes";
  if (turn.refused) {
    place.log.Write("login turned away: " + failures);
    attempt.tell("Too many failed logins for this name just now. Please try again in a few minutes.\n");
    return false;
  }
  if (turn.waitSeconds <= 0) return true;
  place.log.Write("login wait: " + failures);
  const int seconds = turn.waitSeconds;
  attempt.tell("Many failed logins for this name: " + std::to_string(seconds) +
               (seconds == 1 ? " second's wait...\n" : " seconds' wait...\n"));
  gone = !Wait(turn.waitSeconds, attempt.fd);
  return !gone;
}

// stored is the name as the base spells it, empty when the base does not know it.
void LogRefusal(const PasswordTry& attempt, const std::string& tried, const std::string& stored) {
  std::string line = "login refused";
  if (!stored.empty()) {
    line += " \"" + LoggedName(stored) + "\"";
  } else if (attempt.logUnknownName) {
    line += " \"" + LoggedName(tried) + "\" (unknown name)";
  } else {
    line += " (unknown name)";  // maybe a password typed one prompt too early: not logged
  }
  attempt.place.log.Write(line);
}

}  // namespace

void Forget(std::string& secret) {
  if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
  secret.clear();
}

TryResult TryPassword(const PasswordTry& attempt, const std::string& name, std::string& secret,
                      std::string& storedName) {
  const auto& place = attempt.place;
  const std::string key = board::NameKey(name);
  bool gone = false;
  if (!WaitOutLockout(attempt)) gone = true;
  const bool turn = !gone && WaitForNameTurn(attempt, key, gone);
  if (!turn) {
    Forget(secret);
    return gone ? TryResult::Gone : TryResult::TurnedAway;
  }
  board::LoginCheck check = board::LoginCheck::Refused;
  const bool checked = InCheckTurn(attempt, [&] {
    check = board::Credentials(place.board.home + "users.db").Check(name, secret, storedName);
  });
  Forget(secret);
  if (!checked) return TryResult::Gone;
  if (check == board::LoginCheck::Ok) {
    place.nodes.AddGoodLogin(board::NameKey(storedName), place.address);
    return TryResult::Ok;
  }
  if (check == board::LoginCheck::Unusable) {
    place.log.Write("error the user base cannot be read");
    return TryResult::Unusable;
  }
  place.nodes.AddFailure(place.address, key);
  LogRefusal(attempt, name, storedName);
  return TryResult::Refused;
}

std::string TerminalText(const terminal::TerminalEncoder& encoder, std::string_view utf8) {
  const std::string text = AsUtf8(utf8);
  std::string shown;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t from = at;
    const char32_t code = NextUtf8(text, at);
    if (code == U'\n') shown += '\n';
    if (code < 0x20 || (code >= 0x7f && code < 0xa0)) continue;
    shown.append(text, from, at - from);
  }
  if (!encoder.mode().utf8) return encoder.Text(ToCp437(shown));
  std::string out;
  for (const char c : shown) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string LoggedName(const std::string& name) {
  std::string text = AsUtf8(name);
  std::string out;
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size() && count < 64; ++count) {
    const std::size_t from = at;
    const char32_t code = NextUtf8(text, at);
    if (code < 0x20 || (code >= 0x7f && code < 0xa0) || code == U'"') {
      out += '?';
    } else {
      out.append(text, from, at - from);
    }
  }
  return out;
}

bool IsNewName(const std::string& name, const Settings& settings) { return settings.newUsers && Same(name, "NEW"); }

Talk::Talk(terminal::Line& line, terminal::TerminalMode mode, int idleSeconds)
    : line_(line), encoder_(mode), idleMs_((idleSeconds > 0 ? idleSeconds : 300) * 1000) {
  keys_.emplace(line_, mode.utf8);
}

void Talk::SetMode(terminal::TerminalMode mode) {
  encoder_ = terminal::TerminalEncoder(mode);
  keys_.emplace(line_, mode.utf8);
}

bool Talk::Say(std::string_view cp437) {
  std::string out;
  std::size_t start = 0;
  // A form feed is the only control a login text needs besides LF.
  for (std::size_t at; (at = cp437.find('\f', start)) != std::string_view::npos; start = at + 1) {
    encoder_.AppendText(out, cp437.substr(start, at - start));
    out += encoder_.Clear();
  }
  encoder_.AppendText(out, cp437.substr(start));
  return line_.Write(out);
}

bool Talk::SayUtf8(std::string_view utf8) { return line_.Write(TerminalText(encoder_, utf8)); }

bool Talk::SayRaw(std::string_view cp437) { return line_.Write(encoder_.Raw(cp437)); }

std::optional<std::string> Talk::Ask(std::string_view prompt, std::size_t maxLength, bool secret) {
  if (!Say(prompt)) return std::nullopt;
  std::string text;
  for (;;) {
    line_.Flush();
    const int key = keys_->Next(idleMs_);
    if (key == terminal::Line::kClosed || key == terminal::Line::kTimeout) {
      Forget(text);
      return std::nullopt;
    }
    if (key == kKeyEnter) break;
    if (key == kKeyBackspace) {
      if (!text.empty()) {
        text.pop_back();
        line_.Write(encoder_.Text("\b \b"));
      }
      continue;
    }
    const bool printable = (key >= 0x20 && key < 0x7f) || (key >= 0x80 && key <= 0xfe);
    if (!printable || text.size() >= maxLength) continue;
    text.push_back(static_cast<char>(key));
    const char shown = secret ? '*' : static_cast<char>(key);
    line_.Write(encoder_.Text(std::string_view(&shown, 1)));
  }
  line_.Write(encoder_.Text("\n"));
  return text;
}

std::string NameProblem(const std::string& name, const board::BoardConfig& board) {
  const std::string text = board::NormalName(name);
  const std::string key = board::NameKey(text);
  if (key.empty() || Utf8Length(text) > 35) return "A name has 1 to 35 characters.";
  for (std::size_t at = 0; at < text.size();) {
    const char32_t code = NextUtf8(text, at);
    if (code < 0x20 || (code >= 0x7f && code < 0xa0)) return "A name has no control characters.";
  }
  if (text[0] == '/') return "Please choose another name.";
  for (const char* word : {"NEW", "All", "Sysop"}) {
    if (key == board::NameKey(word)) return "Please choose another name.";
  }
  // The sysop's and the booth maker's names carry rights in the modules,
  // whether or not they are in the user base; the modules compare the
  // records' CP437, where characters CP437 lacks are all '?'.
  for (const std::string& holder : {board.sysopName, board.Setting("Vote", "MakerName")}) {
    if (board::NameKey(holder).empty()) continue;
    if (key == board::NameKey(holder) ||
        ::strcasecmp(board::RecordText(text).c_str(), board::RecordText(board::NormalName(holder)).c_str()) == 0) {
      return "That name is taken.";
    }
  }
  return {};
}

std::optional<Caller> Login(Talk& talk, const LoginPlace& place, bool signUpFirst) {
  if (signUpFirst) {
    auto caller = SignUp(talk, place);
    if (!caller || !caller->name.empty()) return caller;
  }
  ShowLoginScreen(talk, place);
  const PasswordTry attempt = TalkTry(talk, place);
  int wrong = 0;
  while (wrong < kTries) {
    const auto typed = talk.Ask("\nName: ", 35, false);
    if (!typed) return std::nullopt;
    const std::string name = board::NameFromCp437(*typed);
    if (name.empty() || SwitchMode(talk, name)) continue;
    if (IsNewName(name, place.settings)) {
      auto caller = SignUp(talk, place);
      if (!caller) return std::nullopt;
      if (!caller->name.empty()) return caller;
      continue;
    }
    auto password = talk.Ask("Password: ", board::kMaxPassword, true);
    if (!password) return std::nullopt;
    std::string secret = PasswordBytes(*password);
    Forget(*password);
    std::string stored;
    switch (TryPassword(attempt, name, secret, stored)) {
      case TryResult::Ok: {
        const auto user = board::UserBase(place.board.home + "users.db").Find(stored);
        return Caller{stored, user ? user->level : 0, false};
      }
      case TryResult::Unusable:
        talk.Say("Sorry, logins are not possible just now. Please call back later.\n");
        return std::nullopt;
      case TryResult::Gone:
        return std::nullopt;
      case TryResult::Refused:
        talk.Say("Wrong name or password.\n");
        break;
      case TryResult::TurnedAway:
        break;
    }
    ++wrong;
  }
  talk.Say("Three wrong tries: goodbye.\n");
  talk.line().Flush();
  place.log.Write("login failed three times");
  return std::nullopt;
}

}  // namespace quor::serve
