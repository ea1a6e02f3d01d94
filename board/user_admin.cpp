#include "board/user_admin.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include "board/names.h"

namespace quor::board {
namespace {

// A statement that finalises itself.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) { sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr); }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return statement_; }
  explicit operator bool() const { return statement_ != nullptr; }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

std::string Text(sqlite3_stmt* row, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
  return text != nullptr ? text : "";
}

}  // namespace

UserAdmin::UserAdmin(std::string path) : path_(std::move(path)) {}

UserAdmin::~UserAdmin() {
  if (db_ != nullptr) sqlite3_close(db_);
}

bool UserAdmin::Open() {
  if (db_ != nullptr) return true;
  struct stat st;
  if (::stat(path_.c_str(), &st) != 0) return false;  // no base: nobody in it
  {
    // Opened as a visit opens it first: a base of an older version gets its
    // columns and name keys.
    UserBase current(path_, kRecordWaitMs);
  }
  if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    error_ = path_ + ": " + sqlite3_errmsg(db_);
    sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }
  // As long as recording a call waits: a node holds the base for moments.
  sqlite3_busy_timeout(db_, kRecordWaitMs);
  const int code =
      sqlite3_table_column_metadata(db_, "main", "users", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) {
    // SQLITE_ERROR: no table yet, so no users; anything else is a fault.
    if (code != SQLITE_ERROR) error_ = path_ + ": " + sqlite3_errmsg(db_);
    sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }
  return true;
}

bool UserAdmin::HasColumn(const char* column) {
  return sqlite3_table_column_metadata(db_, "main", "users", column, nullptr, nullptr, nullptr, nullptr, nullptr) ==
         SQLITE_OK;
}

UserAdmin::Result UserAdmin::NotFound() const { return error_.empty() ? Result::Unknown : Result::Unusable; }

UserAdmin::Result UserAdmin::Failed() {
  if (error_.empty()) error_ = path_ + ": " + sqlite3_errmsg(db_);
  return Result::Unusable;
}

std::optional<long long> UserAdmin::Find(const std::string& name) { return FindOther(name, 0); }

