/*
 * Keeps the booth's data file and a set of SQLite tables in step, and turns what changed into
 * records for the other boards. A received record passes through BoothPart::Take, ReadBoothRecord
 * and BoothNetwork::Take into the tables only. The file changes in BoothNetwork::Sync, which loads
 * a View of the tables, reconciles it with the file and queues outgoing records in booth_outbox.
 * Outbox hands those out until Sent removes them. Questions and write-ins are known by the MSGID
 * of their record, and votes travel as each board's whole count, so a newer tally replaces the
 * older one.
 */
#include "net/interbbs_booth.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <set>

#include "board/file_service.h"
#include "board/files.h"
#include "board/sqlite.h"
#include "host/cp437.h"
#include "host/text.h"
#include "msgareas/messages.h"
#include "net/address.h"
#include "net/interbbs.h"

namespace quor::net {
namespace {

using vote::VoteData;

// Run by each BoothNetwork as it is made, so every statement must do nothing when its table is
// already there. Answers, tallies and counts name a question without needing its row, since they
// may arrive before it. booth_meta's value has no type because it holds integers (the serial, the
// journal's hash) as well as the journal's file image.
constexpr const char* kTables =
    "CREATE TABLE IF NOT EXISTS booth_questions (id TEXT PRIMARY KEY, board TEXT NOT NULL, author BLOB NOT NULL,"
    " text BLOB NOT NULL, date INTEGER NOT NULL, state INTEGER NOT NULL, position INTEGER NOT NULL,"
    " logged INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS booth_answers (question TEXT NOT NULL, id TEXT NOT NULL, text BLOB NOT NULL,"
    " seq INTEGER NOT NULL, position INTEGER NOT NULL, remote INTEGER NOT NULL, sent INTEGER NOT NULL,"
    " logged INTEGER NOT NULL, PRIMARY KEY (question, id)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS booth_tallies (question TEXT NOT NULL, board TEXT NOT NULL, name TEXT NOT NULL,"
    " serial INTEGER NOT NULL, PRIMARY KEY (question, board)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS booth_counts (question TEXT NOT NULL, board TEXT NOT NULL, answer TEXT NOT NULL,"
    " votes INTEGER NOT NULL, PRIMARY KEY (question, board, answer)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS booth_outbox (number INTEGER PRIMARY KEY, msgid TEXT NOT NULL UNIQUE, kind INTEGER NOT "
    "NULL,"
    " body TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS booth_meta (key TEXT PRIMARY KEY, value) WITHOUT ROWID;";

// What a step of a statement came to.
enum Stepped { kRow, kDone, kError };

// A question's life on this board. Retracting: its board deleted it, and
// it is still in the file until the next sync.
enum State { kWaiting = 0, kPlaced = 1, kRetracting = 2, kGone = 3 };

// The longest author and text that leave one byte of the file's field for the ending zero.
// ReadBoothRecord refuses a longer text, while BoothNetwork::Take cuts the author it builds.
constexpr int kNameChars = vote::kNameSize - 1;
constexpr int kTextChars = vote::kTextSize - 1;

// "ADDR SERIAL" as a MSGID writes it, serial eight hex digits; nullopt
// for anything else. The address is given back as Address::Text writes it.
std::optional<std::pair<Address, std::string>> ParseId(std::string_view id) {
  // Ids are keys in the tables, so one id may have one spelling only: the address must read as
  // Address::Text writes it, and the serial must be lower case. 0a1b2c3d passes, 0A1B2C3D does
  // not. A second blank ends up in the serial and fails there.
  const auto blank = id.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const auto address = ParseAddress(id.substr(0, blank));
  const std::string_view serial = id.substr(blank + 1);
  if (!address || address->Text() != id.substr(0, blank) || serial.size() != 8) return std::nullopt;
  for (char c : serial) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return std::pair{*address, std::string(serial)};
}

// Whether the id was given out by the board at origin. Both addresses are compared parsed, so the
// spelling of origin does not matter; an unreadable id or origin gives false. Take rests on this
// to let a board put up, write in and delete under its own address only.
bool IdFrom(std::string_view id, const std::string& origin) {
  const auto parsed = ParseId(id);
  const auto from = ParseAddress(origin);
  return parsed && from && parsed->first == *from;
}

// Both bounds are included; text that is no number and a number out of range both give nullopt.
std::optional<std::int64_t> Number(std::string_view text, std::int64_t low, std::int64_t high) {
  const auto value = StrictNumber<std::int64_t>(text);
  if (!value || *value < low || *value > high) return std::nullopt;
  return value;
}

// An answer's id in a tally: a question's own answer by its number, or a
// write-in's id.
bool AnswerRef(std::string_view ref) { return Number(ref, 1, vote::kMaxAnswers) || ParseId(ref); }

// Judges a CP437 byte, not UTF-8. Control bytes, DEL and 0xFF, CP437's no-break space, are left
// out.
bool Printable(unsigned char c) { return (c >= 0x20 && c < 0x7F) || (c >= 0x80 && c <= 0xFE); }

// The text of a fixed field of the file.
std::string Field(const char* field, std::size_t size) { return std::string(field, ::strnlen(field, size)); }

// Recognises the file a broken-off sync had read. The value is kept in booth_meta, so a changed
// formula would no longer match a journal written before the change. The multiplication wraps at
// 64 bits, which is well defined for an unsigned type.
std::uint64_t Hash(const vote::VoteBytes& bytes) {
  std::uint64_t hash = 1469598103934665603ull;
  for (unsigned char byte : bytes) hash = (hash ^ byte) * 1099511628211ull;
  return hash;
}

// A body as one text for the outbox, and back.
std::string Join(const BoothBody& body) {
  // One "Key: value" line for each header, an empty line, then the text lines, each ended by LF.
  // Split relies on exactly this form.
  std::string text;
  for (const auto& [key, value] : body.headers) text += key + ": " + value + "\n";
  text += "\n";
  for (const auto& line : body.lines) text += line + "\n";
  return text;
}

// Takes only what Join wrote, as each header is expected to hold ": ". Just the first empty line
// ends the headers; a later one is a text line. The LF at the very end adds no line: "Question:
// X", an empty line and "3 1" come back as one header and one line.
BoothBody Split(std::string_view text) {
  BoothBody body;
  bool headers = true;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (headers && line.empty()) {
      headers = false;
    } else if (headers) {
      const auto colon = line.find(": ");
      body.headers.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(colon + 2)));
    } else {
      body.lines.emplace_back(line);
    }
  }
  return body;
}

