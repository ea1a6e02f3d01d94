/*
 * Carries records between the echo areas in messages.db and the board's parts, both ways. Inbound,
 * Inbox::Add stores a row; Exchange later reads the rows, lets Checker judge each, hands the
 * accepted ones to their part's Take inside one state base transaction, commits, and then empties
 * the inbox. Outbound, a part's Sync returns records, Post stores them as messages with marks that
 * FindMarked can look up, and Sent confirms them. The two databases commit separately, so the
 * MSGIDs kept in ibbs_seen and net_ibbs_out are what stops a repeated step from applying or
 * posting a record twice.
 */
#include "net/interbbs_link.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>

#include "board/file_service.h"
#include "net/interbbs_booth.h"
#include "net/interbbs_wall.h"
#include "net/ledger.h"

namespace quor::net::interbbs {
namespace {

// The key on msgid lets MarkSeen tell a first sight from a repeat. ibbs_aside has no such key:
// Checker calls KeepAside only after MarkSeen has succeeded.
constexpr const char* kStateTables =
    "CREATE TABLE IF NOT EXISTS ibbs_seen (msgid TEXT PRIMARY KEY) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS ibbs_aside (id INTEGER PRIMARY KEY, tag TEXT NOT NULL, msgid TEXT NOT NULL,"
    " kludge TEXT NOT NULL, body TEXT NOT NULL);";

// Beside the ledger in messages.db: records between toss and part, and the
// marks of records posted for the scan.
constexpr const char* kTransportTables =
    "CREATE TABLE IF NOT EXISTS net_ibbs_inbox (id INTEGER PRIMARY KEY, tag TEXT NOT NULL, kludge TEXT NOT NULL,"
    " msgid TEXT NOT NULL, origin TEXT NOT NULL, path TEXT NOT NULL, body TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS net_ibbs_out (area TEXT NOT NULL, number INTEGER NOT NULL, kludge TEXT NOT NULL,"
    " msgid TEXT NOT NULL UNIQUE, PRIMARY KEY (area, number)) WITHOUT ROWID;";

// Reads the connection's latest error text, so call it before anything else runs on the same
// handle.
void MessagesFail(sqlite3* db) { throw msgareas::MessageBaseError(std::string("messages.db: ") + sqlite3_errmsg(db)); }

void MakeTransportTables(sqlite3* db) {
  if (sqlite3_exec(db, kTransportTables, nullptr, nullptr, nullptr) != SQLITE_OK) MessagesFail(db);
}

void Bind(sqlite3_stmt* statement, int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so callers may bind temporaries. Parameters count
  // from 1, while the result columns in Column count from 0.
  sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

std::string Column(sqlite3_stmt* statement, int index) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
  // NULL reads as empty. The byte count is asked for after the text, so it measures the UTF-8 form
  // and keeps any NUL bytes inside.
  return text == nullptr ? "" : std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, index)));
}

