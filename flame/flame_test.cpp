#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "host/cp437.h"
#include "testing/faults.h"
#include "testing/testing.h"
#include "testing/trace_lines.h"

namespace quor::flame {
namespace {

using quor::testing::RunVisit;
using quor::testing::TestBoard;
using quor::testing::VisitResult;
using namespace std::string_literals;

using testing::trace::GetKey;
using testing::trace::Join;
using testing::trace::Pause;
using testing::trace::Print;

const std::string kSquare = ToCp437("■");
const std::string kRule = Print(
    ToCp437("\1──────────────────────────────────────────────────────────────────────\6\n"));
const std::vector<std::string> kHead = {
    Print("\f\n\n"),
    Print(ToCp437("\4   ╓\7╔╗╥╔╗╔\4╖\5                             Another Quorvale Production\n")),
    Print(ToCp437("\4▀▀▀║\7╚╬╨╚╝╨\4║▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀\n")),
    Print("\n\n\n"),
};
const std::vector<std::string> kDare = {
    Print("\n\1Are you gonna take that sitting down ?\n\n"),
    Print("                \4[\6F\4]lame Em'Back !   or     [\6W\4]imp out, Chicken    \n"),
};
const std::vector<std::string> kLeave = {
    Print("\f\7QUOR Flame Thrower is available free from Quorvale\n\6Call for the latest version\n"),
    Print("\n\3Returning you to \1Test Board..\n\6Press [\3Enter\6] to return \t\n"),
    R"({"call":"HostExit"})",
};
const std::string kPause1 = Pause(1);

std::string Choice(char key) { return testing::trace::WaitForKeys("FfWw\r", key); }

// The main screen that answers a stored flame; names and text in CP437.
std::vector<std::string> FlameScreen(const std::string& reader, const std::string& author,
                                     const std::string& text) {
  std::vector<std::string> lines = kHead;
  lines.push_back(Print("\5" + reader + ", were you aware of what fellow user\n"));
  lines.push_back(Print("\4" + kSquare + " \6" + author + " said to you? \4" + kSquare + " \6\n"));
  lines.push_back(kRule);
  lines.push_back(Print("\5 " + text + "\n"));
  lines.push_back(kRule);
  lines.insert(lines.end(), kDare.begin(), kDare.end());
  return lines;
}

// The main screen when nothing is stored: the sysop's taunt.
std::vector<std::string> TauntScreen(const std::string& reader) {
  std::vector<std::string> lines = kHead;
  lines.push_back(Print("  \4" + kSquare + " \6" + reader + " \4" + kSquare + "\n"));
  lines.push_back(kRule);
  lines.push_back(Print(" \5Sysop Person said, \"You're all a bunch of puny wimps!\"  \n"));
  lines.push_back(kRule);
  lines.insert(lines.end(), kDare.begin(), kDare.end());
  return lines;
}

std::vector<std::string> Wimp(char key = 'W') {
  std::vector<std::string> lines = {Choice(key), Print("\n                   \5Wimp \2You Chickened out!!"), kPause1};
  lines.insert(lines.end(), kLeave.begin(), kLeave.end());
  return lines;
}

std::vector<std::string> WriteScreen(const std::string& typed, char key = 'F') {
  return {
      Choice(key),
      Print(" Flame that user"),
      kPause1,
      Print("\f\n\n\7(* Alright! Let's get that user back!  What shall we say? *)\n"),
      Print("\1*--------------------------------------------------------------------------*\n "),
      testing::trace::InputLine(80, 128, typed),
      Print("\n\n\n\3Is this the message you wish to save (Y/n)? \n"),
      Print("\2----------------------------------------------------------------------\n\6[" + typed + "]\n"),
  };
}

std::vector<std::string> Saved(int key) {
  std::vector<std::string> lines = {GetKey(key), Print("\f\n\nMessage was saved!  Thank you. "), kPause1};
  lines.insert(lines.end(), kLeave.begin(), kLeave.end());
  return lines;
}

// The calls of a visit between its enter and end events.
std::vector<std::string> Calls(const VisitResult& r) {
  EXPECT_EQ(r.trace.front(), R"({"event":"enter","module":"flame","args":[]})");
  return {r.trace.begin() + 1, r.trace.end() - 1};
}

VisitResult Visit(const TestBoard& board, const std::string& keys, const std::string& user = "") {
  auto r = RunVisit(board, {.module = "flame", .keys = keys, .user = user});
  EXPECT_EQ(r.how, session::EndHow::Exit);
  return r;
}

TEST(Flame, FirstVisitShowsTheSysopsTauntAndAWimpLeaves) {
  TestBoard board;
  const auto r = Visit(board, "W\r");
  EXPECT_EQ(Calls(r), Join({{Print("Error Reading Message File, inform sysop!")}, TauntScreen("Sysop Person"),
                            Wimp()}));
  EXPECT_FALSE(board.Exists("text/FlameMsg.Asc"));
  // The caller's Enter is taken at the closing TAB; without it the call drops.
  EXPECT_EQ(RunVisit(board, {.module = "flame", .keys = "W"}).how, session::EndHow::Carrier);
}

TEST(Flame, ASavedFlameGreetsTheNextCaller) {
  TestBoard board;
  board.AddUser("Jane Doe");
  const auto first = Visit(board, "fYour modem smells of 50% elderberries\ry\r", "Jane Doe");
  const std::string typed = "Your modem smells of 50% elderberries";
  EXPECT_EQ(Calls(first), Join({{Print("Error Reading Message File, inform sysop!")}, TauntScreen("Jane Doe"),
                                WriteScreen(typed, 'f'), Saved('y')}));
  EXPECT_EQ(board.Read("text/FlameMsg.Asc"), "Jane Doe\r\n" + typed + "\r\n");

  const auto next = Visit(board, "w\r");
  EXPECT_EQ(Calls(next), Join({FlameScreen("Sysop Person", "Jane Doe", typed), Wimp('w')}));
}

TEST(Flame, AnyKeyButNSavesAndReplacesTheWholeFile) {
  for (const char key : {'Y', 'y', '\r', 'x'}) {
    SCOPED_TRACE(int{key});
    TestBoard board;
    board.Write("text/FlameMsg.Asc", "Old Writer\r\nAn old flame\r\nleft over\r\n");
    const auto r = Visit(board, std::string("FNew words\r") + key + "\r");
    const auto calls = Calls(r);
    const auto tail = Saved(key);
    ASSERT_GE(calls.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(calls.end() - tail.size(), calls.end()), tail);
    EXPECT_EQ(board.Read("text/FlameMsg.Asc"), "Sysop Person\r\nNew words\r\n");
    EXPECT_FALSE(board.Exists("text/FlameMsg.Tmp"));
  }
}

TEST(Flame, DecliningKeepsTheOldFlameOnScreenAndOnFile) {
  TestBoard board;
  const std::string stored = "Old Writer\r\nAn old flame\r\n";
  board.Write("text/FlameMsg.Asc", stored);
  const auto r = Visit(board, "Fnever mind\rnFsecond thoughts\rNW\r");
  const auto screen = FlameScreen("Sysop Person", "Old Writer", "An old flame");
  EXPECT_EQ(Calls(r), Join({screen, WriteScreen("never mind"), {GetKey('n')}, screen,
                            WriteScreen("second thoughts"), {GetKey('N')}, screen,
                            Wimp()}));
  EXPECT_EQ(board.Read("text/FlameMsg.Asc"), stored);
}

TEST(Flame, EnterAtTheChoiceDrawsTheScreenAgain) {
  TestBoard board;
  const auto r = Visit(board, "\r\rW\r");
  const auto taunt = TauntScreen("Sysop Person");
  EXPECT_EQ(Calls(r), Join({{Print("Error Reading Message File, inform sysop!")}, taunt, {Choice('\r')}, taunt,
                            {Choice('\r')}, taunt, Wimp()}));
}

TEST(Flame, AFullLengthFlameIsKeptAndShownWhole) {
  TestBoard board;
  const std::string eighty(80, 'z');
  Visit(board, "F" + eighty + "tail\rY\r");  // the input line stops at 80
  EXPECT_EQ(board.Read("text/FlameMsg.Asc"), "Sysop Person\r\n" + eighty + "\r\n");
  const auto calls = Calls(Visit(board, "W\r"));
  EXPECT_NE(std::find(calls.begin(), calls.end(), Print("\5 " + eighty + "\n")), calls.end());
}

TEST(Flame, StoredFilesOfAnyShapeAreReadSafely) {
  struct Case {
    const char* what;
    std::string file;
    std::string author, text;  // both empty: the taunt screen
  };
  const Case cases[] = {
      {"empty file", "", "", ""},
      {"one line only", "Jane Doe\r\n", "", ""},
      {"empty second line", "Jane Doe\r\n\r\n", "", ""},
      {"one character", "Jane Doe\r\nX\r\n", "", ""},
      {"two characters", "Jane Doe\r\nHi\r\n", "Jane Doe", "Hi"},
      {"no final line end", "Jane Doe\r\nHello", "Jane Doe", "Hello"},
      {"bare line feeds", "Jane Doe\nHello\n", "Jane Doe", "Hello"},
      {"over-long lines", std::string(300, 'A') + "\r\n" + std::string(500, 'b') + "\r\nmore\r\n",
       std::string(35, 'A'), std::string(80, 'b')},
      {"control bytes and binary junk", "\x01\xFF\fJa\tne\x1b\r\n\x07" "Bo\0om\x04\xC4\r\n"s,
       "\xFFJane", "Boom\xC4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestBoard board;
    board.Write("text/FlameMsg.Asc", c.file);
    const auto calls = Calls(Visit(board, "W\r"));
    const auto screen = c.author.empty() ? TauntScreen("Sysop Person") : FlameScreen("Sysop Person", c.author, c.text);
    EXPECT_EQ(calls, Join({screen, Wimp()}));
  }
}

TEST(Flame, ASaveKeepsTheNameTheFileHas) {
  TestBoard board;
  board.Write("text/flamemsg.asc", "Old Writer\r\nAn old flame\r\n");
  Visit(board, "FNew words\rY\r");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(board.text())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"flamemsg.asc"});
  EXPECT_EQ(board.Read("text/flamemsg.asc"), "Sysop Person\r\nNew words\r\n");
}

TEST(Flame, ASaveThatFailsSaysSoAndLeavesTheOldFlame) {
  for (const char* operation : {"open", "write", "rename"}) {
    SCOPED_TRACE(operation);
    TestBoard board;
    const std::string stored = "Old Writer\r\nAn old flame\r\n";
    board.Write("text/FlameMsg.Asc", stored);
    VisitResult r;
    {
      const testing::FaultScope full([&](std::string_view op, const std::string&) {
        return op == operation ? ENOSPC : 0;
      });
      r = Visit(board, "FNew words\rY\r");
    }
    std::vector<std::string> tail = {GetKey('Y'), Print("\f\n\nMessage was not saved!  Please inform sysop. "),
                                     Pause(2)};
    tail.insert(tail.end(), kLeave.begin(), kLeave.end());
    const auto calls = Calls(r);
    ASSERT_GE(calls.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(calls.end() - tail.size(), calls.end()), tail);
    EXPECT_EQ(board.Read("text/FlameMsg.Asc"), stored);
    EXPECT_FALSE(board.Exists("text/FlameMsg.Tmp"));
  }
}

}  // namespace
}  // namespace quor::flame
