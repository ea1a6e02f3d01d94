// quor vote on booths written by scripted visits.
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
  // The comma and quotes in the question are there for CSV and JSON to escape. The empty line ends
  // the answers.
  RunVisit(board, {.module = "vote", .keys = "AColour, \"best\"?\rRed\rBlue\r\rYQ\r", .user = "Ann Author"});
  RunVisit(board, {.module = "vote", .keys = "AShape?\rRound\r\rYQ\r", .user = "Bob Asker"});
  RunVisit(board, {.module = "vote", .keys = "V1\r1\r \rQ\r", .user = "Ann Author"});
  // O writes in an answer of one's own: Green becomes the third answer, with Cid's vote on it.
  RunVisit(board, {.module = "vote", .keys = "V1\rO\rGreen\r \rQ\r", .user = "Cid Writer"});
  // With Ann's vote this makes two for Red and one for Green, three in all.
  RunVisit(board, {.module = "vote", .keys = "V1\r1\r \rQ\r", .user = "Dee Voter"});
}

// Percentages are cut, not rounded: 2 of 3 votes is 66 and 1 of 3 is 33, so they need not add up
// to 100.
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
  // In the list "answers" is a count, and Green is in it: two given by the author and one written
  // in.
  r = RunQuor("vote list --format json" + home);
  EXPECT_EQ(r.out,
            "[{\"slot\":1,\"author\":\"Ann Author\",\"question\":\"Colour, \\\"best\\\"?\",\"votes\":3,\"answers\":3},"
            "{\"slot\":2,\"author\":\"Bob Asker\",\"question\":\"Shape?\",\"votes\":0,\"answers\":1}]\n");

  r = RunQuor("vote show 1" + home);
  EXPECT_NE(r.out.find("   1     2    66%   Red\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("   3     1    33%   Green  (written in by Cid Writer)\n"), std::string::npos) << r.out;

  // Without --format the export is CSV. An answer that was not written in ends its row with an
  // empty field.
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

  // 0 and 3 lie just outside the two questions there are; xml is not a format export takes.
  for (const char* bad : {"vote show 3", "vote show 0", "vote export --format xml"}) {
    r = RunQuor(std::string(bad) + home);
    EXPECT_EQ(r.status, 2) << bad;
    // The first line end is also the last character, so the error is exactly one line.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << bad << ": " << r.out;
  }
}

// Covers two kinds of damage: a file of the right size with a count out of range, and one cut
// short. The bytes are compared after each listing, since reading must not write a repaired booth
// back.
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
  // Only question 1 is reset; Shape? has no votes to lose yet.
  auto r = RunQuor("vote reset 1" + home);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(RunQuor("vote list" + home).out,
            " 1      0 votes  Ann Author                           Colour, \"best\"?\n"
            " 2      0 votes  Bob Asker                            Shape?\n");
  // Ann's marks are cleared with the votes: she may vote on it again.
  RunVisit(board, {.module = "vote", .keys = "V1\r2\r \rQ\r", .user = "Ann Author"});
  // One vote for Blue is all there is after the reset, hence 100%.
  EXPECT_NE(RunQuor("vote show 1" + home).out.find("   2     1   100%   Blue"), std::string::npos);

  // Bob votes on Shape? (slot 2); deleting slot 1 moves it and his mark up.
  RunVisit(board, {.module = "vote", .keys = "V2\r1\r \rQ\r", .user = "Bob Asker"});
  EXPECT_EQ(RunQuor("vote delete 1" + home).status, 0);
  EXPECT_EQ(RunQuor("vote list" + home).out, " 1      1 votes  Bob Asker                            Shape?\n");
  // Bob's mark has moved to slot 1 with the question. Had it stayed at slot 2, the booth would
  // offer him Shape? again.
  const auto visit = RunVisit(board, {.module = "vote", .keys = "V", .user = "Bob Asker"});
  EXPECT_NE(visit.Printed().find("There are no new questions to select from."), std::string::npos);
  // One question is left, so slot 2 is a bad argument, not a board that cannot be used.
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
                     // Runs before Eve's first key, when her visit has the booth with both
                     // questions, so her V2 still means Shape?.
                     if (index == 0) status = RunQuor("vote delete 1 --home " + board.home()).status;
                   }});
  EXPECT_EQ(status, 0);
  // Her vote has followed the question to slot 1, and her save has not brought the deleted one
  // back.
  EXPECT_EQ(RunQuor("vote list --home " + board.home()).out,
            " 1      1 votes  Bob Asker                            Shape?\n");
}

}  // namespace
}  // namespace quor
