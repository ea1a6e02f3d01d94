#include "app/sample_board.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/users.h"
#include "msgareas/messages.h"
#include "session/visit.h"
#include "suite/modules.h"
#include "testing/testing.h"
#include "vote/votedata.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "quor-init-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern + "/";
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Lines of a DOS text file; false when a line end is not CR LF.
bool SplitCrLf(const std::string& bytes, std::vector<std::string>& lines) {
  lines.clear();
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && (i + 1 >= bytes.size() || bytes[i + 1] != '\n')) return false;
    if (bytes[i] == '\n') {
      if (i == 0 || bytes[i - 1] != '\r') return false;
      lines.push_back(bytes.substr(start, i - 1 - start));
      start = i + 1;
    }
  }
  if (start < bytes.size()) lines.push_back(bytes.substr(start));
  return true;
}

std::string Init(const std::string& dir) {
  std::string error;
  EXPECT_TRUE(CreateSampleBoard(dir, error)) << error;
  return dir;
}

constexpr const char* kScreenNames[] = {"QUORVOTE", "QuorWall", "QUORNEWS", "QUOR",  "QUOR1",
                                        "QUOR2",    "QUOR3",    "RAND1",    "RAND2", "RAND3"};

// What a screen shows: its text without escape sequences or form feeds,
// line by line; fails the test on anything a terminal would choke on.
std::vector<std::string> ShownLines(const std::string& name, const std::string& bytes, bool ansi) {
  std::string shown;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == 0x1b) {
      EXPECT_TRUE(ansi) << name << ": escape in the plain form at " << i;
      std::size_t end = i + 1;
      EXPECT_TRUE(end < bytes.size() && bytes[end] == '[') << name << ": ESC without [ at " << i;
      ++end;
      while (end < bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[end])) || bytes[end] == ';')) ++end;
      EXPECT_TRUE(end < bytes.size() && std::string("mJH").find(bytes[end]) != std::string::npos)
          << name << ": unexpected escape sequence at " << i;
      i = end;
    } else if (c == '\f') {
      EXPECT_FALSE(ansi) << name << ": form feed in the ANSI form";
    } else {
      EXPECT_TRUE(c >= 0x20 || c == '\r' || c == '\n') << name << ": control byte " << int(c);
      shown += static_cast<char>(c);
    }
  }
  std::vector<std::string> lines;
  EXPECT_TRUE(SplitCrLf(shown, lines)) << name << ": a line end is not CR LF";
  return lines;
}

TEST(SampleBoard, CreatesTheWholeBoard) {
  TempDir dir;
  const std::string home = Init(dir.path() + "bbs");
  std::vector<std::string> files = {"quor.ini",           "users.db",          "messages.db",       "text/ANSI.CFG",
                                    "text/FlameMsg.Asc",  "data/QUORSUPT.INI", "data/Club.Ini",
                                    "rip/gwallb.rip"};
  for (const char* name : kScreenNames) {
    files.push_back(std::string("text/") + name + ".ANS");
    files.push_back(std::string("text/") + name + ".ASC");
  }
  for (const auto& file : files) EXPECT_TRUE(fs::is_regular_file(home + "/" + file)) << file;
  // Nothing else, no temporary left behind among them.
  std::set<std::string> known(files.begin(), files.end());
  known.insert({"text/Graffiti.asc", "text/Graffiti.ans", "text/GraffSys.ans", "data/braevote.dat", "files/FILES.BBS",
                "files/QUORINFO.TXT", "files/WELCOME.TXT"});
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    if (entry.is_regular_file()) {
      EXPECT_TRUE(known.contains(fs::relative(entry.path(), home).string())) << "not the board's: " << entry.path();
    }
  }

  std::string error;
  const auto board = board::LoadBoard(home, error);
  ASSERT_TRUE(board) << error;
  EXPECT_EQ(board->sysopName, "Sysop Person");
  EXPECT_EQ(board->textDir, board->home + "text/");
  EXPECT_EQ(board->screenLength, 24);
}

