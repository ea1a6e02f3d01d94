// SQLite for the board's files: a connection (Database), its prepared
// statements (Statement) and its transactions (Transaction), each finished
// on every way out. A call that fails says so in its result; the connection
// then holds SQLite's message and code (Message, Busy, ...) until its next
// call, and the caller decides whether that is an exception, a refusal or
// nothing. How long a connection waits for a lock another process holds is
// chosen at open (BusyPolicy); it sleeps while it waits, never spins.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_value;

namespace quor::board {

struct BusyPolicy {
  enum class Kind { None, Each, Budget };
  Kind kind = Kind::None;
  int ms = 0;

  // A lock held elsewhere fails the call at once.
  static constexpr BusyPolicy NoWait() { return {}; }
  // Each lock is waited for up to limitMs, SQLite's own sleeps (1 ms
  // growing to 100 ms); the next lock gets its limitMs again.
  static constexpr BusyPolicy Timeout(int limitMs) { return {Kind::Each, limitMs}; }
  // totalMs in all over the connection's life, 10 ms at a time (Rebudget
  // gives it more): for a caller that would rather go on without a file
  // held that long than wait for each of its statements.
  static constexpr BusyPolicy Budget(int totalMs) { return {Kind::Budget, totalMs}; }
};

enum class Access {
  ReadOnly,
  ReadWrite,
  Create,  // read-write, made when missing
};

// What the schema holds of a table or column: there, not there, or the
// file could not be read (not a database, locked past the wait).
enum class Found { Yes, No, Failed };

class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // False when the text did not prepare (the connection says why).
  explicit operator bool() const { return statement_ != nullptr; }

  // Parameters count from 1. Texts and blobs are copied, but for BindView's,
  // which must stay as they are until the statement is reset or bound again.
  Statement& Bind(int index, std::int64_t value);
  Statement& Bind(int index, int value) { return Bind(index, std::int64_t{value}); }
  Statement& Bind(int index, std::string_view text);
  Statement& Bind(int index, const char* text) { return Bind(index, std::string_view(text)); }
  Statement& Bind(int index, const std::string& text) { return Bind(index, std::string_view(text)); }
  Statement& BindView(int index, std::string_view text);
  Statement& BindBlob(int index, std::string_view bytes);
  Statement& BindNull(int index);
  int Parameters() const;

  // True at a row; false at the end or on a failure, which failed() tells.
  bool Step();
  bool failed() const { return failed_; }
  // Steps a statement that gives no row to its end and resets it, so it
  // holds no lock after: true when it ran through.
  bool Run();
  // Back to its start, holding no lock; the bindings stay.
  void Reset();
  void ClearBindings();

  // The current row's columns, counting from 0. A view lives until the next
  // Step or Reset; NULL reads as 0, an empty text, or (TextOrNull) nullptr.
  std::int64_t Int(int column) const;
  std::string Text(int column) const;
  std::string_view TextView(int column) const;
  const char* TextOrNull(int column) const;  // NUL-terminated
  std::string Blob(int column) const;
  bool IsNull(int column) const;

 private:
  friend class Database;
  explicit Statement(sqlite3_stmt* statement) : statement_(statement) {}
  sqlite3_stmt* statement_ = nullptr;
  bool failed_ = false;
};

// An argument of a function defined for SQL (Database::Define).
class Argument {
 public:
  explicit Argument(sqlite3_value* value) : value_(value) {}
  bool IsNull() const;
  std::int64_t Int() const;
  std::string_view Text() const;

 private:
  sqlite3_value* value_;
};

// A transaction keeps a reference to its connection, which therefore stays
// where it was made. Statements may outlive a Close: the connection goes
// when the last of them is finalised.
class Database {
 public:
  Database() = default;
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Opens path (a file: URI when uri) for one thread. A connection open
  // already is closed first. False with the reason in Message.
  bool Open(const std::string& path, Access access, BusyPolicy busy, bool uri = false);
  void Close();
  bool open() const { return db_ != nullptr; }

  // One or more statements, run to their end.
  bool Exec(const char* sql);
  bool Exec(const std::string& sql) { return Exec(sql.c_str()); }
  // The same without waiting for a lock: for work that whoever gets the
  // lock at once may do.
  bool ExecNow(const char* sql);
  // An empty statement when sql does not prepare.
  Statement Prepare(const char* sql);
  Statement Prepare(const std::string& sql) { return Prepare(sql.c_str()); }

  // The table (column nullptr) or the column, from the schema SQLite reads
  // anyway: no statement is parsed.
  Found Has(const char* table, const char* column = nullptr);
  // Rows the last write changed.
  std::int64_t Changes() const;
  bool InTransaction() const;
  // Outside a transaction the journal's file is open only in WAL mode.
  bool JournalOpen() const;

  // A Budget policy's wait left, from now on.
  void Rebudget(int ms) { budgetLeftMs_ = ms; }
  int budgetLeft() const { return budgetLeftMs_; }

  // Of the last call that failed: SQLite's message (or why the open
  // failed), and what kind of failure it was.
  std::string Message() const;
  bool Busy() const;        // a lock held elsewhere outlasted the wait
  bool Constraint() const;  // a constraint refused the change
  bool Unique() const;      // a unique constraint or key did

  // fn as an SQL function of one argument (nullopt: NULL), until Undefine
  // or the close; deterministic ones may be used in indexes, the others
  // only in statements, never in the schema.
  using Function = std::function<std::optional<std::string>(Argument)>;
  bool Define(const char* name, Function fn, bool deterministic);
  void Undefine(const char* name);

  // The connection itself, for tests and whatever this layer lacks.
  sqlite3* handle() const { return db_; }

 private:
  static int OnBusy(void* self, int count);
  sqlite3* db_ = nullptr;
  BusyPolicy busy_;
  int budgetLeftMs_ = 0;
  std::string openError_;
  int openCode_ = 0;
};

// A transaction, rolled back unless committed: an exception or an early
// return leaves nothing half done.
class Transaction {
 public:
  enum class Kind { Deferred, Immediate };
  // Immediate takes the write lock now (waiting as the connection's policy
  // says), so what is read in it cannot change before it is written.
  explicit Transaction(Database& db, Kind kind = Kind::Immediate);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // It began (else the connection says why).
  bool ok() const { return open_; }
  // False when it could not (the connection says why); it is rolled back
  // then, at the latest on destruction.
  bool Commit();
  void Rollback();

 private:
  Database& db_;
  bool open_ = false;
};

}  // namespace quor::board
