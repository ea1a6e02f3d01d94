// How a module or a visit ends, and what ends a visit from inside any host
// call: a dropped call, a caller out of time, a log-off.
#pragma once

namespace quor::session {

// How a module or a visit ended. Idle: the caller neither typed nor took
// output for the idle limit.
enum class EndHow { Return, Exit, Carrier, Hangup, Logoff, Time, Idle };

// As traced: an idle end is "time" there, the trace's words being fixed.
constexpr const char* EndName(EndHow how) {
  switch (how) {
    case EndHow::Return: return "return";
    case EndHow::Exit: return "exit";
    case EndHow::Carrier: return "carrier";
    case EndHow::Hangup: return "hangup";
    case EndHow::Logoff: return "logoff";
    case EndHow::Time:
    case EndHow::Idle: return "time";
  }
  return "return";
}

// As logged: the log tells an idle end from a time end.
constexpr const char* LogEndName(EndHow how) { return how == EndHow::Idle ? "idle" : EndName(how); }

// Thrown where the call ends; the visit catches it where it started the
// module. Modules never see it.
struct CallEnd {
  EndHow how;
};

}  // namespace quor::session
