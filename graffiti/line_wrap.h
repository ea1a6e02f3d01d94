// The small word-wrapping editor in which a caller writes an entry for the
// wall, key by key, with its own echo.
#pragma once

#include <cstdint>
#include <string_view>

namespace quor::graffiti {

inline constexpr int kEntryLines = 4;  // lines an entry may have
inline constexpr int kSpillLine = 4;   // takes a word carried past the last line; never saved
inline constexpr int kMaxWidth = 80;
// Columns 0..width, the character that starts a wrap, a line feed, the
// terminator: room for the widest margin allowed.
inline constexpr int kLineRoom = kMaxWidth + 3;

// The entry being written: lines 0..3 as typed, each ending in its line
// feed unless the caller left it with ESC.
struct Outbuf {
  char line[kEntryLines + 1][kLineRoom] = {};
};

// Lets the caller type at most max_lines lines (never more than four) with
// the right margin at column width (at most 80) into entry, which it clears
// first. Reads keys with HostGetKey until ESC, Enter on an empty line, or
// the last line is done.
void line_wrap(Outbuf& entry, std::int16_t max_lines, std::int16_t width);

// The same editor over keys typed elsewhere, without echo: an entry from
// another board is taken exactly as the caller's keys would be. Keys that
// remain when the editor is done are not looked at.
void TypeEntry(Outbuf& entry, std::string_view keys, int maxLines, int width);

}  // namespace quor::graffiti
