#include "board/console_text.h"

#include <uniwidth.h>

#include <algorithm>
#include <cstdio>

#include "host/cp437.h"
#include "host/text.h"

namespace quor::board {
namespace {

// Length of the colour sequence at the start of text (ESC [ digits and ';'
// then m), 0 when there is none.
std::size_t ColourSequence(std::string_view text) {
  if (text.size() < 3 || text[0] != '\x1b' || text[1] != '[') return 0;
  for (std::size_t i = 2; i < text.size(); ++i) {
    const char c = text[i];
    if (c == 'm') return i + 1;
    if ((c < '0' || c > '9') && c != ';') return 0;
  }
  return 0;
}

void AppendVisible(std::string& out, char32_t code) {
  char shown[8];
  if (code < 0x20) {
    std::snprintf(shown, sizeof shown, "^%c", static_cast<char>(code + 0x40));
  } else if (code == 0x7F) {
    std::snprintf(shown, sizeof shown, "^?");
  } else {
    std::snprintf(shown, sizeof shown, "<%02X>", static_cast<unsigned>(code));
  }
  out += shown;
}

// uc_width gives -1 for a control; they are made visible before counting.
int Width(char32_t code) { return std::max(uc_width(static_cast<ucs4_t>(code), "UTF-8"), 0); }

// Pads or cuts ForConsole's text to width columns; cut only when cut.
std::string Fit(std::string_view text, std::size_t width, bool cut) {
  const std::string shown = ForConsole(text);
  std::size_t columns = 0;
  std::size_t end = shown.size();
  for (std::size_t at = 0; at < shown.size();) {
    const std::size_t start = at;
    const char32_t code = NextUtf8(shown, at);
    const int w = Width(code);
    if (cut && columns + static_cast<std::size_t>(w) > width) {
      end = start;
      break;
    }
    columns += static_cast<std::size_t>(w);
  }
  std::string out = shown.substr(0, end);
  if (columns < width) out.append(width - columns, ' ');
  return out;
}

}  // namespace

std::string ForConsole(std::string_view text, ConsoleForm form) {
  const std::string utf8 = AsUtf8(text);
  std::string out;
  out.reserve(utf8.size());
  const std::string_view all(utf8);
  for (std::size_t at = 0; at < all.size();) {
    if (form.colours != Colours::kShown) {
      if (const std::size_t n = ColourSequence(all.substr(at)); n > 0) {
        if (form.colours == Colours::kKept) out.append(all.substr(at, n));
        at += n;
        continue;
      }
    }
    const std::size_t start = at;
    const char32_t code = NextUtf8(all, at);
    if (code == '\n' && form.lines) {
      out += '\n';
    } else if (IsControlCode(code)) {
      AppendVisible(out, code);
    } else {
      out.append(all.substr(start, at - start));
    }
  }
  return out;
}

std::size_t ConsoleWidth(std::string_view utf8) {
  std::size_t columns = 0;
  for (std::size_t at = 0; at < utf8.size();) {
    const int w = Width(NextUtf8(utf8, at));
    columns += static_cast<std::size_t>(w > 0 ? w : 0);
  }
  return columns;
}

std::string ConsoleColumn(std::string_view text, std::size_t width) { return Fit(text, width, true); }

std::string ConsolePadded(std::string_view text, std::size_t width) { return Fit(text, width, false); }

std::string ConsoleJson(std::string_view text) {
  const std::string utf8 = AsUtf8(text);
  std::string out = "\"";
  const std::string_view all(utf8);
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t start = at;
    const char32_t code = NextUtf8(all, at);
    switch (code) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (IsControlCode(code)) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(code));
          out += escape;
        } else {
          out.append(all.substr(start, at - start));
        }
    }
  }
  return out + "\"";
}

}  // namespace quor::board
