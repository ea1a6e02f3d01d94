/*
 * Tests of the Database, Statement and Transaction wrappers over SQLite: what binding and reading
 * keep, what errors report, when a transaction is undone, how long each busy policy waits, and how
 * C++ functions serve SQL. Each test works on a file in a TestBoard home of its own, so no rows
 * pass between tests. Lock contention comes from a forked child with its own connection, steered
 * through two pipes: one says that the lock is held, the other, by being closed, tells the child
 * to let go.
 */
#include "board/sqlite.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "testing/processes.h"
#include "testing/testing.h"

namespace quor::board {
namespace {

// Gives -1 when the query cannot be prepared or stepped, so a failure is not taken for an empty
// table. The table name is pasted into the SQL, since SQLite binds values and not names: pass
// literals only.
std::int64_t CountRows(Database& db, const char* table) {
  Statement query = db.Prepare(std::string("SELECT COUNT(*) FROM ") + table);
  return query && query.Step() ? query.Int(0) : -1;
}

TEST(Sqlite, ColumnsComeBackAsTheyWereBound) {
  testing::TestBoard board;
  Database db;
  ASSERT_TRUE(db.Open(board.home() + "t.db", Access::Create, BusyPolicy::NoWait())) << db.Message();
  ASSERT_TRUE(db.Exec("CREATE TABLE t (i INTEGER, s TEXT, b BLOB, n TEXT)")) << db.Message();
  const std::string utf8 = "Zoë ☺ 𝄞";
  // The length is given because the bytes hold NULs: built from the pointer alone, the string
  // would end after "a".
  const std::string blob("a\0b\0\xFF", 5);
  const std::string view = "held by the caller";
  Statement insert = db.Prepare("INSERT INTO t VALUES (?, ?, ?, ?)");
  ASSERT_TRUE(insert) << db.Message();
  insert.Bind(1, std::numeric_limits<std::int64_t>::min()).Bind(2, utf8).BindBlob(3, blob).BindNull(4);
  ASSERT_TRUE(insert.Run()) << db.Message();
  // A default string_view has a null data pointer; it must still be stored as empty text. All four
  // parameters are bound again, so nothing of the first row can carry over.
  insert.Bind(1, std::numeric_limits<std::int64_t>::max()).Bind(2, std::string_view()).BindBlob(3, {}).BindView(4, view);
  ASSERT_TRUE(insert.Run()) << db.Message();

  Statement rows = db.Prepare("SELECT i, s, b, n, typeof(s), typeof(b) FROM t ORDER BY rowid");
  ASSERT_TRUE(rows.Step());
  EXPECT_EQ(rows.Int(0), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(rows.Text(1), utf8);
  EXPECT_EQ(rows.Blob(2), blob);
  EXPECT_TRUE(rows.IsNull(3));
  EXPECT_EQ(rows.TextOrNull(3), nullptr);
  // Text gives "" for NULL as well, so only IsNull or TextOrNull tells NULL from an empty text.
  EXPECT_EQ(rows.Text(3), "");
  EXPECT_EQ(rows.Text(5), "blob");
  ASSERT_TRUE(rows.Step());
  EXPECT_EQ(rows.Int(0), std::numeric_limits<std::int64_t>::max());
  // Empty is not NULL, for a text and for a blob.
  EXPECT_FALSE(rows.IsNull(1));
  EXPECT_EQ(rows.Text(4), "text");
  EXPECT_FALSE(rows.IsNull(2));
  EXPECT_EQ(rows.Text(5), "blob");
  EXPECT_EQ(rows.TextView(3), view);
  EXPECT_STREQ(rows.TextOrNull(3), view.c_str());
  // Step is false both at the end of the rows and on an error; failed() tells the two apart.
  EXPECT_FALSE(rows.Step());
  EXPECT_FALSE(rows.failed());
}

TEST(Sqlite, FailuresGiveSqlitesMessage) {
  testing::TestBoard board;
  Database db;
  // Access::Create makes the file but not the directory it would lie in.
  EXPECT_FALSE(db.Open(board.home() + "missing/t.db", Access::Create, BusyPolicy::NoWait()));
  EXPECT_EQ(db.Message(), "unable to open database file");
  ASSERT_TRUE(db.Open(board.home() + "t.db", Access::Create, BusyPolicy::NoWait()));
  ASSERT_TRUE(db.Exec("CREATE TABLE t (k TEXT PRIMARY KEY, v INTEGER NOT NULL)"));

  EXPECT_FALSE(db.Prepare("SELECT nobody FROM t"));
  EXPECT_EQ(db.Message(), "no such column: nobody");
  EXPECT_FALSE(db.Exec("INSERT INTO nowhere VALUES (1)"));
  EXPECT_EQ(db.Message(), "no such table: nowhere");

  Statement insert = db.Prepare("INSERT INTO t (k, v) VALUES (?, ?)");
  ASSERT_TRUE(insert.Bind(1, "a").Bind(2, 1).Run());
  EXPECT_FALSE(insert.Bind(1, "a").Bind(2, 2).Run());
  EXPECT_TRUE(insert.failed());
  EXPECT_TRUE(db.Unique());
  EXPECT_EQ(db.Message(), "UNIQUE constraint failed: t.k");
  // The statement is bound and run again right after a failed run. NOT NULL counts as a constraint
  // but not as a unique one, so Constraint() is the wider question.
  EXPECT_FALSE(insert.Bind(1, "b").BindNull(2).Run());
  EXPECT_TRUE(db.Constraint());
  EXPECT_FALSE(db.Unique());
  EXPECT_EQ(db.Message(), "NOT NULL constraint failed: t.v");
  EXPECT_EQ(db.Has("t", "v"), Found::Yes);
  EXPECT_EQ(db.Has("t", "w"), Found::No);
  EXPECT_EQ(db.Has("u"), Found::No);
}

TEST(Sqlite, TransactionsRollBackUnlessCommitted) {
  testing::TestBoard board;
  Database db;
  ASSERT_TRUE(db.Open(board.home() + "t.db", Access::Create, BusyPolicy::NoWait()));
  ASSERT_TRUE(db.Exec("CREATE TABLE t (v INTEGER)"));
  // The statement is a temporary that ends with the call, so none is left open when the
  // transaction ends.
  auto add = [&db](int v) { return db.Prepare("INSERT INTO t VALUES (?)").Bind(1, v).Run(); };
  try {
    Transaction transaction(db);
    ASSERT_TRUE(transaction.ok()) << db.Message();
    ASSERT_TRUE(add(1));
    // Unwinding destroys the transaction before the handler runs; that destructor is what has to
    // roll back row 1.
    throw std::runtime_error("a fault in between");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(db.InTransaction());
  EXPECT_EQ(CountRows(db, "t"), 0);
  {
    Transaction transaction(db, Transaction::Kind::Deferred);
    ASSERT_TRUE(add(2));
    EXPECT_TRUE(transaction.Commit()) << db.Message();
  }
  EXPECT_EQ(CountRows(db, "t"), 1);
  {
    Transaction transaction(db);
    ASSERT_TRUE(add(3));
  }  // an early way out
  EXPECT_EQ(CountRows(db, "t"), 1);
}

// A process that holds the write lock of path until told to let go (or
// until letGoMs have passed); then it adds a row (which tells that it let go
// before the other got the lock) and commits.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path, int letGoMs = -1) {
    if (::pipe(held_) != 0 || ::pipe(release_) != 0) throw std::runtime_error("pipe");
    child_.pid = ::fork();
    if (child_.pid == 0) {
      ::close(held_[0]);
      ::close(release_[1]);
      // Opened after the fork, as an SQLite connection must not be carried across one.
      Database db;
      char byte = db.Open(path, Access::ReadWrite, BusyPolicy::NoWait()) && db.Exec("BEGIN IMMEDIATE") ? 'y' : 'n';
      [[maybe_unused]] ssize_t n = ::write(held_[1], &byte, 1);
      // Nothing is written to this pipe: poll wakes on the hang-up when its last write end closes,
      // which is why the child closes its own copy first. A time of -1 waits without limit.
      pollfd release{release_[0], POLLIN, 0};
      ::poll(&release, 1, letGoMs);
      ::usleep(100 * 1000);  // the other side is waiting by now, most likely
      ::_exit(db.Exec("INSERT INTO t VALUES (7); COMMIT") ? 0 : 1);
    }
    ::close(held_[1]);
    ::close(release_[0]);
  }
  ~LockHolder() {
    // Without this, a child started with no time limit would go on polling.
    Release();
    ::close(held_[0]);
  }
  // Blocks until the child reports. The child sends a single byte, so ask once per holder.
  bool Held() {
    char byte = 0;
    return ::read(held_[0], &byte, 1) == 1 && byte == 'y';
  }
  void Release() {
    if (release_[1] < 0) return;
    ::close(release_[1]);
    // Marks the end as closed: Wait and the destructor both come here, and a second close could
    // hit a descriptor reused since.
    release_[1] = -1;
  }
  int Wait() {
    Release();
    return child_.Wait();
  }

 private:
  int held_[2] = {-1, -1};
  int release_[2] = {-1, -1};
  testing::Child child_;
};

TEST(Sqlite, BusyPolicyWaitsItsBoundThenFailsOrGetsTheLock) {
  const struct {
    const char* name;
    BusyPolicy policy;
  } cases[] = {{"timeout", BusyPolicy::Timeout(50)}, {"budget", BusyPolicy::Budget(50)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestBoard board;
    const std::string path = board.home() + "t.db";
    {
      // Closed at the end of the block, before LockHolder forks.
      Database made;
      ASSERT_TRUE(made.Open(path, Access::Create, BusyPolicy::NoWait()));
      ASSERT_TRUE(made.Exec("PRAGMA journal_mode=WAL; CREATE TABLE t (v INTEGER)"));
    }
    LockHolder holder(path);
    ASSERT_TRUE(holder.Held());
    Database db;
    ASSERT_TRUE(db.Open(path, Access::ReadWrite, c.policy));
    {
      // The holder lets go only when told, so the 50 ms are sure to run out, already at the start
      // of the transaction.
      Transaction refused(db);
      EXPECT_FALSE(refused.ok());
      EXPECT_TRUE(db.Busy());
      EXPECT_EQ(db.Message(), "database is locked");
    }
    // A budget is for the connection: it waits again once given more.
    if (c.policy.kind == BusyPolicy::Kind::Budget) db.Rebudget(20000);
    Database patient;
    // A timeout holds for each wait anew, so that case needs a second connection with a longer
    // one; the budget case goes on with db.
    if (c.policy.kind == BusyPolicy::Kind::Each) {
      ASSERT_TRUE(patient.Open(path, Access::ReadWrite, BusyPolicy::Timeout(20000)));
    }
    Database& waiter = patient.open() ? patient : db;

    // Returns at once, while the child still sleeps 100 ms before its commit, so the transaction
    // below most likely has to wait.
    holder.Release();
    Transaction got(waiter);
    EXPECT_TRUE(got.ok()) << waiter.Message();
    EXPECT_EQ(CountRows(waiter, "t"), 1);  // the holder's row: it came after the holder let go
    EXPECT_TRUE(got.Commit());
    EXPECT_EQ(holder.Wait(), 0);
  }
}

TEST(Sqlite, NoWaitFailsAtOnceAndExecNowWaitsForNothing) {
  testing::TestBoard board;
  const std::string path = board.home() + "t.db";
  {
    Database made;
    ASSERT_TRUE(made.Open(path, Access::Create, BusyPolicy::NoWait()));
    ASSERT_TRUE(made.Exec("PRAGMA journal_mode=WAL; CREATE TABLE t (v INTEGER)"));
  }
  // The child lets go about 1.6 s from now (1500 ms and its 100 ms sleep), well within the budget
  // of 20000 ms.
  LockHolder holder(path, 1500);
  ASSERT_TRUE(holder.Held());
  Database once;
  ASSERT_TRUE(once.Open(path, Access::ReadWrite, BusyPolicy::NoWait()));
  EXPECT_FALSE(once.Exec("INSERT INTO t VALUES (1)"));
  EXPECT_TRUE(once.Busy());
  // Of a long budget, what only whoever gets the lock at once does waits for
  // nothing: the holder (which lets go by itself in a while) is still there
  // when the try comes back. The budget then waits for it.
  Database budget;
  ASSERT_TRUE(budget.Open(path, Access::ReadWrite, BusyPolicy::Budget(20000)));
  EXPECT_FALSE(budget.ExecNow("INSERT INTO t VALUES (1)"));
  EXPECT_TRUE(budget.Busy());
  EXPECT_TRUE(budget.Exec("INSERT INTO t VALUES (1)")) << budget.Message();
  // The holder's row and the one from Exec; the two refused inserts left nothing.
  EXPECT_EQ(CountRows(budget, "t"), 2);
  EXPECT_EQ(holder.Wait(), 0);
}

TEST(Sqlite, FunctionsTakeNullAndText) {
  testing::TestBoard board;
  Database db;
  ASSERT_TRUE(db.Open(board.home() + "t.db", Access::Create, BusyPolicy::NoWait()));
  ASSERT_TRUE(db.Define(
      "twice",
      [](Argument a) -> std::optional<std::string> {
        if (a.IsNull()) return std::nullopt;
        return std::string(a.Text()) + std::string(a.Text());
      },
      true));
  Statement query = db.Prepare("SELECT twice('ab'), twice(NULL) IS NULL");
  ASSERT_TRUE(query.Step());
  EXPECT_EQ(query.Text(0), "abab");
  EXPECT_EQ(query.Int(1), 1);
  // The query still stands on its row, and SQLite does not remove a function while a statement is
  // running.
  query = Statement();
  db.Undefine("twice");
  EXPECT_FALSE(db.Prepare("SELECT twice('ab')"));
  EXPECT_EQ(db.Message(), "no such function: twice");
}

}  // namespace
}  // namespace quor::board
