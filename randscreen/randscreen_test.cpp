#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/testing.h"

namespace quor {
namespace {

using testing::RunVisit;
using testing::TestBoard;

std::string Shown(const testing::VisitResult& r) {
  const auto calls = r.Calls("HostMenuFunction");
  return calls.empty() ? "" : calls.front();
}

TEST(Randscreen, OneNameAlwaysShowsThatScreen) {
  TestBoard board;
  board.Write("text/ANSI.CFG", "ONLY\r\n");
  for (std::time_t t : {0L, 1L, 1798000000L}) {
    const auto r = RunVisit(board, {.module = "randscreen", .time = t});
    EXPECT_EQ(Shown(r), R"({"call":"HostMenuFunction","number":5,"data":"ONLY"})");
  }
}

TEST(Randscreen, TheClockSeedsOneDrawOverTheList) {
  TestBoard board;
  std::string list;
  for (int i = 0; i < 10; ++i) list += "SCREEN" + std::to_string(i) + "\n";
  list += "ELEVENTH\nTWELFTH";  // beyond the table: never chosen
  board.Write("text/ANSI.CFG", list);
  for (std::time_t t = 1798000000; t < 1798000040; ++t) {
    std::srand(static_cast<unsigned>(t) & 0xFFFF);
    const int expected = static_cast<int>(static_cast<unsigned>(std::rand()) % 10);
    const auto r = RunVisit(board, {.module = "randscreen", .time = t});
    EXPECT_EQ(Shown(r), R"({"call":"HostMenuFunction","number":5,"data":"SCREEN)" +
                            std::to_string(expected) + R"("})");
  }
}

TEST(Randscreen, LastLineWithoutNewlineKeepsItsWholeName) {
  TestBoard board;
  board.Write("text/ansi.cfg", "LASTONE");
  const auto r = RunVisit(board, {.module = "randscreen"});
  EXPECT_EQ(Shown(r), R"({"call":"HostMenuFunction","number":5,"data":"LASTONE"})");
}

TEST(Randscreen, MissingListSaysSoAndWaitsForEnter) {
  TestBoard board;
  const auto r = RunVisit(board, {.module = "randscreen", .keys = "\r"});
  ASSERT_EQ(r.trace.size(), 3u);
  EXPECT_EQ(r.trace[1], R"({"call":"HostPrint","text":"Cannot open file!\t"})");
  EXPECT_EQ(r.how, session::EndHow::Return);
}

TEST(Randscreen, EmptyListShowsAndPrintsNothing) {
  TestBoard board;
  board.Write("text/ANSI.CFG", "");
  const auto r = RunVisit(board, {.module = "randscreen"});
  EXPECT_EQ(r.trace.size(), 2u);  // enter and end only
  EXPECT_EQ(r.output, "");
}

TEST(Randscreen, OverlongLineIsReadInTenCharacterPieces) {
  TestBoard board;
  board.Write("text/ANSI.CFG", "ABCDEFGHIJKL\n");
  std::srand(1798000000u & 0xFFFF);
  const int pick = std::rand() % 2;
  const auto r = RunVisit(board, {.module = "randscreen"});
  EXPECT_EQ(Shown(r), std::string(R"({"call":"HostMenuFunction","number":5,"data":")") +
                          (pick == 0 ? "ABCDEFGHIJ" : "KL") + R"("})");
}

}  // namespace
}  // namespace quor
