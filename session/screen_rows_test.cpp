#include "session/screen_rows.h"

#include <gtest/gtest.h>

#include <string>

namespace quor::session {
namespace {

std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

struct Case {
  const char* what;
  int rows;
  int start;
  std::string text;
  std::size_t fits;  // npos: all of it
};

const std::string kX80(80, 'x');

const Case kCases[] = {
    {"lines that fill the page", 3, 0, "a\r\nb\r\nc\r\n", std::string::npos},
    {"the next line's first byte", 3, 0, "a\r\nb\r\nc\r\nd", 6 + 3},
    {"a line feed past the page", 3, 0, "a\nb\nc\n\n", 6},
    {"colour after the last line takes no room", 3, 0, "a\nb\nc\n\x1b[0m\r", std::string::npos},
    {"the 81st column wraps", 2, 0, kX80 + kX80 + "z", 160},
    {"a full row and its line end are one row", 2, 0, kX80 + "\r\n" + kX80, std::string::npos},
    {"escape sequences take no columns", 1, 0, Repeat("\x1b[1;31mx", 80), std::string::npos},
    {"nor do CR, BEL and NUL", 1, 0, Repeat("x\r\a", 500) + std::string(1, '\0'), std::string::npos},
    {"a tab stops at the last column", 1, 0, std::string(12, '\t') + "x", std::string::npos},
    {"a clear screen starts at the top", 2, 0, "a\nb\n\x1b[2J\x1b[Hc\nd", std::string::npos},
    {"so does a form feed", 2, 0, "a\nb\n\fc\nd", std::string::npos},
    {"other erases do not", 2, 0, "a\nb\n\x1b[K\x1b[1Jc", 4 + 3 + 4},
    {"a cursor position moves there", 3, 0, "a\nb\nc\n\x1b[2;1Hd\ne\nf", 6 + 6 + 4},
    {"rows already on the screen stay in view", 3, 2, "a\nb", 2},
    {"cursor movement is not followed", 2, 0, "\x1b[5Aa\nb\nc", 8},
};

TEST(ScreenRows, CountsRowsAsATerminalDrawsThem) {
  for (const auto& c : kCases) {
    ScreenRows rows(c.rows, c.start);
    EXPECT_EQ(rows.Fit(c.text), c.fits == std::string::npos ? c.text.size() : c.fits) << c.what;
  }
}

// A file comes a block at a time: cut anywhere, even inside an escape
// sequence, it stops at the same byte.
TEST(ScreenRows, BlocksCutAnywhereStopAtTheSameByte) {
  for (const auto& c : kCases) {
    const std::size_t whole = ScreenRows(c.rows, c.start).Fit(c.text);
    for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
      ScreenRows rows(c.rows, c.start);
      std::size_t stop = rows.Fit(std::string_view(c.text).substr(0, cut));
      if (stop == cut) stop += rows.Fit(std::string_view(c.text).substr(cut));
      EXPECT_EQ(stop, whole) << c.what << ", cut at " << cut;
    }
  }
}

TEST(ScreenRows, TheNextPageStartsAtTheCursorsRow) {
  const std::string text = "1\n2\n3\n4\n5\n6\n7";
  ScreenRows rows(2, 0);
  std::size_t at = rows.Fit(text);
  EXPECT_EQ(at, 4u);
  rows.NextPage();
  at += rows.Fit(std::string_view(text).substr(at));
  EXPECT_EQ(at, 8u) << "the line feed from the prompt's row is the page's first";
  EXPECT_EQ(rows.row(), 2);
}

}  // namespace
}  // namespace quor::session
