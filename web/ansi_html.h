// Display files for a web page: CP437 text with ANSI escape sequences drawn
// the way a PC terminal draws them, as HTML that needs no script.
#pragma once

#include <string>
#include <string_view>

namespace quor::web {

// Text for HTML: & < > " and ' escaped, nothing else changed.
std::string EscapeHtml(std::string_view utf8);

// Draws cp437 on an 80-column screen that grows downwards as far as the
// file goes: cursor moves, erases and the colours of SGR (the 16 PC colours;
// bold brightens the foreground, blink never brightens the background).
// Returns a <pre class="ansi"> block whose spans carry classes f0..f15 and
// b0..b7 (PC colour numbers), styled by kAnsiCss. Everything from a ^Z on
// is not drawn.
std::string AnsiToHtml(std::string_view cp437);

// The style sheet the spans need: the PC palette and an 80-column block,
// its font made smaller (down to 7px) where the window is narrower.
extern const char* const kAnsiCss;

}  // namespace quor::web
