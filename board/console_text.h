// Text for the sysop's terminal. Names, subjects, walls and log lines were
// typed by callers, so every sysop command prints them through here: UTF-8
// out, and no byte that a terminal would take as a command.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quor::board {

// What becomes of colour sequences (ESC [ digits and ';' ... m): shown like
// any other control, passed on (a sysop who asked for colours), or left out.
enum class Colours { kShown, kKept, kDropped };

struct ConsoleForm {
  bool lines = false;  // LF stays a line end (else it is shown as ^J)
  Colours colours = Colours::kShown;
};

// text as UTF-8 (text that is not UTF-8 is taken as CP437, see AsUtf8),
// every control character made visible as `less` shows it: C0 as ^@ to ^_,
// DEL as ^?, C1 (U+0080 to U+009F, which 8-bit terminals obey) as <80> to
// <9F>.
std::string ForConsole(std::string_view text, ConsoleForm form = {});

// Columns UTF-8 text takes on a terminal: 2 for a wide (East Asian)
// character, 0 for a combining mark, 1 for the rest.
std::size_t ConsoleWidth(std::string_view utf8);

// ForConsole(text) in exactly width columns: padded with blanks, or cut
// after the last whole character that fits (with its combining marks).
std::string ConsoleColumn(std::string_view text, std::size_t width);

// ForConsole(text) padded to at least width columns, never cut.
std::string ConsolePadded(std::string_view text, std::size_t width);

// text (UTF-8, else CP437) as a JSON string: quotes, backslashes and every
// control character, C1 included, escaped.
std::string ConsoleJson(std::string_view text);

}  // namespace quor::board
