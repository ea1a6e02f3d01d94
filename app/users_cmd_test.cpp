// quor users as the sysop runs it: every change or one line and status 2
// with nothing changed; what a deleted user wrote stays readable.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>

#include "board/credentials.h"
#include "msgareas/messages.h"
#include "testing/testing.h"

namespace quor {
namespace {

using testing::RunQuor;

// All a board's users as `show` has them: what must not move on an error.
std::string Everything(const testing::TestBoard& board) {
  std::string all = RunQuor("users list --home " + board.home()).out;
  for (const char* name : {"Jane Doe", "Ann Other"}) {
    all += RunQuor("users show '" + std::string(name) + "' --home " + board.home()).out;
  }
  return all;
}

TEST(UsersCmd, BadInputIsOneLineStatusTwoAndChangesNothing) {
  testing::TestBoard board;
  board.AddUser("Jane Doe", 20, "Likes cats");
  board.AddUser("Ann Other", 10);
  const std::string before = Everything(board);
  const struct {
    std::string args;
    std::string error;  // "" when any one line will do (CLI11's own)
  } cases[] = {
      {"show 'No Body'", "quor: no user \"No Body\" in the user base\n"},
      {"set 'No Body' --level 5", "quor: no user \"No Body\" in the user base\n"},
      {"set 'Jane Doe'", "quor: nothing to set: give --level, --alias, --comment or --screen-length\n"},
      {"set 'Jane Doe' --level 40000", ""},
      {"set 'Jane Doe' --level ten", ""},
      {"set 'Jane Doe' --screen-length -1", ""},
      {"set 'Jane Doe' --level 30 --comment 'tab\there'", "quor: the comment holds a control character\n"},
      {"set 'Jane Doe' --alias '" + std::string(36, 'a') + "'", ""},
      {"rename 'No Body' 'Some Body'", "quor: no user \"No Body\" in the user base\n"},
      {"rename 'Jane Doe' 'ann other'", "quor: there is a user \"Ann Other\" already\n"},
      {"rename 'Jane Doe' 'ANN   OTHER'", "quor: there is a user \"Ann Other\" already\n"},  // one name by its key
      {"rename 'Jane Doe' ''", ""},
      {"rename 'Jane Doe' 'Line\nBreak'", "quor: the name holds a control character\n"},
      {"delete 'No Body'", "quor: no user \"No Body\" in the user base\n"},
      {"lock 'No Body'", "quor: no user \"No Body\" in the user base\n"},
      {"unlock 'No Body'", "quor: no user \"No Body\" in the user base\n"},
      {"add 'JANE DOE'", "quor: there is a user \"Jane Doe\" already\n"},
      {"add 'Jane  Doe' --level 5", "quor: there is a user \"Jane Doe\" already\n"},
      {"frobnicate 'Jane Doe'", "quor users: no command 'frobnicate'; the commands are: add, list, passwd, show, "
                                "set, rename, delete, lock, unlock\n"},
      {"", "quor users: a command is needed, one of: add, list, passwd, show, set, rename, delete, lock, unlock\n"},
  };
  for (const auto& c : cases) {
    const auto r = RunQuor("users " + c.args + " --home " + board.home());
    EXPECT_EQ(r.status, 2) << c.args << ": " << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << c.args << ": " << r.out;
    if (!c.error.empty()) {
      EXPECT_EQ(r.out, c.error) << c.args;
    }
    EXPECT_EQ(Everything(board), before) << c.args;
  }
  EXPECT_FALSE(board.Exists("quor.log"));  // nothing done, nothing logged
}

// A base another program holds locked past the wait is a board that cannot
// be used just now: status 1, not a user said to be unknown, and no change.
TEST(UsersCmd, ABaseHeldLockedIsStatusOneAndKeepsTheUser) {
  testing::TestBoard board;
  board.AddUser("Jane Doe");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((board.home() + "users.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  const auto r = RunQuor("users delete 'Jane Doe' --home " + board.home());
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  EXPECT_NE(RunQuor("users list --home " + board.home()).out.find("Jane Doe"), std::string::npos);
}

// An unknown name is told before a password is read: the one on standard
// input is left unread and set for nobody.
TEST(UsersCmd, PasswdForAnUnknownNameAsksNothing) {
  testing::TestBoard board;
  board.AddUser("Jane Doe");
  const auto r = RunQuor("users passwd 'No Body' --home " + board.home(), "a fine password\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "quor: no user \"No Body\" in the user base\n");
  const auto set = RunQuor("users passwd 'jane doe' --home " + board.home(), "a fine password\n");
  EXPECT_EQ(set.status, 0) << set.out;
  EXPECT_EQ(set.out, "Password of Jane Doe set.\n");
  EXPECT_EQ(board.Read("quor.log").substr(19), " node 0 sysop users passwd \"Jane Doe\"\n");
}

TEST(UsersCmd, ChangesAreStoredShownAndLoggedWithoutPasswords) {
  testing::TestBoard board;
  board.AddUser("Jane Doe", 20, "Likes cats");
  board.AddUser("Ann Other", 10);
  auto quor = [&](const std::string& args) {
    const auto r = RunQuor(args + " --home " + board.home());
    EXPECT_EQ(r.status, 0) << args << ": " << r.out;
    return r.out;
  };
  quor("users set 'jane doe' --level 30 --alias Janey --comment 'Café owner' --screen-length 40");
  std::string error;
  ASSERT_TRUE(board::Credentials(board.home() + "users.db").SetPassword("Jane Doe", "a fine password", error));
  EXPECT_EQ(quor("users show 'JANE DOE'"),
            "Name:           Jane Doe\nAlias:          Janey\nLevel:          30\nComment:        Café owner\n"
            "Screen length:  40\nLast call:      never\nPrevious call:  never\nPassword:       set\n"
            "Locked:         no\n");
  quor("users set 'Jane Doe' --alias ''");  // an empty alias is no alias
  EXPECT_NE(quor("users show 'Jane Doe'").find("Alias:          \nLevel:          30\n"), std::string::npos);
  EXPECT_EQ(quor("users rename 'jane doe' 'Jane Smith'"), "\"Jane Doe\" is now \"Jane Smith\".\n");
  quor("users rename 'Jane Smith' 'jane smith'");  // one's own name in other letters
  EXPECT_EQ(quor("users lock 'Jane Smith'"), "\"jane smith\" is locked: no login until 'quor users unlock'.\n");
  EXPECT_NE(quor("users show 'jane smith'").find("Password:       set\nLocked:         yes\n"), std::string::npos);
  quor("users unlock 'jane smith'");
  EXPECT_EQ(quor("users delete 'Ann Other'"), "\"Ann Other\" deleted; what they wrote stays under that name.\n");
  EXPECT_EQ(quor("users list"), "jane smith" + std::string(25, ' ') + "     30  Café owner\n");
  quor("users add 'Ann Other'");  // the name is free again

  std::string log = board.Read("quor.log");
  for (std::size_t at = 0; (at = log.find('\n', at)) != std::string::npos && at + 1 < log.size(); ++at) {
    log.erase(at + 1, 19);  // the times
  }
  EXPECT_EQ(log.substr(19),
            " node 0 sysop users set \"Jane Doe\" --level 30 --alias \"Janey\" --comment \"Café owner\" "
            "--screen-length 40\n"
            " node 0 sysop users set \"Jane Doe\" --alias \"\"\n"
            " node 0 sysop users rename \"Jane Doe\" \"Jane Smith\"\n"
            " node 0 sysop users rename \"Jane Smith\" \"jane smith\"\n"
            " node 0 sysop users lock \"jane smith\"\n"
            " node 0 sysop users unlock \"jane smith\"\n"
            " node 0 sysop users delete \"Ann Other\"\n"
            " node 0 sysop users add \"Ann Other\"\n");
}

// Posts keep their author's and recipient's names as text. A renamed user
// takes their private mail and what they have read along; public posts and
// everything of a deleted user stay under the name they were written with.
TEST(UsersCmd, MailFollowsARenameAndWhatADeletedUserWroteStaysReadable) {
  testing::TestBoard board;
  board.AddUser("Jane Doe", 20);
  board.Setting("MessageArea MAIN", "Title", "Main");
  const std::string path = board.home() + msgareas::kMessageBaseFile;
  {
    msgareas::MessageBase base(path);
    msgareas::Message post{.area = "MAIN", .from = "Jane Doe", .to = "All", .subject = "Hello", .body = "Hi all"};
    base.Post(post);
    base.MarkRead({.name = "Jane Doe"}, post);
    msgareas::Message mail{.area = "MAIL", .from = testing::TestBoard::kSysop, .to = "jane doe", .subject = "Welcome",
                        .body = "Hi Jane"};
    base.Post(mail);
  }
  ASSERT_EQ(RunQuor("users rename 'Jane Doe' 'Jane Smith' --home " + board.home()).status, 0);
  {
    msgareas::MessageBase base(path);
    EXPECT_EQ(base.Get("MAIL", 1)->to, "Jane Smith");
    EXPECT_EQ(base.UnreadMail("Jane Smith").size(), 1u);
    EXPECT_EQ(base.LastRead("Jane Smith", "MAIN"), 1);
    EXPECT_EQ(base.Get("MAIN", 1)->from, "Jane Doe");
  }
  ASSERT_EQ(RunQuor("users delete 'Jane Smith' --home " + board.home()).status, 0);
  const auto list = RunQuor("messages list MAIN --home " + board.home());
  EXPECT_EQ(list.status, 0) << list.out;
  EXPECT_NE(list.out.find("Jane Doe"), std::string::npos) << list.out;
  const auto mail = RunQuor("messages show MAIL 1 --home " + board.home());
  EXPECT_EQ(mail.status, 0) << mail.out;
  EXPECT_NE(mail.out.find("To:      Jane Smith"), std::string::npos) << mail.out;
  EXPECT_NE(mail.out.find("Hi Jane"), std::string::npos) << mail.out;
}

}  // namespace
}  // namespace quor
