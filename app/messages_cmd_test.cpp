// `quor messages` as a sysop or a script uses it, in real processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "msgareas/messages.h"
#include "testing/testing.h"

namespace quor {
namespace {

using testing::TestBoard;

struct Ran {
  int status = -1;
  std::string out, err;
};

// Starts quor with args and input on its standard input; output goes to
// files in the board, so any number can run at once.
pid_t Start(const TestBoard& board, const std::vector<std::string>& args, const std::string& input,
            const std::string& tag) {
  board.Write("in-" + tag, input);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open((board.home() + "in-" + tag).c_str(), O_RDONLY);
    const int out = ::open((board.home() + "out-" + tag).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open((board.home() + "err-" + tag).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<std::string> all = {testing::QuorBinary(), "messages"};
    all.insert(all.end(), args.begin(), args.end());
    all.insert(all.end(), {"--home", board.home()});
    std::vector<char*> argv;
    for (auto& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

Ran Finish(const TestBoard& board, pid_t pid, const std::string& tag) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, board.Read("out-" + tag), board.Read("err-" + tag)};
}

Ran Quor(const TestBoard& board, const std::vector<std::string>& args, const std::string& input = "") {
  return Finish(board, Start(board, args, input, "one"), "one");
}

class Board : public TestBoard {
 public:
  Board() {
    Setting("MessageArea MAIN", "Title", "Main board");
    AddUser("Jane Doe", 20);
  }
};

TEST(MessagesCommand, PostListShowAndDelete) {
  Board board;
  const auto posted = Quor(board, {"post", "main", "--subject", "Board news", "--to", "all"},
                           "Caf\xC3\xA9 opens\r\n\tat noon.\n\n");
  EXPECT_EQ(posted.status, 0) << posted.err;
  EXPECT_EQ(posted.out, "Posted message 1 in MAIN.\n");
  const auto mail = Quor(board, {"post", "MAIL", "--to", "jane doe", "--subject", "For you"}, "Hi");
  EXPECT_EQ(mail.out, "Posted message 1 in MAIL.\n") << mail.err;

  msgareas::MessageBase base(board.home() + msgareas::kMessageBaseFile);
  const auto stored = base.Get("MAIN", 1);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->from, TestBoard::kSysop);
  EXPECT_EQ(stored->to, "All");
  EXPECT_EQ(stored->body, "Café opens\n at noon.");
  EXPECT_EQ(base.Get("MAIL", 1)->to, "Jane Doe");

  const std::string date = msgareas::FormatDate(stored->date);
  const auto list = Quor(board, {"list", "MAIN"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out, "     1  " + date + "  Sysop Person          All                   Board news\n");
  const auto show = Quor(board, {"show", "Main", "1"});
  EXPECT_EQ(show.out, "Area:    MAIN - Main board\nMessage: 1 of 1\nFrom:    Sysop Person\nTo:      All\n"
                      "Subject: Board news\nDate:    " + date + "\n\nCafé opens\n at noon.\n");

  const auto deleted = Quor(board, {"delete", "MAIN", "1"});
  EXPECT_EQ(deleted.status, 0);
  EXPECT_EQ(deleted.out, "Deleted message 1 in MAIN.\n");
  EXPECT_EQ(Quor(board, {"list", "MAIN"}).out, "");
  EXPECT_EQ(Quor(board, {"post", "MAIN", "--subject", "Again"}, "x").out, "Posted message 2 in MAIN.\n");
}

TEST(MessagesCommand, BadArgumentsAreStatusTwoAndAnUnusableBoardOne) {
  Board board;
  Quor(board, {"post", "MAIN", "--subject", "There"}, "x");
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string err;  // "": any one line
  };
  std::string tall;
  for (int i = 0; i < 201; ++i) tall += "x\n";
  const Case cases[] = {
      {{"list", "NOPE"}, "", 2, "quor: no message area 'NOPE' on this board (it has MAIL, MAIN)\n"},
      {{"list"}, "", 2, ""},
      {{"show", "MAIN", "2"}, "", 2, "quor: no message 2 in MAIN\n"},
      {{"show", "MAIN", "one"}, "", 2, ""},
      {{"delete", "MAIN", "9"}, "", 2, "quor: no message 9 in MAIN\n"},
      {{"post", "MAIN"}, "x", 2, ""},
      {{"post", "MAIN", "--subject", std::string(61, 's')}, "x", 2, "quor: a subject has 1 to 60 characters\n"},
      {{"post", "MAIN", "--subject", "s"}, " \n\n", 2, "quor: the message (standard input) is empty\n"},
      {{"post", "MAIN", "--subject", "s"}, tall, 2,
       "quor: a message holds at most 200 lines of 79 characters; this one has 201\n"},
      {{"post", "MAIL", "--subject", "s"}, "x", 2,
       "quor: mail goes to a user of the board: no user 'All' (use --to NAME)\n"},
      {{"post", "MAIL", "--to", "Nobody Here", "--subject", "s"}, "x", 2, ""},
  };
  for (const auto& c : cases) {
    const auto r = Quor(board, c.args, c.input);
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    }
  }
  EXPECT_EQ(msgareas::MessageBase(board.home() + msgareas::kMessageBaseFile).Numbers("MAIN", {}).size(), 1u);

  board.Write(msgareas::kMessageBaseFile, std::string(8192, 'x'));
  const auto damaged = Quor(board, {"list", "MAIN"});
  EXPECT_EQ(damaged.status, 1);
  EXPECT_EQ(damaged.err, "quor: messages.db: file is not a database\n");
  board.Remove("text");
  EXPECT_EQ(Quor(board, {"list", "MAIN"}).status, 1);
}

// Nodes post at the same moment into a base that does not exist yet: each
// gets a number of its own, and none is lost.
TEST(MessagesCommand, ProcessesPostingAtOnceGetDistinctNumbers) {
  Board board;
  constexpr int kPosters = 8;
  std::vector<pid_t> pids;
  for (int i = 0; i < kPosters; ++i) {
    const std::string tag = std::to_string(i);
    pids.push_back(Start(board, {"post", "MAIN", "--subject", "Post " + tag}, "from poster " + tag, tag));
  }
  std::set<std::string> outputs;
  for (int i = 0; i < kPosters; ++i) {
    const auto r = Finish(board, pids[i], std::to_string(i));
    EXPECT_EQ(r.status, 0) << r.err;
    outputs.insert(r.out);
  }
  std::set<std::string> expected;
  for (int n = 1; n <= kPosters; ++n) expected.insert("Posted message " + std::to_string(n) + " in MAIN.\n");
  EXPECT_EQ(outputs, expected);
  std::set<std::string> subjects;
  for (const auto& m : msgareas::MessageBase(board.home() + msgareas::kMessageBaseFile).List("MAIN")) {
    subjects.insert(m.subject);
  }
  EXPECT_EQ(subjects.size(), static_cast<std::size_t>(kPosters));
}

// Each post and mail is a line in quor.log with its area and number, from
// a caller's editor as from the shell; the subject and the text never are.
TEST(MessagesCommand, PostsAndMailAreLoggedWithoutTheirText) {
  Board board;
  for (const char* msg : {"main", "mail"}) {
    board.Write("data/QUORSUPT.INI", std::string("MSG=") + msg + "\n");
    const std::string to = std::string(msg) == "mail" ? "Jane Doe\r" : "\r";
    testing::RunVisit(board, {.module = "support", .keys = "2" + to + "Secret subject\rsecret words\r/s\r-",
                              .user = "Jane Doe", .plain = true, .log = true});
  }
  EXPECT_EQ(Quor(board, {"post", "MAIL", "--to", "Jane Doe", "--subject", "Secret subject"}, "secret words").status, 0);
  EXPECT_EQ(Quor(board, {"delete", "MAIN", "1"}).status, 0);
  EXPECT_EQ(Quor(board, {"delete", "MAIN", "1"}).status, 2);  // gone: nothing changed, nothing logged
  const std::string log = board.Read("quor.log");
  std::size_t at = 0;
  for (const char* event : {" node 1 post MAIN 1\n", " node 1 mail 1\n", " node 0 sysop messages post MAIL 2\n",
                            " node 0 sysop messages delete MAIN 1\n"}) {
    at = log.find(event, at);
    EXPECT_NE(at, std::string::npos) << event << " in\n" << log;
  }
  EXPECT_EQ(log.find("ecret"), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4) << log;
}

}  // namespace
}  // namespace quor
