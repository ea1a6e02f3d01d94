// The quor command as a sysop or a script uses it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "board/credentials.h"
#include "testing/processes.h"
#include "testing/testing.h"

namespace quor {
namespace {

using testing::RunQuor;

TEST(Cli, BadArgumentsGiveUsageStatusTwoOnOneLine) {
  testing::TestBoard board;
  for (const std::string& args : std::vector<std::string>{"", "run", "run nosuchmodule --home " + board.home(),
                                 "run fortune --screen-length 70000 --home " + board.home(),
                                 "run news --last-call 2026-13-01T00:00 --home " + board.home(),
                                 "run news --last-call 2026-02-31T00:00 --home " + board.home(),
                                 "run fortune --time -1 --home " + board.home(),
                                 "run fortune --time 99999999999 --home " + board.home(),
                                 "run fortune --charset latin1", "frobnicate"}) {
    const auto r = RunQuor(args);
    EXPECT_EQ(r.status, 2) << args << ": " << r.out;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << args << ": " << r.out;
  }
}

TEST(Cli, UnusableBoardGivesStatusOne) {
  testing::TestBoard board;
  EXPECT_EQ(RunQuor("run fortune --home /nonexistent/board").status, 1);
  board.Remove("text");
  const auto noText = RunQuor("run fortune --home " + board.home());
  EXPECT_EQ(noText.status, 1);
  EXPECT_NE(noText.out.find("does not exist"), std::string::npos) << noText.out;
  board.Remove("quor.ini");
  EXPECT_EQ(RunQuor("run fortune --home " + board.home()).status, 1);
}

TEST(Cli, DirectoryTooLongForTheHostRecordsIsRefused) {
  testing::TestBoard board;
  const std::string deep = std::string(240, 'h') + "/";
  for (const char* dir : {"", "text", "data", "rip"}) ::mkdir((board.home() + deep + dir).c_str(), 0755);
  board.Write(deep + "quor.ini", board.Read("quor.ini"));
  const auto r = RunQuor("run randscreen --home " + board.home() + deep);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("too long"), std::string::npos) << r.out;
}

TEST(Cli, ModuleNamesInAnyCaseWithPexAndTrace) {
  testing::TestBoard board;
  board.Write("text/ANSI.CFG", "ONE\n");
  board.Write("text/ONE.ANS", "shown");
  const std::string trace = board.home() + "t.jsonl";
  const auto r = RunQuor("run RandScreen.PEX --no-pause --home " + board.home() + " --trace " + trace);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "shown");
  EXPECT_EQ(board.Read("t.jsonl"),
            "{\"event\":\"enter\",\"module\":\"randscreen\",\"args\":[]}\n"
            "{\"call\":\"HostMenuFunction\",\"number\":5,\"data\":\"ONE\"}\n"
            "{\"event\":\"end\",\"module\":\"randscreen\",\"how\":\"return\"}\n");
}

TEST(Cli, UsersAreAddedExactlyAndListedInOrder) {
  testing::TestBoard board;
  EXPECT_EQ(RunQuor("users list --home " + board.home()).out, "");
  EXPECT_EQ(RunQuor("users add 'Jane Doe' --level 20 --comment 'Likes cats' --home " + board.home()).status, 0);
  EXPECT_EQ(RunQuor("users add 'Ann Other' --home " + board.home()).status, 0);
  EXPECT_NE(RunQuor("users add 'jane doe' --home " + board.home()).status, 0);  // names are unique
  const auto list = RunQuor("users list --home " + board.home()).out;
  EXPECT_LT(list.find("Jane Doe"), list.find("Ann Other"));
  EXPECT_EQ(list.find("Sysop"), std::string::npos);
}

TEST(Cli, EndOfInputEndsTheVisitWithStatusZero) {
  testing::TestBoard board;
  const auto r = RunQuor("run randscreen --home " + board.home());  // waits at the TAB, input ends
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Cannot open file!");
}