TEST(SampleBoard, ScreensFitAnEightyByTwentyFourTerminal) {
  TempDir dir;
  const std::string home = Init(dir.path());
  for (const char* name : kScreenNames) {
    const std::string base = home + "text/" + name;
    const auto ansi = ShownLines(std::string(name) + ".ANS", ReadFile(base + ".ANS"), true);
    const auto plain = ShownLines(std::string(name) + ".ASC", ReadFile(base + ".ASC"), false);
    EXPECT_LE(ansi.size(), 23u) << name;
    for (std::size_t i = 0; i < ansi.size(); ++i) {
      // 79, not 80: a full line wraps on many terminals before its CR LF.
      EXPECT_LE(ansi[i].size(), 79u) << name << " line " << i + 1;
    }
    EXPECT_EQ(plain, ansi) << name << ": the plain form shows other text than the ANSI form";
    EXPECT_NE(ReadFile(base + ".ANS").find("\x1b[2J"), std::string::npos) << name << " does not clear the screen";
    EXPECT_EQ(ReadFile(base + ".ASC").front(), '\f') << name << " does not clear the screen";
    const std::string reset = "\x1b[0m";
    EXPECT_TRUE(ReadFile(base + ".ANS").ends_with(reset)) << name << " leaves its colours behind";
  }
}

// The screens speak of the board and its sysop by name; the longest names
// the host records hold still leave every line within 79 columns.
TEST(SampleBoard, ScreensNameTheBoardAndFitWithTheLongestNames) {
  TempDir dir;
  const std::string bbs = "The " + std::string(55, 'B') + " BBS", sysop = "S" + std::string(33, 'y') + "p";
  std::string error;
  ASSERT_TRUE(CreateSampleBoard(dir.path(), error, {bbs, sysop})) << error;
  std::string all;
  for (const char* name : kScreenNames) {
    const auto lines = ShownLines(name, ReadFile(dir.path() + "text/" + name + ".ANS"), true);
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_LE(lines[i].size(), 79u) << name << " line " << i + 1;
    EXPECT_LE(lines.size(), 23u) << name;
    for (const auto& line : lines) all += line + "\n";
  }
  EXPECT_GE(std::count_if(kScreenNames, std::end(kScreenNames), [&](const char* name) {
              return ReadFile(dir.path() + "text/" + name + ".ASC").find(bbs) != std::string::npos;
            }),
            4);
  EXPECT_NE(all.find(sysop), std::string::npos);
  EXPECT_NE(ReadFile(dir.path() + "files/WELCOME.TXT").find("Welcome to " + bbs + "!"), std::string::npos);
  const auto welcome = msgareas::MessageBase(dir.path() + msgareas::kMessageBaseFile).Get("MAIN", 1);
  ASSERT_TRUE(welcome);
  EXPECT_EQ(welcome->from, sysop);
  EXPECT_NE(welcome->body.find("Welcome to " + bbs + "!"), std::string::npos);
}

TEST(SampleBoard, MenusTellTheModulesKeys) {
  TempDir dir;
  const std::string home = Init(dir.path());
  struct Menu {
    const char* screen;
    const char* keys;
  };
  for (const Menu& menu : {Menu{"QUORVOTE", "VRADFIGQ"}, Menu{"QuorWall", "RWE"}, Menu{"QUOR", "123"}}) {
    const std::string shown = ReadFile(home + "text/" + menu.screen + ".ASC");
    for (const char* key = menu.keys; *key != '\0'; ++key) {
      EXPECT_NE(shown.find(std::string("[") + *key + "]"), std::string::npos) << menu.screen << " key " << *key;
    }
  }
  // The bulletin lister prints its own prompt over the menu's top line.
  EXPECT_EQ(ReadFile(home + "text/QUOR.ASC").substr(0, 3), "\f\r\n");
  for (const char* bulletin : {"QUOR1", "QUOR2", "QUOR3"}) {
    EXPECT_TRUE(fs::exists(home + "text/" + bulletin + ".ANS")) << bulletin;
  }
}

TEST(SampleBoard, ScreenListNamesScreensThatExist) {
  TempDir dir;
  const std::string home = Init(dir.path());
  std::vector<std::string> names;
  ASSERT_TRUE(SplitCrLf(ReadFile(home + "text/ANSI.CFG"), names));
  ASSERT_FALSE(names.empty());
  EXPECT_LE(names.size(), 10u);
  for (const auto& name : names) {
    EXPECT_LE(name.size(), 9u) << name;  // one read takes ten bytes, newline included
    EXPECT_TRUE(fs::exists(home + "text/" + name + ".ANS")) << name;
    EXPECT_TRUE(fs::exists(home + "text/" + name + ".ASC")) << name;
  }
}

