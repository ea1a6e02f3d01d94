// How records travel: a part of the board (the wall, the booth) hands its
// local changes on as records, which become local messages of its linked
// echo area for quor net scan to send; the records quor net toss stores
// wait in an inbox in messages.db (written in the packet's transaction)
// until they are checked and handed to their part, each once by MSGID.
//
// What the parts know of the network (which MSGIDs were applied, where
// each entry and tally came from) lives in the state base, interbbs.db in
// the board's data directory, never in the parts' own files.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/sqlite.h"
#include "msgareas/messages.h"
#include "net/config.h"
#include "net/interbbs.h"
#include "net/text.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quor::net::interbbs {

using Log = std::function<void(const std::string&)>;

inline constexpr const char* kStateFile = "interbbs.db";

// interbbs.db: opened on construction (WAL, a busy timeout), tables made on
// first use. Calls throw msgareas::MessageBaseError.
class StateBase {
 public:
  explicit StateBase(const std::string& path);
  StateBase(const StateBase&) = delete;
  StateBase& operator=(const StateBase&) = delete;

  board::Database& db() { return db_; }
  // sql (no outside text in it: values go through bound parameters),
  // prepared once per base, reset and unbound for reuse.
  board::Statement& Cached(const char* sql);
  // Runs sql, or throws.
  void Exec(const char* sql) { Check(db_.Exec(sql)); }
  // Throws with the base's message unless ok.
  void Check(bool ok);

  // True when msgid was applied (or refused for good) before.
  bool Seen(const std::string& msgid);
  // Marks msgid as applied; false when it was before.
  bool MarkSeen(const std::string& msgid);
  // A record of a newer format, kept as it came for a later version.
  void KeepAside(const std::string& tag, const std::string& msgid, const std::string& kludge, const std::string& body);
  int AsideCount();

 private:
  std::string path_;
  board::Database db_;
  std::vector<std::pair<const char*, board::Statement>> statements_;
};

// A record that passed the checks of origin: its Origin: field, its MSGID's
// address and its Origin line's address are one, not this board's own.
struct Received {
  Record record;
  std::string msgid;
  Address origin;
  std::string board;  // its Board: field, a valid board name
};

// A record a part sends; msgid is given by NewMsgid before the part stores
// it, so a record handed on twice (a scan killed in between) is posted once.
struct Outgoing {
  Record record;
  std::string msgid;
  std::string subject;  // what a reader of the echo sees in the list
};

struct Context {
  const board::BoardConfig& board;
  const Settings& settings;
  StateBase& state;
  std::time_t now;
  const Log& log;
  std::function<std::string()> newMsgid;  // "2:5020/1042 0a1b2c3d", never given twice
};

// One part of the board that boards share.
class Part {
 public:
  virtual ~Part() = default;
  // The echo tag its records travel in; empty when it is not shared.
  virtual std::string Tag() const = 0;
  virtual bool Takes(std::string_view kind) const = 0;
  // New records of this part, checked; called inside a transaction of the
  // state base that marks them applied: store them there, nothing more.
  virtual void Take(const std::vector<Received>& received, Context& context) = 0;
  // After that commit: what was taken goes into the part's files, local
  // changes since the last call are found; returns every record not yet
  // confirmed by Sent.
  virtual std::vector<Outgoing> Sync(Context& context) = 0;
  // These records are local messages now.
  virtual void Sent(const std::vector<std::string>& msgids, Context& context) = 0;
};

// The shared parts of a board (the wall's and the booth's).
std::vector<std::unique_ptr<Part>> MakeParts(const board::BoardConfig& board, const Settings& settings);

// The toss's side: a record in a message of an InterBBS area waits in the
// inbox, in the packet's transaction. Does nothing for other messages.
class Inbox {
 public:
  Inbox(const board::BoardConfig& board, const NetConfig& config, sqlite3* messages, const Log& log);
  ~Inbox();
  Inbox(const Inbox&) = delete;
  Inbox& operator=(const Inbox&) = delete;
  // text is the message as parsed, its MSGID as stored.
  void Add(const std::string& tag, const MessageText& text, const std::string& msgid);

 private:
  std::optional<Settings> settings_;
  sqlite3* db_;
  sqlite3_stmt* insert_ = nullptr;
};

// The scan's side: the kludge line and MSGID of a record's message.
struct Marked {
  std::string kludge;  // "QUORIBBS: 1 WALL"
  std::string msgid;
};
std::optional<Marked> FindMarked(sqlite3* messages, const std::string& area, std::int64_t number);

// Inbox records checked and applied, then every part's local changes posted
// as messages of its area. Run by quor net scan before it builds packets
// and by quor net toss after it stored them, under the network's lock.
// Logs one line per refused record and a wrong [InterBBS] section.
void Exchange(const board::BoardConfig& board, const NetConfig& config, msgareas::MessageBase& base,
              std::time_t now, const Log& log);

}  // namespace quor::net::interbbs
