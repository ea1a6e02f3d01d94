#include "board/console_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quor::board {
namespace {

using namespace std::string_literals;

TEST(ConsoleText, EveryControlIsShownAndNothingElseChanges) {
  struct Case {
    const char* name;
    std::string text;
    ConsoleForm form;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"UTF-8 stays", "Jörg Müller 漢字", {}, "Jörg Müller 漢字"},
      {"CP437 becomes UTF-8", "J\x94rg M\x81ller", {}, "Jörg Müller"},
      // A lone 0x9B is no UTF-8: as CP437 it is a cent sign, not CSI.
      {"a raw C1 byte", "a\x9b" "2Jb", {}, "a¢2Jb"},
      {"C1 as UTF-8", "a\xc2\x9b" "2J\xc2\x85z", {}, "a<9B>2J<85>z"},
      {"ESC", "\x1b[2J\x1b]0;title\x07", {}, "^[[2J^[]0;title^G"},
      {"NUL, TAB, CR, DEL", "a\0b\tc\rd\x7f"s, {}, "a^@b^Ic^Md^?"},
      {"LF on one line", "a\nb", {}, "a^Jb"},
      {"LF in lines", "a\nb\x1b", {.lines = true}, "a\nb^["},
      {"colours kept", "\x1b[1;31mred\x1b[0m\x1b[2J", {.colours = Colours::kKept}, "\x1b[1;31mred\x1b[0m^[[2J"},
      {"colours dropped", "\x1b[1;31mred\x1b[0m\x1b[H", {.colours = Colours::kDropped}, "red^[[H"},
      {"an unended sequence", "\x1b[31", {.colours = Colours::kKept}, "^[[31"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ForConsole(c.text, c.form), c.shown) << c.name;
  }
}

TEST(ConsoleText, ColumnsCountWhatTheTerminalShows) {
  struct Case {
    std::string text;
    std::size_t width;       // ConsoleWidth of the shown text
    std::size_t column;      // a column this wide
    std::string fitted;      // ConsoleColumn
  };
  const std::vector<Case> cases = {
      {"abc", 3, 5, "abc  "},
      {"Jörg", 4, 6, "Jörg  "},
      {"e\xcc\x81t\xc3\xa9", 3, 4, "e\xcc\x81t\xc3\xa9 "},  // a combining accent takes no column
      {"漢字漢", 6, 5, "漢字 "},                             // a wide character is not split
      {"e\xcc\x81x", 2, 1, "e\xcc\x81"},                     // a cut keeps the mark with its letter
      {"\x1b" "x", 3, 3, "^[x"},
      {"Jane Doe the Third", 18, 8, "Jane Doe"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConsoleWidth(ForConsole(c.text)), c.width) << c.text;
    EXPECT_EQ(ConsoleColumn(c.text, c.column), c.fitted) << c.text;
    EXPECT_EQ(ConsoleWidth(ConsoleColumn(c.text, c.column)), c.column) << c.text;
  }
  EXPECT_EQ(ConsolePadded("Jane Doe the Third", 8), "Jane Doe the Third");
  EXPECT_EQ(ConsolePadded("Jörg", 5), "Jörg ");
}

TEST(ConsoleText, JsonEscapesEveryControl) {
  EXPECT_EQ(ConsoleJson("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(ConsoleJson("\x1b[2J\xc2\x9b\x7f\n"), R"("\u001b[2J\u009b\u007f\n")");
  EXPECT_EQ(ConsoleJson("J\x94rg"), "\"Jörg\"");
  EXPECT_EQ(ConsoleJson("Jörg 漢"), "\"Jörg 漢\"");
}

}  // namespace
}  // namespace quor::board