TEST(SampleBoard, SupportMenuOffersInstalledModules) {
  TempDir dir;
  const std::string home = Init(dir.path());
  const std::string ini = home + "data/QUORSUPT.INI";
  std::string value;
  ASSERT_TRUE(board::IniLookup(ini, "MSG", value));
  EXPECT_LE(value.size(), 5u);
  ASSERT_TRUE(board::IniLookup(ini, "FIL", value));
  EXPECT_LE(value.size(), 5u);
  ASSERT_TRUE(board::IniLookup(ini, "FPATH", value));
  EXPECT_LE(value.size(), 80u);
  EXPECT_TRUE(fs::is_directory(value.front() == '/' ? value : home + value)) << value;

  int configured = 0;
  for (int n = 1; n <= 10; ++n) {
    const std::string key = "PEX" + std::to_string(n);
    std::string name, description;
    if (!board::IniLookup(ini, key + "NAME", name)) continue;
    ++configured;
    EXPECT_LE(name.size(), 12u) << name;
    EXPECT_NE(session::FindModule(suite::SuiteModules(), name), nullptr) << name << " is not a module of the suite";
    ASSERT_TRUE(board::IniLookup(ini, key + "DESC", description)) << key;
    // Shown after "  (n) ": the row must stay on one line.
    EXPECT_LE(description.size(), 72u) << description;
    EXPECT_TRUE(board::IniLookup(ini, key + "DATA", value)) << key;
  }
  EXPECT_GE(configured, 5);
}

// The sysop and one example caller, who belongs to a club: the sample's
// other callers are names in its files, not users of the board.
TEST(SampleBoard, UserBaseHoldsTheSysopAndOneExampleCallerInAClub) {
  TempDir dir;
  const std::string home = Init(dir.path());
  board::UserBase users(home + "users.db");
  const auto all = users.List();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all.front().name, "Sysop Person");
  std::set<int> clubLevels;
  for (int n = 1; n <= 4; ++n) {
    std::string name, level;
    ASSERT_TRUE(board::IniLookup(home + "data/Club.Ini", "CLUB" + std::to_string(n), name)) << n;
    ASSERT_TRUE(board::IniLookup(home + "data/Club.Ini", "LEVL" + std::to_string(n), level)) << n;
    EXPECT_LE(name.size(), 40u);
    ASSERT_LE(level.size(), 5u);
    clubLevels.insert(std::stoi(level));
  }
  EXPECT_EQ(clubLevels.size(), 4u);
  const auto& caller = all.back();
  // The roster's columns: 26 for the name, 48 for the comment.
  EXPECT_LE(caller.name.size(), 26u) << caller.name;
  EXPECT_LE(caller.comment.size(), 48u) << caller.name;
  EXPECT_NE(caller.name.find(' '), std::string::npos) << caller.name << " has no surname for the gossip";
  EXPECT_EQ(clubLevels.count(caller.level), 1u) << caller.level;
}

TEST(SampleBoard, FlameFileHoldsOneSignedFlame) {
  TempDir dir;
  const std::string home = Init(dir.path());
  std::vector<std::string> lines;
  ASSERT_TRUE(SplitCrLf(ReadFile(home + "text/FlameMsg.Asc"), lines));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_FALSE(lines[0].empty());
  EXPECT_LE(lines[0].size(), 35u) << lines[0];
  EXPECT_GT(lines[1].size(), 1u);
  // The flame thrower shows it one column in: 78 keeps it on one line.
  EXPECT_LE(lines[1].size(), 78u);
}

