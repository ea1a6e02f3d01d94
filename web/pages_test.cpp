#include "web/pages.h"

#include <gtest/gtest.h>

#include <cstring>

#include "board/file_service.h"
#include "board/sqlite.h"
#include "net/interbbs_booth.h"
#include "testing/testing.h"
#include "vote/votedata.h"

namespace quor::web {
namespace {

board::BoardConfig Load(const testing::TestBoard& board) {
  std::string error;
  auto config = board::LoadBoard(board.home(), error);
  EXPECT_TRUE(config) << error;
  return *config;
}

void WriteBooth(const testing::TestBoard& board) {
  vote::VoteData data;
  data.questionCount = 2;
  vote::CopyText(data.author[0], vote::kNameSize, "Ann Author");
  vote::CopyText(data.question[0], vote::kTextSize, "<script>document.title='owned'</script>");
  data.answerCount[0] = 2;
  vote::CopyText(data.answer[0][0], vote::kTextSize, "Yes & \x82");  // CP437 é
  vote::CopyText(data.answer[0][1], vote::kTextSize, "No");
  data.totalVotes[0] = 3;
  data.answerVotes[0][0] = 2;
  data.answerVotes[0][1] = 1;
  vote::CopyText(data.author[1], vote::kNameSize, "Bob");
  vote::CopyText(data.question[1], vote::kTextSize, "Nobody voted");
  data.answerCount[1] = 1;
  vote::CopyText(data.answer[1][0], vote::kTextSize, "Alone");
  data.voterCount = 1;
  vote::CopyText(data.voter[0], vote::kNameSize, "Secret Voter");
  data.voted[0][0] = 1;
  const auto bytes = vote::EncodeVoteData(data);
  board.Write("data/braevote.dat", std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

TEST(Pages, BoothShowsCountsAndPercentsAsTheResultsFileAndEscapesCallerText) {
  testing::TestBoard board;
  WriteBooth(board);
  const auto pages = MakePages(Load(board), 1798000000);
  const std::string& vote = pages.at("vote.html");
  EXPECT_NE(vote.find("&lt;script&gt;document.title=&#39;owned&#39;&lt;/script&gt;"), std::string::npos);
  EXPECT_EQ(vote.find("<script"), std::string::npos);
  EXPECT_NE(vote.find("Yes &amp; \u00e9"), std::string::npos);
  // 2 of 3 is 66% and 1 of 3 is 33%: rounded down, as the results file has it.
  EXPECT_NE(vote.find(">2</span><span class=\"n\">66%</span>"), std::string::npos);
  EXPECT_NE(vote.find(">1</span><span class=\"n\">33%</span>"), std::string::npos);
  EXPECT_NE(vote.find(">0</span><span class=\"n\">0%</span>"), std::string::npos);
  EXPECT_EQ(vote.find("Secret Voter"), std::string::npos) << "who voted is private";
}

TEST(Pages, ASharedQuestionShowsItsBoardAndEachBoardsVotes) {
  testing::TestBoard board;
  board::UseBoardFilesOutsideVisits();
  {
    board::Database db;
    ASSERT_TRUE(db.Open(board.data() + "interbbs.db", board::Access::Create, board::BusyPolicy::NoWait()));
    net::BoothNetwork booth(db, "2:5020/2000", "Beta");
    std::string why;
    const std::string id = "2:5020/1042 00000001";
    booth.Take({.kind = net::BoothRecord::Kind::Question, .question = id, .author = "Ann", .text = "Tea?",
                .answers = {"yes", "no"}},
               "2:5020/1042", "Alpha <b>", why);
    booth.Take({.kind = net::BoothRecord::Kind::Tally, .question = id, .serial = 1, .counts = {{"1", 2}, {"2", 1}}},
               "2:5020/1042", "Alpha <b>", why);
    ASSERT_EQ(booth.Sync(board.data() + "braevote.dat", 1798000000, [] { return std::string("2:5020/2000 00000001"); },
                         [](const std::string&) {}),
              vote::SaveResult::Stored);
  }
  const std::string vote = MakePages(Load(board), 1798000000).at("vote.html");
  EXPECT_NE(vote.find("Put up on Alpha &lt;b&gt;. Votes by board: this board 0 votes, Alpha &lt;b&gt; 3 votes"),
            std::string::npos)
      << vote;
  EXPECT_NE(vote.find(">2</span><span class=\"n\">66%</span>"), std::string::npos) << "the network's totals";
}

TEST(Pages, WallIsThePublicOneAndMissingFilesAreEmptyPages) {
  testing::TestBoard board;
  auto pages = MakePages(Load(board), 1798000000);
  EXPECT_NE(pages.at("wall.html").find("The wall is empty."), std::string::npos);
  EXPECT_NE(pages.at("vote.html").find("no questions"), std::string::npos);
  EXPECT_NE(pages.at("news.html").find("There is no news."), std::string::npos);

  board.Write("text/GRAFFITI.ANS", "Hello wall\r\n\x1b[1m\x1b[31m\xc4\x1b[0m\r\n");
  board.Write("text/GraffSys.ans", "Hello wall\r\nAbove Graffiti By Ann Author\r\n");
  pages = MakePages(Load(board), 1798000000);
  const std::string& wall = pages.at("wall.html");
  EXPECT_NE(wall.find("Hello wall"), std::string::npos);
  EXPECT_EQ(wall.find("Ann Author"), std::string::npos) << "the signed wall is not published";
  EXPECT_EQ(pages.count("GraffSys.html"), 0u);
}

TEST(Pages, ASharedWallSaysWhichBoardEachEntryIsFromButNotWhoWroteIt) {
  testing::TestBoard board;
  board.Setting("InterBBS", "WallArea", "QUOR.WALL");
  board.Setting("InterBBS", "Name", "Home Board");
  const std::string rule = "\x1b[1m\x1b[31m\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\x1b[0m\x1b[1m\r\n\r\n";
  const auto by = [](const std::string& who) {
    return "\x1b[1m\x1b[31m\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4 \x1b[0mAbove Graffiti By \x1b[1;36m" + who +
           " \x1b[0m\x1b[1m\r\n\r\n";
  };
  board.Write("text/Graffiti.ans", "From afar\r\n" + rule + "From here\r\n" + rule);
  board.Write("text/GraffSys.ans", "From afar\r\n" + by("Jo Far@Alpha") + "From here\r\n" + by("Ann Near"));
  const std::string wall = MakePages(Load(board), 1798000000).at("wall.html");
  const auto alpha = wall.find("[Alpha]"), here = wall.find("[Home Board]");
  ASSERT_NE(alpha, std::string::npos) << wall;
  ASSERT_NE(here, std::string::npos);
  EXPECT_LT(alpha, wall.find("From afar"));
  EXPECT_LT(wall.find("From afar"), here);
  EXPECT_LT(here, wall.find("From here"));
  EXPECT_EQ(wall.find("Jo Far"), std::string::npos) << "who wrote it is private";
  EXPECT_EQ(wall.find("Ann Near"), std::string::npos);

  board.Write("text/GraffSys.ans", "From afar\r\n" + by("Jo Far@Alpha"));  // walls that do not agree
  EXPECT_EQ(MakePages(Load(board), 1798000000).at("wall.html").find("[Alpha]"), std::string::npos);
}

TEST(Pages, AreWrittenWholeIntoTheDirectory) {
  testing::TestBoard board;
  std::string error;
  const std::string out = board.home() + "site";
  ASSERT_TRUE(WritePages(MakePages(Load(board), 1798000000), out, error)) << error;
  for (const char* name : {"index.html", "vote.html", "wall.html", "news.html", "fortune.html"}) {
    EXPECT_TRUE(board.Exists(std::string("site/") + name)) << name;
  }
  EXPECT_FALSE(WritePages({{"x.html", "x"}}, board.home() + "site/index.html/sub", error));
  EXPECT_FALSE(error.empty());
}

TEST(Pages, EveryPageNamesTheBoardInUtf8AndFitsAPhone) {
  const struct {
    const char* bbsName;  // as quor.ini holds it
    const char* shown;    // in the title and the heading
  } cases[] = {
      {"Night Owl BBS \u2014 Caf\u00e9 Edition", "Night Owl BBS \u2014 Caf\u00e9 Edition"},
      {"<b>Bits & Bytes</b>", "&lt;b&gt;Bits &amp; Bytes&lt;/b&gt;"},
      {"Caf\x82 Latin", "Caf\u00e9 Latin"},  // not UTF-8: CP437, as an older editor wrote it
  };
  for (const auto& c : cases) {
    testing::TestBoard board;
    board.Setting("System", "BBSName", c.bbsName);
    for (const auto& [name, page] : MakePages(Load(board), 1798000000)) {
      EXPECT_NE(page.find(" - " + std::string(c.shown) + "</title>"), std::string::npos) << name << ": " << c.bbsName;
      EXPECT_NE(page.find("<a href=\"index.html\">" + std::string(c.shown) + "</a>"), std::string::npos) << name;
      EXPECT_NE(page.find("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"),
                std::string::npos)
          << name;
    }
  }
}

TEST(Pages, ShowHowToCallAndWhoIsOnByNameOnly) {
  testing::TestBoard board;
  const struct {
    const char* what;
    Lobby lobby;
    std::vector<std::string> shown;
  } cases[] = {
      {"the usual ports are left out",
       {CallAddress{"bbs.example", 23}, CallAddress{"bbs.example", 22}, false, {}},
       {"<code>telnet bbs.example</code> or <code>ssh Your_Name@bbs.example</code>.</p>",
        "<p>Nobody is on line now.</p>"}},
      {"other ports are given, sign-up is told, callers by name and module",
       {CallAddress{"127.0.0.1", 2323}, CallAddress{"::1", 2222}, true,
        {{"Jane Doe", "vote"}, {"<i>Evil</i>", ""}}},
       {"<code>telnet 127.0.0.1 2323</code> or <code>ssh -p 2222 Your_Name@::1</code>. New callers give the name "
        "<code>NEW</code>.",
        "On line now: <span class=\"who\">Jane Doe</span> (vote), <span class=\"who\">&lt;i&gt;Evil&lt;/i&gt;</span></p>"}},
      {"no telnet", {std::nullopt, CallAddress{"h", 2222}, false, {}}, {"Call the board: <code>ssh -p 2222 Your_Name@h</code>."}},
  };
  for (const auto& c : cases) {
    for (const auto& [name, page] : MakePages(Load(board), 1798000000, c.lobby)) {
      for (const auto& text : c.shown) EXPECT_NE(page.find(text), std::string::npos) << c.what << ", " << name << ": " << text;
    }
  }
  EXPECT_EQ(MakePages(Load(board), 1798000000, {}).at("index.html").find("Call the board"), std::string::npos);
}

// A wall of count entries as the wall module writes it, entry 1 the oldest.
std::string Wall(int count) {
  std::string wall;
  for (int i = 1; i <= count; ++i) {
    wall = "Entry number " + std::to_string(i) + "\r\n\x1b[1m\x1b[31m" + std::string(9, '\xc4') + "\x1b[0m\x1b[1m\r\n\r\n" +
           wall;
  }
  return wall;
}

TEST(Pages, ALongWallIsPagedNewestFirstInPagesOfBoundedSize) {
  testing::TestBoard board;
  board.Write("text/Graffiti.ans", Wall(120));
  const auto pages = MakePages(Load(board), 1798000000);
  ASSERT_EQ(pages.count("wall-3.html"), 1u);
  EXPECT_EQ(pages.count("wall-4.html"), 0u);
  const struct {
    const char* name;
    const char* first;  // the newest entry on the page
    const char* last;
    std::vector<std::string> links;
  } cases[] = {
      {"wall.html", "Entry number 120<", "Entry number 71<", {"wall-2.html\">Older", "wall-3.html\">Oldest"}},
      {"wall-2.html", "Entry number 70<", "Entry number 21<", {"wall.html\">Newest", "wall.html\">Newer", "wall-3.html\">Older"}},
      {"wall-3.html", "Entry number 20<", "Entry number 1<", {"wall.html\">Newest", "wall-2.html\">Newer"}},
  };
  for (const auto& c : cases) {
    const std::string& page = pages.at(c.name);
    const auto first = page.find(c.first), last = page.find(c.last);
    EXPECT_NE(first, std::string::npos) << c.name;
    EXPECT_NE(last, std::string::npos) << c.name;
    EXPECT_LT(first, last) << c.name;
    EXPECT_EQ(page.find("Entry number 121<"), std::string::npos);
    for (const auto& link : c.links) EXPECT_NE(page.find(link), std::string::npos) << c.name << ": " << link;
  }
  // Every separator switches bold on: later pages are drawn bold from their top.
  EXPECT_NE(pages.at("wall-2.html").find("<span class=\"f15 b0\">Entry number 70<"), std::string::npos);
  EXPECT_NE(pages.at("wall.html").find("<span class=\"f7 b0\">Entry number 120<"), std::string::npos);

  // A wall made by hand without separators, 1 MB on one line: pages of at
  // most 64 KiB of the file each.
  board.Write("text/Graffiti.ans", std::string(1 << 20, 'x'));
  const WallPages big(board.Read("text/Graffiti.ans"));
  EXPECT_EQ(big.count(), 16u);
  for (std::size_t n = 1; n <= big.count(); ++n) EXPECT_LE(big.Ansi(n).size(), WallPages::kWallPageBytes + 8);
}

TEST(Pages, WritingAShorterWallRemovesItsOldPages) {
  testing::TestBoard board;
  const std::string out = board.home() + "site";
  std::string error;
  board.Write("text/Graffiti.ans", Wall(160));
  ASSERT_TRUE(WritePages(MakePages(Load(board), 1798000000), out, error)) << error;
  EXPECT_TRUE(board.Exists("site/wall-4.html"));
  board.Write("text/Graffiti.ans", Wall(60));
  ASSERT_TRUE(WritePages(MakePages(Load(board), 1798000000), out, error)) << error;
  EXPECT_TRUE(board.Exists("site/wall-2.html"));
  EXPECT_FALSE(board.Exists("site/wall-3.html"));
  EXPECT_FALSE(board.Exists("site/wall-4.html"));
}

TEST(Pages, WallPageNamesAreExact) {
  const struct {
    const char* name;
    std::optional<std::size_t> number;
  } cases[] = {{"wall.html", 1},       {"wall-2.html", 2},   {"wall-1234.html", 1234}, {"wall-1.html", {}},
               {"wall-0.html", {}},    {"wall-02.html", {}}, {"wall-.html", {}},       {"wall-2x.html", {}},
               {"wall-2.htm", {}},     {"Wall.html", {}},    {"wall-9999999999.html", {}}};
  for (const auto& c : cases) EXPECT_EQ(WallPageNumber(c.name), c.number) << c.name;
  EXPECT_EQ(WallPageName(1), "wall.html");
  EXPECT_EQ(WallPageName(7), "wall-7.html");
}

}  // namespace
}  // namespace quor::web