// What the host records cannot hold, or would show as something else, is
// refused on one line before it reaches the base; what they can is listed
// back as given, in columns counted in characters.
TEST(Cli, UsersAddTakesWhatTheRecordsHold) {
  testing::TestBoard board;
  std::string umlauts, accents;
  for (int i = 0; i < 35; ++i) umlauts += "ü";
  for (int i = 0; i < 80; ++i) accents += "é";
  const struct {
    std::string args;
    int status;
  } cases[] = {
      {"'Zoë Müller' --comment 'Café owner'", 0},
      {"'" + umlauts + "'", 0},
      {"'" + umlauts + "ü'", 2},
      {"'Tab\tName'", 2},
      {"'Line\nBreak'", 2},
      {"'Bad\xffUtf'", 2},
      {"'Form Feed' --comment 'clears\fthe screen'", 2},
      {"'Long Talker' --comment '" + accents + "'", 0},
      {"'Longer Talker' --comment '" + accents + "x'", 2},
      {"'Al Ias' --alias '" + umlauts + "ü'", 2},
      {"'Bell Alias' --alias 'ring\a'", 2},
  };
  for (const auto& c : cases) {
    const auto r = RunQuor("users add " + c.args + " --home " + board.home());
    EXPECT_EQ(r.status, c.status) << c.args << ": " << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), c.status == 0 ? 0 : 1) << c.args << ": " << r.out;
  }
  const auto list = RunQuor("users list --home " + board.home());
  EXPECT_EQ(list.out, "Zoë Müller" + std::string(25, ' ') + "      0  Café owner\n" + umlauts + "      0  \n" +
                          "Long Talker" + std::string(24, ' ') + "      0  " + accents + "\n");
}

TEST(Cli, UserBaseThatIsNoDatabaseIsAnUnusableBoard) {
  testing::TestBoard board;
  board.Write("users.db", std::string(4096, 'x'));
  board.Write("DOOR32.SYS", "0\r\n0\r\n0\r\nBBS\r\n1\r\nJane Doe\r\nJaney\r\n50\r\n45\r\n1\r\n3\r\n");
  for (const std::string& args : std::vector<std::string>{"run fortune", "users list",
                                                          "door fortune --stdio --dropfile " + board.home() + "DOOR32.SYS"}) {
    const auto r = RunQuor(args + " --home " + board.home(), "\r");
    EXPECT_EQ(r.status, 1) << args << ": " << r.out;
    EXPECT_EQ(r.out, "quor: " + board.home() + "users.db: file is not a database\n") << args;
  }
}

// quor run on a terminal or a pipe ends its visit on an interrupt, a
// hang-up or a termination as a door does: as a dropped line, status 0.
TEST(Cli, RunEndsTheVisitOnAHangUpSignal) {
  for (const int signal : {SIGINT, SIGHUP, SIGTERM}) {
    SCOPED_TRACE(signal);
    testing::TestBoard board;
    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    testing::Child child = testing::Spawn({"run", "randscreen", "--home", board.home(), "--trace", board.home() + "t"},
                                          in[0], out[1], out[1]);
    ::close(in[0]);
    ::close(out[1]);
    std::string shown;
    EXPECT_TRUE(testing::ReadUntil(out[0], shown, "Cannot open file!")) << shown;  // waits at its TAB
    ::kill(child.pid, signal);
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_NE(board.Read("t").find(R"({"event":"end","module":"randscreen","how":"carrier"})"), std::string::npos)
        << board.Read("t");
    ::close(in[1]);
    ::close(out[0]);
  }
}

