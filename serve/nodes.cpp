#include "serve/nodes.h"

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

// A hundred nodes writing their rows at once wait for each other briefly.
constexpr board::BusyPolicy kWait = board::BusyPolicy::Timeout(10000);

}  // namespace

bool NodeTable::exists() const {
  struct stat st;
  return ::stat(path_.c_str(), &st) == 0;
}

bool NodeTable::inUse() const {
  struct stat st;
  return ::stat((path_ + "-wal").c_str(), &st) == 0;
}

board::Database* NodeTable::Db() {
  if (db_.open()) return &db_;
  if (readOnly_) {
    // Without a server the file is read as it lies: immutable makes SQLite
    // look for no -wal and make no -shm.
    const bool opened = inUse() ? db_.Open(path_, board::Access::ReadOnly, kWait)
                                : exists() && db_.Open("file:" + Uri(path_) + "?immutable=1", board::Access::ReadOnly,
                                                       kWait, true);
    if (!opened) return nullptr;
  } else if (!exists() || (!db_.Open(path_, board::Access::ReadWrite, kWait) &&
                           !db_.Open(path_, board::Access::ReadOnly, kWait))) {
    return nullptr;
  }
  // In WAL mode NORMAL syncs at checkpoints only, and stays whole.
  db_.Exec("PRAGMA synchronous=NORMAL");
  return &db_;
}

bool NodeTable::Prepare() {
  if (!exists()) {
    board::Database made;
    if (!made.Open(path_, board::Access::Create, board::BusyPolicy::NoWait())) return false;
  }
  if (Db() == nullptr) return false;
  // In WAL mode `quor who` reads without waiting for any writer.
  db_.Exec("PRAGMA journal_mode=WAL");
  return db_.Exec(kSchema);
}

NodeTable::~NodeTable() = default;

board::Database& NodeTable::Opened() {
  Db();
  return db_;
}

void NodeTable::Run(const char* sql, const std::vector<std::string>& texts, const std::vector<long long>& numbers) {
  if (Db() == nullptr) return;
  board::Statement statement = db_.Prepare(sql);
  if (!statement) return;
  int at = 1;
  for (const auto& text : texts) statement.Bind(at++, text);
  for (const long long number : numbers) statement.Bind(at++, std::int64_t{number});
  statement.Step();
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
  // The write lock at once, so that what is read and what is written after
  // it are one step for every node.
  board::Transaction step(Opened());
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
  step.Commit();
}

void NodeTable::Clear() {
  Run("DELETE FROM nodes", {});
  Run("DELETE FROM node_messages", {});
  Run("DELETE FROM quiet_nodes", {});
  Run("DELETE FROM pages", {});
  Run("DELETE FROM chat_lines", {});
}

void NodeTable::Page(int node) {
  board::Transaction step(Opened());
  Run("DELETE FROM chat_lines WHERE node = ?", {}, {node});
  Run("INSERT OR REPLACE INTO pages (node, since, state) SELECT node, since, 'waiting' FROM nodes WHERE node = ?", {},
      {node});
  step.Commit();
}

std::string NodeTable::PageState(int node) {
  if (Db() == nullptr) return {};
  board::Statement query = db_.Prepare(
      "SELECT p.state FROM pages p JOIN nodes n ON n.node = p.node AND n.since = p.since WHERE p.node = ?");
  return query && query.Bind(1, node).Step() ? query.Text(0) : std::string();
}

bool NodeTable::Answer(int node) {
  board::Transaction step(Opened());
  if (PageState(node) != "waiting") return false;
  Run("UPDATE pages SET state = 'chat' WHERE node = ?", {}, {node});
  step.Commit();
  return true;
}

void NodeTable::EndChat(int node) { Run("UPDATE pages SET state = 'over' WHERE node = ?", {}, {node}); }

void NodeTable::EndPage(int node) {
  board::Transaction step(Opened());
  Run("DELETE FROM pages WHERE node = ?", {}, {node});
  Run("DELETE FROM chat_lines WHERE node = ?", {}, {node});
  step.Commit();
}

void NodeTable::Say(int node, bool sysop, const std::string& text) {
  Run("INSERT INTO chat_lines (text, node, sysop) VALUES (?, ?, ?)", {text}, {node, sysop ? 1 : 0});
}

std::vector<std::string> NodeTable::Hear(int node, bool sysop) {
  std::vector<std::string> lines;
  if (Db() == nullptr) return lines;
  board::Transaction step(db_);
  long long last = 0;
  if (board::Statement query = db_.Prepare("SELECT id, text FROM chat_lines WHERE node = ? AND sysop = ? ORDER BY id")) {
    query.Bind(1, node).Bind(2, sysop ? 1 : 0);
    while (query.Step()) {
      last = query.Int(0);
      lines.push_back(query.Text(1));
    }
  }
  if (last > 0) Run("DELETE FROM chat_lines WHERE node = ? AND sysop = ? AND id <= ?", {}, {node, sysop ? 1 : 0, last});
  step.Commit();
  return lines;
}