// The headers of a body, each once; refuses what the kind does not have.
class Headers {
 public:
  // Stops at the first header that is unknown or doubled, then looks for missing ones, so a body
  // passes only with exactly the names given, in whatever order. The outcome is told by error
  // alone, which must therefore be empty on entry; ReadBoothRecord clears it first.
  Headers(const BoothBody& body, std::initializer_list<const char*> names, std::string& error) : error_(error) {
    for (const auto& [key, value] : body.headers) {
      if (std::find(names.begin(), names.end(), key) == names.end()) {
        error_ = "unknown header " + key;
        return;
      }
      if (!values_.emplace(key, value).second) {
        error_ = "header " + key + " twice";
        return;
      }
    }
    for (const char* name : names) {
      if (values_.count(name) == 0) {
        error_ = std::string("no ") + name + " header";
        return;
      }
    }
  }
  bool ok() const { return error_.empty(); }
  // To be used only after ok(): at() throws for a name that was not filled in.
  const std::string& operator[](const char* name) const { return values_.at(name); }

 private:
  std::string& error_;
  std::map<std::string, std::string> values_ = {};
};

// A text of the record into the booth's form, at most chars characters.
bool TakeText(const std::string& utf8, int chars, const char* what, std::string& out, std::string& error) {
  // The length is measured after the conversion, where a character is one byte, so a letter of two
  // UTF-8 bytes counts once. A text made up of nothing but escape sequences or control bytes comes
  // out empty and is refused. The result is read from error, which must be empty before the call.
  out = BoothInputText(utf8);
  if (out.empty()) error = std::string("empty ") + what;
  if (out.size() > static_cast<std::size_t>(chars)) error = std::string(what) + " longer than its field";
  return error.empty();
}

// Like TakeText, tells its result by error, so an error left from an earlier check would make a
// good id fail.
bool TakeId(const std::string& id, const char* what, std::string& error) {
  if (!ParseId(id)) error = std::string("bad ") + what + " id";
  return error.empty();
}

}  // namespace

// The spelling used on the wire. BoothKind finds a kind by comparing with these names, so the two
// directions cannot drift apart.
const char* BoothKindName(BoothRecord::Kind kind) {
  switch (kind) {
    case BoothRecord::Kind::Question: return "QUESTION";
    case BoothRecord::Kind::WriteIn: return "WRITEIN";
    case BoothRecord::Kind::Retract: return "QUESTIONDEL";
    case BoothRecord::Kind::Tally: return "TALLY";
  }
  return "";
}

// A new kind must be added to this list as well as to BoothKindName, or its records are not
// recognised when they arrive.
std::optional<BoothRecord::Kind> BoothKind(std::string_view name) {
  for (auto kind : {BoothRecord::Kind::Question, BoothRecord::Kind::WriteIn, BoothRecord::Kind::Retract,
                    BoothRecord::Kind::Tally}) {
    if (name == BoothKindName(kind)) return kind;
  }
  return std::nullopt;
}

// Gives a text the form in which the booth's file can hold it: escape sequences out, then CP437,
// then printable bytes only. "a", ESC, "[31m", "b" gives "ab", because the skip ends on the final
// byte m and the loop steps past it. ESC with one other character loses both, and ESC [ with no
// final byte takes the rest of the text with it. The result may be empty.
std::string BoothInputText(std::string_view utf8) {
  std::string cleaned;
  for (std::size_t at = 0; at < utf8.size(); ++at) {
    if (utf8[at] != '\x1B') {
      cleaned.push_back(utf8[at]);
      continue;
    }
    // A key reader takes a whole sequence as one key, never as text: ESC,
    // an optional [ with its parameters, and the final byte.
    if (at + 1 < utf8.size() && utf8[at + 1] == '[') {
      at += 2;
      while (at < utf8.size() && !(utf8[at] >= 0x40 && utf8[at] <= 0x7E)) ++at;
    } else if (at + 1 < utf8.size()) {
      ++at;
    }
  }
  std::string out;
  for (char c : ToCp437(cleaned)) {
    if (Printable(static_cast<unsigned char>(c))) out.push_back(c);
  }
  return out;
}

// The counterpart of ReadBoothRecord; a header or line changed here must change there too, and
// rows waiting in the outbox are still in the old form. The record's texts are CP437 and are
// turned into UTF-8 for the body. The question's text is the first line and its answers follow, so
// Answers: 2 goes with three lines.
BoothBody WriteBoothRecord(const BoothRecord& record) {
  BoothBody body;
  body.headers.emplace_back("Question", record.question);
  switch (record.kind) {
    case BoothRecord::Kind::Question:
      body.headers.emplace_back("Author", Cp437ToUtf8(record.author));
      body.headers.emplace_back("Date", interbbs::FormatTime(static_cast<std::time_t>(record.date)));
      body.headers.emplace_back("Answers", std::to_string(record.answers.size()));
      body.lines.push_back(Cp437ToUtf8(record.text));
      for (const auto& answer : record.answers) body.lines.push_back(Cp437ToUtf8(answer));
      break;
    case BoothRecord::Kind::WriteIn:
      body.headers.emplace_back("Answer", record.answer);
      body.lines.push_back(Cp437ToUtf8(record.answerText));
      break;
    case BoothRecord::Kind::Retract: break;
    case BoothRecord::Kind::Tally:
      body.headers.emplace_back("Serial", std::to_string(record.serial));
      // The votes come first because a write-in's id has a blank inside; the reader splits at the
      // first blank and takes all the rest as the answer. "5 2" means five votes for answer 2.
      for (const auto& [answer, votes] : record.counts) body.lines.push_back(std::to_string(votes) + " " + answer);
      break;
  }
  return body;
}

