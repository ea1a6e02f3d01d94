/*
 * Wraps SQLite's C handles so that each is released by a destructor and each failure comes back as
 * a result. A connection is opened first, then prepares statements, which are bound, stepped, read
 * a row at a time and reset for the next round. After a failure the connection answers from
 * SQLite's live error state, or from the text and code kept by a failed open when there is no
 * handle. Functions defined for SQL run the other way: SQLite calls back into a heap copy of the
 * C++ function that it owns. Transactions are plain SQL run through the same connection.
 */
#include "board/sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <utility>

namespace quor::board {
namespace {

// Before SQLite's first use in the process; later calls are refused and
// change nothing. A visit opens a small base for a moment: the page cache
// then grows a page at a time rather than taking 20 pages at once (80 kB of
// heap the visit would touch for a base of three pages), and no count of
// SQLite's memory is kept under a lock at every allocation.
void ConfigureSqlite() {
  // The initialiser of a local static runs once, even when two threads open their first connection
  // together.
  static const bool done = [] {
    sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)done;
}

// The low byte of an extended code is its primary code: 517 (SQLITE_BUSY_SNAPSHOT) & 0xFF is 5,
// SQLITE_BUSY.
bool IsBusy(int code) { return (code & 0xFF) == SQLITE_BUSY || (code & 0xFF) == SQLITE_LOCKED; }

// sqlite3_bind_text and _blob take a null pointer for NULL: an empty view
// may have one.
const char* Bytes(std::string_view text) { return text.data() != nullptr ? text.data() : ""; }

// Define registers one argument, so values[0] is there. A std::exception is turned into an SQL
// error here, since it must not unwind through SQLite's C frames.
void CallFunction(sqlite3_context* context, int, sqlite3_value** values) {
  const auto& fn = *static_cast<const Database::Function*>(sqlite3_user_data(context));
  try {
    const std::optional<std::string> result = fn(Argument(values[0]));
    if (result) {
      // The string dies with this block, so SQLite has to take its own copy.
      sqlite3_result_text(context, result->data(), static_cast<int>(result->size()), SQLITE_TRANSIENT);
    } else {
      sqlite3_result_null(context);
    }
  } catch (const std::exception& e) {
    sqlite3_result_error(context, e.what(), -1);
  }
}

void DeleteFunction(void* fn) { delete static_cast<Database::Function*>(fn); }

}  // namespace

Statement::~Statement() { sqlite3_finalize(statement_); }

Statement::Statement(Statement&& other) noexcept
    : statement_(std::exchange(other.statement_, nullptr)), failed_(other.failed_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  // Moving onto itself would otherwise finalise the statement and then keep the dangling pointer.
  if (this != &other) {
    sqlite3_finalize(statement_);
    statement_ = std::exchange(other.statement_, nullptr);
    failed_ = other.failed_;
  }
  return *this;
}

Statement& Statement::Bind(int index, std::int64_t value) {
  sqlite3_bind_int64(statement_, index, value);
  return *this;
}

Statement& Statement::Bind(int index, std::string_view text) {
  sqlite3_bind_text(statement_, index, Bytes(text), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::BindView(int index, std::string_view text) {
  sqlite3_bind_text(statement_, index, Bytes(text), static_cast<int>(text.size()), SQLITE_STATIC);
  return *this;
}

Statement& Statement::BindBlob(int index, std::string_view bytes) {
  sqlite3_bind_blob(statement_, index, Bytes(bytes), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::BindNull(int index) {
  sqlite3_bind_null(statement_, index);
  return *this;
}

int Statement::Parameters() const { return sqlite3_bind_parameter_count(statement_); }

bool Statement::Step() {
  // The result of a failed Prepare may be stepped without a check: it reads as a failure, not as
  // an empty result.
  if (statement_ == nullptr) {
    failed_ = true;
    return false;
  }
  const int code = sqlite3_step(statement_);
  failed_ = code != SQLITE_ROW && code != SQLITE_DONE;
  return code == SQLITE_ROW;
}

// A row counts as not having run through: the result is false while failed() stays false too.
// Reset leaves failed_ alone, so the step's outcome can still be read after it.
bool Statement::Run() {
  const bool row = Step();
  Reset();
  return !row && !failed_;
}

void Statement::Reset() { sqlite3_reset(statement_); }

void Statement::ClearBindings() { sqlite3_clear_bindings(statement_); }

std::int64_t Statement::Int(int column) const { return sqlite3_column_int64(statement_, column); }

std::string Statement::Text(int column) const { return std::string(TextView(column)); }

std::string_view Statement::TextView(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  if (text == nullptr) return {};
  // The length is asked for after the text: sqlite3_column_text may convert the value, and the
  // byte count must be that of the converted form. With it, a text holding NUL bytes keeps its
  // full length.
  return {text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
}

const char* Statement::TextOrNull(int column) const {
  return reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
}

std::string Statement::Blob(int column) const {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, column));
  // SQLite gives a null pointer for a blob of no bytes as well as for NULL; IsNull tells them
  // apart.
  if (bytes == nullptr) return {};
  return {bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
}

bool Statement::IsNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

bool Argument::IsNull() const { return sqlite3_value_type(value_) == SQLITE_NULL; }

std::int64_t Argument::Int() const { return sqlite3_value_int64(value_); }

std::string_view Argument::Text() const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value_));
  if (text == nullptr) return {};
  return {text, static_cast<std::size_t>(sqlite3_value_bytes(value_))};
}

Database::~Database() { Close(); }

void Database::Close() {
  // A statement still alive keeps the connection until it is finalised.
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

bool Database::Open(const std::string& path, Access access, BusyPolicy busy, bool uri) {
  Close();
  // Has to come before the open, which initialises SQLite and so ends the time for configuring it.
  ConfigureSqlite();
  // One thread uses a connection: no locking of it on every row.
  int flags = SQLITE_OPEN_NOMUTEX | (uri ? SQLITE_OPEN_URI : 0);
  flags |= access == Access::ReadOnly ? SQLITE_OPEN_READONLY
           : access == Access::ReadWrite ? SQLITE_OPEN_READWRITE
                                         : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  sqlite3* db = nullptr;
  const int code = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (code != SQLITE_OK) {
    // A failed open usually still yields a handle, and the reason lives in it: message and code
    // are copied before it is closed. Without a handle there was no memory for one.
    openError_ = db != nullptr ? sqlite3_errmsg(db) : "cannot be opened";
    openCode_ = db != nullptr ? sqlite3_extended_errcode(db) : SQLITE_CANTOPEN;
    sqlite3_close(db);
    return false;
  }
  db_ = db;
  openError_.clear();
  openCode_ = 0;
  busy_ = busy;
  budgetLeftMs_ = busy.kind == BusyPolicy::Kind::Budget ? busy.ms : 0;
  if (busy.kind == BusyPolicy::Kind::Each) {
    sqlite3_busy_timeout(db_, busy.ms);
  } else if (busy.kind == BusyPolicy::Kind::Budget) {
    // SQLite keeps this address for the connection's life, which holds because a Database can be
    // neither copied nor moved.
    sqlite3_busy_handler(db_, OnBusy, this);
  }
  return true;
}

// Sleeps a slice and asks SQLite to try again, or returns 0 to let the call fail as busy. A budget
// of 25 ms gives sleeps of 10, 10 and 5, then the refusal; what one call spends is gone for the
// next.
int Database::OnBusy(void* self, int) {
  auto& db = *static_cast<Database*>(self);
  if (db.budgetLeftMs_ <= 0) return 0;
  const int step = std::min(db.budgetLeftMs_, 10);
  sqlite3_sleep(step);
  db.budgetLeftMs_ -= step;
  return 1;
}

bool Database::Exec(const char* sql) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Each policy is silenced in its own way and put back after: a timeout is set to 0, a budget is
// emptied so that OnBusy refuses at once. The timeout is touched only under Each, because setting
// it would replace OnBusy, the connection's one busy handler.
bool Database::ExecNow(const char* sql) {
  if (busy_.kind == BusyPolicy::Kind::Each) sqlite3_busy_timeout(db_, 0);
  const int left = std::exchange(budgetLeftMs_, 0);
  const bool ok = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  budgetLeftMs_ = left;
  if (busy_.kind == BusyPolicy::Kind::Each) sqlite3_busy_timeout(db_, busy_.ms);
  return ok;
}

Statement Database::Prepare(const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return {};
  }
  return Statement(statement);
}

Found Database::Has(const char* table, const char* column) {
  const int code =
      sqlite3_table_column_metadata(db_, "main", table, column, nullptr, nullptr, nullptr, nullptr, nullptr);
  // SQLITE_ERROR is the answer for a missing table or column; other codes mean the schema could
  // not be read.
  return code == SQLITE_OK ? Found::Yes : code == SQLITE_ERROR ? Found::No : Found::Failed;
}

std::int64_t Database::Changes() const { return sqlite3_changes(db_); }

bool Database::InTransaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }

bool Database::JournalOpen() const {
  sqlite3_file* journal = nullptr;
  // SQLite hands out the journal's file object even when it is not open; only an open one has its
  // methods set.
  return sqlite3_file_control(db_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &journal) == SQLITE_OK &&
         journal != nullptr && journal->pMethods != nullptr;
}

std::string Database::Message() const { return db_ != nullptr ? sqlite3_errmsg(db_) : openError_; }

bool Database::Busy() const { return IsBusy(db_ != nullptr ? sqlite3_extended_errcode(db_) : openCode_); }

bool Database::Constraint() const {
  return ((db_ != nullptr ? sqlite3_extended_errcode(db_) : openCode_) & 0xFF) == SQLITE_CONSTRAINT;
}

bool Database::Unique() const {
  // Compared whole, unlike in Constraint: the kind of constraint is in the upper bits. 2067
  // (UNIQUE) and 1555 (PRIMARYKEY) both have 19, SQLITE_CONSTRAINT, as their low byte.
  const int code = db_ != nullptr ? sqlite3_extended_errcode(db_) : openCode_;
  return code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY;
}

bool Database::Define(const char* name, Function fn, bool deterministic) {
  const int flags = SQLITE_UTF8 | (deterministic ? SQLITE_DETERMINISTIC : SQLITE_DIRECTONLY);
  // SQLite deletes the function's copy, also when the definition fails.
  return sqlite3_create_function_v2(db_, name, 1, flags, new Function(std::move(fn)), CallFunction, nullptr, nullptr,
                                    DeleteFunction) == SQLITE_OK;
}

void Database::Undefine(const char* name) {
  // Null callbacks remove a function; the argument count and encoding must match those given in
  // Define.
  sqlite3_create_function(db_, name, 1, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr);
}

Transaction::Transaction(Database& db, Kind kind) : db_(db) {
  // BEGIN fails inside a running transaction; open_ is then false, and this object's end leaves
  // the outer transaction alone.
  open_ = db_.open() && db_.Exec(kind == Kind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction() { Rollback(); }

bool Transaction::Commit() {
  if (!open_) return false;
  // open_ stays true after a failed COMMIT, so it can be tried again or is rolled back by the
  // destructor.
  if (!db_.Exec("COMMIT")) return false;
  open_ = false;
  return true;
}

void Transaction::Rollback() {
  if (!open_) return;
  open_ = false;
  // SQLite may have rolled back by itself after an error such as a full disk, and a ROLLBACK with
  // no transaction would only fail.
  if (db_.InTransaction()) db_.Exec("ROLLBACK");
}

}  // namespace quor::board
