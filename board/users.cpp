#include "board/users.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/console_text.h"
#include "board/names.h"
#include "host/cp437.h"
#include "host/text.h"

namespace quor::board {
namespace {

// Dates of calls are local time, as the caller's clock on the wall has them;
// last_seen is UTC to the second, as it only measures a gap between visits.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS users ("
    " id INTEGER PRIMARY KEY,"
    " name TEXT NOT NULL UNIQUE COLLATE NOCASE,"
    " alias TEXT NOT NULL DEFAULT '',"
    " level INTEGER NOT NULL DEFAULT 0,"
    " comment TEXT NOT NULL DEFAULT '',"
    " screen_length INTEGER NOT NULL DEFAULT 24,"
    " last_call TEXT,"      // start of the latest call, "YYYY-MM-DDTHH:MM"; NULL: never
    " previous_call TEXT,"  // the call before it, the same form; NULL: none
    " last_seen TEXT,"      // end of the latest call's latest visit, "YYYY-MM-DDTHH:MM:SSZ"
    " name_key TEXT);"      // NameKey(name): who the name is; NULL in a row put in by hand
    "CREATE UNIQUE INDEX IF NOT EXISTS users_name_key ON users (name_key)";

// Columns later versions added: an older file gets them when it is opened.
constexpr const char* kAddedColumns[] = {"previous_call", "last_seen"};

constexpr const char* kBaseColumns = "name, alias, level, comment, screen_length, last_call";

// The number of users, kept by a big base itself: COUNT(*) reads every page
// of the table, 15 ms for a million users, and a visit's start asks for it.
// The triggers keep it right whoever adds or removes a user (the sysop's
// sqlite3 too), and a second process making it at the same moment finds it
// made. A small base is counted (a moment) and spares every open the
// parsing of the triggers.
constexpr const char* kCountSchema =
    "BEGIN IMMEDIATE;"
    "CREATE TABLE IF NOT EXISTS user_count (n INTEGER NOT NULL);"
    "CREATE TRIGGER IF NOT EXISTS user_count_add AFTER INSERT ON users"
    " BEGIN UPDATE user_count SET n = n + 1; END;"
    "CREATE TRIGGER IF NOT EXISTS user_count_remove AFTER DELETE ON users"
    " BEGIN UPDATE user_count SET n = n - 1; END;"
    "INSERT INTO user_count SELECT COUNT(*) FROM users WHERE NOT EXISTS (SELECT 1 FROM user_count);"
    "COMMIT";

// Before SQLite's first use in the process; later calls are refused and
// change nothing. A visit opens a small base for a moment: the page cache
// then grows a page at a time rather than taking 20 pages at once (80 kB of
// heap the visit would touch for a base of three pages), and no count of
// SQLite's memory is kept under a lock at every allocation.
void ConfigureSqlite() {
  static const bool done = [] {
    sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)done;
}

bool HasControl(std::string_view text) {
  for (const char c : text) {
    if (IsControl(c)) return true;
  }
  return false;
}

std::string WithoutControls(std::string text) {
  std::erase_if(text, [](char c) { return IsControl(c); });
  return text;
}

bool SameDate(const std::optional<CallDate>& a, const std::optional<CallDate>& b) {
  if (!a || !b) return !a && !b;
  return a->day == b->day && a->month == b->month && a->year == b->year && a->hour == b->hour &&
         a->minute == b->minute;
}

std::string FormatSeen(std::time_t when) {
  std::tm utc{};
  ::gmtime_r(&when, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::optional<std::time_t> ParseSeen(const unsigned char* text) {
  if (text == nullptr) return std::nullopt;
  std::tm utc{};
  char zone = 0;
  if (std::sscanf(reinterpret_cast<const char*>(text), "%4d-%2d-%2dT%2d:%2d:%2d%c", &utc.tm_year, &utc.tm_mon,
                  &utc.tm_mday, &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &zone) != 7 ||
      zone != 'Z' || !MakeCallDate(utc.tm_year, utc.tm_mon, utc.tm_mday, utc.tm_hour, utc.tm_min)) {
    return std::nullopt;
  }
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  return ::timegm(&utc);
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
  user.lastCall = ParseStoredCallDate(reinterpret_cast<const char*>(sqlite3_column_text(row, 5)));
  user.previousCall = ParseStoredCallDate(reinterpret_cast<const char*>(sqlite3_column_text(row, 6)));
  user.lastSeen = ParseSeen(sqlite3_column_text(row, 7));
  return user;
}

// Printable ASCII only, eight bytes at a time.
bool IsPlain(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = kOnes * 0x80;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    const bool low = ((w - kOnes * 0x20) & ~w & kHigh) != 0;  // a byte below 0x20
    const bool high = ((w + kOnes) | w) & kHigh;              // from 0x7F up
    if (low || high) return false;
  }
  for (; i < text.size(); ++i) {
    if (text[i] < 0x20 || text[i] >= 0x7F) return false;
  }
  return true;
}

// Text into a fixed field of a record, as RecordText makes it, cut to the
// field and NUL-terminated.
void CopyText(char* field, std::size_t size, std::string_view text) {
  // Plain ASCII, as most names are, needs no conversion: a walk over a big
  // base makes three of these per user.
  const bool plain = IsPlain(text);
  const std::string converted = plain ? std::string() : RecordText(text);
  const std::string_view shown = plain ? text : std::string_view(converted);
  const std::size_t length = std::min(shown.size(), size - 1);
  std::memcpy(field, shown.data(), length);
  field[length] = '\0';
}

void CopyColumn(char* field, std::size_t size, sqlite3_stmt* row, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
  const auto length = static_cast<std::size_t>(sqlite3_column_bytes(row, column));
  CopyText(field, size, text != nullptr ? std::string_view(text, length) : std::string_view());
}

}  // namespace

// The same fields as ToRecord(FromRow(row)) gives, straight from the row: a
// walk over a big base makes one of these per user.
void UserBase::FillFields(sqlite3_stmt* row, RecordFields& fields) {
  std::memset(&fields, 0, sizeof fields);
  CopyColumn(fields.name, sizeof fields.name, row, 0);
  CopyColumn(fields.alias, sizeof fields.alias, row, 1);
  fields.level = static_cast<std::int16_t>(sqlite3_column_int(row, 2));
  CopyColumn(fields.comment, sizeof fields.comment, row, 3);
  fields.screenLength = static_cast<std::uint16_t>(sqlite3_column_int(row, 4));
  if (const auto call = ParseStoredCallDate(reinterpret_cast<const char*>(sqlite3_column_text(row, 5)))) {
    fields.lastCall = *call;
  }
}

std::string RefusalOf(const User& user) {
  const struct {
    const char* what;
    const std::string& text;
    std::size_t least, most;
  } fields[] = {{"name", user.name, 1, kNameMax}, {"alias", user.alias, 0, kNameMax},
                {"comment", user.comment, 0, kCommentMax}};
  for (const auto& field : fields) {
    const std::string what = field.what;
    if (!IsUtf8(field.text)) return "the " + what + " is not UTF-8 text";
    if (HasControl(field.text)) return "the " + what + " holds a control character";
    const std::size_t length = Utf8Length(field.text);
    if (length < field.least || length > field.most) {
      return "a user's " + what + " has " + (field.least > 0 ? "1 to " : "at most ") + std::to_string(field.most) +
             " characters, not " + std::to_string(length);
    }
  }
  return {};
}

std::string RecordText(std::string_view text) { return WithoutControls(ToCp437(ComposedText(text))); }
std::string ConsoleText(std::string_view text) { return ForConsole(text); }

CallRule BoardCallRule(const BoardConfig& board) {
  CallRule rule;
  const std::string text = board.Setting("Door", "CallGapMinutes");
  if (const auto minutes = Number(text, 0, 24 * 60)) rule.gapMinutes = static_cast<int>(*minutes);
  return rule;
}

CallPlan PlanCall(const std::optional<User>& stored, std::time_t start, const CallRule& rule) {
  const bool known = stored && stored->lastCall;
  bool sameCall;
  if (rule.dropLastCall) {
    // The BBS knows its own calls: the last call it names changes when a
    // new one begins.
    sameCall = known && SameDate(stored->previousCall, rule.dropLastCall);
  } else {
    const std::time_t gap = std::time_t{rule.gapMinutes} * 60;
    sameCall = known && rule.gapMinutes > 0 && stored->lastSeen && start - *stored->lastSeen <= gap &&
               *stored->lastSeen - start <= gap;
  }
  if (sameCall) return {rule.dropLastCall ? rule.dropLastCall : stored->previousCall, *stored->lastCall};
  if (rule.dropLastCall) return {rule.dropLastCall, CallDateAt(start)};
  return {known ? stored->lastCall : std::nullopt, CallDateAt(start)};
}

CallDate PreviousCall(UserBase& users, const std::string& name, std::time_t start, const CallRule& rule) {
  return PlanCall(users.Find(name), start, rule).previousCall.value_or(CallDate{});
}

bool RecordsCallers(const BoardConfig& board) { return Lower(board.Setting("Door", "RecordCallers", "yes")) != "no"; }

void ToRecord(const User& user, UserRecord& record) {
  std::memset(&record, 0, sizeof record);
  CopyText(record.name, sizeof record.name, user.name.c_str());
  CopyText(record.alias, sizeof record.alias, user.alias.c_str());
  record.level = static_cast<std::int16_t>(user.level);
  CopyText(record.comment, sizeof record.comment, user.comment.c_str());
  record.screenLength = static_cast<std::uint16_t>(user.screenLength);
  if (user.lastCall) record.lastCall = *user.lastCall;
}

UserBase::UserBase(std::string path, int waitMs) : path_(std::move(path)), waitLeftMs_(waitMs) {
  struct stat st;
  if (::stat(path_.c_str(), &st) == 0) Open(false);
}

UserBase::~UserBase() { Close(); }

void UserBase::Close() {
  ResetCursor();
  keyed_ = false;
  sqlite3_finalize(find_);
  find_ = nullptr;
  sqlite3_finalize(findText_);
  findText_ = nullptr;
  if (db_ != nullptr) sqlite3_close(db_);
  db_ = nullptr;
  count_ = -1;
  dense_ = -1;
  walking_ = false;
}

void UserBase::WaitAgain(int waitMs) {
  waitLeftMs_ = waitMs;
  if (db_ != nullptr && !busy_) return;
  // What a busy open could not read (its columns) is read now.
  Close();
  busy_ = false;
  error_.clear();
  struct stat st;
  if (::stat(path_.c_str(), &st) == 0) Open(false);
}

int UserBase::OnBusy(void* self, int) {
  auto& base = *static_cast<UserBase*>(self);
  if (base.waitLeftMs_ <= 0) return 0;
  const int step = std::min(base.waitLeftMs_, 10);
  sqlite3_sleep(step);
  base.waitLeftMs_ -= step;
  return 1;
}

void UserBase::Finish(int code) {
  if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
    busy_ = true;
    waitLeftMs_ = 0;  // a base held this long is held for a while: no more waiting
  }
}

int UserBase::Step(sqlite3_stmt* statement) {
  const int code = sqlite3_step(statement);
  Finish(code);
  return code;
}

bool UserBase::Exec(const char* sql) {
  const int code = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  Finish(code);
  return code == SQLITE_OK;
}

bool UserBase::Open(bool create) {
  if (db_ != nullptr) return true;
  ConfigureSqlite();
  // One thread uses a base: no locking of the connection on every row.
  const int flags = (create ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    error_ = path_ + ": " + sqlite3_errmsg(db_);
    sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }
  sqlite3_busy_handler(db_, OnBusy, this);
  if (!Prepare()) {
    sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }
  // Nodes read the base while others record their calls: in WAL mode a
  // reader never waits for a writer. Once set it stays with the file; a
  // base that cannot be changed keeps its journal and is read as it is.
  // Reading the schema opened the WAL of a base in that mode already: most
  // opens need not ask again.
  if (!busy_ && !WalOpen()) sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  return true;
}

bool UserBase::WalOpen() {
  // Outside a transaction the journal's file is open only in WAL mode.
  sqlite3_file* journal = nullptr;
  return sqlite3_file_control(db_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &journal) == SQLITE_OK &&
         journal != nullptr && journal->pMethods != nullptr;
}

bool UserBase::Prepare() {
  // Looked up in the schema SQLite reads anyway: most opens find the table
  // complete, and parse or write nothing.
  auto has = [this](const char* table, const char* column) {
    const int code =
        sqlite3_table_column_metadata(db_, "main", table, column, nullptr, nullptr, nullptr, nullptr, nullptr);
    Finish(code);
    return code;
  };
  const int code = has("users", nullptr);
  if (busy_) {
    columns_ = std::string(kBaseColumns) + ", NULL, NULL";  // read as far as it can be
    return true;
  }
  if (code != SQLITE_OK && code != SQLITE_ERROR) {  // SQLITE_ERROR: no such table
    error_ = path_ + ": " + sqlite3_errmsg(db_);
    return false;
  }
  // A read-only base still serves reads when its table is there.
  const bool made = code != SQLITE_OK && Exec(kSchema);
  columns_ = kBaseColumns;
  for (const char* column : kAddedColumns) {
    const bool there = made || (code == SQLITE_OK && has("users", column) == SQLITE_OK) ||
                       Exec(("ALTER TABLE users ADD COLUMN " + std::string(column) + " TEXT").c_str());
    columns_ += there ? std::string(", ") + column : std::string(", NULL");
  }
  counted_ = has("user_count", "n") == SQLITE_OK;
  // Most opens find the key column there: one look into the schema.
  keyed_ = made || (code == SQLITE_OK && has("users", "name_key") == SQLITE_OK) || AddKeys();
  return true;
}

bool UserBase::AddKeys() {
  // Under the write lock: of two processes opening an old base at once, one
  // adds the keys and the other finds the column there. The index comes
  // first (every key is NULL yet), so it finds the names that are one.
  if (!Exec("BEGIN IMMEDIATE")) return false;
  if (!Exec("ALTER TABLE users ADD COLUMN name_key TEXT")) {
    Exec("ROLLBACK");
    return sqlite3_table_column_metadata(db_, "main", "users", "name_key", nullptr, nullptr, nullptr, nullptr,
                                         nullptr) == SQLITE_OK;
  }
  sqlite3_stmt* rows = nullptr;
  sqlite3_stmt* rename = nullptr;
  sqlite3_stmt* key = nullptr;
  bool ok = Exec("CREATE UNIQUE INDEX users_name_key ON users (name_key)") &&
            sqlite3_prepare_v2(db_, "SELECT id, name FROM users WHERE id > ? ORDER BY id LIMIT 4096", -1, &rows,
                               nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db_, "UPDATE users SET name = ?1, name_key = ?2 WHERE id = ?3", -1, &rename,
                               nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db_, "UPDATE users SET name_key = ?2 WHERE id = ?3", -1, &key, nullptr) == SQLITE_OK;
  // A batch at a time, read before it is written: a big base is not held
  // in memory.
  std::vector<std::pair<std::int64_t, std::string>> batch;
  std::int64_t last = 0;
  do {
    batch.clear();
    sqlite3_bind_int64(rows, 1, last);
    int code = SQLITE_DONE;
    while (ok && (code = Step(rows)) == SQLITE_ROW) {
      const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(rows, 1));
      batch.emplace_back(sqlite3_column_int64(rows, 0),
                         std::string(name != nullptr ? name : "", static_cast<std::size_t>(sqlite3_column_bytes(rows, 1))));
    }
    ok = ok && code == SQLITE_DONE;
    sqlite3_reset(rows);
    for (const auto& [id, stored] : batch) {
      if (!ok) break;
      last = id;
      // Names a sign-up stored as CP437 become UTF-8 in the stored form.
      // Of names that are one name, the one added first keeps it; a later
      // one keeps its text and gets a key no name has, so nobody logs in as
      // it. A stored form that another user's text has already keeps the
      // text as it is.
      const std::string name = NormalName(stored);
      const std::string keys[] = {NameKey(name), "\x01" + std::to_string(id)};
      const std::pair<sqlite3_stmt*, const std::string*> tries[] = {{rename, &keys[0]}, {key, &keys[0]}, {key, &keys[1]}};
      int result = SQLITE_CONSTRAINT;
      for (std::size_t t = 0; t < std::size(tries) && (result & 0xFF) == SQLITE_CONSTRAINT; ++t) {
        sqlite3_stmt* update = tries[t].first;
        if (update == rename) sqlite3_bind_text(update, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(update, 2, tries[t].second->c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(update, 3, id);
        result = Step(update);
        sqlite3_reset(update);
      }
      ok = result == SQLITE_DONE;
    }
  } while (ok && !batch.empty());
  sqlite3_finalize(rows);
  sqlite3_finalize(rename);
  sqlite3_finalize(key);
  ok = ok && Exec("COMMIT");
  if (!ok) Exec("ROLLBACK");
  return ok;
}

void UserBase::ResetCursor() {
  if (after_ != nullptr) sqlite3_finalize(after_);
  after_ = nullptr;
  batch_.clear();
}

std::int32_t UserBase::Count() {
  if (count_ >= 0) return static_cast<std::int32_t>(count_);
  count_ = 0;
  if (db_ == nullptr) return 0;
  // The kept number, else a count of the rows (also when the number's row
  // was taken out by hand).
  auto ask = [this](const char* sql) {
    sqlite3_stmt* query = nullptr;
    const bool got = sqlite3_prepare_v2(db_, sql, -1, &query, nullptr) == SQLITE_OK && Step(query) == SQLITE_ROW;
    if (got) count_ = sqlite3_column_int64(query, 0);
    sqlite3_finalize(query);
    return got;
  };
  if (!(counted_ && ask("SELECT n FROM user_count")) && ask("SELECT COUNT(*) FROM users") &&
      count_ >= kKeptCountFrom && !busy_) {
    // Made once, by whoever gets the write lock at once: nobody waits for
    // it, and until it is there the base is counted row by row.
    const int wait = waitLeftMs_;
    waitLeftMs_ = 0;
    counted_ = sqlite3_exec(db_, kCountSchema, nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!counted_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    waitLeftMs_ = wait;
  }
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
      Step(query) == SQLITE_ROW) {
    dense_ = sqlite3_column_int64(query, 0) == 1 && sqlite3_column_int64(query, 1) == Count() ? 1 : 0;
  }
  sqlite3_finalize(query);
  return dense_ == 1;
}

bool UserBase::Read(std::int32_t index, UserRecord& record) {
  if (db_ == nullptr || index < 0 || index >= Count()) return false;
  if (index < batchStart_ || index >= batchStart_ + static_cast<std::int64_t>(batch_.size())) {
    if (!Fetch(index)) return false;
  }
  std::memcpy(&record, &batch_[static_cast<std::size_t>(index - batchStart_)], sizeof(RecordFields));
  std::memset(record.reserved, 0, sizeof record.reserved);
  return true;
}

bool UserBase::Fetch(std::int64_t index) {
  constexpr int kBatch = 256;
  if (!walking_) {
    // A walk over the base reads each page once: a small cache keeps the
    // tree's inner pages, not megabytes of a big base.
    walking_ = true;
    sqlite3_exec(db_, "PRAGMA cache_size = -256", nullptr, nullptr, nullptr);
  }
  const bool next = !batch_.empty() && index == batchStart_ + static_cast<std::int64_t>(batch_.size());
  batch_.clear();
  const std::string select = std::string("SELECT ") + kBaseColumns + ", id FROM users ";
  sqlite3_stmt* query = nullptr;
  if (next || DenseIds()) {
    // Ids 1..count without a gap put user i at id i + 1, where the batch
    // starts at once; the next batch goes on from the last id.
    if (after_ == nullptr &&
        sqlite3_prepare_v2(db_, (select + "WHERE id > ? ORDER BY id LIMIT ?").c_str(), -1, &after_, nullptr) !=
            SQLITE_OK) {
      return false;
    }
    query = after_;
    sqlite3_bind_int64(query, 1, next ? batchLastId_ : index);
  } else if (sqlite3_prepare_v2(db_, (select + "ORDER BY id LIMIT ? OFFSET ?").c_str(), -1, &query, nullptr) ==
             SQLITE_OK) {
    // Out of order with gaps in the ids: stepped over the users before.
    sqlite3_bind_int64(query, 2, index);
  } else {
    return false;
  }
  sqlite3_bind_int(query, query == after_ ? 2 : 1, kBatch);
  batch_.reserve(kBatch);
  int code;
  while ((code = Step(query)) == SQLITE_ROW) {
    FillFields(query, batch_.emplace_back());
    batchLastId_ = sqlite3_column_int64(query, 6);
  }
  // Reset, the statement holds no lock while the caller reads the batch.
  if (query == after_) {
    sqlite3_reset(query);
  } else {
    sqlite3_finalize(query);
  }
  batchStart_ = index;
  return !batch_.empty();
}

std::optional<User> UserBase::Find(const std::string& name) {
  if (db_ == nullptr) return std::nullopt;
  // Prepared once: a visit looks its caller up at least twice. A row put in
  // by hand has no key: such rows are looked at by their text only when the
  // key finds nobody (a base that cannot have keys: always).
  auto prepare = [this](sqlite3_stmt*& statement, const char* where) {
    if (statement != nullptr) return true;
    const std::string sql = "SELECT " + columns_ + " FROM users WHERE " + where;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) return true;
    sqlite3_finalize(statement);
    statement = nullptr;
    return false;
  };
  std::optional<User> found;
  auto look = [&](sqlite3_stmt* statement) {
    if (Step(statement) == SQLITE_ROW) found = FromRow(statement);
    sqlite3_reset(statement);  // holds no lock between lookups
    return found.has_value();
  };
  if (keyed_ && prepare(find_, "name_key = ?")) {
    sqlite3_bind_text(find_, 1, NameKey(name).c_str(), -1, SQLITE_TRANSIENT);
    if (look(find_)) return found;
  }
  if (!prepare(findText_, keyed_ ? "name_key IS NULL AND name IN (?1, ?2) LIMIT 1" : "name IN (?1, ?2) LIMIT 1")) {
    return found;
  }
  sqlite3_bind_text(findText_, 1, NormalName(name).c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(findText_, 2, name.c_str(), -1, SQLITE_TRANSIENT);
  look(findText_);
  return found;
}

namespace {

void BindDate(sqlite3_stmt* statement, int at, const std::optional<CallDate>& date) {
  if (date) {
    sqlite3_bind_text(statement, at, FormatCallDate(*date).c_str(), -1, SQLITE_TRANSIENT);
  } else {
    sqlite3_bind_null(statement, at);
  }
}

}  // namespace

bool UserBase::Add(const User& user, std::string& error) {
  if (!Open(true)) {
    error = error_;
    return false;
  }
  const std::string name = NormalName(user.name);
  if (name.empty()) {
    error = "a name cannot be empty";
    return false;
  }
  // The key's unique index refuses a name that is another's in any form.
  sqlite3_stmt* insert = nullptr;
  const char* sql =
      "INSERT INTO users (name, alias, level, comment, screen_length, last_call, name_key)"
      " VALUES (?, ?, ?, ?, ?, ?, ?)";
  bool ok = keyed_ && sqlite3_prepare_v2(db_, sql, -1, &insert, nullptr) == SQLITE_OK;
  if (ok) {
    sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, user.alias.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 3, user.level);
    sqlite3_bind_text(insert, 4, user.comment.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 5, user.screenLength);
    BindDate(insert, 6, user.lastCall);
    sqlite3_bind_text(insert, 7, NameKey(name).c_str(), -1, SQLITE_TRANSIENT);
    ok = Step(insert) == SQLITE_DONE;
  }
  if (!ok) {
    const bool taken = sqlite3_extended_errcode(db_) == SQLITE_CONSTRAINT_UNIQUE;
    error = taken ? "the name is taken" : keyed_ ? sqlite3_errmsg(db_) : "the base cannot be changed";
  }
  sqlite3_finalize(insert);
  count_ = -1;
  dense_ = -1;
  ResetCursor();
  return ok;
}

std::vector<User> UserBase::List() {
  std::vector<User> users;
  if (db_ == nullptr) return users;
  const std::string sql = "SELECT " + columns_ + " FROM users ORDER BY id";
  sqlite3_stmt* query = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &query, nullptr) == SQLITE_OK) {
    while (Step(query) == SQLITE_ROW) users.push_back(FromRow(query));
  }
  sqlite3_finalize(query);
  return users;
}

