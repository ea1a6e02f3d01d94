// The sysop's shell tools on a board written by scripted visits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/testing.h"

namespace quor {
namespace {

using testing::RunQuor;
using testing::RunVisit;
using testing::TestBoard;

// Two questions; the first answered 2:1 with a write-in, the second untouched.
void FillBooth(const TestBoard& board) {
  RunVisit(board, {.module = "vote", .keys = "AColour, \"best\"?\rRed\rBlue\r\rYQ\r", .user = "Ann Author"});
  RunVisit(board, {.module = "vote", .keys = "AShape?\rRound\r\rYQ\r", .user = "Bob Asker"});
  RunVisit(board, {.module = "vote", .keys = "V1\r1\r \rQ\r", .user = "Ann Author"});
  RunVisit(board, {.module = "vote", .keys = "V1\rO\rGreen\r \rQ\r", .user = "Cid Writer"});
  RunVisit(board, {.module = "vote", .keys = "V1\r1\r \rQ\r", .user = "Dee Voter"});
}

TEST(SysopVote, ListShowAndExportReadTheBoothAsCallersSeeIt) {
  TestBoard board;
  const std::string home = " --home " + board.home();
  EXPECT_EQ(RunQuor("vote list" + home).out, "The booth has no questions.\n");
  FillBooth(board);

  auto r = RunQuor("vote list" + home);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            " 1      3 votes  Ann Author                           Colour, \"best\"?\n"
            " 2      0 votes  Bob Asker                            Shape?\n");
  r = RunQuor("vote list --format json" + home);
  EXPECT_EQ(r.out,
            "[{\"slot\":1,\"author\":\"Ann Author\",\"question\":\"Colour, \\\"best\\\"?\",\"votes\":3,\"answers\":3},"
            "{\"slot\":2,\"author\":\"Bob Asker\",\"question\":\"Shape?\",\"votes\":0,\"answers\":1}]\n");

