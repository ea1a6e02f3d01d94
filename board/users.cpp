#include "board/users.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

namespace quor::board {
namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS users ("
    " id INTEGER PRIMARY KEY,"
    " name TEXT NOT NULL UNIQUE COLLATE NOCASE,"
    " alias TEXT NOT NULL DEFAULT '',"
    " level INTEGER NOT NULL DEFAULT 0,"
    " comment TEXT NOT NULL DEFAULT '',"
    " screen_length INTEGER NOT NULL DEFAULT 24,"
    " last_call TEXT)";  // "YYYY-MM-DDTHH:MM" or NULL for never

constexpr const char* kColumns = "name, alias, level, comment, screen_length, last_call";

void CopyText(char* field, std::size_t size, const unsigned char* text) {
  std::snprintf(field, size, "%s", text != nullptr ? reinterpret_cast<const char*>(text) : "");
}

// Two decimal digits at text, or -1.
int TwoDigits(const unsigned char* text) {
  const bool digits = text[0] >= '0' && text[0] <= '9' && text[1] >= '0' && text[1] <= '9';
  return digits ? (text[0] - '0') * 10 + (text[1] - '0') : -1;
}

// "YYYY-MM-DDTHH:MM" exactly as SetLastCall writes it, without the cost of
// sscanf for every record of a walk over the base; false for anything else.
bool ParseStoredCall(const unsigned char* text, int& year, int& month, int& day, int& hour, int& minute) {
  for (int i = 0; i < 16; ++i) {
    if (text[i] == '\0') return false;
  }
  const int century = TwoDigits(text), decade = TwoDigits(text + 2);
  month = TwoDigits(text + 5);
  day = TwoDigits(text + 8);
  hour = TwoDigits(text + 11);
  minute = TwoDigits(text + 14);
  if (century < 0 || decade < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || text[4] != '-' ||
      text[7] != '-' || text[10] != 'T' || text[13] != ':') {
    return false;
  }
  year = century * 100 + decade;
  return true;
}

std::optional<CallDate> ParseCall(const unsigned char* text) {
  if (text == nullptr) return std::nullopt;
  int year, month, day, hour, minute;
  if (ParseStoredCall(text, year, month, day, hour, minute)) {
    if (year < 1900 || year > 2155) return std::nullopt;
    return CallDate{static_cast<std::uint8_t>(day), static_cast<std::uint8_t>(month),
                    static_cast<std::uint8_t>(year - 1900), static_cast<std::uint8_t>(hour),
                    static_cast<std::uint8_t>(minute)};
  }
  if (std::sscanf(reinterpret_cast<const char*>(text), "%4d-%2d-%2dT%2d:%2d", &year, &month,
                  &day, &hour, &minute) != 5 ||
      year < 1900 || year > 2155) {
    return std::nullopt;
  }
  return CallDate{static_cast<std::uint8_t>(day), static_cast<std::uint8_t>(month),
                  static_cast<std::uint8_t>(year - 1900), static_cast<std::uint8_t>(hour),
                  static_cast<std::uint8_t>(minute)};
}

User FromRow(sqlite3_stmt* row) {
  User user;
  auto text = [&](int column) {
    const unsigned char* t = sqlite3_column_text(row, column);
    return std::string(t != nullptr ? reinterpret_cast<const char*>(t) : "");
  };
  user.name = text(0);
  user.alias = text(1);
  user.level = sqlite3_column_int(row, 2);
  user.comment = text(3);
  user.screenLength = sqlite3_column_int(row, 4);
  user.lastCall = ParseCall(sqlite3_column_text(row, 5));
  return user;
}

// A text column into a fixed field, cut to the field and NUL-terminated.
void CopyColumn(char* field, std::size_t size, sqlite3_stmt* row, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
  const std::size_t length = text != nullptr ? strnlen(text, size - 1) : 0;
  std::memcpy(field, text, length);
  field[length] = '\0';
}

// The same record as ToRecord(FromRow(row)) gives, straight from the row: a
// walk over a big base makes one of these per user.
void RowToRecord(sqlite3_stmt* row, UserRecord& record) {
  std::memset(&record, 0, sizeof record);
  CopyColumn(record.name, sizeof record.name, row, 0);
  CopyColumn(record.alias, sizeof record.alias, row, 1);
  record.level = static_cast<std::int16_t>(sqlite3_column_int(row, 2));
  CopyColumn(record.comment, sizeof record.comment, row, 3);
  record.screenLength = static_cast<std::uint16_t>(sqlite3_column_int(row, 4));
  if (const auto call = ParseCall(sqlite3_column_text(row, 5))) record.lastCall = *call;
}

}  // namespace

void ToRecord(const User& user, UserRecord& record) {
  std::memset(&record, 0, sizeof record);
  CopyText(record.name, sizeof record.name, reinterpret_cast<const unsigned char*>(user.name.c_str()));
  CopyText(record.alias, sizeof record.alias, reinterpret_cast<const unsigned char*>(user.alias.c_str()));
  record.level = static_cast<std::int16_t>(user.level);
  CopyText(record.comment, sizeof record.comment,
           reinterpret_cast<const unsigned char*>(user.comment.c_str()));
  record.screenLength = static_cast<std::uint16_t>(user.screenLength);
  if (user.lastCall) record.lastCall = *user.lastCall;
}

UserBase::UserBase(std::string path) : path_(std::move(path)) {
  struct stat st;
  if (::stat(path_.c_str(), &st) == 0) Open(false);
}

UserBase::~UserBase() {
  ResetCursor();
  if (db_ != nullptr) sqlite3_close(db_);
}

bool UserBase::Open(bool create) {
  if (db_ != nullptr) return true;
  // One thread uses a base: no locking of the connection on every row.
  const int flags = (create ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    error_ = path_ + ": " + sqlite3_errmsg(db_);
    sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }
  sqlite3_busy_timeout(db_, 5000);
  char* message = nullptr;
  if (sqlite3_exec(db_, kSchema, nullptr, nullptr, &message) != SQLITE_OK) {
    // A read-only base still serves reads when its table is there.
    sqlite3_free(message);
  }
  return true;
}

void UserBase::ResetCursor() {
  if (cursor_ != nullptr) sqlite3_finalize(cursor_);
  cursor_ = nullptr;
}

std::int32_t UserBase::Count() {
  if (count_ >= 0) return static_cast<std::int32_t>(count_);
  count_ = 0;
  if (db_ == nullptr) return 0;
  sqlite3_stmt* query = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT COUNT(*) FROM users", -1, &query, nullptr) == SQLITE_OK &&
      sqlite3_step(query) == SQLITE_ROW) {
    count_ = sqlite3_column_int64(query, 0);
  }
  sqlite3_finalize(query);
  if (count_ > INT32_MAX) count_ = INT32_MAX;
  return static_cast<std::int32_t>(count_);
}

