/*
 * Takes one web call from its connect entry in the log through login to the end of play, all on
 * the stream it was given. The login deadline is armed before Login starts, and a login that gives
 * no caller ends the call without playing it.
 */
#include "listener/web_line.h"

#include "serve/nodes.h"

namespace quor::listener {

void ServeWebCall(int stream, const serve::Call& call) {
  session::EventLog log(call.board.home + "quor.log", std::to_string(call.node));
  log.SetPeer(call.peer);
  log.Write("connect web");
  serve::ArmLoginDeadline(call.settings.loginSeconds);
  serve::NodeTable nodes(call.board.home);
  terminal::FdLine socket(stream, stream);
  serve::NodeLine line(socket, stream);
  // The page is xterm.js: nothing to find out, and no answer to wait for.
  const terminal::TerminalMode mode{true, true};
  serve::Talk talk(line, mode, call.settings.idleSeconds);
  const auto caller =
      serve::EndOfLogin(Login(talk, serve::LoginPlace{call.board, call.settings, nodes, log, call.address}), line, stream, call, log);
  if (!caller) return;
  serve::PlayCall(line, call, *caller, talk.mode(), "web", kWebRows, [](const std::function<void(int)>&) {}, log);
}

}  // namespace quor::listener