  r = RunQuor("vote show 1" + home);
  EXPECT_NE(r.out.find("   1     2    66%   Red\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("   3     1    33%   Green  (written in by Cid Writer)\n"), std::string::npos) << r.out;

  r = RunQuor("vote export" + home);
  EXPECT_EQ(r.out,
            "slot,question,author,answer_number,answer,votes,percent,written_in_by\n"
            "1,\"Colour, \"\"best\"\"?\",Ann Author,1,Red,2,66,\n"
            "1,\"Colour, \"\"best\"\"?\",Ann Author,2,Blue,0,0,\n"
            "1,\"Colour, \"\"best\"\"?\",Ann Author,3,Green,1,33,Cid Writer\n"
            "2,Shape?,Bob Asker,1,Round,0,0,\n");
  r = RunQuor("vote export --format json" + home);
  EXPECT_NE(r.out.find("{\"number\":3,\"answer\":\"Green\",\"votes\":1,\"percent\":33,\"write_in\":\"Cid Writer\"}"),
            std::string::npos)
      << r.out;

  for (const char* bad : {"vote show 3", "vote show 0", "vote export --format xml"}) {
    r = RunQuor(std::string(bad) + home);
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << bad << ": " << r.out;
  }
}

TEST(SysopVote, ADamagedBoothIsSaidInOneLineAndLeftAsItIs) {
  TestBoard board;
  FillBooth(board);
  std::string bytes = board.Read("data/braevote.dat");
  bytes[0] = 99;  // question count out of range
  board.Write("data/braevote.dat", bytes);
  const auto r = RunQuor("vote list --home " + board.home(), "", true);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("is damaged (counts or texts out of range)"), std::string::npos) << r.out;
  EXPECT_EQ(board.Read("data/braevote.dat"), bytes);
  board.Write("data/braevote.dat", bytes.substr(0, 100));
  EXPECT_NE(RunQuor("vote list --home " + board.home()).out.find("100 bytes instead of 29604"), std::string::npos);
  EXPECT_EQ(board.Read("data/braevote.dat"), bytes.substr(0, 100));
}

TEST(SysopVote, DeleteAndResetChangeTheBoothAsACallerWould) {
  TestBoard board;
  FillBooth(board);
  const std::string home = " --home " + board.home();
  auto r = RunQuor("vote reset 1" + home);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(RunQuor("vote list" + home).out,
            " 1      0 votes  Ann Author                           Colour, \"best\"?\n"
            " 2      0 votes  Bob Asker                            Shape?\n");
  // Ann's marks are cleared with the votes: she may vote on it again.
  RunVisit(board, {.module = "vote", .keys = "V1\r2\r \rQ\r", .user = "Ann Author"});
  EXPECT_NE(RunQuor("vote show 1" + home).out.find("   2     1   100%   Blue"), std::string::npos);

  // Bob votes on Shape? (slot 2); deleting slot 1 moves it and his mark up.
  RunVisit(board, {.module = "vote", .keys = "V2\r1\r \rQ\r", .user = "Bob Asker"});
  EXPECT_EQ(RunQuor("vote delete 1" + home).status, 0);
  EXPECT_EQ(RunQuor("vote list" + home).out, " 1      1 votes  Bob Asker                            Shape?\n");
  const auto visit = RunVisit(board, {.module = "vote", .keys = "V", .user = "Bob Asker"});
  EXPECT_NE(visit.Printed().find("There are no new questions to select from."), std::string::npos);
  EXPECT_EQ(RunQuor("vote delete 2" + home).status, 2);
}

TEST(SysopVote, ADeleteWhileACallerIsInTheBoothLosesNeitherChange) {
  TestBoard board;
  FillBooth(board);
  // Eve enters, the sysop deletes question 1 from the shell meanwhile, Eve
  // votes on "Shape?" (slot 2 when she came in) and leaves.
  int status = -1;
  RunVisit(board, {.module = "vote", .keys = "V2\r1\r \rQ\r", .user = "Eve Caller",
                   .beforeKey = [&](std::size_t index) {
                     if (index == 0) status = RunQuor("vote delete 1 --home " + board.home()).status;
                   }});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(RunQuor("vote list --home " + board.home()).out,
            " 1      1 votes  Bob Asker                            Shape?\n");
}

TEST(SysopWallAndFlame, ShowWhatCallersSee) {
  TestBoard board;
  const std::string home = " --home " + board.home();
  EXPECT_EQ(RunQuor("wall show" + home).out, "The wall is empty.\n");
  EXPECT_EQ(RunQuor("flame show" + home).out, "No flame is stored.\n");
  RunVisit(board, {.module = "graffiti", .keys = "WFirst words\r\rY\r", .user = "Ann Author"});
  RunVisit(board, {.module = "graffiti", .keys = "WKilroy was here\r\rY\r", .user = "Bob Asker"});
  EXPECT_EQ(RunQuor("wall show" + home).out,
            "1  Kilroy was here\n   \u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\n\n"
            "2  First words\n   \u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\n\n");
  const auto ansi = RunQuor("wall show --ansi" + home).out;
  EXPECT_NE(ansi.find("\x1b[1m\x1b[31m"), std::string::npos);
  EXPECT_EQ(ansi.find("Above Graffiti By"), std::string::npos) << "the public wall, not the signed one";

  board.Write("text/FlameMsg.Asc", "Joe Flamer\r\nYour \x82 board is slow\r\n");
  EXPECT_EQ(RunQuor("flame show" + home).out, "Your \u00e9 board is slow\n  by Joe Flamer\n");
  EXPECT_EQ(RunQuor("flame show --format json" + home).out,
            "{\"author\":\"Joe Flamer\",\"flame\":\"Your \u00e9 board is slow\"}\n");
}

TEST(SysopWallAndFlame, RemoveTakesOneEntryOffAllThreeWallsAndClearEndsTheFlame) {
  TestBoard board;
  const std::string home = " --home " + board.home();
  for (const char* who : {"Ann Author", "Bob Asker", "Cid Writer"}) {
    RunVisit(board, {.module = "graffiti", .keys = "WWords of " + std::string(who) + "\r\rY\r", .user = who});
  }
  const std::string before[] = {board.Read("text/Graffiti.asc"), board.Read("text/Graffiti.ans"),
                                board.Read("text/GraffSys.ans")};
  auto r = RunQuor("wall remove 2" + home);  // Bob's, the middle one
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string after[] = {board.Read("text/Graffiti.asc"), board.Read("text/Graffiti.ans"),
                               board.Read("text/GraffSys.ans")};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(after[i].find("Bob Asker"), std::string::npos) << i;
    EXPECT_NE(after[i].find("Words of Cid Writer"), std::string::npos) << i;
    EXPECT_NE(after[i].find("Words of Ann Author"), std::string::npos) << i;
    EXPECT_LT(after[i].size(), before[i].size()) << i;
  }
  EXPECT_NE(after[2].find("Above Graffiti By \x1b[1;36mCid Writer"), std::string::npos);
  EXPECT_FALSE(board.Exists("text/Graffiti.set"));

