// What the sysop's terminal gets from every command that shows callers'
// texts, on a board where those texts hold accents, wide characters and
// control sequences a stranger typed.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/cp437.h"
#include "msgareas/messages.h"
#include "serve/nodes.h"
#include "testing/testing.h"
#include "vote/votedata.h"

namespace quor {
namespace {

using testing::RunQuor;
using testing::TestBoard;

// UTF-8 stores (users, messages, nodes, the log) and CP437 ones (the module
// files) each get a name with accents and one that would clear the screen,
// as C1 CSI and as ESC.
constexpr const char* kAccented = "Jörg Müller";
constexpr const char* kEvil = "Evil\xc2\x9b" "2J\x1b[31mName";
constexpr const char* kAccentedCp437 = "J\x94rg M\x81ller";
constexpr const char* kEvilCp437 = "Evil\x1b[2JName";

void AddRawUser(const TestBoard& board, const std::string& name, int level) {
  board.AddUser("Someone First");  // makes the base
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((board.home() + "users.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO users (name, level) VALUES (?, ?)", -1, &insert, nullptr);
  sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(insert, 2, level);
  EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
  sqlite3_finalize(insert);
  sqlite3_close(db);
}

void FillBoard(const TestBoard& board) {
  AddRawUser(board, kEvil, 10);
  board.AddUser(kAccented, 20);
  board.AddUser("漢字 Wide", 30);
  board.Write("quor.log", std::string("2026-12-20 10:00:00 node 1 login ") + kEvil +
                              "\n2026-12-20 10:01:00 node 2 login J\x94rg\n");
  board.Setting("MessageArea MAIN", "Title", "Main");
  msgareas::MessageBase base(board.home() + msgareas::kMessageBaseFile);
  msgareas::Message message{.area = "MAIN", .from = kEvil, .to = kAccented, .subject = kEvil, .date = 1798000000,
                         .body = std::string("line one\n") + kEvil};
  base.Post(message);

  vote::VoteData booth;
  booth.questionCount = 2;
  std::strcpy(booth.author[0], kEvilCp437);
  std::strcpy(booth.question[0], kEvilCp437);
  booth.answerCount[0] = 1;
  std::strcpy(booth.answer[0][0], kEvilCp437);
  std::strcpy(booth.author[1], kAccentedCp437);
  std::strcpy(booth.question[1], "Fine?");
  const vote::VoteBytes bytes = vote::EncodeVoteData(booth);
  board.Write("data/braevote.dat", std::string(bytes.begin(), bytes.end()));
  board.Write("data/Vote.Log", std::string(" Question: ") + kEvilCp437 + "\r\n");

  const std::string rule = Cp437("─────────").c_str();
  board.Write("text/Graffiti.asc", std::string(kEvilCp437) + "\n" + rule + "\n\n");
  board.Write("text/FlameMsg.Asc", std::string(kEvilCp437) + "\r\n" + kEvilCp437 + "\r\n");

  serve::NodeTable nodes(board.home());
  ASSERT_TRUE(nodes.Prepare());
  nodes.Start({.node = 1, .pid = 1, .caller = "", .module = "vote", .since = 1798000000, .address = "127.0.0.1", .line = "telnet"});
  nodes.SetCaller({.node = 1, .caller = kEvil, .module = "vote", .since = 1798000000, .address = "127.0.0.1", .line = "telnet"});
  nodes.Start({.node = 2, .pid = 1, .caller = "", .module = "vote", .since = 1798000000, .address = "127.0.0.1", .line = "ssh"});
  nodes.SetCaller({.node = 2, .caller = kAccented, .module = "vote", .since = 1798000000, .address = "127.0.0.1", .line = "ssh"});
}

// Why out could act on a terminal, or empty: it must be UTF-8 with no
// control character but the line end.
std::string Unsafe(const std::string& out) {
  if (!IsUtf8(out)) return "not UTF-8";
  for (std::size_t at = 0; at < out.size();) {
    const char32_t code = NextUtf8(out, at);
    if ((code < 0x20 && code != '\n') || (code >= 0x7F && code <= 0x9F)) {
      return "control " + std::to_string(static_cast<unsigned>(code)) + " at " + std::to_string(at);
    }
  }
  return {};
}

TEST(ConsoleOutput, CallersTextsReachTheSysopAsUtf8WithEveryControlShown) {
  TestBoard board;
  FillBoard(board);
  const std::vector<std::string> commands = {"who", "log", "log --format json", "messages list MAIN",
                                             "messages show MAIN 1", "vote list", "vote show 1", "vote export",
                                             "vote list --format json", "wall show", "flame show", "users list"};
  for (const std::string& command : commands) {
    const auto r = RunQuor(command + " --home " + board.home(), "", false);
    EXPECT_EQ(r.status, 0) << command << ": " << r.out;
    EXPECT_EQ(Unsafe(r.out), "") << command << ":\n" << r.out;
    const bool evilShown = r.out.find("Evil<9B>2J^[[31mName") != std::string::npos ||
                           r.out.find("Evil^[[2JName") != std::string::npos ||
                           r.out.find("Evil\\u009b2J\\u001b[31mName") != std::string::npos ||
                           r.out.find("Evil\\u001b[2JName") != std::string::npos;
    EXPECT_TRUE(evilShown) << command << ":\n" << r.out;
  }
}

// Names line up by the columns they take: an accent is one, a wide
// character two.
TEST(ConsoleOutput, ColumnsAlignByDisplayWidth) {
  TestBoard board;
  FillBoard(board);
  const std::string home = " --home " + board.home();
  const auto users = RunQuor("users list" + home).out;
  EXPECT_NE(users.find("Jörg Müller" + std::string(24, ' ') + "     20"), std::string::npos) << users;
  EXPECT_NE(users.find("漢字 Wide" + std::string(26, ' ') + "     30"), std::string::npos) << users;
  const auto who = RunQuor("who" + home).out;
  EXPECT_NE(who.find("   2  Jörg Müller" + std::string(24, ' ') + "  "), std::string::npos) << who;
  const auto list = RunQuor("vote list" + home).out;
  EXPECT_NE(list.find("Jörg Müller" + std::string(24, ' ') + "  Fine?\n"), std::string::npos) << list;
  const auto messages = RunQuor("messages list MAIN" + home).out;
  EXPECT_NE(messages.find("  Jörg Müller" + std::string(9, ' ') + "  Evil"), std::string::npos) << messages;
}

}  // namespace
}  // namespace quor
