// The wall's menu loop, Read, Write and Exit, as scripted visits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/testing.h"
#include "testing/trace_lines.h"

namespace quor {
namespace {

using testing::RunVisit;
using testing::TestBoard;

// The trace from the first menu key on, without the visit's own events.
std::vector<std::string> AfterFirstKey(const testing::VisitResult& r) {
  std::vector<std::string> calls;
  bool started = false;
  for (const auto& line : r.trace) {
    started = started || line.rfind(R"({"call":"HostWaitForKeys")", 0) == 0;
    if (started && line.rfind(R"({"call":"HostRipActive")", 0) != 0) calls.push_back(line);
  }
  return calls;
}

constexpr const char* kQuorWall = R"({"call":"HostMenuFunction","number":5,"data":"QuorWall"})";

std::string Key(char key) { return testing::trace::WaitForKeys("WwRrEe\r", key); }

TEST(GraffitiMenu, ReadShowsThePublicWallOrTheSysopsOne) {
  struct Case {
    std::string user;
    const char* wall;
  };
  for (const Case& c : {Case{"", "GraffSys"}, Case{"SYSOP person", "GraffSys"}, Case{"Jane Doe", "Graffiti"}}) {
    TestBoard board;
    const auto r = RunVisit(board, {.module = "graffiti", .keys = "R\r\rE\r", .user = c.user});
    const std::vector<std::string> expected = {
        Key('R'),
        R"({"call":"HostPrint","text":"\f\u0007─\u0004[\u0006Graffiti Wall\u0004]\u0007─────────────────────────────────────────────────────────\n"})",
        R"({"call":"HostMenuFunction","number":5,"data":")" + std::string(c.wall) + R"("})",
        R"({"call":"HostPrint","text":"\n\u0007    Press \u0004[\u0006ENTER\u0004]\u0007 to continue... \t "})",
        kQuorWall,
        Key('\r'),  // Enter shows the menu again
        kQuorWall,
        Key('E'),
        R"({"call":"HostPrint","text":"\f\u0007QUOR Graffiti Wall, another Quorvale production.\n\u0006Call for the latest version\n"})",
        R"({"call":"HostPrint","text":"\n\u0003Returning you to \u0001Test Board..\n\u0006Press [\u0003Enter\u0006] to return \t\n"})",
        R"({"call":"HostExit"})",
        R"({"event":"end","module":"graffiti","how":"exit"})",
    };
    EXPECT_EQ(AfterFirstKey(r), expected) << c.user;
    EXPECT_EQ(r.how, session::EndHow::Exit);
  }
}

TEST(GraffitiMenu, RipCallersGetTheRipMenuOnly) {
  TestBoard board;
  for (const bool rip : {false, true}) {
    const auto r = RunVisit(board, {.module = "graffiti", .keys = "\rE\r", .rip = rip});
    const std::string menu = rip ? R"({"call":"HostMenuFunction","number":39,"data":")" + board.rip() + R"(gwallb.rip"})"
                                 : kQuorWall;
    EXPECT_EQ(r.Calls("HostMenuFunction"), (std::vector<std::string>{menu, menu})) << rip;
  }
}

TEST(GraffitiMenu, WriteEchoesAsksAndReturnsToTheMenu) {
  TestBoard board;
  // 'E' answers the save question (and saves); only the menu's E leaves.
  const auto r = RunVisit(board, {.module = "graffiti", .keys = "Wa%\x1b" "EE\r", .user = "Jane Doe"});
  const std::vector<std::string> expected = {
      Key('W'),
      R"({"call":"HostPrint","text":"\f\n"})",
      R"({"call":"HostPrint","text":"\u0007*\u0001─── \u0003Write graffiti on the wall \u0001───────────────────────────────────────────\u0007*\n\n"})",
      R"({"call":"HostGetKey","result":97})",
      R"({"call":"HostPrint","text":"a"})",
      R"({"call":"HostGetKey","result":37})",
      R"({"call":"HostPrint","text":"%"})",
      R"({"call":"HostGetKey","result":27})",
      R"({"call":"HostPrint","text":"\n\u0006Do you wish to save what you just entered \u0004(\u0006Y\u0004/\u0006n\u0004)\u0007? "})",
      R"({"call":"HostGetKey","result":69})",
      kQuorWall,
      Key('E'),
  };
  const auto calls = AfterFirstKey(r);
  ASSERT_GE(calls.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + static_cast<long>(expected.size())), expected);
  EXPECT_EQ(board.Read("text/Graffiti.asc"), "a%\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\r\n\r\n");
}

// The wall only grows, newest on top: once it is taller than the screen
// the caller reads it a screen at a time, from the title and the newest.
TEST(GraffitiMenu, AWallTallerThanTheScreenIsReadAScreenAtATime) {
  TestBoard board;
  for (int i = 1; i <= 10; ++i) {
    RunVisit(board, {.module = "graffiti", .keys = "Wentry " + std::to_string(i) + "\rsays hello\x1bYE\r", .user = "Jane Doe"});
  }
  const auto r = RunVisit(board, {.module = "graffiti", .keys = "R \rE\r", .user = "Jane Doe"});
  const auto prompt = r.output.find("More (Y/n)? ");
  ASSERT_NE(prompt, std::string::npos) << r.output;
  const std::string firstScreen = r.output.substr(0, prompt);
  const std::string title = "Graffiti Wall";
  EXPECT_NE(firstScreen.find(title), std::string::npos);
  EXPECT_NE(firstScreen.find("entry 10"), std::string::npos);
  EXPECT_EQ(firstScreen.find("entry 1\r"), std::string::npos);
  EXPECT_NE(r.output.find("entry 1\r", prompt), std::string::npos) << "the next screen has the oldest";
  EXPECT_EQ(r.how, session::EndHow::Exit);
}

}  // namespace
}  // namespace quor
