#include "serve/nodes.h"

#include <sqlite3.h>

#include <cstdio>

#include "board/call_date.h"
#include "board/console_text.h"

namespace quor::serve {
namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS nodes ("
    " node INTEGER PRIMARY KEY, pid INTEGER NOT NULL DEFAULT 0,"
    " caller TEXT NOT NULL DEFAULT '', module TEXT NOT NULL DEFAULT '',"
    " since INTEGER NOT NULL, address TEXT NOT NULL, line TEXT NOT NULL DEFAULT '');"
    "CREATE TABLE IF NOT EXISTS failures (address TEXT NOT NULL, at INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS failures_by_address ON failures (address, at);";

// Failed logins older than this are of no use to anybody.
constexpr int kForgetFailures = 3600;

std::string Text(sqlite3_stmt* row, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
  return text != nullptr ? text : "";
}

}  // namespace

sqlite3* NodeTable::Db() {
  if (db_ != nullptr) return db_;
  if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    sqlite3_close(db_);
    db_ = nullptr;
    return nullptr;
  }
  // A hundred nodes writing their rows at once wait for each other briefly.
  // In WAL mode NORMAL syncs at checkpoints only, and stays whole.
  sqlite3_busy_timeout(db_, 10000);
  sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  return db_;
}

bool NodeTable::Prepare() {
  if (Db() == nullptr) return false;
  // In WAL mode `quor who` reads without waiting for any writer.
  sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  return sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK;
}

NodeTable::~NodeTable() {
  if (db_ != nullptr) sqlite3_close(db_);
}

void NodeTable::Run(const char* sql, const std::vector<std::string>& texts, const std::vector<long long>& numbers) {
  if (Db() == nullptr) return;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) == SQLITE_OK) {
    int at = 1;
    for (const auto& text : texts) sqlite3_bind_text(statement, at++, text.c_str(), -1, SQLITE_TRANSIENT);
    for (const long long number : numbers) sqlite3_bind_int64(statement, at++, number);
    sqlite3_step(statement);
  }
  sqlite3_finalize(statement);
}

// The listener writes a call's row after the fork and the node its caller
// once logged in; whichever comes first makes the row, and neither
// overwrites what the other wrote.
void NodeTable::Start(const NodeRow& row) {
  Run("INSERT INTO nodes (address, line, node, pid, since) VALUES (?, ?, ?, ?, ?)"
      " ON CONFLICT (node) DO UPDATE SET pid = excluded.pid",
      {row.address, row.line}, {row.node, row.pid, static_cast<long long>(row.since)});
}
void NodeTable::End(int node) { Run("DELETE FROM nodes WHERE node = ?", {}, {node}); }
void NodeTable::Clear() { Run("DELETE FROM nodes", {}); }

void NodeTable::SetCaller(const NodeRow& row) {
  Run("INSERT INTO nodes (caller, module, address, line, node, since) VALUES (?, ?, ?, ?, ?, ?)"
      " ON CONFLICT (node) DO UPDATE SET caller = excluded.caller, module = excluded.module",
      {row.caller, row.module, row.address, row.line}, {row.node, static_cast<long long>(row.since)});
}

void NodeTable::SetModule(int node, const std::string& module) {
  Run("UPDATE nodes SET module = ? WHERE node = ?", {module}, {node});
}

std::vector<NodeRow> NodeTable::List() {
  std::vector<NodeRow> rows;
  if (Db() == nullptr) return rows;
  sqlite3_stmt* query = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT node, pid, caller, module, since, address, line FROM nodes ORDER BY node", -1,
                         &query, nullptr) == SQLITE_OK) {
    while (sqlite3_step(query) == SQLITE_ROW) {
      rows.push_back({sqlite3_column_int(query, 0), static_cast<long>(sqlite3_column_int64(query, 1)),
                      Text(query, 2), Text(query, 3), static_cast<std::time_t>(sqlite3_column_int64(query, 4)),
                      Text(query, 5), Text(query, 6)});
    }
  }
  sqlite3_finalize(query);
  return rows;
}

int NodeTable::RecentFailures(const std::string& address, int windowSeconds) {
  if (Db() == nullptr) return 0;
  sqlite3_stmt* query = nullptr;
  int count = 0;
  if (sqlite3_prepare_v2(db_, "SELECT COUNT(*) FROM failures WHERE address = ? AND at > ?", -1, &query, nullptr) ==
      SQLITE_OK) {
    sqlite3_bind_text(query, 1, address.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(query, 2, static_cast<long long>(std::time(nullptr)) - windowSeconds);
    if (sqlite3_step(query) == SQLITE_ROW) count = sqlite3_column_int(query, 0);
  }
  sqlite3_finalize(query);
  return count;
}

void NodeTable::AddFailure(const std::string& address) {
  const long long now = std::time(nullptr);
  Run("DELETE FROM failures WHERE at < ?", {}, {now - kForgetFailures});
  Run("INSERT INTO failures (address, at) VALUES (?, ?)", {address}, {now});
}

std::string FormatWho(const std::vector<NodeRow>& rows) {
  if (rows.empty()) return "Nobody is on line.\n";
  std::string out = "Node  Caller                               Module      Since  Line    Address\n";
  for (const auto& row : rows) {
    const std::string since = board::LocalTimeText(row.since, "%H:%M");
    // Cut and padded by the columns the sysop's terminal gives each text.
    char node[16];
    std::snprintf(node, sizeof node, "%4d  ", row.node);
    out += node + board::ConsoleColumn(row.caller.empty() ? "(logging in)" : row.caller, 35) + "  " +
           board::ConsoleColumn(row.module, 10) + "  " + since + "  " + board::ConsoleColumn(row.line, 6) + "  " +
           board::ForConsole(row.address) + "\n";
  }
  return out;
}

}  // namespace quor::serve
