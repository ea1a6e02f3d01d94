// The call's clock: the caller's time left, and the limits every wait for
// the caller is held to (the time for the call with its warnings, the idle
// limit with its warning), for keys and for output alike.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "session/call_end.h"
#include "terminal/line.h"
#include "terminal/terminal.h"

namespace quor::session {

struct CallLimits {
  int minutes = 0;           // the caller's time for the call
  // The call ends when it is up (door mode, the server), and the caller is
  // warned at 5, 2 and 1 minutes left, each once and only when the call had
  // more than that.
  bool enforceTime = false;
  // No key for that long ends the call, with a warning 30 seconds before
  // (half the time before, for a limit under a minute). 0: no idle limit.
  int idleSeconds = 0;
};

class CallTimer {
 public:
  // The call starts now: startSeconds on the host's clock (HostTime's, which
  // the minutes left count on), and now on clock (which the limits count on).
  CallTimer(CallLimits limits, terminal::Clock clock, std::time_t startSeconds);

  // Whole minutes left at now on the host's clock, never below 0.
  int MinutesLeft(std::time_t now) const;
  // A caller who stops reading is held to the same limits as one who stops
  // typing.
  void LimitWrites(terminal::Line& line) const;
  // Time that does not count against the call (a chat with the sysop): the
  // call's end moves on by that many seconds.
  void Credit(std::int64_t seconds);

 private:
  friend class KeyWait;
  // The notice due with msLeft of the call left, once per warning; empty
  // when none is. How long from then until the next one is due (-1: none).
  std::string TimeWarning(std::int64_t msLeft) const;
  std::int64_t NextWarningIn(std::int64_t msLeft) const;

  CallLimits limits_;
  terminal::Clock clock_;
  std::time_t startSeconds_;
  std::int64_t timeEndMs_;  // on clock_
  // The first of kWarnMinutes not yet given; the call's, whichever wait
  // gives it.
  mutable std::size_t nextWarning_ = 0;
};

// One wait for a key under the call's limits. The idle time counts from
// the start of the wait: each key starts it afresh. A wait in the middle of
// a typed line holds the time warnings back for the next one: a notice
// there would part the line on the screen from the text it holds.
class KeyWait {
 public:
  explicit KeyWait(const CallTimer& timer, bool midLine = false);

  struct Step {
    int timeoutMs = -1;  // how long the next read may wait; -1: for ever
    std::string notice;  // to tell the caller before that; empty: nothing
    bool ends = false;   // the call ends, as how says, once told
    EndHow how = EndHow::Time;
  };
  // What is due at the clock's now. A limit is looked at again after
  // every read, as the wait ends at the nearer of them.
  Step Next();

 private:
  const CallTimer& timer_;
  bool midLine_;
  std::int64_t idleMs_;
  std::int64_t idleEndMs_;
  std::int64_t warnBeforeMs_;
  bool warned_ = false;
};

}  // namespace quor::session
