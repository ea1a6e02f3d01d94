// The board's message areas: their settings in quor.ini and the message base,
// messages.db (SQLite) in the board's home, shared by every node at once.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.h"
#include "board/sqlite.h"

namespace quor::msgareas {

inline constexpr const char* kMessageBaseFile = "messages.db";
// Private mail: built in, whatever quor.ini says.
inline constexpr const char* kMailArea = "MAIL";

// A message's limits, in CP437 characters as typed.
inline constexpr std::size_t kMaxSubject = 60;
inline constexpr std::size_t kMaxLineWidth = 79;
inline constexpr std::size_t kMaxLines = 200;
inline constexpr std::size_t kMaxName = 35;

struct MessageArea {
  std::string name;  // upper case; callers and MSG= name it in any case
  std::string title;
  int readLevel = 0;
  int writeLevel = 10;
  bool isPrivate = false;  // a message has one reader besides its sender
  // The echo that carries the shared wall: its records name each entry's
  // writer, whom the wall shows to no caller, so only the sysop reads it.
  bool sysopOnly = false;
};

// MAIL, then every [MessageArea NAME] of quor.ini in name order. A section
// counts once it has a key. [MessageArea MAIL] may set MAIL's title and
// levels; it stays private.
std::vector<MessageArea> MessageAreas(const board::BoardConfig& board);
// The area named name (any letter case, blanks around ignored), or null.
const MessageArea* FindArea(const std::vector<MessageArea>& areas, std::string_view name);

// Texts are UTF-8, as in the user base; callers type and see CP437. Names
// are stored (and compared) in their stored form (board/names.h).
struct Message {
  std::string area;
  std::int64_t number = 0;
  std::string from;
  std::string to;  // a user name, or "All" outside MAIL
  std::string subject;
  std::time_t date = 0;
  std::int64_t replyTo = 0;  // 0: not a reply
  std::string body;          // lines joined by '\n'
  bool received = false;     // MAIL: the recipient has seen it
  // Network messages: where the message comes from ("2:5020/1042"; empty
  // for a local one) and its MSGID, which a local message gets when it is
  // sent out.
  std::string origin = {};
  std::string msgid = {};
};

// Who is looking: private mail shows only to its sender, its recipient and
// the sysop.
struct Viewer {
  std::string name;  // as the user base spells it
  bool sysop = false;
};

// A failure of the database (damaged, locked past the busy timeout, not
// writable); what() is one line for the caller or the sysop.
class MessageBaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Every call opens the file on first use and throws MessageBaseError when
// the database fails.
class MessageBase {
 public:
  explicit MessageBase(std::string path);
  ~MessageBase();
  MessageBase(const MessageBase&) = delete;
  MessageBase& operator=(const MessageBase&) = delete;

  // Opens the base now: a caller learns that it fails before writing a
  // message rather than after.
  void Open() { Db(); }
  // Gives message the next number of its area and stores it. Numbers rise
  // per area and are never given twice, also after a delete.
  std::int64_t Post(Message& message);
  std::optional<Message> Get(const std::string& area, std::int64_t number);
  // Numbers of the messages viewer may see, lowest first.
  std::vector<std::int64_t> Numbers(const std::string& area, const Viewer& viewer);
  // The area's messages numbered above after, lowest first.
  std::vector<Message> List(const std::string& area, std::int64_t after = 0);
  // False when there is no such message. With onlyNewest, only while it is
  // the area's newest, checked in the same step; a reply always comes later,
  // so the newest message is one nobody has answered.
  bool Delete(const std::string& area, std::int64_t number, bool onlyNewest = false);
  // Highest number in use in the area, 0 when it is empty.
  std::int64_t Newest(const std::string& area);

  std::int64_t LastRead(const std::string& user, const std::string& area);
  // viewer has seen message: the last-read number rises to it (never falls),
  // and mail to viewer is marked received.
  void MarkRead(const Viewer& viewer, const Message& message);
  std::int64_t CountNew(const std::string& area, const Viewer& viewer);
  // Numbers of the MAIL messages to name not received yet, lowest first.
  std::vector<std::int64_t> UnreadMail(const std::string& name);
  // A user renamed: their private mail, to and from them, and what they
  // have read go with them, in one step. Posts in the other areas keep the
  // name they were written under.
  void RenameUser(const std::string& from, const std::string& to);

  // One write transaction around several posts (a packet being tossed):
  // stored together or not at all. Posts inside it take part in it.
  void Begin();
  void Commit();
  void Abandon();  // rolls back an open transaction; never throws
  // The open connection, for tables another part keeps in the same base
  // (the network's record of what it has seen and sent).
  board::Database& Connection() { return Db(); }
  sqlite3* Handle() { return Db().handle(); }

 private:
  board::Database& Db();
  void Prepare();
  void Migrate();
  std::string FileName() const;
  // Throw MessageBaseError with the database's reason, or the one given.
  [[noreturn]] void Fail();
  [[noreturn]] void Fail(const std::string& reason);
  [[noreturn]] void Rollback();
  board::Statement& Cached(board::Statement& statement, const char* sql);
  std::string path_;
  std::int64_t NextNumber(const std::string& area);
  void StoreHighs();
  board::Database db_;
  board::Statement posting_[4];  // Post's statements, prepared on first use
  // Inside Begin: each area's highest number given, stored at Commit, so a
  // packet of posts writes the area's row once rather than once a post.
  std::optional<board::Transaction> batch_;
  std::map<std::string, std::int64_t> highs_;
  bool busyFailure_ = false;  // the failure last thrown was a lock held elsewhere
};

// CP437 text to UTF-8 for storage, and stored UTF-8 back to CP437 to show:
// a character CP437 lacks becomes '?', controls other than LF are dropped.
std::string Cp437ToUtf8(std::string_view cp437);
std::string Utf8ToCp437(std::string_view utf8);

// Where a line longer than width wraps: the start of its last word, so the
// word moves to the next line whole; width itself when the line has no blank
// to break at.
std::size_t WrapPoint(std::string_view line, std::size_t width = kMaxLineWidth);
// One line (CP437) as the editor leaves it: cut at WrapPoint while longer
// than kMaxLineWidth, the blanks before each cut dropped. A network message
// may bring longer lines; the reader shows them so.
std::vector<std::string> WrapLine(std::string_view line);
// Text (CP437, LF between lines) as the lines of a message, each wrapped at
// kMaxLineWidth; blank lines at its start and end dropped.
std::vector<std::string> WrapText(std::string_view cp437);

// "YYYY-MM-DD HH:MM" in local time.
std::string FormatDate(std::time_t when);

}  // namespace quor::msgareas