  // No such entry, or walls that disagree: nothing changes.
  EXPECT_EQ(RunQuor("wall remove 3" + home).status, 2);
  board.Write("text/Graffiti.asc", after[0].substr(0, after[0].find("Words of Ann")));
  r = RunQuor("wall remove 1" + home);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("do not agree"), std::string::npos) << r.out;
  EXPECT_EQ(board.Read("text/Graffiti.ans"), after[1]);

  board.Write("text/FlameMsg.Asc", "Joe Flamer\r\nHot words\r\n");
  EXPECT_EQ(RunQuor("flame clear" + home).status, 0);
  EXPECT_EQ(RunQuor("flame show" + home).out, "No flame is stored.\n");
  const auto visit = RunVisit(board, {.module = "flame", .keys = "W"});
  EXPECT_EQ(visit.Printed().find("Hot words"), std::string::npos);
}

// The numbers wall show gives are the ones wall remove takes; --signed
// says who wrote each.
TEST(SysopWallAndFlame, ShowNumbersTheEntriesThatRemoveTakes) {
  TestBoard board;
  const std::string home = " --home " + board.home();
  for (const char* who : {"Ann Author", "Bob Asker", "Cid Writer"}) {
    RunVisit(board, {.module = "graffiti", .keys = "WWords of " + std::string(who) + "\rline two\r\rY\r", .user = who});
  }
  const std::string rule = "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500";
  const auto entry = [&](int n, const std::string& who, const std::string& by) {
    return std::to_string(n) + "  Words of " + who + "\n   line two\n   " + rule + by + "\n\n";
  };
  EXPECT_EQ(RunQuor("wall show" + home).out,
            entry(1, "Cid Writer", "") + entry(2, "Bob Asker", "") + entry(3, "Ann Author", ""));
  EXPECT_EQ(RunQuor("wall show --signed" + home).out,
            entry(1, "Cid Writer", " Above Graffiti By Cid Writer ") +
                entry(2, "Bob Asker", " Above Graffiti By Bob Asker ") +
                entry(3, "Ann Author", " Above Graffiti By Ann Author "));
  EXPECT_EQ(RunQuor("wall remove 2" + home).status, 0);
  EXPECT_EQ(RunQuor("wall show --signed" + home).out,
            entry(1, "Cid Writer", " Above Graffiti By Cid Writer ") +
                entry(2, "Ann Author", " Above Graffiti By Ann Author "));
  const auto ansi = RunQuor("wall show --ansi --signed" + home).out;
  EXPECT_NE(ansi.find("1  Words of Cid Writer"), std::string::npos) << ansi;
  EXPECT_NE(ansi.find("Above Graffiti By \x1b[1;36mCid Writer"), std::string::npos) << ansi;

  // A wall made by hand has no entries to number: shown whole, and said.
  board.Write("text/Graffiti.asc", "Welcome to the wall!\n");
  const auto whole = RunQuor("wall show" + home);
  EXPECT_EQ(whole.status, 1);
  EXPECT_NE(whole.out.find("Welcome to the wall!\n"), std::string::npos);
  EXPECT_NE(whole.out.find("shown without entry numbers"), std::string::npos) << whole.out;
}

