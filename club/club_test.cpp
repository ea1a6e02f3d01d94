#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/testing.h"

namespace quor::club {
namespace {

using testing::RunVisit;
using testing::TestBoard;
using testing::VisitResult;

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// The walk in letters: H list header, P "More" prompt, R record read,
// M member row, N "no members" line, E the closing lines.
std::string Walk(const VisitResult& r) {
  std::string walk;
  for (const auto& line : r.trace) {
    if (line.rfind(R"({"call":"HostGotoXY")", 0) == 0) walk += 'H';
    if (line.rfind(R"({"call":"HostReadUser")", 0) == 0) walk += 'R';
    if (line.find("More \\u0005(") != std::string::npos) walk += 'P';
    if (line.find("│ \\u0007") != std::string::npos) walk += 'M';
    if (line.find("There were no members") != std::string::npos) walk += 'N';
    if (line.find("Ask your SysOp") != std::string::npos) walk += 'E';
  }
  return walk;
}

void AddUsers(const TestBoard& board, int count, int level, const std::string& prefix = "User") {
  for (int i = 0; i < count; ++i) board.AddUser(prefix + " " + std::to_string(i), level);
}

TEST(ClubMenu, ReadsEightKeysAndListsClubsByTheirLevelKey) {
  TestBoard board;
  board.Write("data/Club.Ini", "CLUB1=Name Only\nLEVL3=30\n");
  const auto r = RunVisit(board, {.module = "club", .keys = "x"});
  std::vector<std::string> keys;
  for (const auto& call : r.Calls("HostIniValue")) {
    EXPECT_NE(call.find("\"file\":\"" + board.data() + "Club.Ini\""), std::string::npos);
    const auto at = call.find("\"key\":\"") + 7;
    keys.push_back(call.substr(at, call.find("\"result\"") - at));
  }
  const std::vector<std::string> expected = {
      R"(CLUB1","max":40,)", R"(LEVL1","max":5,)", R"(CLUB2","max":40,)", R"(LEVL2","max":5,)",
      R"(CLUB3","max":40,)", R"(LEVL3","max":5,)", R"(CLUB4","max":40,)", R"(LEVL4","max":5,)"};
  EXPECT_EQ(keys, expected);
  const std::string printed = r.Printed();
  EXPECT_NE(printed.find(R"(\u0004[\u0005C\u0004] \u0006\n)"), std::string::npos);
  EXPECT_EQ(printed.find(R"(\u0005A\u0004])"), std::string::npos);
  EXPECT_EQ(printed.find("Sorry"), std::string::npos);
  EXPECT_NE(printed.find(R"(\n\u0004[\u0007X\u0004] \u0006Return! )"), std::string::npos);
}

TEST(ClubMenu, XEndsAtOnceInEitherCase) {
  TestBoard board;
  AddUsers(board, 2, 0);
  for (const char* key : {"X", "x"}) {
    const auto r = RunVisit(board, {.module = "club", .keys = key});
    ASSERT_GE(r.trace.size(), 3u);
    EXPECT_EQ(r.trace[r.trace.size() - 3], R"({"call":"HostPrint","text":"\f"})");
    EXPECT_EQ(r.trace[r.trace.size() - 2], R"({"call":"HostExit"})");
    EXPECT_TRUE(r.Calls("HostReadUser").empty());
    EXPECT_EQ(r.how, session::EndHow::Exit);
  }
}

TEST(ClubMenu, WithoutConfigurationStillTakesAKey) {
  TestBoard board;
  AddUsers(board, 1, 0);
  const auto r = RunVisit(board, {.module = "club", .keys = "\r\r"});
  EXPECT_NE(r.Printed().find("Sorry, your SYSOP hasn't properly configured CLUB.PEX\\n\\n"),
            std::string::npos);
  // Enter selects nothing: the list of level 0.
  EXPECT_EQ(Walk(r), "HRME");
  EXPECT_EQ(r.how, session::EndHow::Return);
}

TEST(ClubRoster, SelectsByLevelText) {
  struct Case {
    const char* ini;
    const char* key;
    const char* members;  // the names listed, in user-file order
  };
  const Case cases[] = {
      {"CLUB1=Hundreds\nLEVL1=00100\n", "a", "Ann Hundred|Cy Hundred|"},
      {"CLUB2=Letters\nLEVL2=abc\n", "B", "Bo Zero|"},
      {"LEVL3=30\n", "A", "Bo Zero|"},  // unconfigured club 1: level 0
      {"CLUB4=Big\nLEVL4=99999\n", "d", ""},  // no 16-bit level is that
      {"CLUB4=Wrap\nLEVL4=65636\n", "D", ""},  // nor does it wrap onto 100
  };
  for (const auto& c : cases) {
    TestBoard board;
    board.Write("data/Club.Ini", c.ini);
    board.AddUser("Ann Hundred", 100, "Counted right");
    board.AddUser("Bo Zero", 0);
    board.AddUser("Cy Hundred", 100);
    board.AddUser("Di Minus", -31073);
    const auto r = RunVisit(board, {.module = "club", .keys = c.key});
    std::string members;
    for (const auto& call : r.Calls("HostPrint")) {
      const auto at = call.find(R"(\u0002)");
      if (at != std::string::npos) members += call.substr(at + 6, call.find("  ", at) - at - 6) + "|";
    }
    EXPECT_EQ(members, c.members) << c.ini;
    EXPECT_EQ(r.Calls("HostReadUser").size(), 4u);
  }
}

TEST(ClubRoster, RowsTitleAndClosingAreExact) {
  TestBoard board;
  board.Write("data/Club.Ini", "CLUB1=Gurus\nLEVL1=50\n");
  board.AddUser("Jane Doe", 50, "Founding member");
  board.AddUser("Someone Else", 10);
  const auto r = RunVisit(board, {.module = "club", .keys = "a\r"});
  const std::vector<std::string> expected = {
      R"({"call":"HostGotoXY","column":32,"row":3})",
      R"({"call":"HostPrint","text":"\u0003Test Board - Gurus\n"})",
      R"({"call":"HostPrint","text":"\u0004─ \u0005User Name \u0004──────────────┬─\u0005Why this user is a member of the club\u0004───────────\n"})",
      R"({"call":"HostPrint","text":"\b\b\b\b\b\b\b\b\b\b\b\b\b"})",
      R"({"call":"HostPrint","text":"\u0011Reading ... "})",
      R"({"call":"HostReadUser","index":0})",
      R"({"call":"HostPrint","text":"\b\b\b\b\b\b\b\b\b\b\b\b\b"})",
      R"({"call":"HostPrint","text":"\u0002Jane Doe                  \u0004│ \u0007Founding member                                 \n"})",
      R"({"call":"HostPrint","text":"\b\b\b\b\b\b\b\b\b\b\b\b\b"})",
      R"({"call":"HostPrint","text":"\u0011Reading ... "})",
      R"({"call":"HostReadUser","index":1})",
      R"({"call":"HostPrint","text":"\b\b\b\b\b\b\b\b\b\b\b\b\b"})",
      R"({"call":"HostPrint","text":"\u0004──────────────────────────┴─────────────────────────────────────────────────\n"})",
      R"({"call":"HostPrint","text":"\u0006Ask your SysOp how you can become a member.\n"})",
      R"({"call":"HostPrint","text":"\u0006Press \u0004[\u0005Enter\u0004] \u0006to exit back to the BBS \t\f"})",
      R"({"event":"end","module":"club","how":"return"})",
  };
  std::size_t at = 0;
  while (at < r.trace.size() && r.trace[at].rfind(R"({"call":"HostGotoXY")", 0) != 0) ++at;
  EXPECT_EQ(std::vector<std::string>(r.trace.begin() + at, r.trace.end()), expected);
}

TEST(ClubRoster, WideTextsAreNotCutAndTheTitleStaysOnScreen) {
  TestBoard board;
  const std::string club(40, 'c');
  board.Write("data/Club.Ini", "CLUB1=" + club + "\nLEVL1=5\n");
  board.Setting("System", "BBSName", std::string(40, 'b'));
  const std::string name = "Maximilian Alexander Longname";  // 29 characters
  const std::string comment(60, 'w');
  board.AddUser(name, 5, comment);
  const auto r = RunVisit(board, {.module = "club", .keys = "a"});
  EXPECT_EQ(r.Calls("HostGotoXY")[0], R"({"call":"HostGotoXY","column":1,"row":3})");
  EXPECT_NE(r.Printed().find(name + R"(\u0004│ \u0007)" + comment + R"(\n)"), std::string::npos);
}

TEST(ClubRoster, PagesByScreenLength) {
  struct Case {
    const char* what;
    int screenLength;
    int members, others;  // members first, then users of another level
    const char* keys;     // after the club key
    std::string walk;
  };
  const std::string rm = "RM";
  const Case cases[] = {
      {"24 lines: 18 rows a page", 24, 40, 0, "yc",
       "H" + Repeat(rm, 18) + "PH" + Repeat(rm, 18) + "PH" + Repeat(rm, 4) + "E"},
      {"exactly one page: no prompt", 24, 18, 0, "", "H" + Repeat(rm, 18) + "E"},
      {"prompt although no member follows", 24, 18, 2, "\r", "H" + Repeat(rm, 18) + "PHRRE"},
      {"6 lines: before every record", 6, 2, 1, "yyy", "HPHRMPHRMPHRE"},
      {"answer n stops the walk", 24, 30, 0, "n", "H" + Repeat(rm, 18) + "PHE"},
      {"N as well, before any member", 6, 3, 0, "N", "HPHNE"},
      {"5 lines pages like 24", 5, 19, 0, "y", "H" + Repeat(rm, 18) + "PHRME"},
      {"0 lines pages like 24", 0, 19, 0, "y", "H" + Repeat(rm, 18) + "PHRME"},
  };
  for (const auto& c : cases) {
    TestBoard board;
    board.Write("data/Club.Ini", "CLUB1=Many\nLEVL1=7\n");
    AddUsers(board, c.members, 7, "Member");
    AddUsers(board, c.others, 8, "Other");
    const auto r = RunVisit(board, {.module = "club",
                                    .keys = std::string("a") + c.keys + "\r",
                                    .screenLength = c.screenLength});
    EXPECT_EQ(Walk(r), c.walk) << c.what;
    EXPECT_EQ(r.how, session::EndHow::Return) << c.what;
  }
}

TEST(ClubRoster, EmptyUserBaseShowsTheNoMembersClosing) {
  TestBoard board;
  board.Write("data/Club.Ini", "CLUB1=Nobody\nLEVL1=1\n");
  const auto r = RunVisit(board, {.module = "club", .keys = "a\r"});
  EXPECT_EQ(Walk(r), "HNE");
  EXPECT_NE(r.Printed().find(R"(\u0007\nThere were no members found in the User Database\n)"),
            std::string::npos);
}

}  // namespace
}  // namespace quor::club