// Checks a body completely before giving back a record: the exact headers of the kind, the ids,
// the numbers and ranges, the number of lines, then the texts. Every failure gives nullopt with
// the reason in error. It serves received records and the board's own outbox alike, and it knows
// neither sender nor MSGID, so the checks on those are left to BoothPart::Take and
// BoothNetwork::Take.
std::optional<BoothRecord> ReadBoothRecord(BoothRecord::Kind kind, const BoothBody& body, std::string& error) {
  error.clear();
  BoothRecord record;
  record.kind = kind;
  auto fail = [&]() -> std::optional<BoothRecord> { return std::nullopt; };
  switch (kind) {
    case BoothRecord::Kind::Question: {
      const Headers h(body, {"Question", "Author", "Date", "Answers"}, error);
      if (!h.ok() || !TakeId(h["Question"], "question", error)) return fail();
      record.question = h["Question"];
      const auto date = interbbs::ParseTime(h["Date"]);
      const auto answers = Number(h["Answers"], 0, vote::kMaxAnswers);
      if (!date || !answers) {
        error = !date ? "bad Date" : "bad Answers";
        return fail();
      }
      record.date = *date;
      // The question's own text is one line more than its answers: Answers: 3 needs four lines.
      // The check also makes lines[0] below certain to exist.
      if (body.lines.size() != static_cast<std::size_t>(*answers) + 1) {
        error = "not a question and its answers";
        return fail();
      }
      if (!TakeText(h["Author"], kNameChars, "author", record.author, error) ||
          !TakeText(body.lines[0], kTextChars, "question", record.text, error)) {
        return fail();
      }
      for (std::size_t a = 1; a < body.lines.size(); ++a) {
        if (!TakeText(body.lines[a], kTextChars, "answer", record.answers.emplace_back(), error)) return fail();
      }
      return record;
    }
    case BoothRecord::Kind::WriteIn: {
      const Headers h(body, {"Question", "Answer"}, error);
      if (!h.ok() || !TakeId(h["Question"], "question", error) || !TakeId(h["Answer"], "answer", error)) {
        return fail();
      }
      record.question = h["Question"];
      record.answer = h["Answer"];
      if (body.lines.size() != 1) {
        error = "not one answer";
        return fail();
      }
      if (!TakeText(body.lines[0], kTextChars, "answer", record.answerText, error)) return fail();
      return record;
    }
    case BoothRecord::Kind::Retract: {
      const Headers h(body, {"Question"}, error);
      if (!h.ok() || !TakeId(h["Question"], "question", error)) return fail();
      record.question = h["Question"];
      if (!body.lines.empty()) {
        error = "text in a retraction";
        return fail();
      }
      return record;
    }
    case BoothRecord::Kind::Tally: {
      const Headers h(body, {"Question", "Serial"}, error);
      if (!h.ok() || !TakeId(h["Question"], "question", error)) return fail();
      record.question = h["Question"];
      const auto serial = Number(h["Serial"], 1, INT64_MAX);
      if (!serial) {
        error = "bad Serial";
        return fail();
      }
      record.serial = *serial;
      if (body.lines.size() > static_cast<std::size_t>(vote::kMaxAnswers)) {
        error = "more answers than a question has";
        return fail();
      }
      std::set<std::string> refs;
      int sum = 0;
      // A line needs at least one vote, as the writer leaves out answers that have none, and the
      // same answer twice would make the count ambiguous. "12 3" is read as twelve votes for
      // answer 3.
      for (const auto& line : body.lines) {
        const auto blank = line.find(' ');
        const auto votes = Number(std::string_view(line).substr(0, blank), 1, kMaxTallyVotes);
        const std::string ref = blank == std::string::npos ? "" : line.substr(blank + 1);
        if (!votes || !AnswerRef(ref) || !refs.insert(ref).second) {
          error = "bad tally line";
          return fail();
        }
        sum += static_cast<int>(*votes);
        record.counts.emplace_back(ref, static_cast<int>(*votes));
      }
      // Each line may be within the limit while the lines together are not, so the sum is held to
      // the same limit.
      if (sum > kMaxTallyVotes) {
        error = "more votes than a booth has voters";
        return fail();
      }
      return record;
    }
  }
  return fail();
}

// The network's view of the booth, loaded whole for a sync.
struct BoothNetwork::View {
  // One row of booth_answers. Its id is "1", "2" and so on for the question's own answers, and the
  // MSGID of its record for a write-in.
  struct Answer {
    std::string id = {};
    std::string text = {};
    // Orders the answers: the question's own count from 0, write-ins start at 1000 or above. Load
    // sorts by it, so answers from the network go into the file's question in this order.
    std::int64_t seq = 0;
    int position = -1;  // in the file's question; -1: not there (no room yet)
    // Must be exactly what the last sync added to the file's count, as Reconcile subtracts it to
    // find the board's own votes.
    int remote = 0;     // the other boards' votes now in the file's count
    int sent = 0;       // the board's own votes as last sent
    bool logged = false;
    // Set with every change to the row; Store writes only rows that have it, so a change without
    // it is lost.
    bool dirty = false;
  };
  struct Question {
    std::string id = {};
    std::string board = {};
    // For a question from another board this already has "@" and the board's name, cut to the
    // field, since Holds compares it with what stands in the file.
    std::string author = {};  // as in the file
    std::string text = {};
    std::int64_t date = 0;
    int state = kWaiting;
    // The slot at the last sync. After the first step of Reconcile it is the slot in the file now
    // at hand.
    int position = -1;
    bool logged = false;
    bool dirty = false;
    std::vector<Answer> answers = {};  // by seq
  };
  std::vector<Question> questions = {};
  std::map<std::pair<std::string, std::string>, int> sums = {};  // (question, answer): other boards' votes
  // Ids of questions that ended in this sync; Store drops their answers and tallies and leaves
  // their rows as kGone.
  std::vector<std::string> gone = {};
};

// self is the board's address as text, the one its own ids begin with, and name is what it shows
// to others. The tables are made here if they are missing, so the other methods can count on them.
// The database is held by reference and must outlive the object.
BoothNetwork::BoothNetwork(board::Database& db, std::string self, std::string name)
    : db_(db), self_(std::move(self)), name_(std::move(name)) {
  Exec(kTables);
}

BoothNetwork::~BoothNetwork() = default;

// Always throws, so callers need no path after it. The message is the database's last one, so
// nothing else may be run on it between the failure and this call.
void BoothNetwork::Fail() { throw msgareas::MessageBaseError("network state: " + db_.Message()); }

void BoothNetwork::Exec(const char* sql) {
  if (!db_.Exec(sql)) Fail();
}

// Prepares each SQL text once and hands out the same statement afterwards, reset and with its
// bindings cleared. Two uses of one text must therefore not overlap: the second would reset the
// first in the middle of its rows. Statements are held by pointer, so a reference given out stays
// good while the list grows.
board::Statement& BoothNetwork::Statement(const char* sql) {
  for (auto& [text, statement] : statements_) {
    if (text == sql) {
      statement->Reset();
      statement->ClearBindings();
      return *statement;
    }
  }
  auto statement = std::make_unique<board::Statement>(db_.Prepare(sql));
  if (!*statement) Fail();
  return *statements_.emplace_back(sql, std::move(statement)).second;
}

namespace {

// A statement's bindings in order and its steps; reset when done.
class Query {
 public:
  explicit Query(board::Statement& statement) : s_(statement) {}
  // Resets on every way out, a thrown failure included, so that no statement is left open in the
  // middle of its rows when the transaction is to end.
  ~Query() { s_.Reset(); }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  Query& Text(const std::string& text) {
    s_.Bind(++at_, text);
    return *this;
  }
  Query& Blob(const std::string& bytes) {
    s_.BindBlob(++at_, bytes);
    return *this;
  }
  Query& Int(std::int64_t value) {
    s_.Bind(++at_, value);
    return *this;
  }
  Stepped Step() {
    if (s_.Step()) return kRow;
    return s_.failed() ? kError : kDone;
  }
  std::int64_t Get(int column) const { return s_.Int(column); }
  // Reads the raw bytes of a column, so the same call serves the TEXT ids and the CP437 texts
  // stored as BLOB.
  std::string GetText(int column) const { return s_.Blob(column); }

 private:
  board::Statement& s_;
  int at_ = 0;
};

}  // namespace

