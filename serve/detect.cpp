#include "serve/detect.h"

#include <algorithm>
#include <chrono>
#include <optional>

namespace quor::serve {
namespace {

constexpr const char* kAskPosition = "\x1b[6n";
// U+00E9 in UTF-8: one column on a UTF-8 terminal, two on a CP437 one.
constexpr const char* kTwoByteCharacter = "\xc3\xa9";

struct Position {
  int row, column;
};

// Reads until an "ESC [ row ; column R" answer or the deadline.
std::optional<Position> ReadPosition(terminal::Line& line, int waitMs, bool& closed) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  // An answer begun by the deadline may finish a moment later: its rest
  // must not reach the name prompt as keys.
  const auto grace = deadline + std::chrono::milliseconds(200);
  enum { kIdle, kEscape, kRow, kColumn } state = kIdle;
  int row = 0, column = 0;
  for (;;) {
    const auto until = state == kIdle ? deadline : grace;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    const int byte = line.Read(static_cast<int>(left));
    if (byte == terminal::Line::kClosed) {
      closed = true;
      return std::nullopt;
    }
    if (byte == terminal::Line::kTimeout) return std::nullopt;
    if (byte == 0x1b) {
      state = kEscape;
    } else if (state == kEscape) {
      state = byte == '[' ? kRow : kIdle;
      row = column = 0;
    } else if (state == kRow && byte >= '0' && byte <= '9') {
      row = std::min(row * 10 + (byte - '0'), 9999);
    } else if (state == kRow && byte == ';') {
      state = kColumn;
    } else if (state == kColumn && byte >= '0' && byte <= '9') {
      column = std::min(column * 10 + (byte - '0'), 9999);
    } else if (state == kColumn && byte == 'R') {
      return Position{row, column};
    } else {
      state = kIdle;
    }
  }
}

}  // namespace

std::string CleanTerminalType(const std::string& type) {
  std::string clean;
  for (const char c : type) {
    if (c > 0x20 && c < 0x7f && clean.size() < 40) clean += c;
  }
  return clean;
}

Detected DetectTerminal(terminal::Line& line, int waitMs) {
  Detected found;
  bool closed = false;
  if (!line.Write(kAskPosition)) return found;
  line.Flush();
  const auto first = ReadPosition(line, waitMs, closed);
  if (!first) {
    // A plain terminal showed the request: wipe it.
    if (!closed) line.Write("\r    \r");
    return found;
  }
  found.answered = true;
  found.mode.ansi = true;
  line.Write(std::string(kTwoByteCharacter) + kAskPosition);
  line.Flush();
  const auto second = ReadPosition(line, waitMs, closed);
  found.mode.utf8 = second && second->row == first->row && second->column == first->column + 1;
  line.Write("\x1b[" + std::to_string(first->column) + "G\x1b[K");
  return found;
}

}  // namespace quor::serve
