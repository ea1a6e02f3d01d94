// The web line: a caller in the board's page, whose WebSocket the web front
// (web_front.h) has turned into a plain byte stream. To the node it is one
// more kind of caller's line, always ANSI and UTF-8 on an 80x25 terminal.
#pragma once

#include "serve/node.h"

namespace quor::listener {

// The page's terminal: its rows, and the mode the board uses on it.
inline constexpr int kWebRows = 25;

// Serves a web caller on stream (a socket of the front's) until the call is
// over.
void ServeWebCall(int stream, const serve::Call& call);

}  // namespace quor::listener
