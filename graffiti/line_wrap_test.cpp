// The editor on its own: keys in, the entry and the echo out.
#include "graffiti/line_wrap.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "session/visit.h"
#include "terminal/line.h"
#include "testing/testing.h"

namespace quor::graffiti {
namespace {

struct Edited {
  std::vector<std::string> lines;  // 0..3 and the spill line
  std::string echo;                // every HostPrint text, as traced
  bool returned = false;           // the editor ended without running out of keys
};

Edited Edit(const std::string& keys, std::int16_t width = 71) {
  static Edited* current = nullptr;
  static std::int16_t currentWidth = 0;
  Edited result;
  current = &result;
  currentWidth = width;
  const session::SuiteModule module{"editor", [](int, char**) {
                             Outbuf entry;
                             entry.line[2][0] = 'x';  // must be cleared
                             line_wrap(entry, 4, currentWidth);
                             current->returned = true;
                             for (const auto& line : entry.line) current->lines.emplace_back(line);
                             return 0;
                           }};
  testing::TestBoard board;
  std::string error;
  session::VisitOptions options;
  options.board = *board::LoadBoard(board.home(), error);
  options.noPause = true;
  std::ostringstream trace;
  options.trace = &trace;
  terminal::ScriptLine line(keys);
  session::Visit(options, line).Run(module, {});

  const std::string prefix = R"({"call":"HostPrint","text":")";
  std::istringstream lines(trace.str());
  for (std::string l; std::getline(lines, l);) {
    if (l.rfind(prefix, 0) == 0) result.echo += l.substr(prefix.size(), l.size() - prefix.size() - 2);
  }
  return result;
}

std::string Repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }
std::string Erase(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += R"(\b \b)";
  return out;
}

const std::string k60 = Repeat('w', 60);
const std::string kWord = "partialwordZ";  // columns 61..72: Z starts the wrap
const std::string kWrapLine = k60 + " " + kWord;
const std::string kWrapEcho = k60 + " " + kWord + Erase(12) + R"(  \npartialwordZ)";

struct Case {
  const char* name;
  std::string keys;
  std::vector<std::string> lines;
  std::string echo;
};

TEST(LineWrap, KeyByKey) {
  const Case cases[] = {
      {"enter first", "\r", {"\n", "", "", "", ""}, ""},
      {"esc first", "\x1b", {"", "", "", "", ""}, ""},
      {"enter on an empty line ends", "ab\rcd\r\r", {"ab\n", "cd\n", "\n", "", ""}, R"(ab  \ncd  \n)"},
      {"esc keeps the line open", "ab\rcd\x1b", {"ab\n", "cd", "", "", ""}, R"(ab  \ncd)"},
      {"fourth enter ends at once", "a\rb\rc\rd\r", {"a\n", "b\n", "c\n", "d\n", ""},
       R"(a  \nb  \nc  \nd  \n)"},
      {"backspace erases", "abc\b\b\bx\r\r", {"x\n", "\n", "", "", ""}, R"(abc\b \b\b \b\b \bx  \n)"},
      {"backspace stops at column 0", "ab\r\b\bc\r\r", {"ab\n", "c\n", "\n", "", ""}, R"(ab  \nc  \n)"},
      {"control keys and 128-255 ignored", "a\x01\t\x80\xe9\xff" "b\x1b", {"ab", "", "", "", ""}, "ab"},
      {"space at column 71 ends the line", Repeat('a', 71) + " b\x1b",
       {Repeat('a', 71) + "\n", "b", "", "", ""}, Repeat('a', 71) + R"(  \nb)"},
      {"column 71 still takes a letter", Repeat('a', 72) + "\r\r",
       {Repeat('a', 72) + "\n", "\n", "", "", ""}, Repeat('a', 72) + R"(  \n)"},
      {"wrap on line 1", kWrapLine + "!\r\r", {k60 + "\n", kWord + "!\n", "\n", "", ""},
       kWrapEcho + R"(!  \n)"},
      {"wrap on line 4 spills", "a\rb\rc\r" + kWrapLine, {"a\n", "b\n", "c\n", k60 + "\n", kWord},
       R"(a  \nb  \nc  \n)" + kWrapEcho},
      {"space at the margin on line 4 ends", "a\rb\rc\r" + Repeat('d', 71) + " ",
       {"a\n", "b\n", "c\n", Repeat('d', 71) + "\n", ""}, R"(a  \nb  \nc  \n)" + Repeat('d', 71) + R"(  \n)"},
      // No blank of the line's own: the line breaks at the margin.
      {"word without a space", Repeat('a', 72) + "Z\x1b", {Repeat('a', 72) + "\n", "Z", "", "", ""},
       Repeat('a', 72) + "Z" + Erase(1) + R"(  \nZ)"},
      {"only space on an earlier line", "a b\r" + Repeat('c', 72) + "Z\x1b",
       {"a b\n", Repeat('c', 72) + "\n", "Z", "", ""}, R"(a b  \n)" + Repeat('c', 72) + "Z" + Erase(1) + R"(  \nZ)"},
      {"erased space is no break", "ab c\b\b" + Repeat('d', 70) + "Z\x1b",
       {"ab" + Repeat('d', 70) + "\n", "Z", "", "", ""},
       "ab c" + Erase(2) + Repeat('d', 70) + "Z" + Erase(1) + R"(  \nZ)"},
      {"leading blank is no break", " " + Repeat('e', 71) + "Z\x1b", {" " + Repeat('e', 71) + "\n", "Z", "", "", ""},
       " " + Repeat('e', 71) + "Z" + Erase(1) + R"(  \nZ)"},
  };
  for (const auto& c : cases) {
    const Edited e = Edit(c.keys);
    EXPECT_TRUE(e.returned) << c.name;
    EXPECT_EQ(e.lines, c.lines) << c.name;
    EXPECT_EQ(e.echo, c.echo) << c.name;
  }
}

TEST(LineWrap, LongWordsKeepWrappingAtTheMargin) {
  const Edited e = Edit(Repeat('a', 72) + Repeat('b', 72) + Repeat('c', 72) + Repeat('d', 73));
  EXPECT_TRUE(e.returned);
  EXPECT_EQ(e.lines, (std::vector<std::string>{Repeat('a', 72) + "\n", "b" + Repeat('b', 71) + "\n",
                                               Repeat('c', 72) + "\n", Repeat('d', 72) + "\n", "d"}));
}

TEST(LineWrap, WidthAbove80IsRefusedWithoutReadingKeys) {
  const Edited e = Edit("abc\r", 81);
  EXPECT_TRUE(e.returned);
  EXPECT_EQ(e.lines, (std::vector<std::string>{"", "", "", "", ""}));
  EXPECT_EQ(e.echo, R"(\nline_wrap() Wrap Length Error )");
  EXPECT_EQ(Edit(Repeat('a', 81) + "Z\x1b", 80).lines[1], "Z");  // the widest margin fits
}

}  // namespace
}  // namespace quor::graffiti
