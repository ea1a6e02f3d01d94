#include "board/users.h"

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

std::optional<std::time_t> ParseSeen(const char* text) {
  if (text == nullptr) return std::nullopt;
  std::tm utc{};
  char zone = 0;
  if (std::sscanf(text, "%4d-%2d-%2dT%2d:%2d:%2d%c", &utc.tm_year, &utc.tm_mon,
                  &utc.tm_mday, &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &zone) != 7 ||
      zone != 'Z' || !MakeCallDate(utc.tm_year, utc.tm_mon, utc.tm_mday, utc.tm_hour, utc.tm_min)) {
    return std::nullopt;
  }
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  return ::timegm(&utc);
}

User FromRow(const Statement& row) {
  User user;
  user.name = row.Text(0);
  user.alias = row.Text(1);
  user.level = static_cast<int>(row.Int(2));
  user.comment = row.Text(3);
  user.screenLength = static_cast<int>(row.Int(4));
  user.lastCall = ParseStoredCallDate(row.TextOrNull(5));
  user.previousCall = ParseStoredCallDate(row.TextOrNull(6));
  user.lastSeen = ParseSeen(row.TextOrNull(7));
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

void CopyColumn(char* field, std::size_t size, const Statement& row, int column) {
  CopyText(field, size, row.TextView(column));
}

}  // namespace

// The same fields as ToRecord(FromRow(row)) gives, straight from the row: a
// walk over a big base makes one of these per user.
void UserBase::FillFields(const Statement& row, RecordFields& fields) {
  std::memset(&fields, 0, sizeof fields);
  CopyColumn(fields.name, sizeof fields.name, row, 0);
  CopyColumn(fields.alias, sizeof fields.alias, row, 1);
  fields.level = static_cast<std::int16_t>(row.Int(2));
  CopyColumn(fields.comment, sizeof fields.comment, row, 3);
  fields.screenLength = static_cast<std::uint16_t>(row.Int(4));
  if (const auto call = ParseStoredCallDate(row.TextOrNull(5))) {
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
  find_ = Statement();
  findText_ = Statement();
  if (db_.open()) waitLeftMs_ = db_.budgetLeft();
  db_.Close();
  count_ = -1;
  dense_ = -1;
  walking_ = false;
}

void UserBase::WaitAgain(int waitMs) {
  waitLeftMs_ = waitMs;
  db_.Rebudget(waitMs);
  if (db_.open() && !busy_) return;
  // What a busy open could not read (its columns) is read now.
  Close();
  waitLeftMs_ = waitMs;
  busy_ = false;
  error_.clear();
  struct stat st;
  if (::stat(path_.c_str(), &st) == 0) Open(false);
}

void UserBase::Finish() {
  if (db_.Busy()) {
    busy_ = true;
    db_.Rebudget(0);  // a base held this long is held for a while: no more waiting
  }
}

bool UserBase::Step(Statement& statement) {
  const bool row = statement.Step();
  if (statement.failed()) Finish();
  return row;
}

bool UserBase::Exec(const char* sql) {
  if (db_.Exec(sql)) return true;
  Finish();
  return false;
}

bool UserBase::Open(bool create) {
  if (db_.open()) return true;
  if (!db_.Open(path_, create ? Access::Create : Access::ReadWrite, BusyPolicy::Budget(waitLeftMs_))) {
    error_ = path_ + ": " + db_.Message();
    return false;
  }
  if (!Prepare()) {
    waitLeftMs_ = db_.budgetLeft();
    db_.Close();
    return false;
  }
  // Nodes read the base while others record their calls: in WAL mode a
  // reader never waits for a writer. Once set it stays with the file; a
  // base that cannot be changed keeps its journal and is read as it is.
  // Reading the schema opened the WAL of a base in that mode already: most
  // opens need not ask again.
  if (!busy_ && !db_.JournalOpen()) db_.Exec("PRAGMA journal_mode=WAL");
  return true;
}

bool UserBase::Prepare() {
  // Looked up in the schema SQLite reads anyway: most opens find the table
  // complete, and parse or write nothing.
  auto has = [this](const char* table, const char* column) {
    const Found found = db_.Has(table, column);
    if (found == Found::Failed) Finish();
    return found;
  };
  const Found table = has("users", nullptr);
  if (busy_) {
    columns_ = std::string(kBaseColumns) + ", NULL, NULL";  // read as far as it can be
    return true;
  }
  if (table == Found::Failed) {
    error_ = path_ + ": " + db_.Message();
    return false;
  }
  // A read-only base still serves reads when its table is there.
  const bool there = table == Found::Yes;
  const bool made = !there && Exec(kSchema);
  columns_ = kBaseColumns;
  for (const char* column : kAddedColumns) {
    const bool added = made || (there && has("users", column) == Found::Yes) ||
                       Exec(("ALTER TABLE users ADD COLUMN " + std::string(column) + " TEXT").c_str());
    columns_ += added ? std::string(", ") + column : std::string(", NULL");
  }
  counted_ = has("user_count", "n") == Found::Yes;
  // Most opens find the key column there: one look into the schema.
  keyed_ = made || (there && has("users", "name_key") == Found::Yes) || AddKeys();
  return true;
}

bool UserBase::AddKeys() {
  // Under the write lock: of two processes opening an old base at once, one
  // adds the keys and the other finds the column there. The index comes
  // first (every key is NULL yet), so it finds the names that are one.
  Transaction transaction(db_);
  if (!transaction.ok()) {
    Finish();
    return false;
  }
  if (!Exec("ALTER TABLE users ADD COLUMN name_key TEXT")) {
    transaction.Rollback();
    return db_.Has("users", "name_key") == Found::Yes;
  }
  Statement rows, rename, key;
  bool ok = Exec("CREATE UNIQUE INDEX users_name_key ON users (name_key)") &&
            (rows = db_.Prepare("SELECT id, name FROM users WHERE id > ? ORDER BY id LIMIT 4096")) &&
            (rename = db_.Prepare("UPDATE users SET name = ?1, name_key = ?2 WHERE id = ?3")) &&
            (key = db_.Prepare("UPDATE users SET name_key = ?2 WHERE id = ?3"));
  // A batch at a time, read before it is written: a big base is not held
  // in memory.
  std::vector<std::pair<std::int64_t, std::string>> batch;
  std::int64_t last = 0;
  do {
    batch.clear();
    rows.Bind(1, last);
    while (ok && Step(rows)) batch.emplace_back(rows.Int(0), rows.Text(1));
    ok = ok && !rows.failed();
    rows.Reset();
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
      const std::pair<Statement*, const std::string*> tries[] = {{&rename, &keys[0]}, {&key, &keys[0]}, {&key, &keys[1]}};
      bool done = false, refused = true;
      for (std::size_t t = 0; t < std::size(tries) && refused; ++t) {
        Statement& update = *tries[t].first;
        if (&update == &rename) update.Bind(1, name);
        update.Bind(2, *tries[t].second).Bind(3, id);
        done = !Step(update) && !update.failed();
        refused = update.failed() && db_.Constraint();
        update.Reset();
      }
      ok = done;
    }
  } while (ok && !batch.empty());
  if (ok && !transaction.Commit()) {
    Finish();
    ok = false;
  }
  return ok;
}