std::optional<long long> UserAdmin::FindOther(const std::string& name, long long self) {
  // By the key, as sign-up and logins compare names; a row put in by hand
  // has none and is found by its name as stored.
  const bool keyed = HasColumn("name_key");
  Statement query(db_, std::string("SELECT id, name FROM users WHERE (") +
                           (keyed ? "name_key = ?1 OR (name_key IS NULL AND name IN (?2, ?3))" : "name IN (?2, ?3)") +
                           ") AND id <> ?4 LIMIT 1");
  if (!query) {
    error_ = path_ + ": " + sqlite3_errmsg(db_);
    return std::nullopt;
  }
  if (keyed) sqlite3_bind_text(query.get(), 1, NameKey(name).c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(query.get(), 2, NormalName(name).c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(query.get(), 3, name.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(query.get(), 4, self);
  const int step = sqlite3_step(query.get());
  if (step != SQLITE_ROW) {
    if (step != SQLITE_DONE) error_ = path_ + ": " + sqlite3_errmsg(db_);  // locked too long, say
    return std::nullopt;
  }
  stored_ = Text(query.get(), 1);
  return sqlite3_column_int64(query.get(), 0);
}

std::optional<std::string> UserAdmin::Resolve(const std::string& name) {
  if (!Open() || !Find(name)) return std::nullopt;
  return stored_;
}

UserAdmin::Result UserAdmin::Show(const std::string& name, UserDetails& details) {
  if (!Resolve(name)) return error_.empty() ? Result::Unknown : Result::Unusable;
  UserBase base(path_, kRecordWaitMs);
  const auto user = base.Find(stored_);
  if (!user) {
    error_ = base.error().empty() ? path_ + ": cannot read " + stored_ : base.error();
    return Result::Unusable;
  }
  details.user = *user;
  const std::string password = HasColumn("password") ? "password IS NOT NULL AND password <> ''" : "0";
  const std::string locked = HasColumn("locked") ? "locked" : "0";
  Statement query(db_, "SELECT " + password + ", " + locked + " FROM users WHERE name = ?");
  sqlite3_bind_text(query.get(), 1, stored_.c_str(), -1, SQLITE_TRANSIENT);
  if (!query || sqlite3_step(query.get()) != SQLITE_ROW) return Failed();
  details.hasPassword = sqlite3_column_int(query.get(), 0) != 0;
  details.locked = sqlite3_column_int(query.get(), 1) != 0;
  return Result::Done;
}

UserAdmin::Result UserAdmin::Write(const std::string& sql, long long id,
                                   const std::function<void(sqlite3_stmt*)>& bind) {
  Statement write(db_, sql);
  if (!write) return Failed();
  bind(write.get());
  sqlite3_bind_int64(write.get(), sqlite3_bind_parameter_count(write.get()), id);  // id is the last parameter
  return sqlite3_step(write.get()) == SQLITE_DONE ? Result::Done : Failed();
}

UserAdmin::Result UserAdmin::Set(const std::string& name, const UserChange& change) {
  if (!Open()) return error_.empty() ? Result::Unknown : Result::Unusable;
  const auto id = Find(name);
  if (!id) return NotFound();
  std::string sql;
  auto add = [&sql](bool given, const char* column) {
    if (given) sql += std::string(sql.empty() ? "" : ", ") + column + " = ?";
  };
  add(change.level.has_value(), "level");
  add(change.alias.has_value(), "alias");
  add(change.comment.has_value(), "comment");
  add(change.screenLength.has_value(), "screen_length");
  if (sql.empty()) return Result::Done;
  return Write("UPDATE users SET " + sql + " WHERE id = ?", *id, [&change](sqlite3_stmt* write) {
    int at = 0;
    if (change.level) sqlite3_bind_int(write, ++at, *change.level);
    if (change.alias) sqlite3_bind_text(write, ++at, change.alias->c_str(), -1, SQLITE_TRANSIENT);
    if (change.comment) sqlite3_bind_text(write, ++at, change.comment->c_str(), -1, SQLITE_TRANSIENT);
    if (change.screenLength) sqlite3_bind_int(write, ++at, *change.screenLength);
  });
}

UserAdmin::Result UserAdmin::Rename(const std::string& from, const std::string& to) {
  if (!Open()) return error_.empty() ? Result::Unknown : Result::Unusable;
  // Under the write lock: a caller signing up meanwhile cannot take the
  // name between the look and the change.
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return Failed();
  auto result = Result::Unknown;
  const auto id = Find(from);
  if (!id) {
    result = NotFound();
  } else {
    const std::string old = stored_;
    if (FindOther(to, *id)) {
      result = Result::Taken;
    } else if (!error_.empty()) {
      result = Result::Unusable;
    } else {
      // The name in its stored form, and the key it is found by.
      const bool keyed = HasColumn("name_key");
      const char* sql = keyed ? "UPDATE users SET name = ?, name_key = ? WHERE id = ?"
                              : "UPDATE users SET name = ? WHERE id = ?";
      result = Write(sql, *id, [&to, keyed](sqlite3_stmt* write) {
        sqlite3_bind_text(write, 1, NormalName(to).c_str(), -1, SQLITE_TRANSIENT);
        if (keyed) sqlite3_bind_text(write, 2, NameKey(to).c_str(), -1, SQLITE_TRANSIENT);
      });
      stored_ = old;
    }
  }
  if (result == Result::Done && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) result = Failed();
  if (result != Result::Done) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  return result;
}

UserAdmin::Result UserAdmin::Delete(const std::string& name) {
  if (!Open()) return error_.empty() ? Result::Unknown : Result::Unusable;
  const auto id = Find(name);
  if (!id) return NotFound();
  return Write("DELETE FROM users WHERE id = ?", *id, [](sqlite3_stmt*) {});
}

UserAdmin::Result UserAdmin::Lock(const std::string& name, bool locked) {
  if (!Open()) return error_.empty() ? Result::Unknown : Result::Unusable;
  const auto id = Find(name);
  if (!id) return NotFound();
  if (!HasColumn("locked")) {
    if (!locked) return Result::Done;  // a base without the column locks nobody
    // Two sysops may add it at once: the loser's error is fine once it is there.
    sqlite3_exec(db_, "ALTER TABLE users ADD COLUMN locked INTEGER NOT NULL DEFAULT 0", nullptr, nullptr, nullptr);
    if (!HasColumn("locked")) return Failed();
  }
  return Write("UPDATE users SET locked = ? WHERE id = ?", *id,
               [locked](sqlite3_stmt* write) { sqlite3_bind_int(write, 1, locked ? 1 : 0); });
}

}  // namespace quor::board
