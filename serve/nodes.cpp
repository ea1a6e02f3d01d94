#include "serve/nodes.h"

#include <sqlite3.h>

#include <sys/stat.h>

#include <algorithm>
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
    "CREATE INDEX IF NOT EXISTS failures_by_address ON failures (address, at);"
    "CREATE TABLE IF NOT EXISTS name_failures (name TEXT NOT NULL, at INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS name_failures_by_name ON name_failures (name, at);"
    "CREATE TABLE IF NOT EXISTS name_turns (name TEXT PRIMARY KEY, booked INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS good_logins (name TEXT NOT NULL, address TEXT NOT NULL, at INTEGER NOT NULL,"
    " PRIMARY KEY (name, address));"
    "CREATE TABLE IF NOT EXISTS signups (address TEXT NOT NULL, at INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS signups_by_address ON signups (address, at);"
    "CREATE TABLE IF NOT EXISTS logins (node INTEGER NOT NULL, caller TEXT NOT NULL, at INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS logins_by_time ON logins (at);"
    // A message is for one call: the node and the since of its row.
    "CREATE TABLE IF NOT EXISTS node_messages (id INTEGER PRIMARY KEY, to_node INTEGER NOT NULL,"
    " to_since INTEGER NOT NULL, from_node INTEGER NOT NULL, from_since INTEGER NOT NULL,"
    " sender TEXT NOT NULL, text TEXT NOT NULL, returned INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX IF NOT EXISTS node_messages_by_node ON node_messages (to_node);"
    "CREATE TABLE IF NOT EXISTS quiet_nodes (node INTEGER PRIMARY KEY, since INTEGER NOT NULL);"
    // A page of the sysop, for one call: waiting, then chat, then over.
    "CREATE TABLE IF NOT EXISTS pages (node INTEGER PRIMARY KEY, since INTEGER NOT NULL, state TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS chat_lines (id INTEGER PRIMARY KEY, node INTEGER NOT NULL,"
    " sysop INTEGER NOT NULL, text TEXT NOT NULL);";

// Failed logins and sign-ups older than this are of no use to anybody.
constexpr int kForgetFailures = 3600;
constexpr int kSignUpWindow = 3600;
// How long an address a name logged in from stays its owner's.
constexpr int kGoodLoginDays = 30;
// The on-line screen shows the day's logins; two days cover every time zone.
constexpr int kKeepLogins = 2 * 86400;

std::string Text(sqlite3_stmt* row, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
  return text != nullptr ? text : "";
}

// A transaction that takes the write lock at once, so that a count and
// the row it allows are one step for every node.
class Immediate {
 public:
  explicit Immediate(sqlite3* db) : db_(db) {
    if (db_ != nullptr) sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  }
  ~Immediate() {
    if (db_ != nullptr) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  }
  Immediate(const Immediate&) = delete;
  Immediate& operator=(const Immediate&) = delete;

 private:
  sqlite3* db_;
};