int NodeTable::PostMessage(int from, const std::string& sender, int to, const std::string& text) {
  board::Transaction step(Opened());
  const long long fromSince = Number("SELECT since FROM nodes WHERE node = ?", {}, {from});
  int sent = 0;
  for (const NodeRow& row : List()) {
    if (row.node == from || row.caller.empty() || (to != kToAll && row.node != to)) continue;
    if (Quiet(row.node)) {
      if (to != kToAll) return kQuiet;  // the one recipient: nothing was written
      continue;
    }
    Run("INSERT INTO node_messages (sender, text, to_node, to_since, from_node, from_since) VALUES (?, ?, ?, ?, ?, ?)",
        {sender, text}, {row.node, static_cast<long long>(row.since), from, fromSince});
    ++sent;
  }
  step.Commit();
  return to != kToAll && sent == 0 ? kNotInUse : sent;
}

std::vector<NodeMessage> NodeTable::TakeMessages(int node) {
  std::vector<NodeMessage> messages;
  if (Db() == nullptr) return messages;
  // Every node looks once a second: a plain read first, the write lock only
  // when there is something to take.
  if (Number("SELECT EXISTS (SELECT 1 FROM node_messages WHERE to_node = ?)", {}, {node}) == 0) return messages;
  board::Transaction step(db_);
  const long long since = Number("SELECT since FROM nodes WHERE node = ?", {}, {node});
  long long last = 0;
  if (board::Statement query = db_.Prepare("SELECT id, from_node, sender, text, returned FROM node_messages"
                                           " WHERE to_node = ? AND to_since = ? ORDER BY id")) {
    query.Bind(1, node).Bind(2, std::int64_t{since});
    while (query.Step()) {
      last = query.Int(0);
      messages.push_back({static_cast<int>(query.Int(1)), query.Text(2), query.Text(3), query.Int(4) != 0});
    }
  }
  if (last > 0) Run("DELETE FROM node_messages WHERE to_node = ? AND id <= ?", {}, {node, last});
  step.Commit();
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
  board::Transaction step(Opened());
  Run("DELETE FROM logins WHERE at < ?", {}, {static_cast<long long>(at) - kKeepLogins});
  Run("INSERT INTO logins (caller, node, at) VALUES (?, ?, ?)", {caller}, {node, static_cast<long long>(at)});
  step.Commit();
}

std::vector<LoginRow> NodeTable::Logins(std::time_t since, int max) {
  std::vector<LoginRow> rows;
  if (Db() == nullptr) return rows;
  if (board::Statement query =
          db_.Prepare("SELECT node, caller, at FROM logins WHERE at >= ? ORDER BY at DESC, rowid DESC LIMIT ?")) {
    query.Bind(1, static_cast<std::int64_t>(since)).Bind(2, max);
    while (query.Step()) {
      rows.push_back({static_cast<int>(query.Int(0)), query.Text(1), static_cast<std::time_t>(query.Int(2))});
    }
  }
  return rows;
}

void NodeTable::SetModule(int node, const std::string& module) {
  Run("UPDATE nodes SET module = ? WHERE node = ?", {module}, {node});
}

std::vector<NodeRow> NodeTable::List() {
  std::vector<NodeRow> rows;
  if (Db() == nullptr) return rows;
  // A table an older server made has no pages.
  board::Statement query = db_.Prepare(
      "SELECT n.node, pid, caller, module, n.since, address, line, p.state FROM nodes n"
      " LEFT JOIN pages p ON p.node = n.node AND p.since = n.since ORDER BY n.node");
  const bool paged = static_cast<bool>(query);
  if (!paged) query = db_.Prepare("SELECT node, pid, caller, module, since, address, line FROM nodes ORDER BY node");
  while (query.Step()) {
    rows.push_back({static_cast<int>(query.Int(0)), static_cast<long>(query.Int(1)), query.Text(2), query.Text(3),
                    static_cast<std::time_t>(query.Int(4)), query.Text(5), query.Text(6),
                    paged ? query.Text(7) : std::string()});
  }
  return rows;
}

long long NodeTable::Number(const char* sql, const std::vector<std::string>& texts,
                            const std::vector<long long>& numbers) {
  if (Db() == nullptr) return 0;
  board::Statement query = db_.Prepare(sql);
  if (!query) return 0;
  int at = 1;
  for (const auto& text : texts) query.Bind(at++, text);
  for (const long long number : numbers) query.Bind(at++, std::int64_t{number});
  return query.Step() ? query.Int(0) : 0;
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
  board::Transaction transaction(db_);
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
  transaction.Commit();
  return turn;
}

SignUpLimit NodeTable::SignUp(const std::string& address, int perAddress, int perHour, bool take, std::time_t now) {
  if (Db() == nullptr) return SignUpLimit::Ok;
  const long long at = now;
  board::Transaction transaction(db_);
  if (take) Run("DELETE FROM signups WHERE at <= ?", {}, {at - kSignUpWindow});
  auto limit = SignUpLimit::Ok;
  if (perAddress > 0 && Number("SELECT COUNT(*) FROM signups WHERE address = ? AND at > ?", {address},
                               {at - kSignUpWindow}) >= perAddress) {
    limit = SignUpLimit::Address;
  } else if (perHour > 0 &&
             Number("SELECT COUNT(*) FROM signups WHERE at > ?", {}, {at - kSignUpWindow}) >= perHour) {
    limit = SignUpLimit::Board;
  } else if (take) {
    Run("INSERT INTO signups (address, at) VALUES (?, ?)", {address}, {at});
  }
  transaction.Commit();  // the old ones are gone also when this one is refused
  return limit;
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