void UserBase::ResetCursor() {
  after_ = Statement();
  batch_.clear();
}

std::int32_t UserBase::Count() {
  if (count_ >= 0) return static_cast<std::int32_t>(count_);
  count_ = 0;
  if (!db_.open()) return 0;
  // The kept number, else a count of the rows (also when the number's row
  // was taken out by hand).
  auto ask = [this](const char* sql) {
    Statement query = db_.Prepare(sql);
    const bool got = query && Step(query);
    if (got) count_ = query.Int(0);
    return got;
  };
  if (!(counted_ && ask("SELECT n FROM user_count")) && ask("SELECT COUNT(*) FROM users") &&
      count_ >= kKeptCountFrom && !busy_) {
    // Made once, by whoever gets the write lock at once: nobody waits for
    // it, and until it is there the base is counted row by row.
    counted_ = db_.ExecNow(kCountSchema);
    if (!counted_) db_.ExecNow("ROLLBACK");
  }
  if (count_ > INT32_MAX) count_ = INT32_MAX;
  return static_cast<std::int32_t>(count_);
}

bool UserBase::DenseIds() {
  if (dense_ >= 0) return dense_ == 1;
  dense_ = 0;
  // Each of MIN and MAX of the rowid is one look into the tree.
  Statement query = db_.Prepare("SELECT (SELECT MIN(id) FROM users), (SELECT MAX(id) FROM users)");
  if (query && Step(query)) dense_ = query.Int(0) == 1 && query.Int(1) == Count() ? 1 : 0;
  return dense_ == 1;
}

bool UserBase::Read(std::int32_t index, UserRecord& record) {
  if (!db_.open() || index < 0 || index >= Count()) return false;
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
    db_.Exec("PRAGMA cache_size = -256");
  }
  const bool next = !batch_.empty() && index == batchStart_ + static_cast<std::int64_t>(batch_.size());
  batch_.clear();
  const std::string select = std::string("SELECT ") + kBaseColumns + ", id FROM users ";
  Statement skipping;
  Statement* query = &after_;
  if (next || DenseIds()) {
    // Ids 1..count without a gap put user i at id i + 1, where the batch
    // starts at once; the next batch goes on from the last id.
    if (!after_ && !(after_ = db_.Prepare(select + "WHERE id > ? ORDER BY id LIMIT ?"))) return false;
    after_.Bind(1, next ? batchLastId_ : index);
  } else if ((skipping = db_.Prepare(select + "ORDER BY id LIMIT ? OFFSET ?"))) {
    // Out of order with gaps in the ids: stepped over the users before.
    query = &skipping;
    skipping.Bind(2, index);
  } else {
    return false;
  }
  query->Bind(query == &after_ ? 2 : 1, kBatch);
  batch_.reserve(kBatch);
  while (Step(*query)) {
    FillFields(*query, batch_.emplace_back());
    batchLastId_ = query->Int(6);
  }
  // Reset, the statement holds no lock while the caller reads the batch.
  query->Reset();
  batchStart_ = index;
  return !batch_.empty();
}

