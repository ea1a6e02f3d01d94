// What the caller's terminal is, found out the way BBS callers expect: a
// terminal that answers a cursor-position request speaks ANSI, and one that
// moves a single column for a two-byte UTF-8 character speaks UTF-8.
#pragma once

#include <string>

#include "terminal/line.h"
#include "terminal/terminal.h"

namespace quor::serve {

struct Detected {
  terminal::TerminalMode mode{false, false};
  bool answered = false;  // the terminal reported its cursor
};

// Asks over line; each question waits at most waitMs for its answer. Bytes
// that are not an answer (keys typed early) are dropped. A closed line ends
// it at once, as plain.
Detected DetectTerminal(terminal::Line& line, int waitMs = 1000);

// A terminal type as the client named it, fit for a log line: printable
// ASCII only, at most 40 characters.
std::string CleanTerminalType(const std::string& type);

}  // namespace quor::serve
