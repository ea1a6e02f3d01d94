/*
 * Turns the board's configuration into its list of message areas, keeps the messages and last-read
 * marks in an SQLite base, and converts and wraps message text. MessageBase opens its file on
 * first use: Db sets the journal mode and brings the schema up to date before any query runs.
 * Posts made alone each have a transaction of their own; between Begin and Commit they share one,
 * and the areas' numbers are counted in memory until the end. Failures are thrown as
 * MessageBaseError, through Rollback where a write has to be undone and through Fail elsewhere.
 */
#include "msgareas/messages.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

#include "board/call_date.h"
#include "board/names.h"
#include "host/cp437.h"
#include "host/text.h"

namespace quor::msgareas {
namespace {

// The blank is part of the prefix, and keys are matched in lower case: "messagearea general.title"
// is the title of area GENERAL.
constexpr std::string_view kSectionPrefix = "messagearea ";

// Schema steps, one per version: a base at user_version v gets steps v and
// later, so an older board is brought up to date on its first open.
constexpr const char* kMigrations[] = {
    // 1: areas keep their high-water mark, so a deleted number is never
    // given again.
    "CREATE TABLE areas (name TEXT PRIMARY KEY, high INTEGER NOT NULL);"
    "CREATE TABLE messages ("
    " area TEXT NOT NULL, number INTEGER NOT NULL,"
    " sender TEXT NOT NULL, recipient TEXT NOT NULL, subject TEXT NOT NULL,"
    " posted INTEGER NOT NULL, reply_to INTEGER NOT NULL DEFAULT 0,"
    " body TEXT NOT NULL, received INTEGER NOT NULL DEFAULT 0,"
    " PRIMARY KEY (area, number));"
    "CREATE TABLE last_read ("
    " user TEXT NOT NULL COLLATE NOCASE, area TEXT NOT NULL, number INTEGER NOT NULL,"
    " PRIMARY KEY (user, area));",
    // 2: network messages keep their origin's address and their MSGID.
    "ALTER TABLE messages ADD COLUMN origin TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE messages ADD COLUMN msgid TEXT NOT NULL DEFAULT '';"
    "CREATE INDEX messages_msgid ON messages (area, msgid) WHERE msgid <> '';",
    // 3: names in their stored form (board/names.h); the editor stored the
    // CP437 bytes of its caller's name. Two last-read rows of one caller
    // become one.
    ("UPDATE messages SET sender = quor_stored_name(sender), recipient = quor_stored_name(recipient);"
     "UPDATE OR REPLACE last_read SET user = quor_stored_name(user);"),
};
// Follows from the list, so a schema change is a new step at its end. An edit to an older step
// would not reach a base that has already run it.
constexpr int kSchemaVersion = static_cast<int>(std::size(kMigrations));

// Node writes take milliseconds; a wait this long only runs out on a base
// something holds locked.
constexpr int kBusyMilliseconds = 5000;

// NormalName in SQL, for the schema steps only: nothing stored calls it, so
// any other program reads and writes the base without it.
std::optional<std::string> StoredName(board::Argument value) {
  if (value.IsNull()) return std::nullopt;
  return board::NormalName(value.Text());
}

// FromRow reads these columns by position, so the two must change together.
constexpr const char* kMessageColumns =
    "area, number, sender, recipient, subject, posted, reply_to, body, received, origin, msgid";

// Text that is no number from -32768 to 32767 gives the fallback.
int Level(const std::string& text, int fallback) {
  return static_cast<int>(Number(text, -32768, 32767).value_or(fallback));
}

Message FromRow(const board::Statement& row) {
  Message m;
  m.area = row.Text(0);
  m.number = row.Int(1);
  m.from = row.Text(2);
  m.to = row.Text(3);
  m.subject = row.Text(4);
  m.date = static_cast<std::time_t>(row.Int(5));
  m.replyTo = row.Int(6);
  m.body = row.Text(7);
  m.received = row.Int(8) != 0;
  m.origin = row.Text(9);
  m.msgid = row.Text(10);
  return m;
}

// The condition that hides other people's mail; binds ?2 (name) and ?3
// (sysop) after the area in ?1.
constexpr const char* kVisible =
    " AND (?3 OR area <> 'MAIL' OR sender = ?2 COLLATE NOCASE OR recipient = ?2 COLLATE NOCASE)";

// The next code point of utf8 at i (i moves past it), or -1 for broken UTF-8.
long NextCodePoint(std::string_view utf8, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(utf8[i++]);
  if (lead < 0x80) return lead;
  // The lead byte tells how many bytes follow. A continuation byte in its place, or 0xF8 and
  // above, is broken.
  const int extra = (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : -1;
  if (extra < 0) return -1;
  // Keeps the lead's own bits: 0x1F, 0x0F or 0x07 for one, two or three more bytes. E2 82 AC
  // starts with 2, then becomes 0x82 and at last 0x20AC.
  long code = lead & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    // The byte that does not fit is not consumed, so the next call starts with it: C3 41 gives -1
    // and then the letter A.
    if (i >= utf8.size() || (static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) return -1;
    code = (code << 6) | (static_cast<unsigned char>(utf8[i++]) & 0x3F);
  }
  return code;
}

}  // namespace

// Collects the fields by upper-case name in a map, so areas come out sorted whatever the order and
// case in the configuration. Private mail is always there and always first, configured or not.
std::vector<MessageArea> MessageAreas(const board::BoardConfig& board) {
  std::map<std::string, MessageArea> sections;
  std::map<std::string, std::string> echoes;
  for (const auto& [key, value] : board.values) {
    const auto dot = key.rfind('.');
    // The last dot ends the name, so an area's name may hold dots itself: "messagearea a.b.title"
    // is area A.B. A dot right after the prefix leaves no name, and the key is skipped.
    if (key.rfind(kSectionPrefix, 0) != 0 || dot == std::string::npos || dot <= kSectionPrefix.size()) continue;
    const std::string name = Upper(std::string(Trim(std::string_view(key).substr(
        kSectionPrefix.size(), dot - kSectionPrefix.size()))));
    if (name.empty()) continue;
    MessageArea& area = sections[name];
    area.name = name;
    const std::string field = key.substr(dot + 1);
    if (field == "title") area.title = value;
    if (field == "readlevel") area.readLevel = Level(value, 0);
    // The 10 stands in for a value that is not a number; without the key the area keeps the
    // default of its type.
    if (field == "writelevel") area.writeLevel = Level(value, 10);
    if (field == "echo") echoes[name] = Upper(std::string(Trim(value)));
  }
  MessageArea mail;
  // A section for the mail area may set its title and levels. It leaves the map so that the area
  // is not listed twice.
  if (const auto it = sections.find(kMailArea); it != sections.end()) {
    mail = it->second;
    sections.erase(it);
  }
  mail.name = kMailArea;
  mail.isPrivate = true;
  if (mail.title.empty()) mail.title = "Private mail";
  std::vector<MessageArea> areas{mail};
  const std::string wallEcho = Upper(std::string(Trim(board.Setting("InterBBS", "WallArea"))));
  for (auto& [name, area] : sections) {
    if (area.title.empty()) area.title = name;
    // An area without an echo has an empty string here, so without the first test a board with no
    // wall area would keep all of those to the sysop.
    area.sysopOnly = !wallEcho.empty() && echoes[name] == wallEcho;
    areas.push_back(area);
  }
  return areas;
}

// The result points into areas and holds only while that vector is unchanged. Case and outer
// blanks do not matter, and a blank name finds nothing.
const MessageArea* FindArea(const std::vector<MessageArea>& areas, std::string_view name) {
  const std::string wanted(Trim(name));
  for (const auto& area : areas) {
    if (!wanted.empty() && ::strcasecmp(area.name.c_str(), wanted.c_str()) == 0) return &area;
  }
  return nullptr;
}

MessageBase::MessageBase(std::string path) : path_(std::move(path)) {}

MessageBase::~MessageBase() = default;

std::string MessageBase::FileName() const { return path_.substr(path_.rfind('/') + 1); }

void MessageBase::Fail() { Fail(db_.Message()); }

void MessageBase::Fail(const std::string& reason) {
  // Noted before the throw, because Db reads it in its catch to tell a locked base from a real
  // failure.
  busyFailure_ = db_.Busy();
  throw MessageBaseError(FileName() + ": " + reason);
}

// For failures inside a write transaction. The message and the busy state are read first, as
// undoing the batch may replace them. The cached numbers go too, since they count posts that are
// no longer there.
void MessageBase::Rollback() {
  const std::string reason = db_.Message();
  busyFailure_ = db_.Busy();
  batch_.reset();
  highs_.clear();
  throw MessageBaseError(FileName() + ": " + reason);
}

board::Database& MessageBase::Db() {
  if (db_.open()) return db_;
  if (!db_.Open(path_, board::Access::Create, board::BusyPolicy::Timeout(kBusyMilliseconds))) {
    throw MessageBaseError(FileName() + ": " + db_.Message());
  }
  // Of nodes opening a new base at once, one may find another changing its
  // journal mode, which the busy timeout does not wait for: it tries again.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyMilliseconds);
  for (;;) {
    try {
      Prepare();
      return db_;
    } catch (const MessageBaseError&) {
      // Only a busy base is tried again, every 10 milliseconds for up to 5 seconds. Any other
      // failure closes the base, so the next call starts from the beginning instead of using one
      // half prepared.
      if (!busyFailure_ || std::chrono::steady_clock::now() >= until) {
        db_.Close();
        throw;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void MessageBase::Prepare() {
  // WAL lets nodes read while one writes. The mode stays in the file, so
  // only the first open of a new base changes it.
  bool wal = false;
  {
    // The inner block ends this statement before the mode is changed below.
    board::Statement mode = db_.Prepare("PRAGMA journal_mode");
    if (!mode.Step()) Fail();
    wal = mode.TextView(0) == "wal";
  }
  if (!wal) {
    board::Statement change = db_.Prepare("PRAGMA journal_mode=WAL");
    if (!change.Step()) Fail();
  }
  Migrate();
}

void MessageBase::Migrate() {
  auto version = [&] {
    board::Statement query = db_.Prepare("PRAGMA user_version");
    if (!query.Step()) Fail();
    return static_cast<int>(query.Int(0));
  };
  // The usual case, answered without taking the write lock.
  if (version() == kSchemaVersion) return;
  // Under the write lock and read again: of two nodes opening a new base at
  // once, one makes the tables and the other finds them made.
  board::Transaction transaction(db_);
  if (!transaction.ok()) Fail();
  const int from = version();
  // A newer schema is refused before any step runs, since this program cannot know what its tables
  // mean.
  if (from > kSchemaVersion) Fail("made by a newer quor (schema " + std::to_string(from) + ")");
  if (!db_.Define("quor_stored_name", StoredName, true)) Rollback();
  // A base at version 1 runs the second and third step, a new one at 0 runs all three.
  for (int step = from; step < kSchemaVersion; ++step) {
    if (!db_.Exec(kMigrations[step])) Rollback();
  }
  // A PRAGMA takes no bound value; the number is ours.
  const std::string set = "PRAGMA user_version = " + std::to_string(kSchemaVersion);
  // Set in the same transaction as the steps, so a failure on the way leaves the old tables with
  // their old number and the next open starts over.
  if (!db_.Exec(set) || !transaction.Commit()) Rollback();
}

std::int64_t MessageBase::Post(Message& message) {
  board::Database& db = Db();
  // One write transaction: the number is taken and used under one lock, so
  // two nodes posting at once get two numbers.
  std::optional<board::Transaction> own;
  // Inside a batch the post joins the open transaction and becomes lasting only with Commit.
  if (!db.InTransaction()) {
    own.emplace(db);
    if (!own->ok()) Fail();
  }
  const std::int64_t number = NextNumber(message.area);
  board::Statement& insert = Cached(posting_[1],
                                    "INSERT INTO messages (area, number, sender, recipient, subject, posted, reply_to,"
                                    " body, origin, msgid) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  // Only the stored names are normalised; the caller's message keeps them as they were given.
  const std::string from = board::NormalName(message.from);
  const std::string to = board::NormalName(message.to);
  // Not copied: every text outlives the step.
  insert.BindView(1, message.area).Bind(2, number).BindView(3, from).BindView(4, to).BindView(5, message.subject);
  insert.Bind(6, static_cast<std::int64_t>(message.date)).Bind(7, message.replyTo).BindView(8, message.body);
  insert.BindView(9, message.origin).BindView(10, message.msgid);
  const bool done = insert.Run();
  // The statement is kept for the next post, and without this it would hold pointers to texts that
  // end with this call.
  insert.ClearBindings();
  if (!done) Rollback();
  if (own && !own->Commit()) Rollback();
  // Set only when all has gone well, so after a failure the message still has the number it came
  // with.
  message.number = number;
  return number;
}

// Prepared once per base: a toss posts a packet's messages in a row.
std::int64_t MessageBase::NextNumber(const std::string& area) {
  if (!batch_) {
    // A new area starts at 1 and a known one goes up by one, in a single statement that also
    // returns the result.
    board::Statement& next = Cached(posting_[0],
                                    "INSERT INTO areas (name, high) VALUES (?1, 1)"
                                    " ON CONFLICT (name) DO UPDATE SET high = high + 1 RETURNING high");
    next.Bind(1, area);
    if (!next.Step()) Rollback();
    const std::int64_t number = next.Int(0);
    // Stepped to its end, as a statement left open in mid-result could stand in the way of the
    // commit.
    if (next.Step() || next.failed()) Rollback();
    return number;
  }
  // A batch reads each area's mark once and counts on from there. With 41 stored, two posts get 42
  // and 43, and StoreHighs writes 43 once. This holds because the batch's transaction keeps other
  // writers out.
  auto it = highs_.find(area);
  if (it == highs_.end()) {
    board::Statement& query = Cached(posting_[2], "SELECT high FROM areas WHERE name = ?1");
    query.Bind(1, area);
    const bool row = query.Step();
    if (query.failed()) Rollback();
    // An area that has no row yet counts from 0, so its first message is number 1.
    it = highs_.emplace(area, row ? query.Int(0) : 0).first;
    query.Reset();
  }
  return ++it->second;
}

void MessageBase::StoreHighs() {
  for (const auto& [area, high] : highs_) {
    board::Statement& set = Cached(posting_[3],
                                   "INSERT INTO areas (name, high) VALUES (?1, ?2)"
                                   " ON CONFLICT (name) DO UPDATE SET high = MAX(high, ?2)");
    // MAX in the statement means a mark is never lowered, so no number is given twice.
    if (!set.Bind(1, area).Bind(2, high).Run()) Rollback();
  }
  highs_.clear();
}

// The SQL is used only while the slot is empty, so a slot must always be called with the same
// text. The reset leaves old bindings in place, and callers bind every parameter again.
board::Statement& MessageBase::Cached(board::Statement& statement, const char* sql) {
  if (!statement && !(statement = db_.Prepare(sql))) Rollback();
  statement.Reset();
  return statement;
}

// Nothing comes back for a number that does not exist. No viewer is asked for, so hiding private
// mail is up to the caller.
std::optional<Message> MessageBase::Get(const std::string& area, std::int64_t number) {
  const std::string sql = std::string("SELECT ") + kMessageColumns + " FROM messages WHERE area = ? AND number = ?";
  board::Statement query = Db().Prepare(sql);
  query.Bind(1, area).Bind(2, number);
  if (query.Step()) return FromRow(query);
  if (query.failed()) Fail();
  return std::nullopt;
}

std::vector<std::int64_t> MessageBase::Numbers(const std::string& area, const Viewer& viewer) {
  const std::string sql = std::string("SELECT number FROM messages WHERE area = ?1") + kVisible + " ORDER BY number";
  board::Statement query = Db().Prepare(sql);
  query.Bind(1, area).Bind(2, board::NormalName(viewer.name)).Bind(3, std::int64_t{viewer.sysop});
  std::vector<std::int64_t> numbers;
  while (query.Step()) numbers.push_back(query.Int(0));
  // The loop ends the same way after the last row and after an error; this keeps a cut list from
  // passing for a whole one.
  if (query.failed()) Fail();
  return numbers;
}

// Strictly after the given number, so 0 lists the whole area.
std::vector<Message> MessageBase::List(const std::string& area, std::int64_t after) {
  const std::string sql =
      std::string("SELECT ") + kMessageColumns + " FROM messages WHERE area = ? AND number > ? ORDER BY number";
  board::Statement query = Db().Prepare(sql);
  query.Bind(1, area).Bind(2, after);
  std::vector<Message> messages;
  while (query.Step()) messages.push_back(FromRow(query));
  if (query.failed()) Fail();
  return messages;
}

// The test for the newest message is part of the DELETE, so no other node can post between test
// and removal. The area's mark stays as it is. False means that nothing matched.
bool MessageBase::Delete(const std::string& area, std::int64_t number, bool onlyNewest) {
  board::Statement remove = Db().Prepare(
      "DELETE FROM messages WHERE area = ?1 AND number = ?2"
      " AND (NOT ?3 OR number = (SELECT MAX(number) FROM messages WHERE area = ?1))");
  remove.Bind(1, area).Bind(2, number).Bind(3, std::int64_t{onlyNewest});
  if (!remove.Run()) Fail();
  return db_.Changes() > 0;
}

// The highest number still present, not the area's mark: after 5 of 1 to 5 is deleted this gives
// 4, yet the next post is 6. An empty area gives 0.
std::int64_t MessageBase::Newest(const std::string& area) {
  board::Statement query = Db().Prepare("SELECT COALESCE(MAX(number), 0) FROM messages WHERE area = ?");
  query.Bind(1, area);
  if (!query.Step()) Fail();
  return query.Int(0);
}

// Changes names in private mail only; messages in other areas keep the name they were posted
// under. Both names are bound as given, without NormalName. Where both have a last-read row for an
// area, the moved one replaces the other.
void MessageBase::RenameUser(const std::string& from, const std::string& to) {
  board::Database& db = Db();
  board::Transaction transaction(db);
  if (!transaction.ok()) Fail();
  for (const char* sql : {"UPDATE messages SET recipient = ?2 WHERE area = 'MAIL' AND recipient = ?1 COLLATE NOCASE",
                          "UPDATE messages SET sender = ?2 WHERE area = 'MAIL' AND sender = ?1 COLLATE NOCASE",
                          "UPDATE OR REPLACE last_read SET user = ?2 WHERE user = ?1"}) {
    board::Statement change = db.Prepare(sql);
    if (!change.Bind(1, from).Bind(2, to).Run()) Rollback();
  }
  if (!transaction.Commit()) Rollback();
}

std::int64_t MessageBase::LastRead(const std::string& user, const std::string& area) {
  board::Statement query = Db().Prepare("SELECT number FROM last_read WHERE user = ? AND area = ?");
  query.Bind(1, board::NormalName(user)).Bind(2, area);
  if (query.Step()) return query.Int(0);
  if (query.failed()) Fail();
  return 0;
}

// The mark only rises: reading message 5 after 9 leaves it at 9.
void MessageBase::MarkRead(const Viewer& viewer, const Message& message) {
  board::Statement mark = Db().Prepare(
      "INSERT INTO last_read (user, area, number) VALUES (?1, ?2, ?3)"
      " ON CONFLICT (user, area) DO UPDATE SET number = MAX(number, ?3)");
  const std::string viewerName = board::NormalName(viewer.name);
  if (!mark.Bind(1, viewerName).Bind(2, message.area).Bind(3, message.number).Run()) Fail();
  // Mail counts as received only when its recipient reads it, not when the sysop or the sender
  // does.
  if (message.area != kMailArea || message.received || ::strcasecmp(message.to.c_str(), viewerName.c_str()) != 0) {
    return;
  }
  board::Statement received = db_.Prepare("UPDATE messages SET received = 1 WHERE area = ? AND number = ?");
  if (!received.Bind(1, message.area).Bind(2, message.number).Run()) Fail();
}

// Uses the same condition as Numbers, so mail the viewer may not see is not announced either.
// Without a last-read row every visible message is new.
std::int64_t MessageBase::CountNew(const std::string& area, const Viewer& viewer) {
  const std::string sql = std::string("SELECT COUNT(*) FROM messages WHERE area = ?1") + kVisible +
                          " AND number > COALESCE((SELECT number FROM last_read WHERE user = ?2 AND area = ?1), 0)";
  board::Statement query = Db().Prepare(sql);
  query.Bind(1, area).Bind(2, board::NormalName(viewer.name)).Bind(3, std::int64_t{viewer.sysop});
  if (!query.Step()) Fail();
  return query.Int(0);
}

// Goes by the received flag and not by the last-read mark, so an older letter that was passed over
// is still found.
std::vector<std::int64_t> MessageBase::UnreadMail(const std::string& name) {
  board::Statement query = Db().Prepare(
      "SELECT number FROM messages WHERE area = 'MAIL' AND recipient = ? COLLATE NOCASE"
      " AND received = 0 ORDER BY number");
  query.Bind(1, board::NormalName(name));
  std::vector<std::int64_t> numbers;
  while (query.Step()) numbers.push_back(query.Int(0));
  if (query.failed()) Fail();
  return numbers;
}

void MessageBase::Begin() {
  batch_.emplace(Db());
  if (!batch_->ok()) {
    // Left set, it would make later posts count in memory for a batch that never began.
    batch_.reset();
    Fail();
  }
  // Other nodes may have posted since the last batch, so the marks have to be read again.
  highs_.clear();
}

void MessageBase::Commit() {
  // Before the commit, so that the marks and the messages numbered from them are stored together
  // or not at all.
  StoreHighs();
  if (!(batch_ ? batch_->Commit() : Db().Exec("COMMIT"))) Rollback();
  batch_.reset();
}

// Works on db_ directly, so giving up never opens a base that was not open. The last line ends a
// transaction that batch_ did not hold.
void MessageBase::Abandon() {
  batch_.reset();
  highs_.clear();
  if (db_.InTransaction()) db_.Exec("ROLLBACK");
}

std::string Cp437ToUtf8(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (const char c : cp437) AppendUtf8(out, Cp437ToUnicode(static_cast<unsigned char>(c)));
  return out;
}

std::string Utf8ToCp437(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const long code = NextCodePoint(utf8, i);
    // Newlines and printable characters are converted. Other control characters, tab and carriage
    // return among them, are dropped, while broken UTF-8 and characters CP437 lacks become a
    // question mark.
    if (code == '\n' || (code >= 0x20 && code != 0x7F)) {
      const int byte = code <= 0xFFFF ? UnicodeToCp437(static_cast<char32_t>(code)) : -1;
      out.push_back(byte < 0 ? '?' : static_cast<char>(byte));
    } else if (code < 0) {
      out.push_back('?');
    }
  }
  return out;
}

// Looks one place past the width, so a word that ends exactly at the edge stays whole. With width
// 10, "hello world again" has its last blank at 5 and is cut at 6. The result can be width + 1,
// the extra place being that blank.
std::size_t WrapPoint(std::string_view line, std::size_t width) {
  const std::size_t blank = line.substr(0, width + 1).rfind(' ');
  // With no blank, or only one at the very start, the word is cut at the width; otherwise the line
  // would not get shorter.
  return blank == std::string_view::npos || blank == 0 ? width : blank + 1;
}

// A line that fits comes back unchanged, an empty one as one empty line. Blanks at a break are
// removed, but the last piece keeps its own.
std::vector<std::string> WrapLine(std::string_view line) {
  std::vector<std::string> lines;
  while (line.size() > kMaxLineWidth) {
    const std::size_t at = WrapPoint(line);
    std::string_view kept = line.substr(0, at);
    while (!kept.empty() && kept.back() == ' ') kept.remove_suffix(1);
    lines.emplace_back(kept);
    line.remove_prefix(at);
  }
  lines.emplace_back(line);
  return lines;
}

std::vector<std::string> WrapText(std::string_view cp437) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // The equal sign lets an empty text or one ending in a newline give a last empty line, which is
  // then removed with the other blank ones.
  while (start <= cp437.size()) {
    std::size_t end = cp437.find('\n', start);
    if (end == std::string_view::npos) end = cp437.size();
    std::string_view line = cp437.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    for (std::string& part : WrapLine(line)) lines.push_back(std::move(part));
    start = end + 1;
  }
  auto blank = [](const std::string& line) { return line.find_first_not_of(' ') == std::string::npos; };
  while (!lines.empty() && blank(lines.back())) lines.pop_back();
  // Blank lines go from both ends and stay between paragraphs. A text of nothing but blanks gives
  // no lines at all.
  const auto first = std::find_if_not(lines.begin(), lines.end(), blank);
  lines.erase(lines.begin(), first);
  return lines;
}

std::string FormatDate(std::time_t when) { return board::LocalTimeText(when, "%Y-%m-%d %H:%M"); }

}  // namespace quor::msgareas
