#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/testing.h"
#include "testing/trace_lines.h"

namespace quor::bull {
namespace {

using quor::testing::RunVisit;
using quor::testing::TestBoard;

const std::string kMenuCalls[] = {
    R"({"call":"HostMenuFunction","number":5,"data":"QUOR"})",
    R"({"call":"HostGotoXY","column":1,"row":1})",
    R"({"call":"HostClearEol"})",
    R"({"call":"HostPrint","text":"\u0005Press \u0004[\u0006Enter\u0004]\u0005 to exit"})",
};
constexpr const char* kClosing =
    R"({"call":"HostPrint","text":"\n\u0003Returning you to \u0001Test Board..\n\u0006Press [\u0003Enter\u0006] to return \t\n"})";

std::string Bulletin(const std::string& name) { return testing::trace::MenuFunction(15, name); }
constexpr const char* kClear = R"({"call":"HostPrint","text":"\f"})";

void AddMenu(std::vector<std::string>& calls, int key) {
  calls.insert(calls.end(), std::begin(kMenuCalls), std::end(kMenuCalls));
  calls.push_back(testing::trace::GetKey(key));
}

// Enter at the menu: the closing text.
void AddLeaving(std::vector<std::string>& calls) {
  AddMenu(calls, 13);
  calls.push_back(kClear);
  calls.push_back(kClosing);
}

std::vector<std::string> Visit(const TestBoard& board, std::vector<std::string> args,
                               const std::string& keys, session::EndHow how = session::EndHow::Return) {
  auto r = RunVisit(board, {.module = "BULL", .args = std::move(args), .keys = keys});
  EXPECT_EQ(r.how, how);
  return {r.trace.begin() + 1, r.trace.end() - 1};
}

TEST(Bull, ShowsTheMenuAndTheBulletinForEachKeyUntilEnter) {
  TestBoard board;
  board.Write("text/QUOR.ANS", "MENU SCREEN\r\n");
  board.Write("text/QUOR1.ANS", "FIRST BULLETIN\r\n");
  // 1 shows a bulletin (whose viewer takes an Enter); a, ? and * name none.
  auto r = RunVisit(board, {.module = "BULL", .args = {"QUOR"}, .keys = "1\ra?*\r\r"});
  EXPECT_EQ(r.how, session::EndHow::Return);
  std::vector<std::string> expected = {R"({"event":"enter","module":"BULL","args":["QUOR"]})"};
  for (const auto& [key, name] : {std::pair{'1', "QUOR1"}, {'a', "QUORa"}, {'?', "QUOR?"}, {'*', "QUOR*"}}) {
    AddMenu(expected, key);
    expected.push_back(kClear);
    expected.push_back(Bulletin(name));
  }
  AddLeaving(expected);
  expected.push_back(R"({"event":"end","module":"BULL","how":"return"})");
  EXPECT_EQ(r.trace, expected);
  EXPECT_NE(r.output.find("MENU SCREEN"), std::string::npos);
  EXPECT_NE(r.output.find("FIRST BULLETIN"), std::string::npos);
}

TEST(Bull, EnterAtOnceLeavesAndFurtherParametersAreIgnored) {
  TestBoard board;
  std::vector<std::string> expected;
  AddLeaving(expected);
  EXPECT_EQ(Visit(board, {"QUOR"}, "\r\r"), expected);
  EXPECT_EQ(Visit(board, {"QUOR", "OTHER", "MORE"}, "\r\r"), expected);
  // The caller's Enter is taken at the closing TAB; without it the call drops.
  EXPECT_EQ(Visit(board, {"QUOR"}, "\r", session::EndHow::Carrier), expected);
}

TEST(Bull, RefusesAMissingEmptyOrTooLongParameter) {
  TestBoard board;
  struct Case {
    std::vector<std::string> args;
    const char* text;
  };
  const Case cases[] = {
      {{}, R"(\f\nBulletin Lister needs a parameter, inform Sysop\nPress [Enter] \t)"},
      {{""}, R"(\f\nBulletin Lister needs a parameter, inform Sysop\nPress [Enter] \t)"},
      {{"BULLETIN"}, R"(\f\nBulletin Lister parameter is too long, inform Sysop\nPress [Enter] \t)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<std::string> expected = {
        R"({"call":"HostPrint","text":")" + std::string(c.text) + R"("})",
        R"({"call":"HostPause","seconds":2})",
        R"({"call":"HostExit"})",
    };
    EXPECT_EQ(Visit(board, c.args, "\r", session::EndHow::Exit), expected);
  }
  // Seven characters fit.
  const auto calls = Visit(board, {"BULLETN"}, "\r\r");
  EXPECT_EQ(calls.front(), R"({"call":"HostMenuFunction","number":5,"data":"BULLETN"})");
}

TEST(Bull, KeysThatWouldMakeAPathShowNothing) {
  TestBoard board;
  board.Write("text/QUOR.ANS", "MENU SCREEN\r\n");
  // What "QUOR/" and "QUOR." would reach if taken as names.
  board.Write("text/QUOR..ANS", "DOT SECRET\r\n");
  board.Write("text/QUOR.", "BARE SECRET\r\n");
  std::filesystem::create_directory(board.text() + "QUOR");
  board.Write("text/QUOR/.ANS", "SLASH SECRET\r\n");
  board.Write("QUOR\\.ANS", "BACKSLASH SECRET\r\n");
  auto r = RunVisit(board, {.module = "BULL", .args = {"QUOR"}, .keys = "/.\\\x1bX\r\r"});
  EXPECT_EQ(r.how, session::EndHow::Return);
  std::vector<std::string> expected = {R"({"event":"enter","module":"BULL","args":["QUOR"]})"};
  for (const int key : {int{'/'}, int{'.'}, int{'\\'}, 27}) {
    AddMenu(expected, key);
    expected.push_back(kClear);
  }
  AddMenu(expected, 'X');
  expected.push_back(kClear);
  expected.push_back(Bulletin("QUORX"));
  AddLeaving(expected);
  expected.push_back(R"({"event":"end","module":"BULL","how":"return"})");
  EXPECT_EQ(r.trace, expected);
  EXPECT_EQ(r.output.find("SECRET"), std::string::npos);
}

}  // namespace
}  // namespace quor::bull
