// The voting booth shared across boards: questions, write-in answers,
// deletions and each board's tallies travel as records; braevote.dat holds
// what the callers see, the board's own votes plus the latest tally of
// every other board, and the network state base holds the rest (each
// question's origin and id, each remote board's tally, what was applied
// and what was sent).
//
// A question's id is the MSGID of the record that put it up
// ("2:5020/1042 6a1f03c2"), a write-in answer's the MSGID of its record; a
// question's own answers are "1" .. "20".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board/board.h"
#include "net/interbbs_link.h"
#include "vote/votedata.h"

namespace quor::board {
class Database;
class Statement;
}  // namespace quor::board

namespace quor::net {

// The most votes one board's tally may give a question (or an answer): one
// per voter, and a booth has 50.
inline constexpr int kMaxTallyVotes = vote::kMaxVoters;

struct BoothRecord {
  enum class Kind : std::uint8_t { Question, WriteIn, Retract, Tally };
  Kind kind = Kind::Question;
  std::string question = {};  // the question's id
  // Question: texts in CP437, as the booth holds them.
  std::string author = {};
  std::int64_t date = 0;  // when it was put up, seconds since 1970
  std::string text = {};
  std::vector<std::string> answers = {};
  // WriteIn
  std::string answer = {};  // the answer's id
  std::string answerText = {};
  // Tally: rising per board; votes per answer id, only answers with votes.
  std::int64_t serial = 0;
  std::vector<std::pair<std::string, int>> counts = {};

  bool operator==(const BoothRecord&) const = default;
};

// A record's body: "Key: value" header lines, then its text lines (UTF-8).
struct BoothBody {
  std::vector<std::pair<std::string, std::string>> headers = {};
  std::vector<std::string> lines = {};
  bool operator==(const BoothBody&) const = default;
};

// QUESTION, WRITEIN, QUESTIONDEL, TALLY: the kinds on the records' kludge line.
const char* BoothKindName(BoothRecord::Kind kind);
std::optional<BoothRecord::Kind> BoothKind(std::string_view name);

BoothBody WriteBoothRecord(const BoothRecord& record);
// Strict: a header missing, twice or unknown, a number out of range, an id
// that is not one, a text longer than its field in the booth's file, or
// lines the kind does not have, and error says which. Texts pass the
// booth's input rules on the way (escape sequences and control bytes go,
// UTF-8 becomes CP437); an empty one is refused.
std::optional<BoothRecord> ReadBoothRecord(BoothRecord::Kind kind, const BoothBody& body, std::string& error);

// Text from outside as the booth's line input would have taken it: CP437,
// escape sequences and bytes the editor does not take dropped.
std::string BoothInputText(std::string_view utf8);

// The board's side of the shared booth, on the network state base (its
// tables made on first use). Throws msgareas::MessageBaseError when the base
// cannot be used.
class BoothNetwork {
 public:
  // self: this board's address; name: its short name ([InterBBS] Name=).
  BoothNetwork(board::Database& db, std::string self, std::string name);
  ~BoothNetwork();
  BoothNetwork(const BoothNetwork&) = delete;
  BoothNetwork& operator=(const BoothNetwork&) = delete;

  // Stored: applied at the next Sync. Known: a record had already (a
  // replay, a tally no newer than the one held, a question deleted).
  // Refused: why says why; nothing changed.
  enum class Taken { Stored, Known, Refused };
  // A record from the board at origin (whose address the transport has
  // checked against the packet and the message), named boardName. Only a
  // question's own board may put it up or delete it, only an answer's
  // board write it in, and a tally counts for the board that sent it.
  Taken Take(const BoothRecord& record, const std::string& origin, const std::string& boardName, std::string& why);

  // Under the booth's lock, as one more writer beside the visits: what the
  // board's callers did since the last sync (questions put up or deleted,
  // write-ins, changed own votes) goes into the outbox, and what the
  // network sent goes into braevote.dat (questions into free slots, newest
  // first, the others waiting; answers while a question has room; each
  // answer's votes the board's own plus the latest tally of every other
  // board). now gives new ids and dates. log gets a line for each question
  // or answer that has no room.
  // newMsgid gives each record its MSGID as it is made (never one twice).
  using MsgidSource = std::function<std::string()>;
  using Log = std::function<void(const std::string&)>;
  vote::SaveResult Sync(const std::string& dataPath, std::int64_t now, const MsgidSource& newMsgid, const Log& log);

  // Records waiting to be sent, oldest first, each with its MSGID.
  std::vector<std::pair<std::string, BoothRecord>> Outbox();
  // The record of msgid is on its way.
  void Sent(const std::string& msgid);

  // The state base as one sync works on it.
  struct View;

 private:
  board::Statement& Statement(const char* sql);
  [[noreturn]] void Fail();
  void Exec(const char* sql);
  std::int64_t NextSerial(std::int64_t now);
  View Load();
  void Store(const View& view);
  void Reconcile(vote::VoteData& data, View& view, std::int64_t now, const MsgidSource& newMsgid, const Log& log);
  void Forget(const std::string& question);
  void Queue(const BoothRecord& record, const std::string& msgid);

  board::Database& db_;
  std::string self_;
  std::string name_;
  // Prepared once; each stays where it was made while queries hold it.
  std::vector<std::pair<const char*, std::unique_ptr<board::Statement>>> statements_;
};

// A question of the booth as the network knows it, for the web pages.
struct SharedQuestion {
  int slot = 0;
  std::string board = {};  // the name of the board it was put up on
  struct Tally {
    std::string board = {};       // that board's name
    std::vector<int> votes = {};  // per answer of the booth's file
  };
  std::vector<Tally> tallies = {};  // each other board's latest, by address
};

// The shared questions among data's, from the state base at statePath,
// which is only read (none when it is not there or holds no booth).
std::vector<SharedQuestion> ReadSharedQuestions(const std::string& statePath, const vote::VoteData& data);

// The booth as a shared part of the board: its records travel in the
// [InterBBS] BoothArea; braevote.dat is synced at every exchange.
std::unique_ptr<interbbs::Part> MakeBoothPart(const board::BoardConfig& board, const std::string& tag);

}  // namespace quor::net
