// The web front of `quor serve --web`: one process beside the listener that
// serves the board's pages, the "Call this board" page with its terminal,
// and takes WebSocket callers (libwebsockets). Each caller's WebSocket, once
// its Origin is the board's own, is turned into a plain byte stream (a
// socket pair) whose other end goes to the listener, which gives it a node
// as it gives a telnet call one, limits and all.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "board/board.h"
#include "serve/settings.h"

namespace quor::listener {

// The WebSocket's one path, and the subprotocol the page asks for.
inline constexpr const char* kWebCallPath = "/call";
inline constexpr const char* kWebProtocol = "quor";
// A message from the page (a key, a paste) is at most this long; a longer
// one ends the call (close 1009).
inline constexpr std::size_t kWebMessageMost = 4096;

// The public pages by file name, nullptr for none.
using WebPages = std::function<std::shared_ptr<const std::string>(const std::string& name)>;
// Who makes the pages for a board; the program registers it (the pages and
// how to call belong to a layer above this one). Without one, only the call
// page and its files are served.
void SetWebPages(std::function<WebPages(const board::BoardConfig&)> maker);

// Runs the front on listening socket listen until the process is ended,
// handing callers over control.
[[noreturn]] void RunWebFront(int listen, int control, const board::BoardConfig& board, const serve::Settings& settings);

// A caller handed over: the stream and who it is.
struct WebCaller {
  int stream = -1;
  std::string peer;     // for the log
  std::string address;  // limits count by it
};
// The next caller from the front on control; nothing when none came or the
// front is gone (eof set).
std::optional<WebCaller> ReceiveWebCaller(int control, bool& eof);

// "1.2.3.4:5" for the log, and in address the bare address (an IPv4
// caller on an IPv6 socket as IPv4). Defined by the listener.
std::string PeerName(const sockaddr_storage& peer, std::string& address);

}  // namespace quor::listener
