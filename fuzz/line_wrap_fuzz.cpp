// The wall's line editor over arbitrary keys: once with any line count and
// margin, straight, and once in a write command that saves, whose wall must
// then hold at most four lines of at most 72 characters above its rule.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz.h"
#include "graffiti/line_wrap.h"
#include "host/cp437.h"

namespace {

using quor::graffiti::Outbuf;

std::int16_t maxLines = 4;
std::int16_t width = 71;

int Editor(int, char**) {
  Outbuf entry;
  std::memset(static_cast<void*>(&entry), 'X', sizeof entry);
  quor::graffiti::line_wrap(entry, maxLines, width);
  for (const auto& line : entry.line) {
    if (strnlen(line, sizeof line) == sizeof line) std::abort();
  }
  return 0;
}

constexpr auto kRule = quor::Cp437("─────────\r\n\r\n");

// Checks the newest block; an empty wall is one the caller did not save to.
void CheckWall(const std::string& wall) {
  if (wall.empty()) return;
  const std::string rule = kRule.c_str();
  const std::size_t top = wall.find(rule[0]);
  if (top == std::string::npos || wall.compare(top, rule.size(), rule) != 0) std::abort();
  const std::string body = wall.substr(0, top);
  int lines = 0;
  for (std::size_t at = 0; at <= body.size(); ++lines) {
    std::size_t end = body.find("\r\n", at);
    if (end == std::string::npos) end = body.size();
    if (end - at > 72) std::abort();
    for (std::size_t i = at; i < end; ++i) {
      const auto c = static_cast<unsigned char>(body[i]);
      if (c < 0x20 || c > 0x7F) std::abort();
    }
    at = end + 2;
  }
  if (lines > 4 + 1) std::abort();  // four lines, and the rule's own start
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  auto& board = quor::fuzz::Board();
  const std::string keys = quor::fuzz::Bytes(data + 2, size - 2);
  maxLines = static_cast<std::int8_t>(data[0]);
  width = static_cast<std::int8_t>(data[1]);
  quor::fuzz::RunEntry(Editor, keys);
  for (const char* wall : {"text/Graffiti.asc", "text/Graffiti.ans", "text/GraffSys.ans"}) board.Remove(wall);
  quor::testing::RunVisit(board, {.module = "graffiti", .keys = "W" + keys + "\x1bYE\r"});
  CheckWall(board.Read("text/Graffiti.asc"));
  return 0;
}
