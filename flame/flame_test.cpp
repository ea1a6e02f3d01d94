#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "board/files.h"
#include "testing/testing.h"

namespace quor::flame {
namespace {

using quor::testing::RunVisit;
using quor::testing::TestBoard;
using quor::testing::VisitResult;
using namespace std::string_literals;

std::string Print(const std::string& text) { return R"({"call":"HostPrint","text":")" + text + R"("})"; }

const std::string kRule = Print(
    R"(\u0001──────────────────────────────────────────────────────────────────────\u0006\n)");
const std::vector<std::string> kHead = {
    Print(R"(\f\n\n)"),
    Print(R"(\u0004   ╓\u0007╔╗╥╔╗╔\u0004╖\u0005                             Another Quorvale Production\n)"),
    Print(R"(\u0004▀▀▀║\u0007╚╬╨╚╝╨\u0004║▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀\n)"),
    Print(R"(\n\n\n)"),
};
const std::vector<std::string> kDare = {
    Print(R"(\n\u0001Are you gonna take that sitting down ?\n\n)"),
    Print(R"(                \u0004[\u0006F\u0004]lame Em'Back !   or     [\u0006W\u0004]imp out, Chicken    \n)"),
};
const std::vector<std::string> kLeave = {
    Print(R"(\f\u0007QUOR Flame Thrower is available free from Quorvale\n\u0006Call for the latest version\n)"),
    Print(R"(\n\u0003Returning you to \u0001Test Board..\n\u0006Press [\u0003Enter\u0006] to return \t\n)"),
    R"({"call":"HostExit"})",
};
const std::string kPause1 = R"({"call":"HostPause","seconds":1})";

std::string Choice(char key) {
  const std::string result = key == '\r' ? "\\r" : std::string(1, key);
  return R"({"call":"HostWaitForKeys","keys":"FfWw\r","result":")" + result + R"("})";
}

// The main screen that answers a stored flame.
std::vector<std::string> FlameScreen(const std::string& reader, const std::string& author,
                                     const std::string& text) {
  std::vector<std::string> lines = kHead;
  lines.push_back(Print(R"(\u0005)" + reader + R"(, were you aware of what fellow user\n)"));
  lines.push_back(Print(R"(\u0004■ \u0006)" + author + R"( said to you? \u0004■ \u0006\n)"));
  lines.push_back(kRule);
  lines.push_back(Print(R"(\u0005 )" + text + R"(\n)"));
  lines.push_back(kRule);
  lines.insert(lines.end(), kDare.begin(), kDare.end());
  return lines;
}

// The main screen when nothing is stored: the sysop's taunt.
std::vector<std::string> TauntScreen(const std::string& reader) {
  std::vector<std::string> lines = kHead;
  lines.push_back(Print(R"(  \u0004■ \u0006)" + reader + R"( \u0004■\n)"));
  lines.push_back(kRule);
  lines.push_back(Print(R"( \u0005Sysop Person said, \"You're all a bunch of puny wimps!\"  \n)"));
  lines.push_back(kRule);
  lines.insert(lines.end(), kDare.begin(), kDare.end());
  return lines;
}

std::vector<std::string> Wimp(char key = 'W') {
  std::vector<std::string> lines = {Choice(key), Print(R"(\n                   \u0005Wimp \u0002You Chickened out!!)"),
                                    kPause1};
  lines.insert(lines.end(), kLeave.begin(), kLeave.end());
  return lines;
}

std::vector<std::string> WriteScreen(const std::string& typed, char key = 'F') {
  return {
      Choice(key),
      Print(" Flame that user"),
      kPause1,
      Print(R"(\f\n\n\u0007(* Alright! Let's get that user back!  What shall we say? *)\n)"),
      Print(R"(\u0001*--------------------------------------------------------------------------*\n )"),
      R"({"call":"HostInputLine","max":80,"mode":128,"result":")" + typed + R"("})",
      Print(R"(\n\n\n\u0003Is this the message you wish to save (Y/n)? \n)"),
      Print(R"(\u0002----------------------------------------------------------------------\n\u0006[)" + typed +
            R"(]\n)"),
  };
}

std::vector<std::string> Saved(int key) {
  std::vector<std::string> lines = {R"({"call":"HostGetKey","result":)" + std::to_string(key) + "}",
                                    Print(R"(\f\n\nMessage was saved!  Thank you. )"), kPause1};
  lines.insert(lines.end(), kLeave.begin(), kLeave.end());
  return lines;
}

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The calls of a visit between its enter and end events.
std::vector<std::string> Calls(const VisitResult& r) {
  EXPECT_EQ(r.trace.front(), R"({"event":"enter","module":"flame","args":[]})");
  return {r.trace.begin() + 1, r.trace.end() - 1};
}

VisitResult Visit(const TestBoard& board, const std::string& keys, const std::string& user = "") {
  auto r = RunVisit(board, {.module = "flame", .keys = keys, .user = user});
  EXPECT_EQ(r.how, EndHow::Exit);
  return r;
}

TEST(Flame, FirstVisitShowsTheSysopsTauntAndAWimpLeaves) {
  TestBoard board;
  const auto r = Visit(board, "W\r");
  EXPECT_EQ(Calls(r), Join({{Print("Error Reading Message File, inform sysop!")}, TauntScreen("Sysop Person"),
                            Wimp()}));
  EXPECT_FALSE(board.Exists("text/FlameMsg.Asc"));
  // The caller's Enter is taken at the closing TAB; without it the call drops.
  EXPECT_EQ(RunVisit(board, {.module = "flame", .keys = "W"}).how, EndHow::Carrier);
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
  EXPECT_EQ(Calls(r), Join({screen, WriteScreen("never mind"), {R"({"call":"HostGetKey","result":110})"}, screen,
                            WriteScreen("second thoughts"), {R"({"call":"HostGetKey","result":78})"}, screen,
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
  EXPECT_NE(std::find(calls.begin(), calls.end(), Print(R"(\u0005 )" + eighty + R"(\n)")), calls.end());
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
       "\u00A0Jane", "Boom─"},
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
    board::SetFaultHook([&](std::string_view op, const std::string&) { return op == operation ? 28 : 0; });
    const auto r = Visit(board, "FNew words\rY\r");
    board::SetFaultHook(nullptr);
    std::vector<std::string> tail = {R"({"call":"HostGetKey","result":89})",
                                     Print(R"(\f\n\nMessage was not saved!  Please inform sysop. )"),
                                     R"({"call":"HostPause","seconds":2})"};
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
