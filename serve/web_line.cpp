#include "serve/web_line.h"

#include "serve/nodes.h"

namespace quor::serve {

void ServeWebCall(int stream, const Call& call) {
  session::EventLog log(call.board.home + "quor.log", std::to_string(call.node));
  log.SetPeer(call.peer);
  log.Write("connect web");
  ArmLoginDeadline(call.settings.loginSeconds);
  NodeTable nodes(call.board.home);
  terminal::FdLine socket(stream, stream);
  NodeLine line(socket, stream);
  // The page is xterm.js: nothing to find out, and no answer to wait for.
  const terminal::TerminalMode mode{true, true};
  Talk talk(line, mode, call.settings.idleSeconds);
  const auto caller =
      EndOfLogin(Login(talk, LoginPlace{call.board, call.settings, nodes, log, call.address}), line, stream, call, log);
  if (!caller) return;
  PlayCall(line, call, *caller, talk.mode(), "web", kWebRows, [](const std::function<void(int)>&) {}, log);
}

}  // namespace quor::serve
