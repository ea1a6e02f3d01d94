#include "board/user_admin.h"

#include <sys/stat.h>

#include "board/names.h"

namespace quor::board {

UserAdmin::UserAdmin(std::string path) : path_(std::move(path)) {}

UserAdmin::~UserAdmin() = default;

bool UserAdmin::Open() {
  if (db_.open()) return true;
  struct stat st;
  if (::stat(path_.c_str(), &st) != 0) return false;  // no base: nobody in it
  {
    // Opened as a visit opens it first: a base of an older version gets its
    // columns and name keys.
    UserBase current(path_, kRecordWaitMs);
  }
  // As long as recording a call waits: a node holds the base for moments.
  if (!db_.Open(path_, Access::ReadWrite, BusyPolicy::Timeout(kRecordWaitMs))) {
    error_ = path_ + ": " + db_.Message();
    return false;
  }
  const Found table = db_.Has("users");
  if (table != Found::Yes) {
    // No table yet: no users. Anything else is a fault.
    if (table == Found::Failed) error_ = path_ + ": " + db_.Message();
    db_.Close();
    return false;
  }
  return true;
}

bool UserAdmin::HasColumn(const char* column) { return db_.Has("users", column) == Found::Yes; }

UserAdmin::Result UserAdmin::NotFound() const { return error_.empty() ? Result::Unknown : Result::Unusable; }

UserAdmin::Result UserAdmin::Failed() {
  if (error_.empty()) error_ = path_ + ": " + db_.Message();
  return Result::Unusable;
}

std::optional<long long> UserAdmin::Find(const std::string& name) { return FindOther(name, 0); }

std::optional<long long> UserAdmin::FindOther(const std::string& name, long long self) {
  // By the key, as sign-up and logins compare names; a row put in by hand
  // has none and is found by its name as stored.
  const bool keyed = HasColumn("name_key");
  Statement query = db_.Prepare(
      std::string("SELECT id, name FROM users WHERE (") +
      (keyed ? "name_key = ?1 OR (name_key IS NULL AND name IN (?2, ?3))" : "name IN (?2, ?3)") + ") AND id <> ?4 LIMIT 1");
  if (!query) {
    error_ = path_ + ": " + db_.Message();
    return std::nullopt;
  }
  if (keyed) query.Bind(1, NameKey(name));
  query.Bind(2, NormalName(name)).Bind(3, name).Bind(4, std::int64_t{self});
  if (!query.Step()) {
    if (query.failed()) error_ = path_ + ": " + db_.Message();  // locked too long, say
    return std::nullopt;
  }
  stored_ = query.Text(1);
  return query.Int(0);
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
  Statement query = db_.Prepare("SELECT " + password + ", " + locked + " FROM users WHERE name = ?");
  if (!query || !query.Bind(1, stored_).Step()) return Failed();
  details.hasPassword = query.Int(0) != 0;
  details.locked = query.Int(1) != 0;
  return Result::Done;
}

UserAdmin::Result UserAdmin::Write(const std::string& sql, long long id, const std::function<void(Statement&)>& bind) {
  Statement write = db_.Prepare(sql);
  if (!write) return Failed();
  bind(write);
  write.Bind(write.Parameters(), std::int64_t{id});  // id is the last parameter
  return write.Run() ? Result::Done : Failed();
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
  return Write("UPDATE users SET " + sql + " WHERE id = ?", *id, [&change](Statement& write) {
    int at = 0;
    if (change.level) write.Bind(++at, *change.level);
    if (change.alias) write.Bind(++at, *change.alias);
    if (change.comment) write.Bind(++at, *change.comment);
    if (change.screenLength) write.Bind(++at, *change.screenLength);
  });
}

UserAdmin::Result UserAdmin::Rename(const std::string& from, const std::string& to) {
  if (!Open()) return error_.empty() ? Result::Unknown : Result::Unusable;
  // Under the write lock: a caller signing up meanwhile cannot take the
  // name between the look and the change.
  Transaction transaction(db_);
  if (!transaction.ok()) return Failed();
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
      result = Write(sql, *id, [&to, keyed](Statement& write) {
        write.Bind(1, NormalName(to));
        if (keyed) write.Bind(2, NameKey(to));
      });
      stored_ = old;
    }
  }
  if (result == Result::Done && !transaction.Commit()) result = Failed();
  return result;
}

UserAdmin::Result UserAdmin::Delete(const std::string& name) {
  if (!Open()) return error_.empty() ? Result::Unknown : Result::Unusable;
  const auto id = Find(name);
  if (!id) return NotFound();
  return Write("DELETE FROM users WHERE id = ?", *id, [](Statement&) {});
}

UserAdmin::Result UserAdmin::Lock(const std::string& name, bool locked) {
  if (!Open()) return error_.empty() ? Result::Unknown : Result::Unusable;
  const auto id = Find(name);
  if (!id) return NotFound();
  if (!HasColumn("locked")) {
    if (!locked) return Result::Done;  // a base without the column locks nobody
    // Two sysops may add it at once: the loser's error is fine once it is there.
    db_.Exec("ALTER TABLE users ADD COLUMN locked INTEGER NOT NULL DEFAULT 0");
    if (!HasColumn("locked")) return Failed();
  }
  return Write("UPDATE users SET locked = ? WHERE id = ?", *id,
               [locked](Statement& write) { write.Bind(1, locked ? 1 : 0); });
}

}  // namespace quor::board
