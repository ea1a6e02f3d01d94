/*
 * Drives a Site over a temporary board and checks when it makes pages again and which names it
 * answers. Tests write board files, ask for pages by name, then compare the running totals of
 * builds and lobby reads. Those totals only grow, so the order of requests matters: each expected
 * number includes the builds before it.
 */
#include "web/site.h"

#include <gtest/gtest.h>

#include "testing/testing.h"

namespace quor::web {
namespace {

struct Fixture {
  // Declared before site because members are initialised in this order: site's initialiser calls
  // Load(), which needs the board's home directory to exist already.
  testing::TestBoard board;
  int lobbyReads = 0;
  Site site{Load(), [this](const board::BoardConfig&) {
              ++lobbyReads;
              return Lobby{CallAddress{"bbs.example", 2323}, std::nullopt, true, {{"Jane Doe", "vote"}}};
            },
            {"nodes.db"}};

  board::BoardConfig Load() {
    std::string error;
    return *board::LoadBoard(board.home(), error);
  }
  // The default time is fixed, so repeated calls do not make the fortune page again. An absent
  // page comes back as "(none)", which a test can compare directly.
  std::string Page(const std::string& name, std::time_t now = 1798000000) {
    const auto page = site.Get(name, now);
    return page ? *page : "(none)";
  }
};

TEST(Site, MakesAPageAgainOnlyWhenAFileItIsMadeFromChanged) {
  Fixture f;
  f.board.Write("text/Graffiti.ans", "first entry\r\n");
  for (const char* name : {"index.html", "vote.html", "wall.html", "news.html", "fortune.html"}) f.Page(name);
  EXPECT_EQ(f.site.builds(), 5);
  for (const char* name : {"index.html", "vote.html", "wall.html", "news.html", "fortune.html"}) f.Page(name);
  EXPECT_EQ(f.site.builds(), 5) << "nothing changed";
  EXPECT_EQ(f.lobbyReads, 1);

  f.board.Write("text/Graffiti.ans", "second entry, longer\r\n");
  EXPECT_NE(f.Page("wall.html").find("second entry"), std::string::npos);
  f.Page("vote.html");
  f.Page("index.html");
  EXPECT_EQ(f.site.builds(), 6) << "the wall alone changed";

  f.board.Write("text/quornews.ans", "Fresh news");  // found in any letter case
  EXPECT_NE(f.Page("news.html").find("Fresh news"), std::string::npos);
  EXPECT_EQ(f.site.builds(), 7);

  // The fortune's input is the clock's second.
  f.Page("fortune.html", 1798000001);
  EXPECT_EQ(f.site.builds(), 8);

  // Who is on, and quor.ini, are on every page.
  f.board.Write("nodes.db", "x");
  f.Page("vote.html");
  EXPECT_EQ(f.lobbyReads, 2);
  f.board.Setting("System", "BBSName", "Renamed Board");
  EXPECT_NE(f.Page("vote.html").find("<title>The voting booth - Renamed Board</title>"), std::string::npos);
  EXPECT_NE(f.Page("wall.html").find("Renamed Board"), std::string::npos);
  // Three builds since the 8 above: vote after nodes.db changed, then vote and wall after the new
  // board name.
  EXPECT_EQ(f.site.builds(), 11);
}

TEST(Site, ServesOnlyItsOwnPagesByTheirExactNames) {
  Fixture f;
  std::string wall;
  // Sixty entries fill two pages but not three, so wall-2.html exists and wall-3.html does not.
  for (int i = 0; i < 60; ++i) wall += "entry\r\n\x1b[1m\x1b[31m\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\x1b[0m\x1b[1m\r\n\r\n";
  f.board.Write("text/Graffiti.ans", wall);
  EXPECT_NE(f.Page("wall-2.html"), "(none)");
  // The first page is wall.html, so "wall-1.html" is no second name for it. The last number is too
  // large for a 64-bit integer.
  for (const char* name : {"wall-3.html", "wall-1.html", "wall-02.html", "wall-.html", "WALL.HTML", "../quor.ini",
                           "quor.ini", "", "index", "wall-99999999999999999999.html"}) {
    EXPECT_EQ(f.Page(name), "(none)") << name;
  }
}

}  // namespace
}  // namespace quor::web
