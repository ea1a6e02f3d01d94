// What the caller types: keys, a key out of a set, an edited line. Every
// wait for a key is held to the call's limits: a caller out of time or
// idle too long is told so and the call ends (CallEnd, as time); carrier
// loss ends it at once.
#pragma once

#include <functional>
#include <string>
#include <vector>
#include <string_view>

#include "session/call_timer.h"
#include "session/caller_output.h"
#include "terminal/line.h"
#include "terminal/terminal.h"

namespace quor::session {

class CallerInput {
 public:
  // Echo and notices go to output; the keys come from line, in UTF-8 or
  // CP437, timed on clock.
  CallerInput(terminal::Line& line, CallerOutput& output, const CallTimer& timer, bool utf8, terminal::Clock clock)
      : line_(line), output_(output), timer_(timer), clock_(clock), keys_(line, utf8, std::move(clock)) {}

  // midLine: a key of a line being typed, which holds the time warnings
  // back (see KeyWait).
  int Key(bool midLine = false);
  // The same, but -1 when no key came within ms.
  int KeyWithin(int ms, bool midLine = false);
  // The first key that is one of allowed.
  char KeyOf(std::string_view allowed);
  void WaitForEnter();
  // One edited line of at most maxLength printable characters, echoed as
  // typed; mode is one of the kInput kinds and flags.
  std::string EditLine(int maxLength, int mode);

  // Messages from other callers, looked for about once a second while a
  // key is awaited and shown where the time warnings are: never in the
  // middle of a typed line.
  void WatchMessages(std::function<std::vector<std::string>()> take) { messages_ = std::move(take); }

 private:
  static constexpr int kMessagePollMs = 1000;
  // Due messages; at most one look a second, however fast the keys come.
  std::vector<std::string> DueMessages();
  std::function<std::vector<std::string>()> messages_;
  std::int64_t lastLookMs_ = -kMessagePollMs;
  terminal::Line& line_;
  CallerOutput& output_;
  const CallTimer& timer_;
  terminal::Clock clock_;
  terminal::KeyReader keys_;
};

}  // namespace quor::session