TEST(SysopLog, FiltersByNodeAndTime) {
  TestBoard board;
  board.Write("quor.log",
              "2026-12-20 10:00:00 node 1 start vote\n"
              "2026-12-21 11:00:00 node 2 start flame\n"
              "2026-12-22 12:30:00 node 1 end vote return\n");
  const std::string home = " --home " + board.home();
  EXPECT_EQ(RunQuor("log --node 1" + home).out,
            "2026-12-20 10:00:00 node 1 start vote\n2026-12-22 12:30:00 node 1 end vote return\n");
  EXPECT_EQ(RunQuor("log --since 2026-12-21T11:00" + home).out,
            "2026-12-21 11:00:00 node 2 start flame\n2026-12-22 12:30:00 node 1 end vote return\n");
  EXPECT_EQ(RunQuor("log --node 2 --format json" + home).out,
            "[{\"time\":\"2026-12-21 11:00:00\",\"node\":\"2\",\"event\":\"start flame\",\"kind\":\"start\"}]\n");
  EXPECT_EQ(RunQuor("log --since 2026-02-3" + home).status, 2);
}

// --event takes lines by the event's first word, after the caller's
// address where the line has one.
TEST(SysopLog, EventPicksLinesByTheirKind) {
  TestBoard board;
  const std::vector<std::string> lines = {
      "2026-12-20 10:00:00 node 1 127.0.0.1:4000 connect telnet",
      "2026-12-20 10:00:05 node 1 127.0.0.1:4000 login \"Jane Doe\" level 20 (telnet, 60 min)",
      "2026-12-20 10:01:00 node 1 127.0.0.1:4000 post MAIN 3",
      "2026-12-20 10:02:00 node 2 [::1]:5000 mail 4",
      "2026-12-20 10:03:00 node 0 sysop vote delete 1 \"Best pet?\"",
      "2026-12-20 10:04:00 node 3 start vote",
  };
  std::string log;
  for (const auto& line : lines) log += line + "\n";
  board.Write("quor.log", log);
  const struct {
    const char* options;
    std::vector<int> shown;  // indexes into lines
  } cases[] = {
      {"--event login", {1}},
      {"--event post --event mail", {2, 3}},
      {"--event sysop", {4}},
      {"--event start", {5}},
      {"--event post --node 2", {}},
      {"--event 127.0.0.1:4000", {}},  // an address is no kind
      {"--event vote", {}},            // nor a later word
  };
  for (const auto& c : cases) {
    std::string expected;
    for (const int i : c.shown) expected += lines[static_cast<std::size_t>(i)] + "\n";
    const auto r = RunQuor(std::string("log ") + c.options + " --home " + board.home());
    EXPECT_EQ(r.status, 0) << c.options;
    EXPECT_EQ(r.out, expected) << c.options;
  }
  EXPECT_NE(RunQuor("log --event sysop --format json --home " + board.home()).out.find("\"kind\":\"sysop\""),
            std::string::npos);
}

// Every command that changes stored data leaves a line in quor.log; the
// ones that only read, or change nothing, leave none.
TEST(SysopLog, CommandsThatChangeTheBoardAreLogged) {
  TestBoard board;
  FillBooth(board);
  RunVisit(board, {.module = "graffiti", .keys = "WWords\r\rY\r", .user = "Ann Author"});
  board.Write("text/FlameMsg.Asc", "Joe Flamer\r\nHot words\r\n");
  const std::string home = " --home " + board.home();
  for (const char* reading : {"vote list", "vote show 1", "vote export", "wall show", "wall show --signed",
                              "flame show", "log", "vote delete 9", "wall remove 5"}) {
    RunQuor(reading + home);
  }
  EXPECT_FALSE(board.Exists("quor.log"));
  for (const char* changing : {"vote reset 1", "vote delete 2", "wall remove 1", "flame clear"}) {
    EXPECT_EQ(RunQuor(changing + home).status, 0) << changing;
  }
  const auto r = RunQuor("log --event sysop" + home);
  const std::vector<std::string> events = {"sysop vote reset 1 \"Colour, \\\"best\\\"?\"", "sysop vote delete 2 \"Shape?\"",
                                           "sysop wall remove 1", "sysop flame clear"};
  std::size_t at = 0;
  for (const auto& event : events) {
    at = r.out.find(" node 0 " + event + "\n", at);
    EXPECT_NE(at, std::string::npos) << event << " in\n" << r.out;
  }
}

}  // namespace
}  // namespace quor