// A prepared statement of messages.db, finalised at the end of the scope.
class Query {
 public:
  Query(sqlite3* db, const char* sql) : db_(db) {
    // A throw here skips the destructor, but nothing leaks: SQLite leaves the statement null when
    // preparing fails.
    if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) MessagesFail(db);
  }
  ~Query() { sqlite3_finalize(statement_); }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  sqlite3_stmt* get() { return statement_; }
  // True while there is a row, false at the end. One call also runs an INSERT or DELETE to its
  // end, which is how ClearInbox and Post use it.
  bool Row() {
    const int step = sqlite3_step(statement_);
    if (step != SQLITE_ROW && step != SQLITE_DONE) MessagesFail(db_);
    return step == SQLITE_ROW;
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

std::string Hex8(std::uint32_t value) {
  // Eight digits and the closing NUL: 255 gives 000000ff.
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

// The text of a record's message without the tearline and Origin line the
// scan put after it, LF between lines.
std::string RecordBody(const MessageText& text) {
  std::size_t end = text.lines.size();
  // Works upwards from the last line and takes off at most one line of each sort, so the Origin
  // line must go first for the tearline to be last. The lines "a", "--- x", " * Origin: y" leave
  // "a" and its LF; a "---" further up stays as text.
  if (end > 0 && text.lines[end - 1].rfind(" * Origin: ", 0) == 0) --end;
  if (end > 0 && (text.lines[end - 1] == "---" || text.lines[end - 1].rfind("--- ", 0) == 0)) --end;
  std::string body;
  for (std::size_t i = 0; i < end; ++i) body += text.lines[i] + "\n";
  return body;
}

struct InboxRow {
  std::int64_t id;
  std::string tag, kludge, msgid, origin, path, body;
};

std::vector<InboxRow> ReadInbox(sqlite3* db) {
  // Order by id is the order of arrival, so of two rows with one MSGID the earlier is judged and
  // the later dropped.
  Query query(db, "SELECT id, tag, kludge, msgid, origin, path, body FROM net_ibbs_inbox ORDER BY id");
  std::vector<InboxRow> rows;
  while (query.Row()) {
    sqlite3_stmt* s = query.get();
    rows.push_back({sqlite3_column_int64(s, 0), Column(s, 1), Column(s, 2), Column(s, 3), Column(s, 4), Column(s, 5),
                    Column(s, 6)});
  }
  return rows;
}

// Every row was read under the network's lock, which every writer of the
// inbox holds: all of them go, at once.
void ClearInbox(sqlite3* db) {
  Query query(db, "DELETE FROM net_ibbs_inbox");
  query.Row();
}

// The checks every record passes before its part sees it. Echomail is not
// signed: what can be checked is that the record, its MSGID and its Origin
// line name one board, and that its path began there.
class Checker {
 public:
  Checker(const Settings& settings, const std::vector<std::unique_ptr<Part>>& parts, StateBase& state, const Log& log)
      : settings_(settings), parts_(parts), state_(state), log_(log) {}

  // The part's index, or -1 when the record goes no further.
  int Check(const InboxRow& row, Received& received) {
    // Tested before MarkSeen: once an empty MSGID was marked, every later record without one would
    // pass for a repeat and vanish without a log line.
    if (row.msgid.empty()) return Refuse(row, "it has no MSGID");
    // Marked before it is looked at: whatever becomes of it, it is looked at once.
    if (!state_.MarkSeen(row.msgid)) return -1;
    Record& record = received.record;
    std::string error;
    switch (ReadRecord(row.kludge, row.body, record, error)) {
      case ReadResult::kBad:
        return Refuse(row, error);
      case ReadResult::kNewer:
        // The MSGID is marked and the inbox row will be deleted, so the kludge and body are stored
        // here just as the row held them.
        state_.KeepAside(row.tag, row.msgid, row.kludge, row.body);
        log_("interbbs " + row.msgid + " kept aside: format version " + std::to_string(record.version) +
             " is newer than " + std::to_string(kVersion));
        return -1;
      case ReadResult::kRecord:
        break;
    }
    const auto origin = ParseAddress(record.Field("Origin").value_or(""));
    if (!origin) return Refuse(row, "no Origin: address");
    if (*origin == settings_.address) return Refuse(row, "it claims to come from this board");
    // The address is what stands before the first space; without a space the whole MSGID is
    // parsed.
    const auto msgidAddress = ParseAddress(row.msgid.substr(0, row.msgid.find(' ')));
    if (!msgidAddress || !(*msgidAddress == *origin)) return Refuse(row, "its MSGID is not of its Origin: address");
    const auto originLine = ParseAddress(row.origin);
    if (!originLine || !(*originLine == *origin)) return Refuse(row, "its Origin line is not of its Origin: address");
    // Compared only when a PATH came along and the origin is not a point. row.path is already cut
    // down to the first entry by Inbox::Add.
    if (!row.path.empty() && origin->point == 0 && row.path != origin->NetNode()) {
      return Refuse(row, "its PATH does not begin at its Origin: address");
    }
    const auto board = record.Field("Board");
    if (!board || !ValidBoardName(*board)) return Refuse(row, "no valid Board: name");
    int part = -1;
    for (std::size_t i = 0; i < parts_.size(); ++i) {
      // The loop does not stop at a match, so if two parts took the same kind the later one would
      // get it.
      if (parts_[i]->Takes(record.kind)) part = static_cast<int>(i);
    }
    if (part < 0) return Refuse(row, "kind " + record.kind + " is unknown");
    // Knowing the kind is not enough: a record of one part that arrives in the other part's area
    // is refused.
    if (parts_[part]->Tag() != row.tag) return Refuse(row, "kind " + record.kind + " does not travel in " + row.tag);
    received.msgid = row.msgid;
    received.origin = *origin;
    received.board = *board;
    return part;
  }

 private:
  // A refused record is marked too: a replay of it is not logged again.
  int Refuse(const InboxRow& row, const std::string& why) {
    // Gives -1 in every case, so Check can return its result directly. The row is not kept aside
    // and goes when the inbox is cleared.
    log_("interbbs " + (row.msgid.empty() ? std::string("record") : row.msgid) + " in " + row.tag +
         " refused: " + why);
    return -1;
  }

  // Held by reference: all four must outlive the checker, as they do in Exchange.
  const Settings& settings_;
  const std::vector<std::unique_ptr<Part>>& parts_;
  StateBase& state_;
  const Log& log_;
};

void Post(msgareas::MessageBase& base, std::time_t now, const NetConfig& config, const Settings& settings,
          const Part& part, const std::vector<Outgoing>& records) {
  const EchoArea* echo = config.FindEcho(settings.network, part.Tag());
  if (echo == nullptr || records.empty()) return;
  sqlite3* db = base.Handle();
  MakeTransportTables(db);
  // Messages and their marks are stored in one transaction, so no message is left without the mark
  // FindMarked needs.
  base.Begin();
  try {
    Query known(db, "SELECT 1 FROM net_ibbs_out WHERE msgid = ?");
    Query mark(db, "INSERT INTO net_ibbs_out (area, number, kludge, msgid) VALUES (?, ?, ?, ?)");
    for (const Outgoing& out : records) {
      sqlite3_reset(known.get());
      Bind(known.get(), 1, out.msgid);
      // Posted by an earlier run that ended before Sent, or earlier in this batch. Without the
      // skip, the UNIQUE msgid would fail the insert and undo the whole batch.
      if (known.Row()) continue;
      msgareas::Message message{.area = echo->area, .from = settings.name, .to = "All", .subject = out.subject,
                             .date = now, .body = Body(out.record)};
      // Drops one final LF; RecordBody puts an LF after each line again on the receiving side.
      if (!message.body.empty() && message.body.back() == '\n') message.body.pop_back();
      // Must come before the mark, which uses message.number; the number is not set above.
      base.Post(message);
      sqlite3_reset(mark.get());
      Bind(mark.get(), 1, echo->area);
      sqlite3_bind_int64(mark.get(), 2, message.number);
      Bind(mark.get(), 3, std::string(kKludge) + ": " + KludgeValue(out.record));
      Bind(mark.get(), 4, out.msgid);
      mark.Row();
    }
    base.Commit();
  } catch (...) {
    // Both statements are already finalised here, since leaving the try block destroys them before
    // the handler runs.
    base.Abandon();
    throw;
  }
}

}  // namespace

// --- the state base ---

StateBase::StateBase(const std::string& path) : path_(path) {
  Check(db_.Open(path, board::Access::Create, board::BusyPolicy::Timeout(10000)));
  Exec("PRAGMA journal_mode=WAL");
  // With WAL, FULL syncs the log at each commit. Exchange deletes inbox rows on the strength of
  // that commit, so losing it in a power cut would lose the records.
  Exec("PRAGMA synchronous=FULL");
  Exec(kStateTables);
}

void StateBase::Check(bool ok) {
  if (!ok) throw msgareas::MessageBaseError(path_ + ": " + db_.Message());
}

// Compares pointers, not text, and keeps the pointer, so pass string literals. A call that adds a
// statement may move the vector's elements: finish with one returned reference before asking for
// another.
board::Statement& StateBase::Cached(const char* sql) {
  for (auto& [text, statement] : statements_) {
    if (text == sql) {
      statement.Reset();
      statement.ClearBindings();
      return statement;
    }
  }
  board::Statement statement = db_.Prepare(sql);
  Check(static_cast<bool>(statement));
  return statements_.emplace_back(sql, std::move(statement)).second;
}

bool StateBase::Seen(const std::string& msgid) {
  board::Statement& s = Cached("SELECT 1 FROM ibbs_seen WHERE msgid = ?");
  const bool found = s.Bind(1, msgid).Step();
  // Step gives false both for no row and for an error; this tells them apart and has to come
  // before the reset.
  Check(!s.failed());
  s.Reset();
  return found;
}

bool StateBase::MarkSeen(const std::string& msgid) {
  Check(Cached("INSERT OR IGNORE INTO ibbs_seen (msgid) VALUES (?)").Bind(1, msgid).Run());
  // An ignored insert changes no row, so the first call for an MSGID gives true and the second
  // false. In Exchange the mark belongs to the open transaction and is committed together with
  // what Take stores.
  return db_.Changes() > 0;
}

void StateBase::KeepAside(const std::string& tag, const std::string& msgid, const std::string& kludge,
                          const std::string& body) {
  Check(Cached("INSERT INTO ibbs_aside (tag, msgid, kludge, body) VALUES (?, ?, ?, ?)")
            .Bind(1, tag)
            .Bind(2, msgid)
            .Bind(3, kludge)
            .Bind(4, body)
            .Run());
}

int StateBase::AsideCount() {
  board::Statement& s = Cached("SELECT count(*) FROM ibbs_aside");
  // A count gives one row even for an empty table, so no row means failure.
  Check(s.Step());
  const int count = static_cast<int>(s.Int(0));
  s.Reset();
  return count;
}

// --- the parts ---

std::vector<std::unique_ptr<Part>> MakeParts(const board::BoardConfig& board, const Settings& settings) {
  // An empty area name leaves its part out. The order here is the index that Checker returns and
  // Exchange uses for its lists.
  std::vector<std::unique_ptr<Part>> parts;
  if (!settings.wallArea.empty()) parts.push_back(MakeWallPart(board, settings));
  if (!settings.boothArea.empty()) parts.push_back(MakeBoothPart(board, settings.boothArea));
  return parts;
}

// --- the toss's side ---

Inbox::Inbox(const board::BoardConfig& board, const NetConfig& config, sqlite3* messages, const Log& log)
    : db_(messages) {
  std::string error;
  settings_ = LoadSettings(board, config, error);
  if (!error.empty()) log("interbbs: " + error);
  // insert_ stays null, and Add returns at once for every message.
  if (!settings_) return;
  MakeTransportTables(db_);
  if (sqlite3_prepare_v2(db_,
                         "INSERT INTO net_ibbs_inbox (tag, kludge, msgid, origin, path, body)"
                         " VALUES (?, ?, ?, ?, ?, ?)",
                         -1, &insert_, nullptr) != SQLITE_OK) {
    MessagesFail(db_);
  }
}

Inbox::~Inbox() { sqlite3_finalize(insert_); }

void Inbox::Add(const std::string& tag, const MessageText& text, const std::string& msgid) {
  if (!settings_ || (tag != settings_->wallArea && tag != settings_->boothArea)) return;
  const auto kludge = text.Kludge(kKludge);
  if (!kludge) return;
  const auto origin = OriginAddress(text.lines);
  // Keeps only the first entry of the first PATH line: "A B C" gives "A".
  const std::string path = text.path.empty() ? "" : text.path.front().substr(0, text.path.front().find(' '));
  // Reset comes first because a step that threw in an earlier call leaves the statement unreset,
  // and SQLite refuses to bind to it then.
  sqlite3_reset(insert_);
  Bind(insert_, 1, tag);
  Bind(insert_, 2, *kludge);
  Bind(insert_, 3, msgid);
  // A missing Origin line is stored as empty text, since the column takes no NULL; judging it is
  // left to Checker.
  Bind(insert_, 4, origin ? origin->Text() : "");
  Bind(insert_, 5, path);
  Bind(insert_, 6, DecodeText(RecordBody(text), text.Kludge("CHRS").value_or("")));
  if (sqlite3_step(insert_) != SQLITE_DONE) MessagesFail(db_);
  sqlite3_reset(insert_);
}

// --- the scan's side ---

std::optional<Marked> FindMarked(sqlite3* messages, const std::string& area, std::int64_t number) {
  // The scan may come here before anything was tossed or posted; without the tables the query
  // could not be prepared.
  MakeTransportTables(messages);
  Query query(messages, "SELECT kludge, msgid FROM net_ibbs_out WHERE area = ? AND number = ?");
  Bind(query.get(), 1, area);
  sqlite3_bind_int64(query.get(), 2, number);
  if (!query.Row()) return std::nullopt;
  return Marked{Column(query.get(), 0), Column(query.get(), 1)};
}

// --- both ---

void Exchange(const board::BoardConfig& board, const NetConfig& config, msgareas::MessageBase& base, std::time_t now,
              const Log& log) {
  std::string error;
  const auto settings = LoadSettings(board, config, error);
  if (!settings) {
    if (!error.empty()) log("interbbs: " + error);
    // Rows already waiting in the inbox stay there for a run with usable settings.
    return;
  }
  MakeTransportTables(base.Handle());
  // The parts' files are the modules' own, read and written by their code.
  board::UseBoardFilesOutsideVisits();
  StateBase state(board.dataDir + kStateFile);
  Ledger ledger(base.Connection());
  const auto parts = MakeParts(board, *settings);
  // The lambda captures ledger, settings and now by reference, so neither the context nor its
  // newMsgid may be kept beyond this call.
  Context context{board, *settings, state, now, log, [&] {
                    return settings->address.Text() + " " + Hex8(ledger.Next("msgid", static_cast<std::uint32_t>(now)));
                  }};

  const auto rows = ReadInbox(base.Handle());
  if (!rows.empty()) {
    std::vector<std::vector<Received>> taken(parts.size());
    Checker checker(*settings, parts, state, log);
    // Covers the marks, the records kept aside and whatever Take stores. If the run dies before
    // the commit, none of it stands and the inbox rows are still there to be judged afresh.
    board::Transaction transaction(state.db());
    state.Check(transaction.ok());
    for (const InboxRow& row : rows) {
      Received received;
      const int part = checker.Check(row, received);
      if (part >= 0) taken[part].push_back(std::move(received));
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (!taken[i].empty()) parts[i]->Take(taken[i], context);
    }
    // Must precede ClearInbox: the other way round, a crash in between would lose records that no
    // part had taken.
    state.Check(transaction.Commit());
    // A crash before this leaves rows that are all seen: taken once only.
    ClearInbox(base.Handle());
  }
  // Runs even when the inbox was empty, because local changes have to go out regardless.
  for (const auto& part : parts) {
    const std::vector<Outgoing> out = part->Sync(context);
    Post(base, now, config, *settings, *part, out);
    std::vector<std::string> msgids;
    for (const Outgoing& o : out) msgids.push_back(o.msgid);
    // Only after Post has committed. If the run ends before this, Sync returns the same records
    // next time and Post skips them by MSGID.
    if (!msgids.empty()) part->Sent(msgids, context);
  }
}

}  // namespace quor::net::interbbs
