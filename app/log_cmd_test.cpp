// quor log, and the lines the sysop's changes leave in it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/testing.h"

namespace quor {
namespace {

using testing::RunQuor;
using testing::RunVisit;
using testing::TestBoard;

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
  RunVisit(board, {.module = "vote", .keys = "AColour, \"best\"?\rRed\rBlue\r\rYQ\r", .user = "Ann Author"});
  RunVisit(board, {.module = "vote", .keys = "AShape?\rRound\r\rYQ\r", .user = "Bob Asker"});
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