// A local visit joins the caller's call as a door run does, unless
// --last-call says when the previous call was.
TEST(Cli, RunRecordsCallsAsDoorRunsDo) {
  const long long news = 1798000000;
  for (const int gap : {30, 60}) {
    testing::TestBoard board;
    if (gap != 30) board.Setting("Door", "CallGapMinutes", std::to_string(gap));
    board.Write("text/QUORNEWS.ANS", "news\r\n");
    const timeval written[2] = {{news, 0}, {news, 0}};
    ASSERT_EQ(::utimes((board.text() + "QUORNEWS.ANS").c_str(), written), 0);
    ASSERT_EQ(RunQuor("users add 'Zed Caller' --home " + board.home()).status, 0);
    auto shown = [&](const std::string& module, long long at, const std::string& more = "") {
      const std::string trace = board.home() + "t.jsonl";
      const auto r = RunQuor("run " + module + " --user 'Zed Caller' --no-pause --home " + board.home() + " --trace " +
                              trace + " --time " + std::to_string(at) + more,
                          "\r");
      EXPECT_EQ(r.status, 0) << r.out;
      return board.Read("t.jsonl").find(R"("number":15,"data":"QUORNEWS")") != std::string::npos;
    };
    shown("fortune", news - 3600);  // a call before the news
    const long long call = news + 3600;  // the next call, after it
    shown("fortune", call);
    EXPECT_TRUE(shown("news", call + 20 * 60)) << gap;  // the same call: the news is new to it
    // Given its previous call, a visit is not recorded: the call's last
    // visit stays the one 20 minutes in.
    EXPECT_TRUE(shown("news", call + 45 * 60, " --last-call 2000-01-01T00:00"));
    EXPECT_EQ(shown("news", call + 51 * 60), gap == 60) << gap;  // 31 minutes on: a new call
  }
}

// A command told nothing of where the board is takes the working directory
// when it is a board, and ./bbs otherwise (not a board inside the board).
TEST(Cli, InsideABoardDirectoryEveryCommandUsesIt) {
  testing::TestBoard board;
  board.AddUser("Jane Doe");
  const auto cwd = std::filesystem::current_path();
  const char* env = std::getenv("QUOR_HOME");
  const std::string saved = env != nullptr ? env : "";
  ::unsetenv("QUOR_HOME");
  std::filesystem::current_path(board.home());
  const auto list = RunQuor("users list");
  const auto who = RunQuor("who");
  std::filesystem::current_path(board.text());
  const auto outside = RunQuor("users list");
  std::filesystem::current_path(cwd);
  if (env != nullptr) ::setenv("QUOR_HOME", saved.c_str(), 1);
  EXPECT_EQ(list.status, 0) << list.out;
  EXPECT_NE(list.out.find("Jane Doe"), std::string::npos) << list.out;
  EXPECT_EQ(who.out, "Nobody is on line.\n");
  EXPECT_EQ(outside.status, 1);
  EXPECT_EQ(outside.out, "quor: no board at bbs (run 'quor init bbs' to make one)\n");
}