// A path as the path of a file: URI, '%', '?' and '#' escaped.
std::string Uri(const std::string& path) {
  std::string out;
  for (const char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

bool Open(const std::string& path, int flags, sqlite3*& db) {
  if (sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) return true;
  sqlite3_close(db);
  db = nullptr;
  return false;
}

}  // namespace

bool NodeTable::exists() const {
  struct stat st;
  return ::stat(path_.c_str(), &st) == 0;
}

bool NodeTable::inUse() const {
  struct stat st;
  return ::stat((path_ + "-wal").c_str(), &st) == 0;
}

sqlite3* NodeTable::Db() {
  if (db_ != nullptr) return db_;
  if (readOnly_) {
    // Without a server the file is read as it lies: immutable makes SQLite
    // look for no -wal and make no -shm.
    const bool opened = inUse() ? Open(path_, SQLITE_OPEN_READONLY, db_)
                                : exists() && Open("file:" + Uri(path_) + "?immutable=1",
                                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, db_);
    if (!opened) return nullptr;
  } else if (!exists() || (!Open(path_, SQLITE_OPEN_READWRITE, db_) && !Open(path_, SQLITE_OPEN_READONLY, db_))) {
    return nullptr;
  }
  // A hundred nodes writing their rows at once wait for each other briefly.
  // In WAL mode NORMAL syncs at checkpoints only, and stays whole.
  sqlite3_busy_timeout(db_, 10000);
  sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  return db_;
}

bool NodeTable::Prepare() {
  if (!exists()) {
    sqlite3* made = nullptr;
    if (!Open(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, made)) return false;
    sqlite3_close(made);
  }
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
// What was still on its way to the call comes back to its senders.
void NodeTable::End(int node) {
  Immediate step(Db());
  const long long since = Number("SELECT since FROM nodes WHERE node = ?", {}, {node});
  std::string caller;
  for (const NodeRow& row : List()) {
    if (row.node == node) caller = row.caller;
  }
  const std::string back = "Your message to node " + std::to_string(node) + (caller.empty() ? "" : " (" + caller + ")") +
                           " was not delivered: the caller has left.";
  Run("INSERT INTO node_messages (sender, text, to_node, to_since, from_node, from_since, returned)"
      " SELECT '', ?, from_node, from_since, to_node, to_since, 1 FROM node_messages"
      " WHERE to_node = ? AND to_since = ? AND returned = 0",
      {back}, {node, since});
  Run("DELETE FROM node_messages WHERE to_node = ?", {}, {node});
  Run("DELETE FROM quiet_nodes WHERE node = ?", {}, {node});
  Run("DELETE FROM pages WHERE node = ?", {}, {node});
  Run("DELETE FROM chat_lines WHERE node = ?", {}, {node});
  Run("DELETE FROM nodes WHERE node = ?", {}, {node});
}

void NodeTable::Clear() {
  Run("DELETE FROM nodes", {});
  Run("DELETE FROM node_messages", {});
  Run("DELETE FROM quiet_nodes", {});
  Run("DELETE FROM pages", {});
  Run("DELETE FROM chat_lines", {});
}

void NodeTable::Page(int node) {
  Immediate step(Db());
  Run("DELETE FROM chat_lines WHERE node = ?", {}, {node});
  Run("INSERT OR REPLACE INTO pages (node, since, state) SELECT node, since, 'waiting' FROM nodes WHERE node = ?", {},
      {node});
}

std::string NodeTable::PageState(int node) {
  if (Db() == nullptr) return {};
  std::string state;
  sqlite3_stmt* query = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT p.state FROM pages p JOIN nodes n ON n.node = p.node AND n.since = p.since"
                              " WHERE p.node = ?", -1, &query, nullptr) == SQLITE_OK) {
    sqlite3_bind_int(query, 1, node);
    if (sqlite3_step(query) == SQLITE_ROW) state = Text(query, 0);
  }
  sqlite3_finalize(query);
  return state;
}

bool NodeTable::Answer(int node) {
  Immediate step(Db());
  if (PageState(node) != "waiting") return false;
  Run("UPDATE pages SET state = 'chat' WHERE node = ?", {}, {node});
  return true;
}

void NodeTable::EndChat(int node) { Run("UPDATE pages SET state = 'over' WHERE node = ?", {}, {node}); }

void NodeTable::EndPage(int node) {
  Immediate step(Db());
  Run("DELETE FROM pages WHERE node = ?", {}, {node});
  Run("DELETE FROM chat_lines WHERE node = ?", {}, {node});
}

void NodeTable::Say(int node, bool sysop, const std::string& text) {
  Run("INSERT INTO chat_lines (text, node, sysop) VALUES (?, ?, ?)", {text}, {node, sysop ? 1 : 0});
}

std::vector<std::string> NodeTable::Hear(int node, bool sysop) {
  std::vector<std::string> lines;
  if (Db() == nullptr) return lines;
  Immediate step(db_);
  sqlite3_stmt* query = nullptr;
  long long last = 0;
  if (sqlite3_prepare_v2(db_, "SELECT id, text FROM chat_lines WHERE node = ? AND sysop = ? ORDER BY id", -1, &query,
                         nullptr) == SQLITE_OK) {
    sqlite3_bind_int(query, 1, node);
    sqlite3_bind_int(query, 2, sysop ? 1 : 0);
    while (sqlite3_step(query) == SQLITE_ROW) {
      last = sqlite3_column_int64(query, 0);
      lines.push_back(Text(query, 1));
    }
  }
  sqlite3_finalize(query);
  if (last > 0) Run("DELETE FROM chat_lines WHERE node = ? AND sysop = ? AND id <= ?", {}, {node, sysop ? 1 : 0, last});
  return lines;
}

int NodeTable::PostMessage(int from, const std::string& sender, int to, const std::string& text) {
  Immediate step(Db());
  const long long fromSince = Number("SELECT since FROM nodes WHERE node = ?", {}, {from});
  int sent = 0;
  for (const NodeRow& row : List()) {
    if (row.node == from || row.caller.empty() || (to != kToAll && row.node != to)) continue;
    if (Quiet(row.node)) {
      if (to != kToAll) return kQuiet;
      continue;
    }
    Run("INSERT INTO node_messages (sender, text, to_node, to_since, from_node, from_since) VALUES (?, ?, ?, ?, ?, ?)",
        {sender, text}, {row.node, static_cast<long long>(row.since), from, fromSince});
    ++sent;
  }
  return to != kToAll && sent == 0 ? kNotInUse : sent;
}