// The counter's next value, never below now: a base made again after a loss
// still gives ids and serials above the ones sent before it.
std::int64_t BoothNetwork::NextSerial(std::int64_t now) {
  // With an empty table and now = 1000 the value is 1000; a second call in the same second gives
  // 1001, and a call at 1500 gives 1500. The step returns a row because of RETURNING.
  Query q(
      Statement("INSERT INTO booth_meta (key, value) VALUES ('serial', ?1) ON CONFLICT (key)"
                " DO UPDATE SET value = max(value + 1, ?1) RETURNING value"));
  if (q.Int(now).Step() != kRow) Fail();
  return q.Get(0);
}

// Keeps the record as text under a MSGID fixed now, so that every later try to send it goes out
// under the same id. Called within Sync's transaction, it is kept or dropped together with the
// change it announces. The kind is stored as its number, so the order of the enum matters to
// waiting rows.
void BoothNetwork::Queue(const BoothRecord& record, const std::string& msgid) {
  Query q(Statement("INSERT INTO booth_outbox (msgid, kind, body) VALUES (?, ?, ?)"));
  if (q.Text(msgid).Int(static_cast<int>(record.kind)).Text(Join(WriteBoothRecord(record))).Step() != kDone) Fail();
}

// Drops what hangs on a question but not its row in booth_questions. That row, marked kGone, is
// what lets Take recognise late records of the question and ignore them.
void BoothNetwork::Forget(const std::string& question) {
  for (const char* sql :
       {"DELETE FROM booth_answers WHERE question = ?", "DELETE FROM booth_tallies WHERE question = ?",
        "DELETE FROM booth_counts WHERE question = ?"}) {
    Query q(Statement(sql));
    if (q.Text(question).Step() != kDone) Fail();
  }
}

// Stores one record in the tables and leaves the booth's file to the next Sync. Known means that
// there was nothing new to store, Refused that the record breaks a rule, with the reason in why; a
// database failure throws. The board's own address is refused as origin, since its tally would
// otherwise be added as another board's votes on top of its own.
BoothNetwork::Taken BoothNetwork::Take(const BoothRecord& record, const std::string& origin,
                                       const std::string& boardName, std::string& why) {
  why.clear();
  const auto refuse = [&](const char* reason) {
    why = reason;
    return Taken::Refused;
  };
  if (!ParseAddress(origin)) return refuse("no origin address");
  if (ParseAddress(origin) == ParseAddress(self_)) return refuse("a record in this board's own name");
  if (!ParseId(record.question)) return refuse("bad question id");
  // Stays -1 when the question is not known. That is no error: write-ins and tallies may come
  // first and are stored to wait for their question.
  int state = -1;
  {
    Query q(Statement("SELECT state FROM booth_questions WHERE id = ?"));
    const int step = q.Text(record.question).Step();
    if (step == kRow) state = static_cast<int>(q.Get(0));
    else if (step != kDone) Fail();
  }
  // Holds for every kind, so a late write-in or tally leaves no rows behind for a question that
  // has ended.
  if (state == kGone) return Taken::Known;
  switch (record.kind) {
    case BoothRecord::Kind::Question: {
      if (!IdFrom(record.question, origin)) return refuse("a question put up in another board's name");
      if (state >= 0) return Taken::Known;
      // The author as the file will show it, for instance "ann@Harbor", or with the origin's
      // address when no board name came along. It is cut before it is stored so that Holds later
      // finds the same text in the file.
      std::string author = record.author + "@" + (boardName.empty() ? origin : BoothInputText(boardName));
      author.resize(std::min<std::size_t>(author.size(), kNameChars));
      Query q(
          Statement("INSERT INTO booth_questions (id, board, author, text, date, state, position, logged)"
                    " VALUES (?, ?, ?, ?, ?, 0, -1, 0)"));
      if (q.Text(record.question).Text(boardName).Blob(author).Blob(record.text).Int(record.date).Step() != kDone) {
        Fail();
      }
      // Own answers get the ids "1", "2" and so on, by which tallies name them, and seq from 0,
      // below any write-in that came in earlier. Position -1 leaves it to Reconcile to place them.
      for (std::size_t a = 0; a < record.answers.size(); ++a) {
        Query answer(
            Statement("INSERT OR IGNORE INTO booth_answers"
                      " (question, id, text, seq, position, remote, sent, logged) VALUES (?, ?, ?, ?, -1, 0, 0, 0)"));
        if (answer.Text(record.question)
                .Text(std::to_string(a + 1))
                .Blob(record.answers[a])
                .Int(static_cast<int>(a))
                .Step() != kDone) {
          Fail();
        }
      }
      return Taken::Stored;
    }
    case BoothRecord::Kind::WriteIn: {
      if (!ParseId(record.answer)) return refuse("bad answer id");
      if (!IdFrom(record.answer, origin)) return refuse("an answer written in another board's name");
      // Written in later than any question's own answers, in arrival order.
      Query q(
          Statement("INSERT OR IGNORE INTO booth_answers (question, id, text, seq, position, remote, sent, logged)"
                    " VALUES (?1, ?2, ?3, coalesce((SELECT max(seq) FROM booth_answers WHERE question = ?1), 0)"
                    " + 1000, -1, 0, 0, 0)"));
      if (q.Text(record.question).Text(record.answer).Blob(record.answerText).Step() != kDone) Fail();
      // An id already stored makes the insert do nothing and change no row, which is how a
      // repeated write-in is told from a new one.
      return db_.Changes() > 0 ? Taken::Stored : Taken::Known;
    }
    case BoothRecord::Kind::Retract: {
      if (!IdFrom(record.question, origin)) return refuse("a question deleted in another board's name");
      // An unknown question is remembered as gone, so that it never comes
      // in when its own record arrives late.
      const int next = state == kPlaced || state == kRetracting ? kRetracting : kGone;
      // For a known question only the state changes. Its position, author and text must stay,
      // because Reconcile needs them to find the slot that is to be removed.
      Query q(
          Statement("INSERT INTO booth_questions (id, board, author, text, date, state, position, logged)"
                    " VALUES (?1, ?2, '', '', 0, ?3, -1, 0) ON CONFLICT (id) DO UPDATE SET state = ?3"));
      if (q.Text(record.question).Text(boardName).Int(next).Step() != kDone) Fail();
      if (next == kGone) Forget(record.question);
      return Taken::Stored;
    }
    case BoothRecord::Kind::Tally: {
      {
        Query q(Statement("SELECT serial FROM booth_tallies WHERE question = ? AND board = ?"));
        const int step = q.Text(record.question).Text(ParseAddress(origin)->Text()).Step();
        if (step == kRow && q.Get(0) >= record.serial) return Taken::Known;  // older, or the same again
        if (step != kRow && step != kDone) Fail();
      }
      // All counts are checked before the first write, so a refused tally leaves the board's
      // earlier one as it was.
      int sum = 0;
      for (const auto& [answer, votes] : record.counts) {
        if (votes < 0 || votes > kMaxTallyVotes || !AnswerRef(answer)) return refuse("a count out of range");
        sum += votes;
      }
      if (sum > kMaxTallyVotes) return refuse("more votes than a booth has voters");
      const std::string board = ParseAddress(origin)->Text();
      Query q(
          Statement("INSERT INTO booth_tallies (question, board, name, serial) VALUES (?1, ?2, ?3, ?4)"
                    " ON CONFLICT (question, board) DO UPDATE SET name = ?3, serial = ?4"));
      if (q.Text(record.question).Text(board).Text(boardName).Int(record.serial).Step() != kDone) Fail();
      // A tally is the board's whole count, not a difference. If 5 votes for answer 1 and 3 for
      // answer 2 are followed by 6 for answer 1 alone, the 3 must go, so the old rows are cleared
      // first.
      Query clear(Statement("DELETE FROM booth_counts WHERE question = ? AND board = ?"));
      if (clear.Text(record.question).Text(board).Step() != kDone) Fail();
      for (const auto& [answer, votes] : record.counts) {
        if (votes == 0) continue;
        Query count(
            Statement("INSERT OR REPLACE INTO booth_counts (question, board, answer, votes) VALUES (?, ?, ?, ?)"));
        if (count.Text(record.question).Text(board).Text(answer).Int(votes).Step() != kDone) Fail();
      }
      return Taken::Stored;
    }
  }
  return refuse("unknown kind");
}

