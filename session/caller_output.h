// What goes to the caller: module text with the host's colour codes, form
// feeds and TAB waits, the host's own sequences and notices, all through
// the terminal encoder to the line; and the cursor row as far as the host
// can tell, for showing files a screen at a time.
#pragma once

#include <string>
#include <string_view>

#include "terminal/line.h"
#include "terminal/terminal.h"

namespace quor::session {

class CallerOutput {
 public:
  CallerOutput(terminal::Line& line, terminal::TerminalMode mode) : line_(line), encoder_(mode) {}

  const terminal::TerminalEncoder& encoder() const { return encoder_; }
  // Terminal bytes to the line; nothing once the module hung up. Throws
  // CallEnd (carrier) when the line cannot take them.
  void Send(std::string_view bytes);
  // Module text up to its first TAB, which it takes off text too; true when
  // it stopped at one, the wait for Enter being the caller's to do.
  bool SendModuleText(std::string_view& text);
  // CP437 text, encoded for the caller straight into the line's buffer.
  void SendText(std::string_view text);
  // A line of the host's own, on a line of its own.
  void Notice(std::string_view text);
  void GotoXY(int column, int row);
  // The terminal's own attributes again after the last module, when an
  // escape sequence may have changed them. Not through Send: the visit is
  // over, and a line that is gone is no news.
  void RestoreAttributes();

  // After HostHangUp nothing more goes out, and no key is read.
  void HangUp() { hungUp_ = true; }
  bool hungUp() const { return hungUp_; }

  // The caller's cursor row (0 is the top): line feeds of module text
  // since the last clear screen, or what a display file left.
  int row() const { return row_; }
  void set_row(int row) { row_ = row; }

 private:
  terminal::Line& line_;
  terminal::TerminalEncoder encoder_;
  bool hungUp_ = false;
  int row_ = 0;
  bool escaped_ = false;  // an escape sequence went out: attributes may have changed
};

}  // namespace quor::session
