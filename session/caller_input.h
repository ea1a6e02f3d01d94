// What the caller types: keys, a key out of a set, an edited line. Every
// wait for a key is held to the call's limits: a caller out of time or
// idle too long is told so and the call ends (CallEnd, as time); carrier
// loss ends it at once.
#pragma once

#include <string>
#include <string_view>

#include "session/call_timer.h"
#include "session/caller_output.h"
#include "terminal/line.h"
#include "terminal/terminal.h"

namespace quor {

class CallerInput {
 public:
  // Echo and notices go to output; the keys come from line, in UTF-8 or
  // CP437, timed on clock.
  CallerInput(Line& line, CallerOutput& output, const CallTimer& timer, bool utf8, Clock clock)
      : line_(line), output_(output), timer_(timer), keys_(line, utf8, std::move(clock)) {}

  // midLine: a key of a line being typed, which holds the time warnings
  // back (see KeyWait).
  int Key(bool midLine = false);
  // The first key that is one of allowed.
  char KeyOf(std::string_view allowed);
  void WaitForEnter();
  // One edited line of at most maxLength printable characters, echoed as
  // typed; mode is one of the kInput kinds and flags.
  std::string EditLine(int maxLength, int mode);

 private:
  Line& line_;
  CallerOutput& output_;
  const CallTimer& timer_;
  KeyReader keys_;
};

}  // namespace quor