// Reads every question that has not ended, with its answers in seq order, and the other boards'
// votes added up. The index holds places in the vector and not pointers, since the vector may move
// while it grows.
BoothNetwork::View BoothNetwork::Load() {
  View view;
  std::map<std::string, std::size_t> index;
  {
    Query q(
        Statement("SELECT id, board, author, text, date, state, position, logged FROM booth_questions"
                  " WHERE state <> 3 ORDER BY id"));
    int step;
    while ((step = q.Step()) == kRow) {
      View::Question& question = view.questions.emplace_back();
      question.id = q.GetText(0);
      question.board = q.GetText(1);
      question.author = q.GetText(2);
      question.text = q.GetText(3);
      question.date = q.Get(4);
      question.state = static_cast<int>(q.Get(5));
      question.position = static_cast<int>(q.Get(6));
      question.logged = q.Get(7) != 0;
      index.emplace(question.id, view.questions.size() - 1);
    }
    if (step != kDone) Fail();
  }
  {
    Query q(
        Statement("SELECT question, id, text, seq, position, remote, sent, logged FROM booth_answers"
                  " ORDER BY question, seq"));
    int step;
    while ((step = q.Step()) == kRow) {
      const auto found = index.find(q.GetText(0));
      if (found == index.end()) continue;  // a write-in ahead of its question
      View::Answer& answer = view.questions[found->second].answers.emplace_back();
      answer.id = q.GetText(1);
      answer.text = q.GetText(2);
      answer.seq = q.Get(3);
      answer.position = static_cast<int>(q.Get(4));
      answer.remote = static_cast<int>(q.Get(5));
      answer.sent = static_cast<int>(q.Get(6));
      answer.logged = q.Get(7) != 0;
    }
    if (step != kDone) Fail();
  }
  {
    // Adds up over the boards: 5 votes from one and 2 from another for the same answer give 7.
    // Questions that are not in the view may have sums too; nothing looks them up.
    Query q(Statement("SELECT question, answer, sum(votes) FROM booth_counts GROUP BY question, answer"));
    int step;
    while ((step = q.Step()) == kRow) view.sums[{q.GetText(0), q.GetText(1)}] = static_cast<int>(q.Get(2));
    if (step != kDone) Fail();
  }
  return view;
}

