#include "board/users.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "testing/processes.h"
#include "testing/testing.h"

namespace quor::board {
namespace {

// A base at path with the named users as UserBase adds them; then change
// gets the file raw, for rows UserBase would never write.
void MakeBase(const std::string& path, const std::vector<std::string>& names,
              const std::function<void(sqlite3*)>& change = {}) {
  {
    UserBase base(path);
    std::string error;
    for (const auto& name : names) ASSERT_TRUE(base.Add({.name = name}, error)) << error;
  }
  if (!change) return;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  change(db);
  sqlite3_close(db);
}

// Read fills records straight from the rows; List and ToRecord go through
// User. Both must give the same record for every shape a row can have.
TEST(UserBase, ReadGivesWhatListAndToRecordGive) {
  testing::TestBoard board;
  const std::string path = board.home() + "users.db";
  const std::string longText(200, 'x');
  const std::string rows =
      "INSERT INTO users (name, alias, level, comment, screen_length, last_call) VALUES"
      " ('Stored Date', 'al', 20, 'c', 25, '2026-12-23T08:26'),"
      " ('Loose Date', '', 30, '', 24, '2026-1-2T3:4'),"
      " ('Long Tail', '', 30, '', 24, '2026-12-23T08:26:59'),"
      " ('Bad Date', '', -5, '', 24, '2026-12-23X08:26'),"
      " ('Old Date', '', 70000, '', 70000, '1899-12-31T23:59'),"
      " ('Late Date', '', 1, '', 24, '2156-01-01T00:00'),"
      " ('Short Date', '', 1, '', 24, '2026-12'),"
      " ('" + longText.substr(0, 60) + "', '" + longText + "', 1, '" + longText + "', 24, NULL)";
  ASSERT_NO_FATAL_FAILURE(MakeBase(path, {"First"}, [&](sqlite3* db) {
    ASSERT_EQ(sqlite3_exec(db, rows.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  }));

  UserBase base(path);
  const auto users = base.List();
  ASSERT_EQ(base.Count(), 9);
  for (int i = 0; i < base.Count(); ++i) {
    UserRecord read, expected;
    std::memset(&read, 0xAA, sizeof read);
    ASSERT_TRUE(base.Read(i, read));
    ToRecord(users[static_cast<std::size_t>(i)], expected);
    EXPECT_EQ(std::memcmp(&read, &expected, sizeof read), 0) << "row " << i << " " << users[i].name;
  }
  UserRecord stored;
  base.Read(1, stored);
  EXPECT_EQ(stored.lastCall.year, 126);
  EXPECT_EQ(stored.lastCall.minute, 26);
}

// Out of order, as a random pick reads: the same users whether the ids run
// 1..n without a gap (the cursor starts at the id) or have gaps.
TEST(UserBase, ReadAtAnyIndexWithAndWithoutGapsInTheIds) {
  for (const bool gaps : {false, true}) {
    testing::TestBoard board;
    const std::string path = board.home() + "users.db";
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) names.push_back("User " + std::to_string(i));
    const auto deleteSome = [](sqlite3* db) {
      ASSERT_EQ(sqlite3_exec(db, "DELETE FROM users WHERE id IN (1, 7, 8, 30)", nullptr, nullptr, nullptr), SQLITE_OK);
    };
    ASSERT_NO_FATAL_FAILURE(MakeBase(path, names, gaps ? std::function<void(sqlite3*)>(deleteSome) : nullptr));
    UserBase base(path);
    const auto users = base.List();
    ASSERT_EQ(base.Count(), gaps ? 36 : 40);
    for (const int index : {5, 0, 35, 6, 7, 8, 2, 35, 20, 21, 19}) {
      UserRecord record;
      ASSERT_TRUE(base.Read(index, record)) << index;
      EXPECT_EQ(std::string(record.name), users[static_cast<std::size_t>(index)].name) << "gaps " << gaps;
    }
    UserRecord record;
    EXPECT_FALSE(base.Read(base.Count(), record));
  }
}

// Texts are UTF-8 in the base and CP437 in the records, cut by characters,
// without control bytes; text that is not UTF-8 (an older door wrote CP437)
// is kept as CP437.
TEST(UserBase, RecordsHoldCp437WithoutControlBytes) {
  std::string longName;
  for (int i = 0; i < 40; ++i) longName += "ë";
  const struct {
    std::string stored, record;
  } cases[] = {
      {"Zoë Müller", "Zo\x89 M\x81ller"},
      {"Tab\tin\x7f name", "Tabin name"},
      {"Form\ffeed\r\n", "Formfeed"},
      {"Euro € and 😀", "Euro ? and ?"},
      {"Zo\x89 as CP437", "Zo\x89 as CP437"},
      {"\xc0\xaf overlong", "\xc0\xaf overlong"},
      {longName, std::string(35, '\x89')},
  };
  testing::TestBoard board;
  const std::string path = board.home() + "users.db";
  ASSERT_NO_FATAL_FAILURE(MakeBase(path, {"Creator"}, [&](sqlite3* db) {
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO users (name, comment) VALUES (?, ?)", -1, &insert, nullptr);
    for (const auto& c : cases) {
      sqlite3_bind_text(insert, 1, c.stored.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, (c.stored + " says hi").c_str(), -1, SQLITE_TRANSIENT);
      ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE) << c.stored;
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
  }));

  UserBase base(path);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    UserRecord read, converted;
    ASSERT_TRUE(base.Read(static_cast<std::int32_t>(i + 1), read));
    ToRecord(*base.Find(cases[i].stored), converted);
    EXPECT_EQ(std::string(read.name), cases[i].record) << cases[i].stored;
    EXPECT_EQ(std::memcmp(&read, &converted, sizeof read), 0) << cases[i].stored;
  }
  UserRecord read;
  base.Read(4, read);
  EXPECT_EQ(std::string(read.comment), "Euro ? and ? says hi");
}

// Door runs of one BBS call keep the previous call that held when the call
// began; a gap longer than the rule's, or a drop file's other last call,
// starts a new one.
TEST(CallPlan, RunsOfOneCallKeepItsPreviousCall) {
  const std::time_t now = 1798000000;
  const CallDate before = CallDateAt(now - 86400), began = CallDateAt(now - 3600), dropped = CallDateAt(now - 7200);
  const User inCall{.name = "A", .lastCall = began, .previousCall = before, .lastSeen = now - 600};
  const User firstCall{.name = "A", .lastCall = began, .lastSeen = now - 600};
  const User oldRow{.name = "A", .lastCall = began};
  const struct {
    const char* what;
    std::optional<User> stored;
    std::time_t start;
    CallRule rule;
    std::optional<CallDate> previous;
    CallDate callStart;
  } cases[] = {
      {"unknown caller", std::nullopt, now, {}, std::nullopt, CallDateAt(now)},
      {"10 minutes away", inCall, now, {}, before, began},
      {"30 minutes away", inCall, now + 20 * 60, {}, before, began},
      {"31 minutes away", inCall, now + 21 * 60, {}, began, CallDateAt(now + 21 * 60)},
      {"a first call goes on", firstCall, now, {}, std::nullopt, began},
      {"a longer gap", inCall, now + 21 * 60, {.gapMinutes = 60}, before, began},
      {"gap 0", inCall, now - 600, {.gapMinutes = 0}, began, CallDateAt(now - 600)},
      {"a row without last_seen", oldRow, now, {}, began, CallDateAt(now)},
      {"the drop file's same call", inCall, now + 3600, {.dropLastCall = before}, before, began},
      {"the drop file's new call", inCall, now, {.dropLastCall = dropped}, dropped, CallDateAt(now)},
      {"the drop file, unknown caller", std::nullopt, now, {.dropLastCall = dropped}, dropped, CallDateAt(now)},
  };
  for (const auto& c : cases) {
    const CallPlan plan = PlanCall(c.stored, c.start, c.rule);
    EXPECT_EQ(plan.previousCall ? FormatCallDate(*plan.previousCall) : "none",
              c.previous ? FormatCallDate(*c.previous) : "none")
        << c.what;
    EXPECT_EQ(FormatCallDate(plan.callStart), FormatCallDate(c.callStart)) << c.what;
  }
}

// A base made before the call columns gets them on open; its last call is
// the next call's previous one.
TEST(UserBase, OlderFileGetsTheCallColumns) {
  testing::TestBoard board;
  const std::string path = board.home() + "users.db";
  ASSERT_NO_FATAL_FAILURE(MakeBase(path, {}, [](sqlite3* db) {
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE COLLATE NOCASE,"
                           " alias TEXT NOT NULL DEFAULT '', level INTEGER NOT NULL DEFAULT 0,"
                           " comment TEXT NOT NULL DEFAULT '', screen_length INTEGER NOT NULL DEFAULT 24,"
                           " last_call TEXT);"
                           "INSERT INTO users (name, level, last_call) VALUES ('Old Timer', 20, '2026-03-14T10:05')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }));

  const std::time_t now = 1798000000;
  std::string error;
  {
    UserBase base(path, kRecordWaitMs);
    ASSERT_EQ(base.error(), "");
    ASSERT_TRUE(base.RecordVisit({.name = "old timer"}, {}, now, now + 60, false, error)) << error;
    ASSERT_TRUE(base.RecordVisit({.name = "Stranger"}, {}, now, now + 60, false, error)) << error;
    EXPECT_EQ(base.Count(), 1);  // only a door adds a caller
  }
  UserBase base(path);
  const auto user = base.Find("Old Timer");
  ASSERT_TRUE(user);
  EXPECT_EQ(user->level, 20);
  ASSERT_TRUE(user->previousCall && user->lastCall && user->lastSeen);
  EXPECT_EQ(FormatCallDate(*user->previousCall), "2026-03-14T10:05");
  EXPECT_EQ(FormatCallDate(*user->lastCall), FormatCallDate(CallDateAt(now)));
  EXPECT_EQ(*user->lastSeen, now + 60);
}

bool Exec(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  const bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                  sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

int QueryInt(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_stmt* query = nullptr;
  int value = -1;
  if (sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
      sqlite3_prepare_v2(db, sql, -1, &query, nullptr) == SQLITE_OK && sqlite3_step(query) == SQLITE_ROW) {
    value = sqlite3_column_int(query, 0);
  }
  sqlite3_finalize(query);
  sqlite3_close(db);
  return value;
}

// Nodes read while others write: whatever journal a base was left with
// (the sysop's sqlite3 may set one), opening it puts it in WAL mode.
TEST(UserBase, OpenPutsTheBaseInWalMode) {
  for (const char* mode : {"DELETE", "TRUNCATE", "PERSIST", "WAL"}) {
    SCOPED_TRACE(mode);
    testing::TestBoard board;
    const std::string path = board.home() + "users.db";
    ASSERT_NO_FATAL_FAILURE(MakeBase(path, {"Some One"}));
    ASSERT_TRUE(Exec(path, (std::string("PRAGMA journal_mode=") + mode).c_str()));
    { UserBase base(path); }
    sqlite3* db = nullptr;
    sqlite3_stmt* query = nullptr;
    std::string found;
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &query, nullptr) == SQLITE_OK &&
        sqlite3_step(query) == SQLITE_ROW) {
      found = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
    }
    sqlite3_finalize(query);
    sqlite3_close(db);
    EXPECT_EQ(found, "wal");
  }
}

// A base made by this code with Ann and then, by another program, users up
// to the number given.
void BaseOfUsers(const std::string& path, std::int64_t users) {
  {
    UserBase base(path);
    std::string error;
    ASSERT_TRUE(base.Add({.name = "Ann"}, error)) << error;
  }
  const std::string more = "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                           std::to_string(users) + ") INSERT INTO users (name) SELECT 'User ' || i FROM n";
  ASSERT_TRUE(Exec(path, more.c_str()));
}

// A big base keeps its number of users, and whoever adds or removes rows
// (the sysop's sqlite3 here) keeps it right; a small one, or a file of an
// older version, is counted.
TEST(UserBase, CountFollowsOtherProgramsOnBigAndSmallBases) {
  for (const auto users : {std::int64_t{3}, UserBase::kKeptCountFrom}) {
    SCOPED_TRACE(users);
    testing::TestBoard board;
    const std::string path = board.home() + "users.db";
    ASSERT_NO_FATAL_FAILURE(BaseOfUsers(path, users));
    EXPECT_EQ(UserBase(path).Count(), users);
    EXPECT_EQ(QueryInt(path, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'user_count'"),
              users >= UserBase::kKeptCountFrom ? 1 : 0);
    ASSERT_TRUE(Exec(path,
                     "INSERT INTO users (name) VALUES ('Dee'), ('Eve');"
                     "INSERT INTO users (name) VALUES ('ann') ON CONFLICT(name) DO UPDATE SET level = 5;"
                     "INSERT OR IGNORE INTO users (name) VALUES ('USER 2');"
                     "DELETE FROM users WHERE name = 'User 3'"));
    EXPECT_EQ(UserBase(path).Count(), users + 1);
    if (users >= UserBase::kKeptCountFrom) {
      // The number taken out by hand: the base is counted, and keeps it again.
      ASSERT_TRUE(Exec(path, "DELETE FROM user_count; INSERT INTO users (name) VALUES ('Fay')"));
      EXPECT_EQ(UserBase(path).Count(), users + 2);
      EXPECT_EQ(QueryInt(path, "SELECT n FROM user_count"), users + 2);
    }
  }

  testing::TestBoard old;
  const std::string oldPath = old.home() + "users.db";
  ASSERT_TRUE(Exec(oldPath,
                   "CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE COLLATE NOCASE,"
                   " alias TEXT NOT NULL DEFAULT '', level INTEGER NOT NULL DEFAULT 0,"
                   " comment TEXT NOT NULL DEFAULT '', screen_length INTEGER NOT NULL DEFAULT 24, last_call TEXT);"
                   "INSERT INTO users (name) VALUES ('A'), ('B'), ('C'), ('D'), ('E')"));
  EXPECT_EQ(UserBase(oldPath).Count(), 5);
  ASSERT_TRUE(Exec(oldPath, "INSERT INTO users (name) VALUES ('F')"));
  EXPECT_EQ(UserBase(oldPath).Count(), 6);
}

// Nodes and sysop tools add users at the same moment, while the base crosses
// the size from which it keeps its number: every process's adds are
// counted, whoever made the count and whenever. A connection opened before
// the count was made counts its adds too.
TEST(UserBase, KeptCountStaysRightWithProcessesAddingAtOnce) {
  constexpr int kProcesses = 6;
  constexpr int kAddsEach = 25;
  constexpr std::int64_t kBefore = UserBase::kKeptCountFrom - 20;
  testing::TestBoard board;
  const std::string path = board.home() + "users.db";
  ASSERT_NO_FATAL_FAILURE(BaseOfUsers(path, kBefore));

  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(go[1]);
      char byte;
      if (::read(go[0], &byte, 1) != 0) ::_exit(2);  // all start when the test closes its end
      UserBase base(path, 20000);
      std::string error;
      for (int i = 0; i < kAddsEach; ++i) {
        if (!base.Add({.name = "Node " + std::to_string(p) + " caller " + std::to_string(i)}, error)) ::_exit(1);
        if (base.Count() <= 0) ::_exit(1);  // makes the count once the base is big enough
      }
      ::_exit(0);
    }
    children.push_back(child);
  }
  ::close(go[0]);
  UserBase early(path, 20000);  // opened before any count is made
  EXPECT_EQ(early.Count(), kBefore);
  ::close(go[1]);
  for (const pid_t child : children) EXPECT_EQ(testing::Child{child}.Wait(30000), 0);
  std::string error;
  ASSERT_TRUE(early.Add({.name = "Late Caller"}, error)) << error;

  const std::int64_t all = kBefore + kProcesses * kAddsEach + 1;
  EXPECT_EQ(QueryInt(path, "SELECT COUNT(*) FROM users"), all);
  EXPECT_EQ(QueryInt(path, "SELECT n FROM user_count"), all);
  EXPECT_EQ(UserBase(path).Count(), all);
}

// A base busy at a visit's start is read afresh for the record at its end:
// the call the caller is in (last_seen, previous_call) decides what it
// records.
TEST(UserBase, WaitAgainReadsABaseThatWasBusy) {
  testing::TestBoard board;
  const std::string path = board.home() + "users.db";
  const std::time_t now = 1798000000;
  std::string error;
  {
    UserBase base(path);
    ASSERT_TRUE(base.Add({.name = "Jane", .lastCall = ParseCallDate("2026-03-14T10:05")}, error)) << error;
    ASSERT_TRUE(base.RecordVisit({.name = "Jane"}, {}, now, now + 60, false, error)) << error;
  }
  int locked[2], release[2];
  ASSERT_EQ(::pipe(locked), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    sqlite3* db = nullptr;
    // As a sysop's tool that takes the whole file: in WAL mode only an
    // exclusive locking mode keeps readers out.
    char byte = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                        sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; "
                                         "UPDATE users SET level = level WHERE 0; SELECT count(*) FROM users",
                                     nullptr, nullptr, nullptr) == SQLITE_OK
                    ? 'y'
                    : 'n';
    ::close(release[1]);
    [[maybe_unused]] ssize_t n = ::write(locked[1], &byte, 1);
    n = ::read(release[0], &byte, 1);  // until the test closes its end
    ::_exit(0);
  }
  ::close(release[0]);
  char byte = 0;
  ASSERT_EQ(::read(locked[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  UserBase base(path);
  EXPECT_FALSE(base.Find("Jane"));
  EXPECT_TRUE(base.busy());
  ::close(release[1]);
  ::waitpid(holder, nullptr, 0);
  ::close(locked[0]);
  ::close(locked[1]);

  base.WaitAgain(kRecordWaitMs);
  ASSERT_TRUE(base.RecordVisit({.name = "Jane"}, {}, now + 120, now + 180, false, error)) << error;
  const auto jane = UserBase(path).Find("Jane");
  ASSERT_TRUE(jane && jane->previousCall && jane->lastCall);
  EXPECT_EQ(FormatCallDate(*jane->previousCall), "2026-03-14T10:05");  // the same call goes on
  EXPECT_EQ(FormatCallDate(*jane->lastCall), FormatCallDate(CallDateAt(now)));
  EXPECT_EQ(jane->lastSeen, now + 180);
}

// What the sysop's terminal and quor.ini give is UTF-8; the modules get
// CP437: in the files they write and, through the trace, back as the same
// characters.
TEST(UserBase, NamesReachTheModulesAsCp437) {
  testing::TestBoard board;
  board.Setting("System", "BBSName", "Zoë's Café");
  board.AddUser("Zoë Müller");
  const auto r = testing::RunVisit(board, {.module = "flame", .keys = "FHot air\ry\r", .user = "zoë müller"});
  EXPECT_EQ(board.Read("text/FlameMsg.Asc"), "Zo\x89 M\x81ller\r\nHot air\r\n");
  EXPECT_NE(r.Printed().find("Returning you to \\u0001Zoë's Café.."), std::string::npos) << r.Printed();

  // The booth's maker name is a name of quor.ini too.
  board.Setting("Vote", "MakerName", "Zoë Müller");
  std::string error;
  session::VisitOptions options;
  options.board = *LoadBoard(board.home(), error);
  terminal::ScriptLine line("");
  session::Visit visit(options, line);
  char maker[36];
  ASSERT_EQ(visit.BoardSetting("Vote", "MakerName", maker, 35), 1);
  EXPECT_EQ(std::string(maker), "Zo\x89 M\x81ller");
}

}  // namespace
}  // namespace quor::board

namespace quor::board {
namespace {

// A base an older quor made: no name keys, and names as their callers typed
// them (a sign-up stored CP437 bytes).
constexpr const char* kOldSchema =
    "CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE COLLATE NOCASE,"
    " alias TEXT NOT NULL DEFAULT '', level INTEGER NOT NULL DEFAULT 0,"
    " comment TEXT NOT NULL DEFAULT '', screen_length INTEGER NOT NULL DEFAULT 24,"
    " last_call TEXT, previous_call TEXT, last_seen TEXT)";

std::vector<std::string> StoredNames(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& user : UserBase(path).List()) names.push_back(user.name);
  return names;
}

TEST(UserBase, AnOlderBaseGetsTheStoredFormsAndKeysOnOpen) {
  testing::TestBoard board;
  const std::string path = board.home() + "users.db";
  ASSERT_NO_FATAL_FAILURE(MakeBase(path, {}, [](sqlite3* db) {
    const std::string sql = std::string(kOldSchema) +
                            ";INSERT INTO users (name, level) VALUES"
                            " ('J\x94rg M\x81ller', 20),"       // CP437, from a sign-up
                            " ('J\xc3\x96RG M\xc3\x9cLLER', 10),"  // one name with it, added later
                            " ('Jane  Doe', 10),"
                            " ('Ann Lee', 30), ('ann   lee', 10),"
                            " ('Zo\xc3\xab', 10)";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  }));
  const std::vector<std::string> repaired = {"J\xc3\xb6rg M\xc3\xbcller", "J\xc3\x96RG M\xc3\x9cLLER", "Jane Doe",
                                             "Ann Lee", "ann   lee", "Zo\xc3\xab"};
  EXPECT_EQ(StoredNames(path), repaired);
  UserBase base(path);
  // Each name finds the user who had it first, in any form.
  const struct {
    const char* typed;
    const char* found;
    int level;
  } finds[] = {
      {"j\xc3\xb6rg m\xc3\xbcller", "J\xc3\xb6rg M\xc3\xbcller", 20},
      {"J\x94rg M\x81ller", "J\xc3\xb6rg M\xc3\xbcller", 20},
      {"J\xc3\x96RG M\xc3\x9cLLER", "J\xc3\xb6rg M\xc3\xbcller", 20},
      {"jane doe", "Jane Doe", 10},
      {"ANN LEE", "Ann Lee", 30},
      {"ann   lee", "Ann Lee", 30},
  };
  for (const auto& f : finds) {
    const auto user = base.Find(f.typed);
    ASSERT_TRUE(user) << f.typed;
    EXPECT_EQ(user->name, f.found) << f.typed;
    EXPECT_EQ(user->level, f.level) << f.typed;
  }
  UserRecord record;
  ASSERT_TRUE(base.Read(0, record));
  EXPECT_EQ(std::string(record.name), "J\x94rg M\x81ller");
  // Done once: the next open finds the keys there and changes nothing.
  const std::string before = board.Read("users.db");
  EXPECT_EQ(StoredNames(path), repaired);
  EXPECT_EQ(board.Read("users.db"), before);
}

TEST(UserBase, ANameOneWithAnothersIsRefused) {
  testing::TestBoard board;
  const std::string path = board.home() + "users.db";
  UserBase base(path);
  std::string error;
  ASSERT_TRUE(base.Add({.name = "  J\xc3\xb6rg   M\xc3\xbcller "}, error)) << error;
  ASSERT_TRUE(base.Add({.name = "O'Brien"}, error)) << error;
  for (const char* same : {"j\xc3\xb6rg m\xc3\xbcller", "J\x94rg M\x81ller", "Jo\xcc\x88rg M\xc3\xbcller",
                           "O\xe2\x80\x99" "Brien", "o'brien"}) {
    EXPECT_FALSE(base.Add({.name = same}, error)) << same;
    EXPECT_EQ(error, "the name is taken") << same;
  }
  EXPECT_FALSE(base.Add({.name = "   "}, error));
  EXPECT_EQ(StoredNames(path), (std::vector<std::string>{"J\xc3\xb6rg M\xc3\xbcller", "O'Brien"}));
  // A visit of a caller the base does not know adds the stored form.
  ASSERT_TRUE(base.RecordVisit({.name = " Zo\x89  Lee"}, {}, 1798000000, 1798000060, true, error)) << error;
  ASSERT_TRUE(base.RecordVisit({.name = "ZO\xc3\x8b LEE"}, {}, 1798000100, 1798000160, true, error)) << error;
  EXPECT_EQ(StoredNames(path).back(), "Zo\xc3\xab Lee");
  EXPECT_EQ(base.Count(), 3);
}

}  // namespace
}  // namespace quor::board