// A word that is no command is named, with the commands there are.
TEST(Cli, AnUnknownCommandNamesItselfAndTheValidOnes) {
  const struct {
    const char* args;
    const char* out;
  } cases[] = {
      {"frobnicate", "quor: no command 'frobnicate'; the commands are: door, web, vote, wall, flame, log, serve, who, "
                     "chat, messages, files, net, run, init, users\n"},
      {"", "quor: a command is needed, one of: door, web, vote, wall, flame, log, serve, who, chat, messages, files, "
           "net, run, init, users\n"},
      {"vote tally", "quor vote: no command 'tally'; the commands are: list, show, export, delete, reset\n"},
      {"messages --home x", "quor messages: a command is needed, one of: list, show, delete, post\n"},
      {"messages --bogus", "quor messages: a command is needed before '--bogus', one of: list, show, delete, post\n"},
  };
  for (const auto& c : cases) {
    const auto r = RunQuor(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_EQ(r.out, c.out) << c.args;
  }
}

// quor init with the board's names: both in quor.ini as UTF-8, the sysop a
// user with the password from standard input, the screens naming the board;
// bad input makes no board at all.
TEST(Cli, InitWithNamesMakesTheSysopsBoard) {
  testing::TestBoard scratch;
  const std::string home = scratch.home() + "owl/";
  const std::string names = " --bbs-name 'Night Owl BBS — Café' --sysop 'Zoë  Sysop'";
  const struct {
    std::string args;
    std::string input;
    std::string error;
  } refusals[] = {
      {names, "short\n", "quor: a password has at least 8 characters\n"},
      {names, "", "quor: no password on standard input\n"},
      {" --sysop ''", "a fine password\n", "quor: a user's name has 1 to 35 characters, not 0\n"},
      {" --bbs-name '" + std::string(64, 'b') + "'", "", "quor: a BBS name has 1 to 63 characters, not 64\n"},
      {" --bbs-name 'Owl ; Roost'", "", "quor: quor.ini cannot hold \" ;\" in a name: the rest would be a comment\n"},
  };
  for (const auto& c : refusals) {
    const auto r = RunQuor("init " + home + c.args, c.input);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_EQ(r.out, c.error) << c.args;
    EXPECT_FALSE(std::filesystem::exists(home)) << c.args;
  }
  const auto made = RunQuor("init " + home + names, "a fine password\n");
  ASSERT_EQ(made.status, 0) << made.out;
  EXPECT_EQ(made.out, "Sample board ready in " + home + "\nZoë Sysop logs in with the password just given.\n");
  EXPECT_EQ(made.out.find("fine"), std::string::npos);
  const std::string ini = scratch.Read("owl/quor.ini");
  EXPECT_NE(ini.find("\nSysopName=Zoë Sysop\nBBSName=Night Owl BBS — Café\n"), std::string::npos) << ini;
  EXPECT_EQ(RunQuor("users list --home " + home).out,
            "Zoë Sysop" + std::string(26, ' ') + "  32000  Runs this board and keeps the lights on\n"
            "Jane Doe" + std::string(27, ' ') + "    200  Answers the chat page when the sysop sleeps\n");
  std::string stored;
  EXPECT_EQ(board::Credentials(home + "users.db").Check("Zoë Sysop", "a fine password", stored),
            board::LoginCheck::Ok);
  // CP437 has no dash: the screen shows what it can.
  EXPECT_NE(scratch.Read("owl/text/QUORNEWS.ASC").find("News from Night Owl BBS ? Caf\x82\r\n"), std::string::npos);
  EXPECT_NE(scratch.Read("owl/quor.log").find(" node 0 sysop init --bbs-name \"Night Owl BBS — Café\" --sysop \"Zoë Sysop\"\n"),
            std::string::npos);
  EXPECT_EQ(scratch.Read("owl/quor.log").find("fine"), std::string::npos);
  // A board there already keeps its own names.
  const auto again = RunQuor("init " + home + " --sysop 'Other Sysop'", "a fine password\n");
  EXPECT_EQ(again.status, 2);
  EXPECT_EQ(again.out, "quor: " + home + " has a quor.ini already: set SysopName and BBSName in it\n");
  EXPECT_EQ(scratch.Read("owl/quor.ini"), ini);
}

// quor runs quor-serve from its own directory for the two network commands;
// a quor installed alone says so on one line, and the rest still works.
TEST(Cli, NetworkCommandsWithoutQuorServeBesideAreOneLineErrors) {
  testing::TestBoard board;
  ::mkdir((board.home() + "alone").c_str(), 0755);
  const std::string alone = board.home() + "alone/quor";
  std::filesystem::copy_file(testing::QuorBinary(), alone);
  std::filesystem::permissions(alone, std::filesystem::perms::owner_all);
  const std::string own = testing::QuorBinary();
  ::setenv("QUOR_BIN", alone.c_str(), 1);
  // Neither would serve even with quor-serve there: a test that cannot hang.
  for (const std::string& args :
       {"serve --home " + board.home() + "nosuchboard", "web --serve :0 --home " + board.home()}) {
    const auto r = RunQuor(args);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_EQ(r.out, "quor: cannot run " + std::filesystem::canonical(alone).replace_filename("quor-serve").string() +
                         " (quor-serve is installed beside quor): No such file or directory\n")
        << args;
  }
  const auto who = RunQuor("who --home " + board.home());
  ::setenv("QUOR_BIN", own.c_str(), 1);
  EXPECT_EQ(who.status, 0) << who.out;
  EXPECT_EQ(who.out, "Nobody is on line.\n");
}

}  // namespace
}  // namespace quor