TEST(SampleBoard, SecondInitKeepsTheSysopsChanges) {
  TempDir dir;
  const std::string home = Init(dir.path());
  WriteFile(home + "text/QUORVOTE.ANS", "my own menu");
  WriteFile(home + "quor.ini", ReadFile(home + "quor.ini") + "[Extra]\nKey=1\n");
  fs::remove(home + "text/RAND2.ASC");
  {
    board::UserBase users(home + "users.db");
    board::User user;
    user.name = "Added Later";
    std::string error;
    ASSERT_TRUE(users.Add(user, error)) << error;
  }
  const std::string ini = ReadFile(home + "quor.ini");
  const auto count = board::UserBase(home + "users.db").Count();

  Init(home);
  EXPECT_EQ(ReadFile(home + "text/QUORVOTE.ANS"), "my own menu");
  EXPECT_EQ(ReadFile(home + "quor.ini"), ini);
  EXPECT_TRUE(fs::exists(home + "text/RAND2.ASC")) << "a missing file is made again";
  EXPECT_EQ(board::UserBase(home + "users.db").Count(), count);
}

TEST(SampleBoard, FileInAnotherLetterCaseIsNotShadowed) {
  TempDir dir;
  fs::create_directories(dir.path() + "text");
  WriteFile(dir.path() + "text/quorvote.ans", "the sysop's menu");
  const std::string home = Init(dir.path());
  EXPECT_FALSE(fs::exists(home + "text/QUORVOTE.ANS"));
  EXPECT_EQ(ReadFile(home + "text/quorvote.ans"), "the sysop's menu");
}

TEST(SampleBoard, FillsTheDirectoriesAnExistingIniNames) {
  TempDir dir;
  WriteFile(dir.path() + "quor.ini",
            "[System]\nSysopName=Bob Sysop\nTextDir=screens/\nDataDir=" + dir.path() + "etc\n");
  const std::string home = Init(dir.path());
  EXPECT_TRUE(fs::exists(home + "screens/QUORVOTE.ANS"));
  EXPECT_TRUE(fs::exists(home + "etc/Club.Ini"));
  EXPECT_TRUE(fs::exists(home + "rip/gwallb.rip"));
  EXPECT_FALSE(fs::exists(home + "text"));
  EXPECT_TRUE(board::UserBase(home + "users.db").Find("Bob Sysop"));
}

// The directories are the board's own: [System]'s, an empty one being the
// home itself, so the board that loads afterwards finds every file.
TEST(SampleBoard, FillsTheDirectoriesTheBoardReads) {
  for (const char* ini : {"[System]\nSysopName=Bob Sysop\n[Web]\nTextDir=public/\n",
                          "[System]\nSysopName=Bob Sysop\nTextDir=\n"}) {
    SCOPED_TRACE(ini);
    TempDir dir;
    WriteFile(dir.path() + "quor.ini", ini);
    Init(dir.path());
    std::string error;
    const auto board = board::LoadBoard(dir.path(), error);
    ASSERT_TRUE(board) << error;
    EXPECT_TRUE(fs::exists(board->textDir + "QUORVOTE.ANS"));
    EXPECT_TRUE(fs::exists(board->dataDir + "Club.Ini"));
    EXPECT_TRUE(fs::exists(board->ripDir + "gwallb.rip"));
  }
}

TEST(SampleBoard, ReportsABoardItCannotMake) {
  TempDir dir;
  WriteFile(dir.path() + "plain-file", "x");
  std::string error;
  EXPECT_FALSE(CreateSampleBoard(dir.path() + "plain-file/bbs", error));
  EXPECT_NE(error, "");
}