std::vector<NodeMessage> NodeTable::TakeMessages(int node) {
  std::vector<NodeMessage> messages;
  if (Db() == nullptr) return messages;
  // Every node looks once a second: a plain read first, the write lock only
  // when there is something to take.
  if (Number("SELECT EXISTS (SELECT 1 FROM node_messages WHERE to_node = ?)", {}, {node}) == 0) return messages;
  Immediate step(db_);
  const long long since = Number("SELECT since FROM nodes WHERE node = ?", {}, {node});
  sqlite3_stmt* query = nullptr;
  long long last = 0;
  if (sqlite3_prepare_v2(db_, "SELECT id, from_node, sender, text, returned FROM node_messages"
                              " WHERE to_node = ? AND to_since = ? ORDER BY id", -1, &query, nullptr) == SQLITE_OK) {
    sqlite3_bind_int(query, 1, node);
    sqlite3_bind_int64(query, 2, since);
    while (sqlite3_step(query) == SQLITE_ROW) {
      last = sqlite3_column_int64(query, 0);
      messages.push_back({sqlite3_column_int(query, 1), Text(query, 2), Text(query, 3), sqlite3_column_int(query, 4) != 0});
    }
  }
  sqlite3_finalize(query);
  if (last > 0) Run("DELETE FROM node_messages WHERE to_node = ? AND id <= ?", {}, {node, last});
  return messages;
}

bool NodeTable::Quiet(int node) {
  return Number("SELECT COUNT(*) FROM quiet_nodes q JOIN nodes n ON n.node = q.node AND n.since = q.since"
                " WHERE q.node = ?", {}, {node}) > 0;
}

void NodeTable::SetQuiet(int node, bool quiet) {
  if (quiet) {
    Run("INSERT OR REPLACE INTO quiet_nodes (node, since) SELECT node, since FROM nodes WHERE node = ?", {}, {node});
  } else {
    Run("DELETE FROM quiet_nodes WHERE node = ?", {}, {node});
  }
}

void NodeTable::SetCaller(const NodeRow& row) {
  Run("INSERT INTO nodes (caller, module, address, line, node, since) VALUES (?, ?, ?, ?, ?, ?)"
      " ON CONFLICT (node) DO UPDATE SET caller = excluded.caller, module = excluded.module",
      {row.caller, row.module, row.address, row.line}, {row.node, static_cast<long long>(row.since)});
}

void NodeTable::AddLogin(int node, const std::string& caller, std::time_t at) {
  Immediate step(Db());
  Run("DELETE FROM logins WHERE at < ?", {}, {static_cast<long long>(at) - kKeepLogins});
  Run("INSERT INTO logins (caller, node, at) VALUES (?, ?, ?)", {caller}, {node, static_cast<long long>(at)});
}

std::vector<LoginRow> NodeTable::Logins(std::time_t since, int max) {
  std::vector<LoginRow> rows;
  if (Db() == nullptr) return rows;
  sqlite3_stmt* query = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT node, caller, at FROM logins WHERE at >= ? ORDER BY at DESC, rowid DESC LIMIT ?",
                         -1, &query, nullptr) == SQLITE_OK) {
    sqlite3_bind_int64(query, 1, static_cast<long long>(since));
    sqlite3_bind_int(query, 2, max);
    while (sqlite3_step(query) == SQLITE_ROW) {
      rows.push_back({sqlite3_column_int(query, 0), Text(query, 1),
                      static_cast<std::time_t>(sqlite3_column_int64(query, 2))});
    }
  }
  sqlite3_finalize(query);
  return rows;
}

void NodeTable::SetModule(int node, const std::string& module) {
  Run("UPDATE nodes SET module = ? WHERE node = ?", {module}, {node});
}

std::vector<NodeRow> NodeTable::List() {
  std::vector<NodeRow> rows;
  if (Db() == nullptr) return rows;
  sqlite3_stmt* query = nullptr;
  // A table an older server made has no pages.
  const bool paged = sqlite3_prepare_v2(db_,
                                        "SELECT n.node, pid, caller, module, n.since, address, line, p.state FROM nodes n"
                                        " LEFT JOIN pages p ON p.node = n.node AND p.since = n.since ORDER BY n.node",
                                        -1, &query, nullptr) == SQLITE_OK;
  if (paged || sqlite3_prepare_v2(db_, "SELECT node, pid, caller, module, since, address, line FROM nodes ORDER BY node",
                                  -1, &query, nullptr) == SQLITE_OK) {
    while (sqlite3_step(query) == SQLITE_ROW) {
      rows.push_back({sqlite3_column_int(query, 0), static_cast<long>(sqlite3_column_int64(query, 1)),
                      Text(query, 2), Text(query, 3), static_cast<std::time_t>(sqlite3_column_int64(query, 4)),
                      Text(query, 5), Text(query, 6), paged ? Text(query, 7) : std::string()});
    }
  }
  sqlite3_finalize(query);
  return rows;
}