std::optional<User> UserBase::Find(const std::string& name) {
  if (!db_.open()) return std::nullopt;
  // Prepared once: a visit looks its caller up at least twice. A row put in
  // by hand has no key: such rows are looked at by their text only when the
  // key finds nobody (a base that cannot have keys: always).
  auto prepare = [this](Statement& statement, const char* where) {
    if (!statement) statement = db_.Prepare("SELECT " + columns_ + " FROM users WHERE " + where);
    return static_cast<bool>(statement);
  };
  std::optional<User> found;
  auto look = [&](Statement& statement) {
    if (Step(statement)) found = FromRow(statement);
    statement.Reset();  // holds no lock between lookups
    return found.has_value();
  };
  if (keyed_ && prepare(find_, "name_key = ?")) {
    find_.Bind(1, NameKey(name));
    if (look(find_)) return found;
  }
  if (!prepare(findText_, keyed_ ? "name_key IS NULL AND name IN (?1, ?2) LIMIT 1" : "name IN (?1, ?2) LIMIT 1")) {
    return found;
  }
  findText_.Bind(1, NormalName(name)).Bind(2, name);
  look(findText_);
  return found;
}

namespace {

void BindDate(Statement& statement, int at, const std::optional<CallDate>& date) {
  if (date) {
    statement.Bind(at, FormatCallDate(*date));
  } else {
    statement.BindNull(at);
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
  Statement insert;
  bool ok = keyed_ && (insert = db_.Prepare(
                           "INSERT INTO users (name, alias, level, comment, screen_length, last_call, name_key)"
                           " VALUES (?, ?, ?, ?, ?, ?, ?)"));
  if (ok) {
    insert.Bind(1, name).Bind(2, user.alias).Bind(3, user.level).Bind(4, user.comment).Bind(5, user.screenLength);
    BindDate(insert, 6, user.lastCall);
    insert.Bind(7, NameKey(name));
    ok = !Step(insert) && !insert.failed();
  }
  if (!ok) {
    const bool taken = insert.failed() && db_.Unique();
    error = taken ? "the name is taken" : keyed_ ? db_.Message() : "the base cannot be changed";
  }
  insert = Statement();
  count_ = -1;
  dense_ = -1;
  ResetCursor();
  return ok;
}

std::vector<User> UserBase::List() {
  std::vector<User> users;
  if (!db_.open()) return users;
  Statement query = db_.Prepare("SELECT " + columns_ + " FROM users ORDER BY id");
  while (query && Step(query)) users.push_back(FromRow(query));
  return users;
}

bool UserBase::RecordVisit(const User& caller, const CallRule& rule, std::time_t start, std::time_t end,
                           bool addUnknown, std::string& error) {
  if (!db_.open() && !addUnknown) return true;  // no base: nobody to record
  if (!Open(true)) {
    error = error_;
    return false;
  }
  // What the base holds is read again under the write lock: what it held at
  // the visit's start may have changed on another node since.
  Transaction transaction(db_);
  bool ok = transaction.ok();
  if (!ok) Finish();
  const auto stored = ok ? Find(caller.name) : std::nullopt;
  if (ok && (stored || addUnknown)) {
    const CallPlan plan = PlanCall(stored, start, rule);
    // The caller's row by the name as the base holds it; a new one in the
    // stored form, with its key.
    const char* sql = stored ? "UPDATE users SET last_call = ?4, previous_call = ?5, last_seen = ?6 WHERE name = ?1"
                             : "INSERT INTO users (name, level, screen_length, last_call, previous_call, last_seen,"
                               " name_key) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
    const std::string name = stored ? stored->name : NormalName(caller.name);
    Statement write;
    ok = (stored || keyed_) && (write = db_.Prepare(sql));
    if (ok) {
      write.Bind(1, name).Bind(2, caller.level).Bind(3, caller.screenLength);
      BindDate(write, 4, plan.callStart);
      BindDate(write, 5, plan.previousCall);
      write.Bind(6, FormatSeen(end));
      if (!stored) write.Bind(7, NameKey(name));
      ok = !Step(write) && !write.failed();
    }
  }
  if (ok && !transaction.Commit()) {
    Finish();
    ok = false;
  }
  if (!ok) {
    error = db_.Message();
    if (busy_) error += " (gave up waiting for it)";
    transaction.Rollback();
  }
  count_ = -1;
  dense_ = -1;
  return ok;
}

}  // namespace quor::board
