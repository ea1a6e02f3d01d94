// The quor command as a sysop or a script uses it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "testing/testing.h"

namespace quor {
namespace {

struct Ran {
  int status;
  std::string out;  // stdout and stderr
};

Ran Quor(const std::string& args, const std::string& input = "") {
  const std::string command = "printf '%s' '" + input + "' | " + testing::QuorBinary() + " " + args + " 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  std::array<char, 4096> buffer;
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) out.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(Cli, BadArgumentsGiveUsageStatusTwoOnOneLine) {
  testing::TestBoard board;
  for (const std::string& args : std::vector<std::string>{"", "run", "run nosuchmodule --home " + board.home(),
                                 "run fortune --screen-length 70000 --home " + board.home(),
                                 "run news --last-call 2026-13-01T00:00 --home " + board.home(),
                                 "run fortune --charset latin1", "frobnicate"}) {
    const auto r = Quor(args);
    EXPECT_EQ(r.status, 2) << args << ": " << r.out;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << args << ": " << r.out;
  }
}

TEST(Cli, UnusableBoardGivesStatusOne) {
  testing::TestBoard board;
  EXPECT_EQ(Quor("run fortune --home /nonexistent/board").status, 1);
  board.Remove("text");
  const auto noText = Quor("run fortune --home " + board.home());
  EXPECT_EQ(noText.status, 1);
  EXPECT_NE(noText.out.find("does not exist"), std::string::npos) << noText.out;
  board.Remove("quor.ini");
  EXPECT_EQ(Quor("run fortune --home " + board.home()).status, 1);
}

TEST(Cli, DirectoryTooLongForTheHostRecordsIsRefused) {
  testing::TestBoard board;
  const std::string deep = std::string(240, 'h') + "/";
  for (const char* dir : {"", "text", "data", "rip"}) ::mkdir((board.home() + deep + dir).c_str(), 0755);
  board.Write(deep + "quor.ini", board.Read("quor.ini"));
  const auto r = Quor("run randscreen --home " + board.home() + deep);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("too long"), std::string::npos) << r.out;
}

TEST(Cli, ModuleNamesInAnyCaseWithPexAndTrace) {
  testing::TestBoard board;
  board.Write("text/ANSI.CFG", "ONE\n");
  board.Write("text/ONE.ANS", "shown");
  const std::string trace = board.home() + "t.jsonl";
  const auto r = Quor("run RandScreen.PEX --no-pause --home " + board.home() + " --trace " + trace);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "shown");
  EXPECT_EQ(board.Read("t.jsonl"),
            "{\"event\":\"enter\",\"module\":\"randscreen\",\"args\":[]}\n"
            "{\"call\":\"HostMenuFunction\",\"number\":5,\"data\":\"ONE\"}\n"
            "{\"event\":\"end\",\"module\":\"randscreen\",\"how\":\"return\"}\n");
}

TEST(Cli, UsersAreAddedExactlyAndListedInOrder) {
  testing::TestBoard board;
  EXPECT_EQ(Quor("users list --home " + board.home()).out, "");
  EXPECT_EQ(Quor("users add 'Jane Doe' --level 20 --comment 'Likes cats' --home " + board.home()).status, 0);
  EXPECT_EQ(Quor("users add 'Ann Other' --home " + board.home()).status, 0);
  EXPECT_NE(Quor("users add 'jane doe' --home " + board.home()).status, 0);  // names are unique
  const auto list = Quor("users list --home " + board.home()).out;
  EXPECT_LT(list.find("Jane Doe"), list.find("Ann Other"));
  EXPECT_EQ(list.find("Sysop"), std::string::npos);
}

TEST(Cli, EndOfInputEndsTheVisitWithStatusZero) {
  testing::TestBoard board;
  const auto r = Quor("run randscreen --home " + board.home());  // waits at the TAB, input ends
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Cannot open file!");
}

}  // namespace
}  // namespace quor