long long NodeTable::Number(const char* sql, const std::vector<std::string>& texts,
                            const std::vector<long long>& numbers) {
  if (Db() == nullptr) return 0;
  sqlite3_stmt* query = nullptr;
  long long value = 0;
  if (sqlite3_prepare_v2(db_, sql, -1, &query, nullptr) == SQLITE_OK) {
    int at = 1;
    for (const auto& text : texts) sqlite3_bind_text(query, at++, text.c_str(), -1, SQLITE_TRANSIENT);
    for (const long long number : numbers) sqlite3_bind_int64(query, at++, number);
    if (sqlite3_step(query) == SQLITE_ROW) value = sqlite3_column_int64(query, 0);
  }
  sqlite3_finalize(query);
  return value;
}

int NodeTable::RecentFailures(const std::string& address, int windowSeconds, std::time_t now) {
  return static_cast<int>(Number("SELECT COUNT(*) FROM failures WHERE address = ? AND at > ?", {address},
                                 {static_cast<long long>(now) - windowSeconds}));
}

void NodeTable::AddFailure(const std::string& address, const std::string& nameKey, std::time_t now) {
  const long long at = now;
  Run("DELETE FROM failures WHERE at < ?", {}, {at - kForgetFailures});
  Run("INSERT INTO failures (address, at) VALUES (?, ?)", {address}, {at});
  if (nameKey.empty()) return;
  Run("DELETE FROM name_failures WHERE at < ?", {}, {at - kForgetFailures});
  Run("INSERT INTO name_failures (name, at) VALUES (?, ?)", {nameKey}, {at});
}

void NodeTable::AddGoodLogin(const std::string& nameKey, const std::string& address, std::time_t now) {
  const long long at = now;
  Run("DELETE FROM good_logins WHERE at < ?", {}, {at - kGoodLoginDays * 86400LL});
  Run("INSERT INTO good_logins (name, address, at) VALUES (?, ?, ?)"
      " ON CONFLICT (name, address) DO UPDATE SET at = excluded.at",
      {nameKey, address}, {at});
}

NameTurn NodeTable::BookNameTry(const std::string& nameKey, const std::string& address, const NameRule& rule,
                                std::time_t now) {
  NameTurn turn;
  if (Db() == nullptr || rule.failures <= 0) return turn;
  const long long at = now;
  const Immediate transaction(db_);
  turn.failures = static_cast<int>(
      Number("SELECT COUNT(*) FROM name_failures WHERE name = ? AND at > ?", {nameKey}, {at - rule.window}));
  if (turn.failures < rule.failures) return turn;
  if (Number("SELECT COUNT(*) FROM good_logins WHERE name = ? AND address = ? AND at > ?", {nameKey, address},
             {at - kGoodLoginDays * 86400LL}) > 0) {
    return turn;
  }
  // Each try waits its gap after now or after the try booked before it,
  // whichever is later: a guesser with a hundred addresses at once gets no
  // more tries than one with a single.
  const int longest = std::max(rule.longestWait, 0);
  const long long gap = std::min<long long>(longest, 1LL << std::min(turn.failures - rule.failures, 20));
  const long long mine =
      std::max(at, Number("SELECT booked FROM name_turns WHERE name = ?", {nameKey}, {})) + gap;
  if (mine - at > longest) {
    turn.refused = true;
    return turn;
  }
  turn.waitSeconds = static_cast<int>(mine - at);
  Run("INSERT INTO name_turns (name, booked) VALUES (?, ?) ON CONFLICT (name) DO UPDATE SET booked = excluded.booked",
      {nameKey}, {mine});
  return turn;
}

SignUpLimit NodeTable::SignUp(const std::string& address, int perAddress, int perHour, bool take, std::time_t now) {
  if (Db() == nullptr) return SignUpLimit::Ok;
  const long long at = now;
  const Immediate transaction(db_);
  if (take) Run("DELETE FROM signups WHERE at <= ?", {}, {at - kSignUpWindow});
  if (perAddress > 0 && Number("SELECT COUNT(*) FROM signups WHERE address = ? AND at > ?", {address},
                               {at - kSignUpWindow}) >= perAddress) {
    return SignUpLimit::Address;
  }
  if (perHour > 0 && Number("SELECT COUNT(*) FROM signups WHERE at > ?", {}, {at - kSignUpWindow}) >= perHour) {
    return SignUpLimit::Board;
  }
  if (take) Run("INSERT INTO signups (address, at) VALUES (?, ?)", {address}, {at});
  return SignUpLimit::Ok;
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
           board::ForConsole(row.address) + (row.page == "waiting" ? "  PAGING: quor chat " + std::to_string(row.node)
                                             : row.page == "chat" ? "  chatting with the sysop" : "") + "\n";
  }
  return out;
}

}  // namespace quor::serve