TEST(SampleBoard, SupportMenuReadsTheWelcomeInTheGeneralAreaAndMailIsThere) {
  testing::TestBoard board;
  board.Remove("quor.ini");  // the sample board's own
  Init(board.home());
  std::string error;
  const auto config = board::LoadBoard(board.home(), error);
  ASSERT_TRUE(config) << error;
  std::vector<std::string> names;
  for (const auto& area : msgareas::MessageAreas(*config)) names.push_back(area.name);
  EXPECT_EQ(names, (std::vector<std::string>{"MAIL", "MAIN"}));
  // Empty, the support menu lets the caller choose among every area, so
  // one the sysop adds is reachable at once.
  for (const char* key : {"MSG", "FIL"}) {
    std::string value = "unset";
    ASSERT_TRUE(board::IniLookup(board.data() + "QUORSUPT.INI", key, value));
    EXPECT_EQ(value, "") << key;
  }

  // A caller reads the welcome with key 1, and the next visit finds it read.
  for (const char* seen : {"Subject: Welcome to the board", "No new messages in MAIN."}) {
    const auto r =
        testing::RunVisit(board, {.module = "support", .keys = "1MAIN\rq\r-", .user = "Jane Doe", .plain = true});
    EXPECT_EQ(r.how, session::EndHow::Exit);
    EXPECT_NE(r.output.find(seen), std::string::npos) << r.output;
  }
  // Every line of the welcome fits the reader's 79 columns.
  const auto welcome = msgareas::MessageBase(board.home() + msgareas::kMessageBaseFile).Get("MAIN", 1);
  ASSERT_TRUE(welcome);
  EXPECT_EQ(welcome->from, "Sysop Person");
  EXPECT_EQ(msgareas::WrapText(welcome->body).size(), static_cast<std::size_t>(std::count(
      welcome->body.begin(), welcome->body.end(), '\n') + 1));

  // A second init keeps the base as the board left it.
  msgareas::MessageBase(board.home() + msgareas::kMessageBaseFile).Delete("MAIN", 1);
  Init(board.home());
  EXPECT_TRUE(msgareas::MessageBase(board.home() + msgareas::kMessageBaseFile).List("MAIN").empty());
}

TEST(SampleBoard, RandomScreenShowsOneOfTheSampleScreens) {
  testing::TestBoard board;
  Init(board.home());
  testing::VisitSpec spec;
  spec.module = "randscreen";
  const auto result = testing::RunVisit(board, spec);
  const auto calls = result.Calls("HostMenuFunction");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].find(R"("data":"RAND)"), std::string::npos) << calls[0];
  EXPECT_NE(result.output.find("\x1b[2J"), std::string::npos) << "the screen was not found";
}

}  // namespace
}  // namespace quor

namespace quor {
namespace {

TEST(SampleBoard, BoothAndWallHaveSomethingToShow) {
  testing::TestBoard board;
  std::string error;
  ASSERT_TRUE(CreateSampleBoard(board.home(), error)) << error;
  // The booth: questions whose counts agree with the voters' marks, voters
  // who are callers of the board, and room on the list for more.
  const std::string stored = board.Read("data/braevote.dat");
  ASSERT_EQ(stored.size(), vote::kVoteDataSize);
  vote::VoteBytes bytes{};
  std::copy(stored.begin(), stored.end(), bytes.begin());
  vote::VoteData data = vote::DecodeVoteData(bytes);
  EXPECT_EQ(data.questionCount, 3);
  EXPECT_LE(data.voterCount, 10);
  for (int q = 0; q < data.questionCount; ++q) {
    int sum = 0, marks = 0;
    for (int a = 0; a < data.answerCount[q]; ++a) sum += data.answerVotes[q][a];
    for (int v = 0; v < data.voterCount; ++v) marks += data.voted[v][q];
    EXPECT_GT(sum, 0) << q;
    EXPECT_EQ(sum, data.totalVotes[q]) << q;
    EXPECT_EQ(marks, data.totalVotes[q]) << q;
  }
  // A new caller has questions to vote on; the sysop sees who wrote what.
  auto r = testing::RunVisit(board, {.module = "vote", .keys = "V\rQ\r", .user = "Pat Newman"});
  EXPECT_EQ(r.Printed().find("There are no new questions"), std::string::npos);
  EXPECT_NE(r.Printed().find("Best modem speed for door games?"), std::string::npos);
  const std::string plain = board.Read("text/Graffiti.asc");
  const std::string signedWall = board.Read("text/GraffSys.ans");
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
  EXPECT_NE(plain.find("Oscar was here"), std::string::npos);
  std::size_t entries = 0;
  for (std::size_t at = 0; (at = signedWall.find("Above Graffiti By \x1b[1;36m", at)) != std::string::npos; ++at) {
    ++entries;
  }
  EXPECT_GE(entries, 3u);
  r = testing::RunVisit(board, {.module = "graffiti", .keys = "R\rE\r", .user = "Pat Newman"});
  EXPECT_NE(r.Printed().find("Graffiti Wall"), std::string::npos);
  EXPECT_NE(r.output.find("QUOR RULEZ"), std::string::npos);
}

}  // namespace
}  // namespace quor
