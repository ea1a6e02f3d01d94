// quor wall and quor flame on walls and flames written by scripted visits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/testing.h"

namespace quor {
namespace {

using testing::RunQuor;
using testing::RunVisit;
using testing::TestBoard;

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

}  // namespace
}  // namespace quor
