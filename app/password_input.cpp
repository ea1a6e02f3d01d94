#include "app/password_input.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include "board/credentials.h"
#include "serve/login.h"

namespace quor {
namespace {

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

bool Refuse(std::string& password, const char* why, std::string& error) {
  serve::Forget(password);
  error = why;
  return false;
}

}  // namespace

bool ReadNewPassword(const std::string& name, std::string& password, std::string& error) {
  const bool terminal = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &typedMode) == 0;
  if (terminal) {
    ::signal(SIGINT, OnInterrupt);
    ::signal(SIGTERM, OnInterrupt);
    std::string again;
    const std::string prompt = "New password for " + name + ": ";
    if (!AskWithoutEcho(prompt.c_str(), password) || !AskWithoutEcho("The same again: ", again)) {
      serve::Forget(again);
      return Refuse(password, "no password given", error);
    }
    const bool same = password == again;
    serve::Forget(again);
    if (!same) return Refuse(password, "the two passwords were not the same", error);
  } else if (!ReadSecretLine(password)) {
    return Refuse(password, "no password on standard input", error);
  }
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.size() < board::kMinPassword) return Refuse(password, "a password has at least 8 characters", error);
  return true;
}

}  // namespace quor
