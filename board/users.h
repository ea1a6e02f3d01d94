// The user base: users.db (SQLite) in the board's home. Its texts are UTF-8;
// the host records get them as CP437.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.h"
#include "board/call_date.h"
#include "board/sqlite.h"
#include "host/host.h"

namespace quor::board {

struct User {
  std::string name = {};
  std::string alias = {};
  int level = 0;
  std::string comment = {};
  int screenLength = 24;
  std::optional<CallDate> lastCall = {};      // when the caller's latest call began
  std::optional<CallDate> previousCall = {};  // the call before that one
  std::optional<std::time_t> lastSeen = {};   // when the latest visit of that call ended
};

// Longest texts the host records hold, in characters.
inline constexpr std::size_t kNameMax = 35;
inline constexpr std::size_t kCommentMax = 80;

// Why `quor users add` must refuse user, or empty: a name of 1 to 35
// characters, an alias of up to 35, a comment of up to 80, all UTF-8
// without control bytes.
std::string RefusalOf(const User& user);

// Text for a host record: CP437 (see ToCp437) without control bytes, which
// would colour, clear or stop the caller's screen.
std::string RecordText(std::string_view text);
// Text for the sysop's terminal: ForConsole (board/console_text.h).
std::string ConsoleText(std::string_view text);

// How door runs (and local visits) are grouped into calls. A BBS call runs
// many doors: runs less than gapMinutes apart are one call and keep the
// previous call that held when it began. A drop file that gives the date of
// the caller's last call decides instead. gapMinutes 0: each run is a call.
struct CallRule {
  int gapMinutes = 30;
  std::optional<CallDate> dropLastCall = {};
};
// [Door] CallGapMinutes of the board (default 30).
CallRule BoardCallRule(const BoardConfig& board);

struct CallPlan {
  std::optional<CallDate> previousCall;  // none: the caller's first call
  CallDate callStart;
};
// The call a visit starting at start belongs to, from what the base holds of
// the caller (nothing for a caller it does not know).
CallPlan PlanCall(const std::optional<User>& stored, std::time_t start, const CallRule& rule);

// How long a base waits in all for a lock another program holds: reads for
// the caller's first screen only a moment; recording a call a little longer.
inline constexpr int kReadWaitMs = 200;
inline constexpr int kRecordWaitMs = 2000;

class UserBase;

// What a visit of the caller name starting at start shows as the previous
// call (news since then is new): PlanCall's, from what users holds; a zero
// date for a first call.
CallDate PreviousCall(UserBase& users, const std::string& name, std::time_t start, const CallRule& rule);

// [Door] RecordCallers of the board (default yes).
bool RecordsCallers(const BoardConfig& board);

class UserBase {
 public:
  // From this many users on, a base keeps its number (see Count).
  static constexpr std::int64_t kKeptCountFrom = 10000;

  // Opens path read-write when it exists (read-only when the file is
  // write-protected) and writes the table into it, or the columns an older
  // version lacks, when it has not got them. A missing file is an empty base:
  // nothing is created until something is added or recorded.
  explicit UserBase(std::string path, int waitMs = kReadWaitMs);
  ~UserBase();
  UserBase(const UserBase&) = delete;
  UserBase& operator=(const UserBase&) = delete;

  const std::string& path() const { return path_; }

  // A wait of waitMs again (see kRecordWaitMs), for what comes after a
  // visit's reads, on the same connection; a base that was busy or missing
  // is opened afresh, as a new UserBase would be.
  void WaitAgain(int waitMs);

  // Empty when the base can be used; else why not (not a database, say).
  const std::string& error() const { return error_; }
  // Another program held the base longer than this one waits: what could
  // not be read is missing (no users, a caller unknown).
  bool busy() const { return busy_; }

  std::int32_t Count();
  // Users in the order they were added. They are read some hundred at a
  // time, each batch going on from the last, so a walk over the base is one
  // pass, and no lock stays held while the caller reads a page.
  bool Read(std::int32_t index, UserRecord& record);
  // The user whose name is one with name (NameKey), in any form it is
  // typed in.
  std::optional<User> Find(const std::string& name);
  // Adds user under the stored form of its name (NormalName); error "the
  // name is taken" when another user's name is one with it.
  bool Add(const User& user, std::string& error);
  std::vector<User> List();
  // Records a visit from start to end as part of the call PlanCall gives,
  // in one transaction. A caller the base does not know is added (level
  // and screen length from caller) when addUnknown, else left out.
  bool RecordVisit(const User& caller, const CallRule& rule, std::time_t start, std::time_t end, bool addUnknown,
                   std::string& error);

 private:
  bool Open(bool create);
  void Close();
  bool Prepare();  // the table and its columns
  // Gives an older base its name keys, and its names their stored form;
  // false when it cannot be changed now.
  bool AddKeys();
  bool Exec(const char* sql);
  bool Step(Statement& statement);
  void Finish();  // after a failure: notes a lock that outlasted the wait
  void ResetCursor();
  bool Fetch(std::int64_t index);  // the batch from index on
  bool DenseIds();  // ids are exactly 1..Count()
  std::string path_;
  std::string error_;
  std::string columns_;  // the select list; NULL for a column an old read-only file lacks
  int waitLeftMs_;  // the wait left while no connection holds it
  bool busy_ = false;
  Database db_;
  bool counted_ = false;  // the base keeps its number of users
  bool keyed_ = false;    // users have their NameKey (name_key)
  bool walking_ = false;  // Fetch has set the cache for walks
  Statement find_;      // a user by name key
  Statement findText_;  // a user without a key, by the name's text
  Statement after_;     // the batch after an id
  // What a batch keeps of a user: a record's fields, which come before its
  // reserved bytes (all zero in a record of the base).
#pragma pack(push, 1)
  struct RecordFields {
    char name[sizeof UserRecord::name];
    char alias[sizeof UserRecord::alias];
    std::int16_t level;
    char comment[sizeof UserRecord::comment];
    std::uint16_t screenLength;
    CallDate lastCall;
  };
#pragma pack(pop)
  static_assert(sizeof(RecordFields) == offsetof(UserRecord, reserved));
  static void FillFields(const Statement& row, RecordFields& fields);
  std::vector<RecordFields> batch_;
  std::int64_t batchStart_ = 0;    // index of batch_[0]
  std::int64_t batchLastId_ = 0;
  std::int64_t count_ = -1;
  int dense_ = -1;  // DenseIds: -1 not known yet
};

// Fills a host record from a user.
void ToRecord(const User& user, UserRecord& record);

}  // namespace quor::board
