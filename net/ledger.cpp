/*
 * Keeps the network part's tables in the database it is handed, through statements prepared on
 * first use and then held in numbered slots. A call fetches its slot's statement already reset,
 * binds, runs, and hands a failure to Fail, which throws. No call opens a transaction, so a caller
 * whose steps must stand or fall together has to put one around them. The database is held by
 * reference and must outlive the ledger.
 */
#include "net/ledger.h"

#include <algorithm>

#include "msgareas/messages.h"

namespace quor::net {
namespace {

constexpr const char* kTables =
    "CREATE TABLE IF NOT EXISTS net_seen (key TEXT PRIMARY KEY) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS net_counters (name TEXT PRIMARY KEY, value INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS net_scanned (area TEXT PRIMARY KEY, high INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS net_pending (name TEXT PRIMARY KEY);";

}  // namespace

Ledger::Ledger(board::Database& db) : db_(db) {
  if (!db_.Exec(kTables)) Fail();
}

Ledger::~Ledger() = default;

void Ledger::Fail() { throw msgareas::MessageBaseError(std::string("messages.db: ") + db_.Message()); }

// A filled slot ignores sql, so each number must stay with one SQL text. The reference points into
// the shared array: fetching the same slot again resets the statement under whoever still reads
// from it.
board::Statement& Ledger::Statement(int which, const char* sql) {
  board::Statement& statement = statements_[which];
  if (!statement && !(statement = db_.Prepare(sql))) Fail();
  statement.Reset();
  return statement;
}

bool Ledger::Remember(const std::string& key) {
  if (!Statement(0, "INSERT OR IGNORE INTO net_seen (key) VALUES (?)").Bind(1, key).Run()) Fail();
  // An ignored insert changes no row, so the count tells a new key from a known one without a
  // separate lookup.
  return db_.Changes() > 0;
}

// The counter holds the last value given; values wrap at 2^32.
std::uint32_t Ledger::Take(const std::string& counter, std::uint32_t count, std::uint32_t start) {
  // A new counter stores start + count - 1: start 5 and count 3 store 7 and return 5. A later Take
  // of 2 stores 9 and returns 8; start no longer matters then.
  board::Statement& next = Statement(1,
                                     "INSERT INTO net_counters (name, value) VALUES (?1, ?2 + ?3 - 1)"
                                     " ON CONFLICT (name) DO UPDATE SET value = value + ?3 RETURNING value");
  next.Bind(1, counter).Bind(2, std::int64_t{start}).Bind(3, std::int64_t{count});
  if (!next.Step()) Fail();
  const auto last = static_cast<std::uint64_t>(next.Int(0));
  // The row from RETURNING leaves the write statement open, and SQLite refuses to commit while one
  // is.
  next.Reset();
  return static_cast<std::uint32_t>(last - count + 1);
}

std::int64_t Ledger::Scanned(const std::string& area) {
  board::Statement& query = Statement(2, "SELECT high FROM net_scanned WHERE area = ?");
  const std::int64_t high = query.Bind(1, area).Step() ? query.Int(0) : 0;
  query.Reset();
  // A failed step also reads as 0, so the failure is told from an area without a row only here.
  if (query.failed()) Fail();
  return high;
}

void Ledger::SetScanned(const std::string& area, std::int64_t number) {
  // MAX keeps the mark from moving back: with 40 stored, setting 25 leaves 40.
  board::Statement& set = Statement(3,
                                    "INSERT INTO net_scanned (area, high) VALUES (?1, ?2)"
                                    " ON CONFLICT (area) DO UPDATE SET high = MAX(high, ?2)");
  if (!set.Bind(1, area).Bind(2, number).Run()) Fail();
}

std::vector<std::string> Ledger::Pending() {
  board::Statement& query = Statement(4, "SELECT name FROM net_pending ORDER BY name");
  std::vector<std::string> names;
  while (query.Step()) names.push_back(query.Text(0));
  query.Reset();
  if (query.failed()) Fail();
  return names;
}

void Ledger::AddPending(const std::string& name) {
  if (!Statement(5, "INSERT OR IGNORE INTO net_pending (name) VALUES (?)").Bind(1, name).Run()) Fail();
}

void Ledger::RemovePending(const std::string& name) {
  if (!Statement(6, "DELETE FROM net_pending WHERE name = ?").Bind(1, name).Run()) Fail();
}

std::int64_t Ledger::FindMsgid(const std::string& area, const std::string& msgid) {
  // The last condition keeps an empty msgid from matching messages that have none.
  board::Statement& query = Statement(7, "SELECT number FROM messages WHERE area = ? AND msgid = ? AND msgid <> ''");
  const std::int64_t number = query.Bind(1, area).Bind(2, msgid).Step() ? query.Int(0) : 0;
  query.Reset();
  if (query.failed()) Fail();
  return number;
}

void Ledger::SetMsgids(const std::string& area, const Msgids& numbered) {
  if (numbered.empty()) return;
  // quor_net_msgid(number): the MSGID the batch gives number, or NULL. It
  // is defined for this statement only: nothing stored names it, so other
  // programs use the base without it.
  const auto msgid = [&numbered](board::Argument value) -> std::optional<std::string> {
    const std::int64_t number = value.Int();
    // The binary search relies on numbered being in rising order, as do the range bounds taken
    // from its front and back.
    const auto it = std::lower_bound(numbered.begin(), numbered.end(), number,
                                     [](const auto& entry, std::int64_t n) { return entry.first < n; });
    if (it == numbered.end() || it->first != number) return std::nullopt;
    return it->second;
  };
  if (!db_.Define("quor_net_msgid", msgid, false)) Fail();
  bool done = false;
  std::size_t changed = 0;
  {
    // The statement lives in this inner block so that it is finished before the function it calls
    // is undefined; SQLite will not change a function while a statement is running.
    board::Statement set = db_.Prepare(
        "UPDATE messages SET msgid = quor_net_msgid(number)"
        " WHERE area = ?1 AND number BETWEEN ?2 AND ?3"
        " AND quor_net_msgid(number) IS NOT NULL");
    if (set) done = set.Bind(1, area).Bind(2, numbered.front().first).Bind(3, numbered.back().first).Run();
    changed = static_cast<std::size_t>(db_.Changes());
  }
  // The function holds a reference to numbered, so it must not outlast this call.
  db_.Undefine("quor_net_msgid");
  if (!done) Fail();
  // Fewer rows than MSGIDs: a message went from under the scan, whose
  // packet would then carry a MSGID the base does not know.
  if (changed != numbered.size()) throw msgareas::MessageBaseError("messages.db: a scanned message is gone");
}

}  // namespace quor::net