bool UserBase::RecordVisit(const User& caller, const CallRule& rule, std::time_t start, std::time_t end,
                           bool addUnknown, std::string& error) {
  if (db_ == nullptr && !addUnknown) return true;  // no base: nobody to record
  if (!Open(true)) {
    error = error_;
    return false;
  }
  // What the base holds is read again under the write lock: what it held at
  // the visit's start may have changed on another node since.
  bool ok = Exec("BEGIN IMMEDIATE");
  const auto stored = ok ? Find(caller.name) : std::nullopt;
  if (ok && (stored || addUnknown)) {
    const CallPlan plan = PlanCall(stored, start, rule);
    // The caller's row by the name as the base holds it; a new one in the
    // stored form, with its key.
    const char* sql = stored ? "UPDATE users SET last_call = ?4, previous_call = ?5, last_seen = ?6 WHERE name = ?1"
                             : "INSERT INTO users (name, level, screen_length, last_call, previous_call, last_seen,"
                               " name_key) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
    const std::string name = stored ? stored->name : NormalName(caller.name);
    sqlite3_stmt* write = nullptr;
    ok = (stored || keyed_) && sqlite3_prepare_v2(db_, sql, -1, &write, nullptr) == SQLITE_OK;
    if (ok) {
      sqlite3_bind_text(write, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(write, 2, caller.level);
      sqlite3_bind_int(write, 3, caller.screenLength);
      BindDate(write, 4, plan.callStart);
      BindDate(write, 5, plan.previousCall);
      sqlite3_bind_text(write, 6, FormatSeen(end).c_str(), -1, SQLITE_TRANSIENT);
      if (!stored) sqlite3_bind_text(write, 7, NameKey(name).c_str(), -1, SQLITE_TRANSIENT);
      ok = Step(write) == SQLITE_DONE;
    }
    sqlite3_finalize(write);
  }
  ok = ok && Exec("COMMIT");
  if (!ok) {
    error = sqlite3_errmsg(db_);
    if (busy_) error += " (gave up waiting for it)";
    Exec("ROLLBACK");
  }
  count_ = -1;
  dense_ = -1;
  return ok;
}

}  // namespace quor::board
