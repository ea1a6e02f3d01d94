#include "net/ledger.h"

#include <sqlite3.h>

#include <algorithm>

#include "areas/messages.h"

namespace quor::net {
namespace {

constexpr const char* kTables =
    "CREATE TABLE IF NOT EXISTS net_seen (key TEXT PRIMARY KEY) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS net_counters (name TEXT PRIMARY KEY, value INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS net_scanned (area TEXT PRIMARY KEY, high INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS net_pending (name TEXT PRIMARY KEY);";

// A statement run to its end: SQLITE_DONE, or the row it stopped at.
int Run(sqlite3_stmt* statement) {
  const int step = sqlite3_step(statement);
  if (step != SQLITE_ROW) sqlite3_reset(statement);
  return step;
}

void Bind(sqlite3_stmt* statement, int index, const std::string& text) {
  sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

}  // namespace

Ledger::Ledger(sqlite3* db) : db_(db) {
  if (sqlite3_exec(db_, kTables, nullptr, nullptr, nullptr) != SQLITE_OK) Fail();
}

Ledger::~Ledger() {
  for (sqlite3_stmt* statement : statements_) sqlite3_finalize(statement);
}

void Ledger::Fail() { throw areas::MessageBaseError(std::string("messages.db: ") + sqlite3_errmsg(db_)); }

sqlite3_stmt* Ledger::Statement(int which, const char* sql) {
  sqlite3_stmt*& statement = statements_[which];
  if (statement == nullptr && sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) Fail();
  sqlite3_reset(statement);
  return statement;
}

bool Ledger::Remember(const std::string& key) {
  sqlite3_stmt* insert = Statement(0, "INSERT OR IGNORE INTO net_seen (key) VALUES (?)");
  Bind(insert, 1, key);
  if (Run(insert) != SQLITE_DONE) Fail();
  return sqlite3_changes(db_) > 0;
}

// The counter holds the last value given; values wrap at 2^32.
std::uint32_t Ledger::Take(const std::string& counter, std::uint32_t count, std::uint32_t start) {
  sqlite3_stmt* next = Statement(1,
                                 "INSERT INTO net_counters (name, value) VALUES (?1, ?2 + ?3 - 1)"
                                 " ON CONFLICT (name) DO UPDATE SET value = value + ?3 RETURNING value");
  Bind(next, 1, counter);
  sqlite3_bind_int64(next, 2, start);
  sqlite3_bind_int64(next, 3, count);
  if (sqlite3_step(next) != SQLITE_ROW) Fail();
  const auto last = static_cast<std::uint64_t>(sqlite3_column_int64(next, 0));
  sqlite3_reset(next);
  return static_cast<std::uint32_t>(last - count + 1);
}

std::int64_t Ledger::Scanned(const std::string& area) {
  sqlite3_stmt* query = Statement(2, "SELECT high FROM net_scanned WHERE area = ?");
  Bind(query, 1, area);
  const int step = sqlite3_step(query);
  const std::int64_t high = step == SQLITE_ROW ? sqlite3_column_int64(query, 0) : 0;
  sqlite3_reset(query);
  if (step != SQLITE_ROW && step != SQLITE_DONE) Fail();
  return high;
}

void Ledger::SetScanned(const std::string& area, std::int64_t number) {
  sqlite3_stmt* set = Statement(3,
                                "INSERT INTO net_scanned (area, high) VALUES (?1, ?2)"
                                " ON CONFLICT (area) DO UPDATE SET high = MAX(high, ?2)");
  Bind(set, 1, area);
  sqlite3_bind_int64(set, 2, number);
  if (Run(set) != SQLITE_DONE) Fail();
}

std::vector<std::string> Ledger::Pending() {
  sqlite3_stmt* query = Statement(4, "SELECT name FROM net_pending ORDER BY name");
  std::vector<std::string> names;
  int step;
  while ((step = sqlite3_step(query)) == SQLITE_ROW) {
    names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(query, 0)));
  }
  sqlite3_reset(query);
  if (step != SQLITE_DONE) Fail();
  return names;
}

void Ledger::AddPending(const std::string& name) {
  sqlite3_stmt* insert = Statement(5, "INSERT OR IGNORE INTO net_pending (name) VALUES (?)");
  Bind(insert, 1, name);
  if (Run(insert) != SQLITE_DONE) Fail();
}

void Ledger::RemovePending(const std::string& name) {
  sqlite3_stmt* remove = Statement(6, "DELETE FROM net_pending WHERE name = ?");
  Bind(remove, 1, name);
  if (Run(remove) != SQLITE_DONE) Fail();
}

std::int64_t Ledger::FindMsgid(const std::string& area, const std::string& msgid) {
  sqlite3_stmt* query = Statement(7, "SELECT number FROM messages WHERE area = ? AND msgid = ? AND msgid <> ''");
  Bind(query, 1, area);
  Bind(query, 2, msgid);
  const int step = sqlite3_step(query);
  const std::int64_t number = step == SQLITE_ROW ? sqlite3_column_int64(query, 0) : 0;
  sqlite3_reset(query);
  if (step != SQLITE_ROW && step != SQLITE_DONE) Fail();
  return number;
}

namespace {

// quor_net_msgid(number): the MSGID the batch gives number, or NULL.
void BatchMsgid(sqlite3_context* context, int, sqlite3_value** values) {
  const auto& numbered = *static_cast<const Ledger::Msgids*>(sqlite3_user_data(context));
  const std::int64_t number = sqlite3_value_int64(values[0]);
  const auto it = std::lower_bound(numbered.begin(), numbered.end(), number,
                                   [](const auto& entry, std::int64_t n) { return entry.first < n; });
  if (it == numbered.end() || it->first != number) {
    sqlite3_result_null(context);
    return;
  }
  sqlite3_result_text(context, it->second.data(), static_cast<int>(it->second.size()), SQLITE_STATIC);
}

}  // namespace

void Ledger::SetMsgids(const std::string& area, const Msgids& numbered) {
  if (numbered.empty()) return;
  // The function is registered for this statement only: nothing stored
  // names it, so other programs use the base without it.
  if (sqlite3_create_function(db_, "quor_net_msgid", 1, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                              const_cast<Msgids*>(&numbered), BatchMsgid, nullptr, nullptr) != SQLITE_OK) {
    Fail();
  }
  sqlite3_stmt* set = nullptr;
  const int prepared = sqlite3_prepare_v2(db_,
                                          "UPDATE messages SET msgid = quor_net_msgid(number)"
                                          " WHERE area = ?1 AND number BETWEEN ?2 AND ?3"
                                          " AND quor_net_msgid(number) IS NOT NULL",
                                          -1, &set, nullptr);
  int step = SQLITE_ERROR;
  if (prepared == SQLITE_OK) {
    Bind(set, 1, area);
    sqlite3_bind_int64(set, 2, numbered.front().first);
    sqlite3_bind_int64(set, 3, numbered.back().first);
    step = sqlite3_step(set);
  }
  const auto changed = static_cast<std::size_t>(sqlite3_changes(db_));
  sqlite3_finalize(set);
  sqlite3_create_function(db_, "quor_net_msgid", 1, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr);
  if (step != SQLITE_DONE) Fail();
  // Fewer rows than MSGIDs: a message went from under the scan, whose
  // packet would then carry a MSGID the base does not know.
  if (changed != numbered.size()) throw areas::MessageBaseError("messages.db: a scanned message is gone");
}

}  // namespace quor::net
