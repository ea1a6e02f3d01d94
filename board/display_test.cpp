#include "board/display.h"

#include <gtest/gtest.h>

#include <string>

#include "board/files.h"
#include "testing/testing.h"

namespace quor::board {
namespace {

std::string Streamed(const std::string& path, std::size_t* blocks = nullptr) {
  std::string out;
  std::size_t count = 0;
  EXPECT_TRUE(ReadShownPart(path, [&](std::string_view block) {
    out.append(block);
    ++count;
  }));
  if (blocks != nullptr) *blocks = count;
  return out;
}

// Streaming must show what reading the whole file and cutting it shows,
// wherever the ^Z and the SAUCE record fall against the 64 KiB blocks.
TEST(DisplayFileStream, ShowsWhatTheWholeFileShows) {
  testing::TestBoard board;
  const std::string sauce = "SAUCE00" + std::string(121, 's');
  const std::size_t block = 64 * 1024;
  const std::string body(3 * block + 100, 'b');
  const struct {
    const char* what;
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"short", "hello\r\n"},
      {"short SAUCE-sized", std::string(127, 'x')},
      {"SAUCE alone", sauce},
      {"SAUCE after text", "text" + sauce},
      {"SAUCE after ^Z", "text\x1a" + sauce},
      {"SAUCE not at the end", sauce + "tail"},
      {"big with SAUCE", body + sauce},
      {"SAUCE across a block end", std::string(block - 60, 'b') + sauce},
      {"^Z first in a block", std::string(block, 'b') + "\x1a" + "after"},
      {"^Z last in a block", std::string(block - 1, 'b') + "\x1a" + "after"},
      {"SAUCE right before ^Z in a later block", body + sauce + "\x1a" + "more"},
      {"big plain", body},
  };
  for (const auto& c : cases) {
    board.Write("text/F.ANS", c.content);
    const std::string path = board.text() + "F.ANS";
    std::string whole;
    ASSERT_TRUE(ReadWholeFile(path, whole));
    EXPECT_EQ(Streamed(path), std::string(ShownPart(whole))) << c.what;
  }
  std::size_t blocks = 0;
  board.Write("text/F.ANS", body);
  Streamed(board.text() + "F.ANS", &blocks);
  EXPECT_GT(blocks, 2u);  // in pieces, not whole
  EXPECT_FALSE(ReadShownPart(board.text() + "MISSING.ANS", [](std::string_view) {}));
}

}  // namespace
}  // namespace quor::board