bool UserBase::DenseIds() {
  if (dense_ >= 0) return dense_ == 1;
  dense_ = 0;
  sqlite3_stmt* query = nullptr;
  // Each of MIN and MAX of the rowid is one look into the tree.
  if (sqlite3_prepare_v2(db_, "SELECT (SELECT MIN(id) FROM users), (SELECT MAX(id) FROM users)", -1, &query,
                         nullptr) == SQLITE_OK &&
      sqlite3_step(query) == SQLITE_ROW) {
    dense_ = sqlite3_column_int64(query, 0) == 1 && sqlite3_column_int64(query, 1) == Count() ? 1 : 0;
  }
  sqlite3_finalize(query);
  return dense_ == 1;
}

bool UserBase::Read(std::int32_t index, UserRecord& record) {
  if (db_ == nullptr || index < 0 || index >= Count()) return false;
  if (cursor_ == nullptr || index != nextIndex_) {
    // Out of order: start a cursor at index once, then step on from it.
    // Ids 1..count without a gap put user i at id i + 1, where the cursor
    // starts at once; otherwise it steps over the i users before.
    ResetCursor();
    const std::string sql = std::string("SELECT ") + kColumns +
                            (DenseIds() ? " FROM users WHERE id > ? ORDER BY id" : " FROM users ORDER BY id LIMIT -1 OFFSET ?");
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &cursor_, nullptr) != SQLITE_OK) return false;
    sqlite3_bind_int64(cursor_, 1, index);
    nextIndex_ = index;
  }
  if (sqlite3_step(cursor_) != SQLITE_ROW) {
    ResetCursor();
    return false;
  }
  RowToRecord(cursor_, record);
  ++nextIndex_;
  return true;
}

std::optional<User> UserBase::Find(const std::string& name) {
  if (db_ == nullptr) return std::nullopt;
  const std::string sql = std::string("SELECT ") + kColumns + " FROM users WHERE name = ?";
  sqlite3_stmt* query = nullptr;
  std::optional<User> found;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &query, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(query, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(query) == SQLITE_ROW) found = FromRow(query);
  }
  sqlite3_finalize(query);
  return found;
}

bool UserBase::Add(const User& user, std::string& error) {
  if (!Open(true)) {
    error = error_;
    return false;
  }
  sqlite3_stmt* insert = nullptr;
  const char* sql =
      "INSERT INTO users (name, alias, level, comment, screen_length) VALUES (?, ?, ?, ?, ?)";
  bool ok = sqlite3_prepare_v2(db_, sql, -1, &insert, nullptr) == SQLITE_OK;
  if (ok) {
    sqlite3_bind_text(insert, 1, user.name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, user.alias.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 3, user.level);
    sqlite3_bind_text(insert, 4, user.comment.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 5, user.screenLength);
    ok = sqlite3_step(insert) == SQLITE_DONE;
  }
  if (!ok) error = sqlite3_errmsg(db_);
  sqlite3_finalize(insert);
  count_ = -1;
  dense_ = -1;
  ResetCursor();
  return ok;
}

std::vector<User> UserBase::List() {
  std::vector<User> users;
  if (db_ == nullptr) return users;
  const std::string sql = std::string("SELECT ") + kColumns + " FROM users ORDER BY id";
  sqlite3_stmt* query = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &query, nullptr) == SQLITE_OK) {
    while (sqlite3_step(query) == SQLITE_ROW) users.push_back(FromRow(query));
  }
  sqlite3_finalize(query);
  return users;
}

bool UserBase::RecordCall(const User& caller, const CallDate& when, std::string& error) {
  if (!Find(caller.name) && !Add(caller, error)) return false;
  if (!SetLastCall(caller.name, when)) {
    error = db_ != nullptr ? sqlite3_errmsg(db_) : "no user base";
    return false;
  }
  return true;
}

bool UserBase::SetLastCall(const std::string& name, const CallDate& when) {
  if (db_ == nullptr) return false;
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d", when.year + 1900, when.month,
                when.day, when.hour, when.minute);
  sqlite3_stmt* update = nullptr;
  bool ok = sqlite3_prepare_v2(db_, "UPDATE users SET last_call = ? WHERE name = ?", -1, &update,
                               nullptr) == SQLITE_OK;
  if (ok) {
    sqlite3_bind_text(update, 1, text, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(update, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    ok = sqlite3_step(update) == SQLITE_DONE;
  }
  sqlite3_finalize(update);
  return ok;
}

}  // namespace quor::board