// Writes the dirty rows back. INSERT OR REPLACE puts in a whole new row, so the view has to carry
// every column of both tables; one added to a table must also be loaded and stored here.
void BoothNetwork::Store(const View& view) {
  for (const auto& question : view.questions) {
    if (question.dirty) {
      Query q(
          Statement("INSERT OR REPLACE INTO booth_questions (id, board, author, text, date, state, position, logged)"
                    " VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
      if (q.Text(question.id)
              .Text(question.board)
              .Blob(question.author)
              .Blob(question.text)
              .Int(question.date)
              .Int(question.state)
              .Int(question.position)
              .Int(question.logged)
              .Step() != kDone) {
        Fail();
      }
    }
    if (question.state == kGone) continue;
    for (const auto& answer : question.answers) {
      if (!answer.dirty) continue;
      Query q(
          Statement("INSERT OR REPLACE INTO booth_answers (question, id, text, seq, position, remote, sent, logged)"
                    " VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
      if (q.Text(question.id)
              .Text(answer.id)
              .Blob(answer.text)
              .Int(answer.seq)
              .Int(answer.position)
              .Int(answer.remote)
              .Int(answer.sent)
              .Int(answer.logged)
              .Step() != kDone) {
        Fail();
      }
    }
  }
  // Comes after the writes, so that it clears everything stored for a question that ended in this
  // sync.
  for (const auto& id : view.gone) Forget(id);
}

namespace {

using Question = decltype(BoothNetwork::View::questions)::value_type;

// Whether slot holds question: its author, its text, and its answers where
// they were put.
bool Holds(const VoteData& data, int slot, const Question& question) {
  if (!vote::SameName(data.author[slot], question.author.c_str()) ||
      Field(data.question[slot], vote::kTextSize) != question.text) {
    return false;
  }
  // Only answers that were given a place are compared. Answers in the file beyond those do not
  // spoil the match; they are write-ins that Reconcile picks up afterwards.
  for (const auto& answer : question.answers) {
    if (answer.position < 0) continue;
    if (answer.position >= data.answerCount[slot] ||
        Field(data.answer[slot][answer.position], vote::kTextSize) != answer.text) {
      return false;
    }
  }
  return true;
}

// The file's counts are 16 bits wide: 40000 becomes 32767 and a negative number 0.
std::int16_t Clamp16(int value) { return static_cast<std::int16_t>(std::clamp(value, 0, INT16_MAX)); }

}  // namespace

// Brings the file's data and the view together in steps whose order matters. Matching comes first,
// as the stored positions are from the last sync. Local write-ins are found before network answers
// are added, since until then whatever lies past the known answers was written here. Retracted
// questions leave before waiting ones come in, to free their slots. Votes come last, when every
// answer that fits has its place.
void BoothNetwork::Reconcile(VoteData& data, View& view, std::int64_t now, const MsgidSource& newMsgid,
                             const Log& log) {
  // Questions in the file in slot order. Slots only ever close up or grow
  // at the end, so the ones known are matched in order; one that no longer
  // matches was deleted here, what is past the last match is new here.
  // Room for the questions new here (at most a booth's worth), so that the
  // pointers taken below stay good while they are added.
  view.questions.reserve(view.questions.size() + static_cast<std::size_t>(data.questionCount));
  std::vector<Question*> placed;
  for (auto& question : view.questions) {
    if (question.state == kPlaced || question.state == kRetracting) placed.push_back(&question);
  }
  std::sort(placed.begin(), placed.end(), [](auto* a, auto* b) { return a->position < b->position; });
  int slot = 0;
  // With A, B and C known and A, C, D in the file: A matches slot 0, B does not match slot 1 and
  // is gone, C matches slot 1, and slot 2 is left over as the new question D. A failed match does
  // not move the slot on.
  for (Question* question : placed) {
    if (slot < data.questionCount && Holds(data, slot, *question)) {
      if (question->position != slot) question->dirty = true;
      question->position = slot++;
      continue;
    }
    // Only a question this board put up is withdrawn from the network. Another board's question
    // deleted here just ends here, and being kGone it does not come back.
    if (question->state == kPlaced && IdFrom(question->id, self_)) {
      Queue({.kind = BoothRecord::Kind::Retract, .question = question->id}, newMsgid());
    }
    question->state = kGone;
    question->dirty = true;
    view.gone.push_back(question->id);
  }
  for (; slot < data.questionCount; ++slot) {
    Question& question = view.questions.emplace_back();
    question.id = newMsgid();  // the question's record goes out under it
    question.board = name_;
    question.author = Field(data.author[slot], vote::kNameSize);
    question.text = Field(data.question[slot], vote::kTextSize);
    question.date = now;
    question.state = kPlaced;
    question.position = slot;
    question.dirty = true;
    BoothRecord record{.kind = BoothRecord::Kind::Question,
                       .question = question.id,
                       .author = question.author,
                       .date = now,
                       .text = question.text};
    // The answers count as known and placed at once, so the write-in step below does not announce
    // them again. Votes already cast on them differ from sent, which is 0, and so go out in the
    // tally of this same sync.
    for (int a = 0; a < data.answerCount[slot]; ++a) {
      const std::string text = Field(data.answer[slot][a], vote::kTextSize);
      record.answers.push_back(text);
      question.answers.push_back({.id = std::to_string(a + 1), .text = text, .seq = a, .position = a, .dirty = true});
    }
    Queue(record, question.id);
  }

  // Write-ins of the board's callers: answers past the last one put there.
  for (auto& question : view.questions) {
    if (question.state != kPlaced) continue;
    // Placed answers fill the positions from 0 without a gap, so their number is the first
    // position not yet known. With three known and five in the file, answers 3 and 4 are new.
    int known = 0;
    std::int64_t seq = 0;
    for (const auto& answer : question.answers) {
      if (answer.position >= 0) ++known;
      seq = std::max(seq, answer.seq);
    }
    for (int a = known; a < data.answerCount[question.position]; ++a) {
      // seq stays the same throughout the loop, and a keeps several write-ins apart: with a
      // highest seq of 2, the ones at positions 3 and 4 get 1005 and 1006.
      View::Answer answer{.id = newMsgid(),
                          .text = Field(data.answer[question.position][a], vote::kTextSize),
                          .seq = seq + 1000 + a,
                          .position = a,
                          .dirty = true};
      Queue(
          {.kind = BoothRecord::Kind::WriteIn, .question = question.id, .answer = answer.id, .answerText = answer.text},
          answer.id);
      question.answers.push_back(std::move(answer));
    }
  }

  // Deleted by their boards: gone from the file, the later slots moving up.
  std::sort(placed.begin(), placed.end(), [](auto* a, auto* b) { return a->position > b->position; });
  for (Question* question : placed) {
    if (question->state != kRetracting) continue;
    // The highest slot goes first, so removing it does not shift a retracted question still to
    // come. With 2 and 5 retracted, a question at 6 moves to 5 and then to 4.
    vote::RemoveQuestion(data, question->position);
    // Goes through the whole view and not just placed, because questions first seen in this sync
    // have slots that move up too.
    for (auto& other : view.questions) {
      if (other.state == kPlaced && other.position > question->position) {
        --other.position;
        other.dirty = true;
      }
    }
    question->state = kGone;
    question->dirty = true;
    view.gone.push_back(question->id);
  }

  // Questions from the network into free slots, newest first.
  std::vector<Question*> waiting;
  for (auto& question : view.questions) {
    if (question.state == kWaiting) waiting.push_back(&question);
  }
  // Equal dates are settled by id, so the order does not depend on how the rows happen to lie.
  std::sort(waiting.begin(), waiting.end(),
            [](auto* a, auto* b) { return a->date != b->date ? a->date > b->date : a->id < b->id; });
  for (Question* question : waiting) {
    // The question keeps waiting and is tried again at each sync. The logged flag is stored with
    // it, so the line is written once and not every time.
    if (data.questionCount >= vote::kMaxQuestions) {
      if (!question->logged) {
        log("vote: the booth's 20 questions are taken; question " + question->id + " waits for a free slot");
        question->logged = question->dirty = true;
      }
      continue;
    }
    const int q = data.questionCount++;
    vote::CopyText(data.author[q], vote::kNameSize, question->author.c_str());
    vote::CopyText(data.question[q], vote::kTextSize, question->text.c_str());
    data.answerCount[q] = 0;
    data.totalVotes[q] = 0;
    std::memset(data.answerVotes[q], 0, sizeof data.answerVotes[q]);
    // Clears the slot's mark in every row of voted, so that nothing left from an earlier question
    // there counts for the new one.
    for (auto& marks : data.voted) marks[q] = 0;
    question->state = kPlaced;
    question->position = q;
    question->dirty = true;
  }

  // Answers from the network while their questions have room.
  for (auto& question : view.questions) {
    if (question.state != kPlaced) continue;
    const int q = question.position;
    // For a question placed just now no answer has a position yet, so this adds its own answers
    // first and then the write-ins that were waiting for it. One that does not fit keeps position
    // -1 and takes no part in the counts below.
    for (auto& answer : question.answers) {
      if (answer.position >= 0) continue;
      if (vote::AddAnswer(data, q, answer.text.c_str())) {
        answer.position = data.answerCount[q] - 1;
        answer.dirty = true;
      } else if (!answer.logged) {
        log("vote: question " + question.id + " has its 20 answers; answer " + answer.id + " is not added");
        answer.logged = answer.dirty = true;
      }
    }
  }

  // Each answer's votes: the board's own (the file's count less what the
  // other boards' tallies put in at the last sync) and the latest tallies.
  for (auto& question : view.questions) {
    if (question.state != kPlaced) continue;
    const int q = question.position;
    BoothRecord tally{.kind = BoothRecord::Kind::Tally, .question = question.id};
    bool changed = false;
    int total = 0;
    for (auto& answer : question.answers) {
      if (answer.position < 0) continue;
      std::int16_t& votes = data.answerVotes[q][answer.position];
      // With 9 in the file, of which 4 were added at the last sync, 5 are the board's own. If the
      // tallies now come to 6, the file gets 11 and remote becomes 6, ready to be taken off next
      // time.
      const int own = std::max(0, votes - answer.remote);
      const auto sum = view.sums.find({question.id, answer.id});
      const int remote = sum == view.sums.end() ? 0 : sum->second;
      votes = Clamp16(own + remote);
      total += votes;
      if (remote != answer.remote) answer.remote = remote, answer.dirty = true;
      if (own != answer.sent) changed = true;
      if (own > 0) tally.counts.emplace_back(answer.id, own);
    }
    data.totalVotes[q] = Clamp16(total);
    // Only a change in the board's own votes sends a tally. New counts from elsewhere change the
    // file but not this, otherwise each tally would set off an answer from every other board.
    if (!changed) continue;
    int own = 0;
    for (const auto& [id, votes] : tally.counts) own += votes;
    // Receivers refuse such a tally in any case. sent is left alone, so the votes still count as
    // unsent at the next sync.
    if (own > kMaxTallyVotes) {
      log("vote: question " + question.id + " counts more votes than the booth has voters; its tally is not sent");
      continue;
    }
    // Marks as sent exactly what the tally carries. An answer without votes is not in it and gets
    // 0; the receiver drops its old count because it replaces the whole tally.
    for (auto& answer : question.answers) {
      if (answer.position < 0) continue;
      const auto it = std::find_if(tally.counts.begin(), tally.counts.end(),
                                   [&](const auto& count) { return count.first == answer.id; });
      answer.sent = it == tally.counts.end() ? 0 : it->second;
      answer.dirty = true;
    }
    // Each tally needs a higher serial than the one before it, as receivers ignore one that is
    // equal or lower.
    tally.serial = NextSerial(now);
    Queue(tally, newMsgid());
  }
}

// Runs Reconcile on the booth's file within UpdateVoteData and one database transaction. The
// tables are committed before the file is written, so a journal in booth_meta bridges the gap: the
// hash of the file as read and the full image it was to become. Returns how the file fared; a
// failure in the database or in Reconcile is thrown.
vote::SaveResult BoothNetwork::Sync(const std::string& dataPath, std::int64_t now, const MsgidSource& newMsgid,
                                    const Log& log) {
  bool written = false;
  std::exception_ptr failure;
  const vote::SaveResult result = vote::UpdateVoteData(dataPath, [&](VoteData& data) {
    try {
      board::Transaction transaction(db_);
      if (!transaction.ok()) Fail();
      const vote::VoteBytes read = vote::EncodeVoteData(data);
      // A sync that died between its commit and the file's rename: the
      // file as that sync read it gets what it was to be.
      {
        Query q(
            Statement("SELECT a.value, b.value FROM booth_meta a, booth_meta b"
                      " WHERE a.key = 'journal read' AND b.key = 'journal written'"));
        // A matching hash means that the tables are one step ahead of the file. Without the saved
        // image, votes and questions already entered in the tables would be missing from the file,
        // and Reconcile would take the missing questions for deleted ones.
        if (q.Step() == kRow && static_cast<std::uint64_t>(q.Get(0)) == Hash(read)) {
          vote::VoteBytes bytes{};
          const std::string image = q.GetText(1);
          std::memcpy(bytes.data(), image.data(), std::min(image.size(), bytes.size()));
          data = vote::DecodeVoteData(bytes);
          vote::Sanitize(data);
        }
      }
      View view = Load();
      Reconcile(data, view, now, newMsgid, log);
      Store(view);
      const vote::VoteBytes bytes = vote::EncodeVoteData(data);
      // Compared with the file as it was read, not as restored from the journal, so a restored
      // image is written even when this sync adds nothing to it.
      written = bytes != read;
      Exec("DELETE FROM booth_meta WHERE key IN ('journal read', 'journal written')");
      if (written) {
        Query read_hash(Statement("INSERT INTO booth_meta (key, value) VALUES ('journal read', ?)"));
        if (read_hash.Int(static_cast<std::int64_t>(Hash(read))).Step() != kDone) Fail();
        Query image(Statement("INSERT INTO booth_meta (key, value) VALUES ('journal written', ?)"));
        if (image.Blob(std::string(bytes.begin(), bytes.end())).Step() != kDone) Fail();
      }
      if (!transaction.Commit()) Fail();
    } catch (...) {
      // The exception is held back until UpdateVoteData has returned, and with written false the
      // callback asks for no write of the file.
      failure = std::current_exception();
      written = false;
    }
    return written;
  });
  if (failure) std::rethrow_exception(failure);
  // The journal goes only once the file is stored. After a failed write it stays, and the next
  // sync that reads the same old file picks up the image.
  if (written && result == vote::SaveResult::Stored) {
    Exec("DELETE FROM booth_meta WHERE key IN ('journal read', 'journal written')");
  }
  return result;
}

// Oldest first, so a question goes out ahead of its write-ins and tallies. The rows stay where
// they are, and a later call gives them again under the same MSGID until Sent removes them.
std::vector<std::pair<std::string, BoothRecord>> BoothNetwork::Outbox() {
  std::vector<std::pair<std::string, BoothRecord>> out;
  Query q(Statement("SELECT msgid, kind, body FROM booth_outbox ORDER BY number"));
  int step;
  while ((step = q.Step()) == kRow) {
    std::string error;
    const auto record = ReadBoothRecord(static_cast<BoothRecord::Kind>(q.Get(1)), Split(q.GetText(2)), error);
    if (record) out.emplace_back(q.GetText(0), *record);
  }
  if (step != kDone) Fail();
  return out;
}

// A MSGID that is no longer in the outbox is no error, as deleting nothing also ends in kDone.
void BoothNetwork::Sent(const std::string& msgid) {
  Query q(Statement("DELETE FROM booth_outbox WHERE msgid = ?"));
  if (q.Text(msgid).Step() != kDone) Fail();
}

// For showing whose question stands in a slot and how each board voted. Opens the state read-only
// and changes nothing; a state that cannot be opened or has no booth tables yet gives an empty
// list. data should be the booth's file as last synced, as the positions come from the tables.
std::vector<SharedQuestion> ReadSharedQuestions(const std::string& statePath, const VoteData& data) {
  std::vector<SharedQuestion> out;
  board::Database db;
  if (!db.Open(statePath, board::Access::ReadOnly, board::BusyPolicy::Timeout(2000)) ||
      db.Has("booth_questions") != board::Found::Yes || db.Has("booth_counts") != board::Found::Yes) {
    return out;
  }
  board::Statement questions =
      db.Prepare("SELECT id, board, position FROM booth_questions WHERE state IN (1, 2) ORDER BY position");
  board::Statement answers = db.Prepare("SELECT id, position FROM booth_answers WHERE question = ? AND position >= 0");
  // The left join keeps a board whose tally has no counts, so that it is listed with zeros.
  // Sorting by board brings its rows together, which the loop below needs to start a new entry at
  // each change of board.
  board::Statement tallies = db.Prepare(
      "SELECT t.board, t.name, c.answer, c.votes FROM booth_tallies t LEFT JOIN booth_counts c"
      " ON c.question = t.question AND c.board = t.board WHERE t.question = ? ORDER BY t.board");
  if (!questions || !answers || !tallies) return out;
  while (questions.Step()) {
    const int slot = static_cast<int>(questions.Int(2));
    // The file and the tables are read apart from each other and may differ for a moment, so slots
    // and answer positions are checked against data before they are used as an index.
    if (slot < 0 || slot >= data.questionCount) continue;
    SharedQuestion shared{.slot = slot, .board = questions.Text(1)};
    const std::string id = questions.Text(0);
    std::map<std::string, int> positions;
    answers.Reset();
    answers.Bind(1, id);
    while (answers.Step()) positions[answers.Text(0)] = static_cast<int>(answers.Int(1));
    tallies.Reset();
    tallies.Bind(1, id);
    std::string last;
    while (tallies.Step()) {
      if (shared.tallies.empty() || tallies.Text(0) != last) {
        last = tallies.Text(0);
        shared.tallies.push_back(
            {.board = tallies.Text(1), .votes = std::vector<int>(static_cast<std::size_t>(data.answerCount[slot]))});
      }
      // Votes for an answer that is unknown here or found no room have no column to go to and are
      // left out.
      const auto at = positions.find(tallies.Text(2));
      if (at != positions.end() && at->second >= 0 && at->second < data.answerCount[slot]) {
        shared.tallies.back().votes[static_cast<std::size_t>(at->second)] = static_cast<int>(tallies.Int(3));
      }
    }
    out.push_back(std::move(shared));
  }
  return out;
}

namespace {

// What a reader of the echo sees in the message list.
std::string Subject(const BoothRecord& record, const std::string& board) {
  switch (record.kind) {
    case BoothRecord::Kind::Question: return "Question: " + Cp437ToUtf8(record.text);
    case BoothRecord::Kind::WriteIn: return "Write-in: " + Cp437ToUtf8(record.answerText);
    case BoothRecord::Kind::Retract: return "Question deleted";
    case BoothRecord::Kind::Tally: return "Votes of " + board;
  }
  return "";
}

class BoothPart : public interbbs::Part {
 public:
  // The board's configuration is kept by reference and must live as long as the part.
  BoothPart(const board::BoardConfig& board, std::string tag) : board_(board), tag_(std::move(tag)) {}
  std::string Tag() const override { return tag_; }
  bool Takes(std::string_view kind) const override { return BoothKind(kind).has_value(); }

  // Turns each received record into a BoothRecord, makes the checks that need the MSGID or the
  // clock, and stores it. Refusing one writes a log line and goes on with the next, and a record
  // already known passes silently.
  void Take(const std::vector<interbbs::Received>& received, interbbs::Context& context) override {
    BoothNetwork net(context.state.db(), context.settings.address.Text(), context.settings.name);
    for (const interbbs::Received& in : received) {
      // Relies on the caller handing over only kinds that Takes accepted; any other would leave
      // nothing to dereference.
      const BoothRecord::Kind kind = *BoothKind(in.record.kind);
      BoothBody body{.lines = in.record.lines};
      for (const auto& [key, value] : in.record.fields) {
        // Sync puts these two on every record, outside the booth's own headers. Left in, they
        // would make ReadBoothRecord refuse the body as having an unknown header.
        if (key != "Origin" && key != "Board") body.headers.emplace_back(key, value);
      }
      std::string why;
      auto record = ReadBoothRecord(kind, body, why);
      // A question or an answer is known by the MSGID it came under.
      if (record && ((kind == BoothRecord::Kind::Question && record->question != in.msgid) ||
                     (kind == BoothRecord::Kind::WriteIn && record->answer != in.msgid))) {
        why = "its id is not its MSGID";
        record.reset();
      }
      // A date far ahead would keep a question first in line for a slot, a
      // serial far ahead (serials follow the sender's clock) would shut out
      // the board's own later tallies.
      constexpr std::int64_t kDay = 24 * 60 * 60;
      if (record && kind == BoothRecord::Kind::Question && record->date > context.now + kDay) {
        why = "its Date: is more than a day ahead";
        record.reset();
      }
      if (record && kind == BoothRecord::Kind::Tally && record->serial > context.now + kDay) {
        why = "its Serial: is more than a day ahead of the clock";
        record.reset();
      }
      if (record && net.Take(*record, in.origin.Text(), in.board, why) != BoothNetwork::Taken::Refused) continue;
      context.log("interbbs " + in.msgid + " refused: " + why);
    }
  }

  std::vector<interbbs::Outgoing> Sync(interbbs::Context& context) override {
    BoothNetwork net(context.state.db(), context.settings.address.Text(), context.settings.name);
    const std::string path = board::ResolveCase(board_.dataDir + vote::kDataFile);
    // A failed write does not stop the sending: what was queued was committed with the tables, and
    // the journal brings the file up later.
    if (net.Sync(path, context.now, context.newMsgid, context.log) != vote::SaveResult::Stored) {
      context.log("interbbs: " + std::string(vote::kDataFile) + " could not be written; the booth waits");
    }
    std::vector<interbbs::Outgoing> out;
    for (const auto& [msgid, record] : net.Outbox()) {
      interbbs::Record wire;
      wire.kind = BoothKindName(record.kind);
      wire.Set("Origin", context.settings.address.Text());
      wire.Set("Board", context.settings.name);
      BoothBody body = WriteBoothRecord(record);
      for (auto& [key, value] : body.headers) wire.Set(std::move(key), std::move(value));
      wire.lines = std::move(body.lines);
      out.push_back({.record = std::move(wire), .msgid = msgid, .subject = Subject(record, context.settings.name)});
    }
    return out;
  }

  // To be called with the MSGIDs that really went out. Those not named stay queued and are offered
  // again at the next Sync.
  void Sent(const std::vector<std::string>& msgids, interbbs::Context& context) override {
    BoothNetwork net(context.state.db(), context.settings.address.Text(), context.settings.name);
    for (const auto& msgid : msgids) net.Sent(msgid);
  }

 private:
  const board::BoardConfig& board_;
  std::string tag_;
};

}  // namespace

std::unique_ptr<interbbs::Part> MakeBoothPart(const board::BoardConfig& board, const std::string& tag) {
  board::UseBoardFilesOutsideVisits();  // the booth's file code runs on the host's file layer
  return std::make_unique<BoothPart>(board, tag);
}

}  // namespace quor::net
