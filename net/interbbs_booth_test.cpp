/*
 * Exercises the shared voting booth, first as text and then as a network. The record tests write
 * records to bodies and read them back, or damage a body and expect a refusal. The network tests
 * run several boards in one process, each with its own booth file and in-memory state base, and
 * carry records between them by hand. A caller's change goes into the booth file, a sync turns it
 * into outbox records, the other board takes those records into its state base, and its next sync
 * puts them in its file. So a change shows on the far board only after that second sync. The last
 * test drives the same path through the exchange's part interface, with its checks of MSGID and
 * clock.
 */
#include "net/interbbs_booth.h"

#include "vote/changes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "board/board.h"
#include "board/file_service.h"
#include "board/sqlite.h"
#include "testing/faults.h"
#include "testing/testing.h"

namespace quor::net {
namespace {

using vote::VoteData;
using Kind = BoothRecord::Kind;

// The answers get their ids from their position, so votes for "vi" travel under "1" and votes for
// "Emacs" under "2". The refusal cases change this question's header and line positions, so a
// change here can shift what they test.
BoothRecord SampleQuestion() {
  return {.kind = Kind::Question,
          .question = "2:5020/1042 0000001a",
          .author = "Jane Doe",
          .date = 1798000000,
          .text = "Best editor?",
          .answers = {"vi", "Emacs"}};
}

// The comparison is the defaulted operator==, which covers every field, so a field lost or altered
// on the way fails here without a check of its own. The list includes the sparse forms too: a
// question with no date and no answers, and a tally with no counts, which is how a board says it
// has no votes left.
TEST(BoothRecords, EachKindReadsBackAsWritten) {
  const BoothRecord records[] = {
      SampleQuestion(),
      {.kind = Kind::Question, .question = "2:5020/1042.3 0000001b", .author = "J\x94rg", .text = "No answers yet?"},
      {.kind = Kind::WriteIn,
       .question = "2:5020/1042 0000001a",
       .answer = "2:5020/2000 000000ff",
       .answerText = "nano"},
      {.kind = Kind::Retract, .question = "2:5020/1042 0000001a"},
      {.kind = Kind::Tally,
       .question = "2:5020/1042 0000001a",
       .serial = 1798000001,
       .counts = {{"1", 3}, {"2:5020/2000 000000ff", 1}}},
      {.kind = Kind::Tally, .question = "2:5020/1042 0000001a", .serial = 7},
  };
  for (const auto& record : records) {
    std::string error;
    const auto back = ReadBoothRecord(record.kind, WriteBoothRecord(record), error);
    ASSERT_TRUE(back) << BoothKindName(record.kind) << ": " << error;
    EXPECT_EQ(*back, record) << BoothKindName(record.kind);
    EXPECT_EQ(BoothKind(BoothKindName(record.kind)), record.kind);
  }
  // Index 4 is the tally with votes. A line puts the number first, as in "3 1" for three votes for
  // answer 1, because a write-in's id contains a space itself: in "1 2:5020/2000 000000ff"
  // everything after the first space is the id.
  const BoothBody body = WriteBoothRecord(records[4]);
  EXPECT_EQ(body.headers, (std::vector<std::pair<std::string, std::string>>{{"Question", "2:5020/1042 0000001a"},
                                                                            {"Serial", "1798000001"}}));
  EXPECT_EQ(body.lines, (std::vector<std::string>{"3 1", "1 2:5020/2000 000000ff"}));
  // Header 1 of a question is its author. The byte 0x94 is ö in CP437 and becomes the two UTF-8
  // bytes here.
  EXPECT_EQ(WriteBoothRecord(records[1]).headers[1].second, "Jörg") << "CP437 travels as UTF-8";
}

// Every case but the last two starts from a body the reader accepts and breaks one rule. The test
// checks that the body is refused and that some reason is given, not which reason, so a case must
// not break a second rule by accident.
TEST(BoothRecords, TheReaderRefusesWhatTheBoothCouldNotHold) {
  const BoothBody question = WriteBoothRecord(SampleQuestion());
  const BoothBody tally =
      WriteBoothRecord({.kind = Kind::Tally, .question = "2:5020/1042 0000001a", .serial = 5, .counts = {{"1", 2}}});
  struct Case {
    const char* what;
    Kind kind;
    BoothBody body;
  };
  // The body is taken by value, so a change stays in its own case and the shared question and
  // tally remain valid for the next one.
  auto with = [](BoothBody body, auto change) {
    change(body);
    return body;
  };
  // The indexes follow the writer's order. A question's headers are its id, author, date and
  // number of answers, and its lines are the text followed by the answers; a tally's second header
  // is its serial. The empty answer is a bare colour sequence, which has nothing left once the
  // input rules have dropped it.
  const Case cases[] = {
      {"unknown header", Kind::Question, with(question, [](auto& b) { b.headers.emplace_back("Votes", "3"); })},
      {"header twice", Kind::Question, with(question, [](auto& b) { b.headers.push_back(b.headers[1]); })},
      {"header missing", Kind::Question, with(question, [](auto& b) { b.headers.pop_back(); })},
      {"id without serial", Kind::Question, with(question, [](auto& b) { b.headers[0].second = "2:5020/1042"; })},
      {"id without zone", Kind::Question, with(question, [](auto& b) { b.headers[0].second = "5020/1042 0000001a"; })},
      {"serial not hex", Kind::Question, with(question, [](auto& b) { b.headers[0].second = "2:5020/1 0000001g"; })},
      {"more answers than said", Kind::Question, with(question, [](auto& b) { b.lines.push_back("ed"); })},
      {"21 answers", Kind::Question,
       with(question,
            [](auto& b) {
              // The header is raised together with the lines, so they agree: 22 lines are the
              // question's text plus 21 answers. That leaves the limit of 20 answers as the one
              // rule broken.
              b.headers[3].second = "21";
              b.lines.resize(22, "x");
            })},
      {"text past its field", Kind::Question, with(question, [](auto& b) { b.lines[0] = std::string(60, 'q'); })},
      {"author past its field", Kind::Question,
       with(question, [](auto& b) { b.headers[1].second = std::string(36, 'a'); })},
      {"empty answer", Kind::Question, with(question, [](auto& b) { b.lines[1] = "\x1B[31m"; })},
      {"negative date", Kind::Question, with(question, [](auto& b) { b.headers[2].second = "-1"; })},
      {"51 votes for an answer", Kind::Tally, with(tally, [](auto& b) { b.lines[0] = "51 1"; })},
      {"51 votes in all", Kind::Tally,
       with(tally,
            [](auto& b) {
              // Each count is below 50, but 30 + 21 = 51, so the reader has to check the sum as
              // well as the single lines.
              b.lines = {"30 1", "21 2"};
            })},
      {"an answer twice", Kind::Tally,
       with(tally,
            [](auto& b) {
              // Two votes are well within the limits, so the repeated answer id is the reason to
              // refuse.
              b.lines = {"1 1", "1 1"};
            })},
      {"answer 21", Kind::Tally, with(tally, [](auto& b) { b.lines[0] = "1 21"; })},
      {"no votes", Kind::Tally, with(tally, [](auto& b) { b.lines[0] = "0 1"; })},
      {"serial 0", Kind::Tally, with(tally, [](auto& b) { b.headers[1].second = "0"; })},
      {"text in a retraction", Kind::Retract, {{{"Question", "2:5020/1042 0000001a"}}, {"why"}}},
      {"write-in without its id", Kind::WriteIn, {{{"Question", "2:5020/1042 0000001a"}, {"Answer", "3"}}, {"x"}}},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ReadBoothRecord(c.kind, c.body, error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

TEST(BoothRecords, TextsPassTheBoothsInputRules) {
  // The escape sequences must go as a whole. Dropping just the escape byte would leave "[1;31m"
  // standing in the text.
  EXPECT_EQ(BoothInputText("Red \x1B[1;31mor\x1B[0m blue?\x07\t"), "Red or blue?");
  // é is 0x82 in CP437. The euro sign has no place there and becomes one '?', not one for each of
  // its three bytes.
  EXPECT_EQ(BoothInputText("Caf\xC3\xA9 \xE2\x82\xAC"), "Caf\x82 ?") << "UTF-8 into CP437, '?' where it has none";
  EXPECT_EQ(BoothInputText("\xFF\x7F"), "") << "bytes the line editor does not take";
}

// One board of the network: its booth file and its state base.
class Board {
 public:
  // The check is EXPECT because a fatal gtest assertion returns from the function, which a
  // constructor does not allow. A ":memory:" base belongs to its own connection, so two boards
  // share nothing but the records a test hands over.
  Board(std::string address, std::string name) : address_(std::move(address)), name_(std::move(name)) {
    board::UseBoardFilesOutsideVisits();
    EXPECT_TRUE(db_.Open(":memory:", board::Access::Create, board::BusyPolicy::NoWait()));
    net_ = std::make_unique<BoothNetwork>(db_, address_, name_);
  }
  // The network object holds a reference to db_ and statements prepared on it, so it has to go
  // while the database is still open. Keep net_ declared after db_ for the same reason.
  ~Board() { net_.reset(); }
  const std::string& address() const { return address_; }
  const std::string& name() const { return name_; }
  BoothNetwork& net() { return *net_; }
  std::string path() const { return home_.data() + "braevote.dat"; }
  std::string dir() const { return home_.data(); }

  // Reads the file anew at each call, so a test sees what was really written and not a copy kept
  // in memory.
  VoteData Data() const {
    VoteData data;
    vote::StoredImage image;
    vote::LoadVoteData(path(), data, image);
    return data;
  }
  // A change of the board's own callers, saved as a visit saves.
  template <typename Change>
  void Visit(Change change) const {
    // The last argument of the save is called when the file has changed since it was loaded.
    // Nothing else writes between these two calls, so here that counts as a failure.
    VoteData data;
    vote::StoredImage image;
    vote::LoadVoteData(path(), data, image);
    change(data);
    ASSERT_EQ(vote::SaveVoteData(path(), data, image, [](VoteData&) { FAIL() << "nobody else wrote"; }),
              vote::SaveResult::Stored);
  }
  // The clock stands still unless a test passes another time, so repeated syncs run within the
  // same second. A sync with nothing new must still report Stored.
  void Sync(std::int64_t now = 1798000000) {
    ASSERT_EQ(net_->Sync(path(), now, msgids_, [&](const std::string& line) { log += line + "\n"; }),
              vote::SaveResult::Stored);
  }
  // Everything in the outbox, taken out of it.
  std::vector<BoothRecord> Send() {
    // Outbox() returns its list by value, so marking a record as sent inside the loop does not
    // disturb the iteration.
    std::vector<BoothRecord> out;
    for (const auto& [msgid, record] : net_->Outbox()) {
      out.push_back(record);
      net_->Sent(msgid);
    }
    return out;
  }
  BoothNetwork::Taken Take(const BoothRecord& record, const Board& from) {
    std::string why;
    return net_->Take(record, from.address(), from.name(), why);
  }
  // The results are dropped on purpose: replays and late records are part of what the tests
  // deliver. Use Take where the outcome matters.
  void TakeAll(const std::vector<BoothRecord>& records, const Board& from) {
    for (const auto& record : records) Take(record, from);
  }
  std::string log;

 private:
  std::string address_, name_;
  testing::TestBoard home_;
  board::Database db_;
  // Raised before use, so a board's first id ends in 00000101. The id starts with the board's own
  // address, as it must for other boards to accept it as the origin of the question or answer.
  int serial_ = 0x100;
  BoothNetwork::MsgidSource msgids_ = [this] {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", ++serial_);
    return address_ + " " + hex;
  };
  std::unique_ptr<BoothNetwork> net_;
};

// A question put up by a caller, with its answers.
void PutUp(VoteData& data, const char* author, const char* text, std::initializer_list<const char*> answers) {
  // Takes the slot after the last question, so the caller must leave one free. The counts are
  // cleared before the answers are added, since each answer goes in at the current count.
  const int q = data.questionCount++;
  vote::CopyText(data.author[q], vote::kNameSize, author);
  vote::CopyText(data.question[q], vote::kTextSize, text);
  data.answerCount[q] = 0;
  data.totalVotes[q] = 0;
  for (const char* answer : answers) vote::AddAnswer(data, q, answer);
}

// name's vote for answer a of slot q.
void Vote(VoteData& data, const char* name, int q, int a) { vote::RecordVote(data, vote::Enrol(data, name), q, a); }

// The result is as long as the question's answer count, so comparing it also checks how many
// answers there are.
std::vector<int> Votes(const VoteData& data, int q) {
  return std::vector<int>(data.answerVotes[q], data.answerVotes[q] + data.answerCount[q]);
}

std::string Text(const char* field) { return std::string(field, ::strnlen(field, vote::kTextSize)); }

// The records that went out, by kind.
int Count(const std::vector<BoothRecord>& records, Kind kind) {
  return static_cast<int>(std::count_if(records.begin(), records.end(), [&](const auto& r) { return r.kind == kind; }));
}

// Two boards in sync: A puts a question up, B has it.
class SharedBooth : public ::testing::Test {
 protected:
  // One record is expected because a question without votes needs no tally. B's empty outbox
  // matters as well: a question that came from the network must not be announced again as B's own.
  void SetUp() override {
    a.Visit([](VoteData& d) { PutUp(d, "Jane Doe", "Best editor?", {"vi", "Emacs"}); });
    a.Sync();
    const auto sent = a.Send();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].kind, Kind::Question);
    id = sent[0].question;
    ASSERT_EQ(b.Take(sent[0], a), BoothNetwork::Taken::Stored);
    b.Sync();
    EXPECT_TRUE(b.Send().empty()) << "B has nothing of its own to say";
  }
  // Both outboxes are emptied before either board takes anything, so neither side's records depend
  // on what the other has just sent. The second pair of syncs brings the received records into the
  // files; what those syncs might queue stays in the outbox for the next Send.
  void Exchange() {
    a.Sync();
    b.Sync();
    const auto fromA = a.Send();
    const auto fromB = b.Send();
    b.TakeAll(fromA, a);
    a.TakeAll(fromB, b);
    a.Sync();
    b.Sync();
  }
  Board a{"2:5020/1042", "Alpha"};
  Board b{"2:5020/2000", "Beta"};
  std::string id;
};

TEST_F(SharedBooth, AQuestionPutUpOnOneBoardIsOfferedOnTheOther) {
  EXPECT_EQ(id.substr(0, 12), "2:5020/1042 ");
  const VoteData onB = b.Data();
  ASSERT_EQ(onB.questionCount, 1);
  EXPECT_EQ(Text(onB.author[0]), "Jane Doe@Alpha");
  EXPECT_EQ(Text(onB.question[0]), "Best editor?");
  ASSERT_EQ(onB.answerCount[0], 2);
  EXPECT_EQ(Text(onB.answer[0][1]), "Emacs");
  EXPECT_EQ(Votes(onB, 0), (std::vector<int>{0, 0}));
  // Voting marks belong to a board's own callers, so nobody on B may be marked for a question that
  // has just arrived.
  for (const auto& marks : onB.voted) EXPECT_EQ(marks[0], 0);
}

TEST_F(SharedBooth, EachBoardSeesItsOwnVotesPlusTheOthersLatestTallies) {
  a.Visit([](VoteData& d) {
    Vote(d, "Ann", 0, 0);
    Vote(d, "Al", 0, 1);
  });
  b.Visit([](VoteData& d) {
    Vote(d, "Bea", 0, 0);
    Vote(d, "Bob", 0, 0);
    Vote(d, "Bo", 0, 0);
  });
  Exchange();
  // A's own votes are {1, 1} and B's are {3, 0}, which gives {4, 1} and a total of 5 on both
  // boards.
  for (Board* board : {&a, &b}) {
    const VoteData data = board->Data();
    EXPECT_EQ(Votes(data, 0), (std::vector<int>{4, 1})) << board->name();
    EXPECT_EQ(data.totalVotes[0], 5) << board->name();
  }
  // One more vote on A: its new tally replaces the old one on B.
  a.Visit([](VoteData& d) { Vote(d, "Abe", 0, 1); });
  // A's tally goes from {1, 1} to {1, 2}. Replacing gives {4, 2} on B; adding the new tally to the
  // old sum would give {5, 3}.
  Exchange();
  EXPECT_EQ(Votes(b.Data(), 0), (std::vector<int>{4, 2}));
  EXPECT_EQ(Votes(a.Data(), 0), (std::vector<int>{4, 2})) << "A's own count is not sent back to it";
  // Nothing new: nothing is sent.
  a.Sync();
  // The files now hold votes from both boards. If a sync took the other board's share for its own,
  // the two would send tallies back and forth without end.
  b.Sync();
  EXPECT_TRUE(a.Send().empty());
  EXPECT_TRUE(b.Send().empty());
}

TEST_F(SharedBooth, AResetClearsOnlyTheBoardsOwnVotes) {
  a.Visit([](VoteData& d) { Vote(d, "Ann", 0, 0); });
  b.Visit([](VoteData& d) { Vote(d, "Bea", 0, 1); });
  Exchange();
  ASSERT_EQ(Votes(b.Data(), 0), (std::vector<int>{1, 1}));
  // As quor vote reset leaves it: no votes and no marks.
  b.Visit([](VoteData& d) {
    // The reset also wipes A's share out of B's file, because the file holds sums. The next sync
    // has to put that share back from the stored tally.
    d.totalVotes[0] = 0;
    for (auto& votes : d.answerVotes[0]) votes = 0;
    for (auto& marks : d.voted) marks[0] = 0;
  });
  b.Sync();
  EXPECT_EQ(Votes(b.Data(), 0), (std::vector<int>{1, 0})) << "A's tally is back";
  // A tally without counts still has to be sent: with no record, A would go on counting Bea's
  // vote.
  const auto sent = b.Send();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].counts.empty()) << "B has no votes of its own now";
  a.TakeAll(sent, b);
  a.Sync();
  EXPECT_EQ(Votes(a.Data(), 0), (std::vector<int>{1, 0}));
}

TEST_F(SharedBooth, ATallyTwiceOrLateChangesNothing) {
  a.Visit([](VoteData& d) { Vote(d, "Ann", 0, 0); });
  a.Sync();
  const auto first = a.Send();
  a.Visit([](VoteData& d) { Vote(d, "Al", 0, 0); });
  a.Sync();
  const auto second = a.Send();
  ASSERT_EQ(second.size(), 1u);
  ASSERT_EQ(second[0].kind, Kind::Tally);
  // Both syncs ran with the same clock, so the serial has to rise by itself and cannot be the time
  // alone.
  EXPECT_GT(second[0].serial, first[0].serial);

  EXPECT_EQ(b.Take(second[0], a), BoothNetwork::Taken::Stored);
  EXPECT_EQ(b.Take(second[0], a), BoothNetwork::Taken::Known) << "replayed";
  EXPECT_EQ(b.Take(first[0], a), BoothNetwork::Taken::Known) << "older, arriving late";
  b.Sync();
  b.Sync();
  EXPECT_EQ(Votes(b.Data(), 0), (std::vector<int>{2, 0}));
  EXPECT_TRUE(b.Send().empty()) << "B's own votes did not change";
}

TEST_F(SharedBooth, RecordsThatOnlyTheirOwnBoardMaySendAreRefusedFromAnother) {
  Board c{"2:5020/3000", "Gamma"};
  std::string why;
  // All three come from Gamma but concern Alpha: a retraction of Alpha's question, a new question
  // under Alpha's address, and a write-in whose answer id carries Alpha's address.
  const BoothRecord forged[] = {
      {.kind = Kind::Retract, .question = id},
      {.kind = Kind::Question, .question = "2:5020/1042 0000ffff", .author = "Eve", .text = "Forged?"},
      {.kind = Kind::WriteIn, .question = id, .answer = "2:5020/1042 0000fffe", .answerText = "forged"},
  };
  for (const auto& record : forged) {
    EXPECT_EQ(b.net().Take(record, c.address(), c.name(), why), BoothNetwork::Taken::Refused)
        << BoothKindName(record.kind);
  }
  const BoothRecord tally{.kind = Kind::Tally, .question = id, .serial = 9, .counts = {{"1", 1}}};
  EXPECT_EQ(b.net().Take(tally, b.address(), "Beta", why), BoothNetwork::Taken::Refused) << "B counts itself";
  // 40 + 11 = 51 votes. This record never passed through the text reader, so Take must check the
  // limit itself.
  const BoothRecord tooMany{.kind = Kind::Tally, .question = id, .serial = 9, .counts = {{"1", 40}, {"2", 11}}};
  EXPECT_EQ(b.net().Take(tooMany, c.address(), c.name(), why), BoothNetwork::Taken::Refused);
  b.Sync();
  const VoteData onB = b.Data();
  EXPECT_EQ(onB.questionCount, 1);
  EXPECT_EQ(onB.answerCount[0], 2);
  EXPECT_EQ(Votes(onB, 0), (std::vector<int>{0, 0}));
}

TEST_F(SharedBooth, WriteInsTravelLikeQuestionsAndTheirVotesWithThem) {
  b.Visit([](VoteData& d) {
    vote::AddAnswer(d, 0, "nano");
    Vote(d, "Bea", 0, 2);
  });
  b.Sync();
  const auto sent = b.Send();
  // The new answer and its vote go out as two records. The tally names the answer by the
  // write-in's MSGID, since its position may differ from board to board.
  EXPECT_EQ(Count(sent, Kind::WriteIn), 1);
  EXPECT_EQ(Count(sent, Kind::Tally), 1);
  // The tally first, the write-in after it: the vote waits for its answer.
  for (auto it = sent.rbegin(); it != sent.rend(); ++it) a.Take(*it, b);
  a.Sync();
  const VoteData onA = a.Data();
  ASSERT_EQ(onA.answerCount[0], 3);
  EXPECT_EQ(Text(onA.answer[0][2]), "nano");
  EXPECT_EQ(Votes(onA, 0), (std::vector<int>{0, 0, 1}));
  // A vote cast on A for B's write-in travels back under the same id, so B shows Bea's vote and
  // Ann's, two in all.
  a.Visit([](VoteData& d) { Vote(d, "Ann", 0, 2); });
  Exchange();
  EXPECT_EQ(Votes(b.Data(), 0), (std::vector<int>{0, 0, 2}));
}

TEST_F(SharedBooth, AQuestionDeletedOnItsBoardGoesFromEveryBoard) {
  a.Visit([](VoteData& d) { PutUp(d, "Jane Doe", "Second?", {"yes"}); });
  Exchange();
  ASSERT_EQ(b.Data().questionCount, 2);
  // Removing slot 0 moves "Second?" down into it, so the sync has to follow questions by id. Going
  // by slot, it would retract the wrong one.
  a.Visit([](VoteData& d) { vote::RemoveQuestion(d, 0); });
  Exchange();
  const VoteData onB = b.Data();
  ASSERT_EQ(onB.questionCount, 1);
  EXPECT_EQ(Text(onB.question[0]), "Second?");
  // A late tally for it, and the question record again: it stays gone.
  b.Take({.kind = Kind::Tally, .question = id, .serial = 4000000000, .counts = {{"1", 1}}}, a);
  // Known rather than Stored shows that B keeps the id of a deleted question. The late tally
  // before it has a very high serial, so its age cannot be what keeps the question away.
  EXPECT_EQ(b.Take({.kind = Kind::Question, .question = id, .author = "x", .text = "Best editor?"}, a),
            BoothNetwork::Taken::Known);
  b.Sync();
  EXPECT_EQ(b.Data().questionCount, 1);
}

TEST_F(SharedBooth, AnotherBoardsSysopDeletesOnlyFromTheirOwnBooth) {
  b.Visit([](VoteData& d) { vote::RemoveQuestion(d, 0); });
  b.Sync();
  EXPECT_TRUE(b.Send().empty()) << "no retraction for A's question";
  EXPECT_EQ(b.Data().questionCount, 0);
  // A's next tally does not bring it back.
  a.Visit([](VoteData& d) { Vote(d, "Ann", 0, 0); });
  // B has to remember that its sysop removed this question, because A still offers it and keeps
  // sending tallies for it.
  Exchange();
  EXPECT_EQ(b.Data().questionCount, 0);
  EXPECT_EQ(a.Data().questionCount, 1);
}

TEST(SharedBoothOrder, RecordsOutOfOrderEndTheSame) {
  Board a{"2:5020/1042", "Alpha"}, b{"2:5020/2000", "Beta"}, c{"2:5020/3000", "Gamma"};
  a.Visit([](VoteData& d) {
    PutUp(d, "Jane Doe", "Kept?", {"yes", "no"});
    PutUp(d, "Jane Doe", "Dropped?", {"yes"});
    Vote(d, "Ann", 0, 1);
  });
  a.Sync();
  auto records = a.Send();
  a.Visit([](VoteData& d) { vote::RemoveQuestion(d, 1); });
  a.Sync();
  for (const auto& record : a.Send()) records.push_back(record);
  ASSERT_EQ(Count(records, Kind::Retract), 1);
  // B gets them in order, C backwards and each twice.
  b.TakeAll(records, a);
  // C sees the retraction before the question it removes, and the tally before its question. It
  // must therefore keep what it learns about ids it does not know yet.
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    c.Take(*it, a);
    c.Take(*it, a);
  }
  b.Sync();
  c.Sync();
  for (const Board* board : {&b, &c}) {
    const VoteData data = board->Data();
    ASSERT_EQ(data.questionCount, 1) << board->name();
    EXPECT_EQ(Text(data.question[0]), "Kept?") << board->name();
    EXPECT_EQ(Votes(data, 0), (std::vector<int>{0, 1})) << board->name();
  }
}

TEST(SharedBoothFull, AFullBoothKeepsTheNewestQuestionsItCanAndSaysSo) {
  Board a{"2:5020/1042", "Alpha"}, b{"2:5020/2000", "Beta"};
  // 19 local questions leave one free slot for three remote ones. Their dates rise by a second
  // each, so "Remote 2?" is the newest and gets it.
  b.Visit([](VoteData& d) {
    for (int q = 0; q < 19; ++q) PutUp(d, "Bea", ("Local " + std::to_string(q) + "?").c_str(), {"a"});
  });
  b.Sync();
  b.Send();
  for (int q = 0; q < 3; ++q) {
    b.Take({.kind = Kind::Question,
            .question = "2:5020/1042 0000010" + std::to_string(q),
            .author = "Jane",
            .date = 1798000000 + q,
            .text = "Remote " + std::to_string(q) + "?"},
           a);
  }
  b.Sync();
  VoteData onB = b.Data();
  ASSERT_EQ(onB.questionCount, 20);
  EXPECT_EQ(Text(onB.question[19]), "Remote 2?") << "the newest";
  EXPECT_NE(b.log.find("question 2:5020/1042 00000101 waits"), std::string::npos) << b.log;
  EXPECT_NE(b.log.find("question 2:5020/1042 00000100 waits"), std::string::npos) << b.log;
  // The deletion shifts the others down, so "Remote 2?" moves to slot 18 and "Remote 1?" takes
  // slot 19. "Remote 0?" still waits, but its line was logged at the earlier sync and must not
  // appear again.
  b.Visit([](VoteData& d) { vote::RemoveQuestion(d, 0); });
  b.log.clear();
  b.Sync();
  onB = b.Data();
  EXPECT_EQ(Text(onB.question[19]), "Remote 1?") << "the next newest, once a slot is free";
  EXPECT_TRUE(b.log.empty()) << "said once: " << b.log;
}

TEST(SharedBoothFile, TheFileStaysARecordTheBoothsReadersTakeAsSound) {
  Board a{"2:5020/1042", "Alpha"}, b{"2:5020/2000", "Beta"};
  // The 50 votes alternate between the answers, 25 each. B's 50 callers then all choose the
  // second, which makes {25, 75} and a total of 100. The limit of 50 holds for one board's tally,
  // not for the sums in the file.
  a.Visit([](VoteData& d) {
    PutUp(d, "Jane Doe", "One?", {"a", "b"});
    for (int v = 0; v < 50; ++v) Vote(d, ("Voter " + std::to_string(v)).c_str(), 0, v % 2);
  });
  b.Visit([](VoteData& d) {
    // Enrolled in order on an empty booth, so the callers have the voter indexes 0 to 49 that the
    // later visit votes with.
    for (int v = 0; v < 50; ++v) vote::Enrol(d, ("Caller " + std::to_string(v)).c_str());
  });
  a.Sync();
  b.TakeAll(a.Send(), a);
  b.Sync();
  b.Visit([](VoteData& d) {
    for (int v = 0; v < 50; ++v) vote::RecordVote(d, v, 0, 1);
  });
  b.Sync();
  a.TakeAll(b.Send(), b);
  a.Sync();
  for (const Board* board : {&a, &b}) {
    const VoteData data = board->Data();
    EXPECT_EQ(Votes(data, 0), (std::vector<int>{25, 75})) << board->name();
    EXPECT_EQ(data.totalVotes[0], 100) << board->name();
    std::FILE* file = std::fopen(board->path().c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::string bytes(40000, '\0');
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    std::fclose(file);
    VoteData read;
    // FromFileImage returns the reason a file is unsound, so an empty string means the booth's own
    // reader accepts it.
    EXPECT_EQ(vote::FromFileImage(bytes, read), "") << board->name();
  }
}

}  // namespace
}  // namespace quor::net

namespace quor::net {
namespace {

TEST_F(SharedBooth, ASyncWhoseFileWasNotWrittenIsFinishedByTheNext) {
  a.Visit([](VoteData& d) {
    PutUp(d, "Jane Doe", "Second?", {"yes"});
    Vote(d, "Ann", 0, 1);
  });
  a.Sync();
  b.TakeAll(a.Send(), a);
  {
    // The fault lasts until the end of this block, so the sync after it can write again. The
    // network's Sync is called directly because the board's helper insists on Stored.
    const testing::FaultScope full(testing::FullDisk(b.dir()));
    EXPECT_EQ(b.net().Sync(
                  b.path(), 1798000000, [] { return std::string("2:5020/2000 0000ffff"); }, [](const std::string&) {}),
              vote::SaveResult::Failed);
  }
  EXPECT_EQ(b.Data().questionCount, 1) << "as it was";
  b.Sync();
  const VoteData onB = b.Data();
  ASSERT_EQ(onB.questionCount, 2);
  EXPECT_EQ(Text(onB.question[1]), "Second?");
  EXPECT_EQ(Votes(onB, 0), (std::vector<int>{0, 1}));
  // After the failed write, the file lacks a question the state base already knows of. The next
  // sync must see it as not yet placed; taking it for a deletion by B's sysop would lose it.
  EXPECT_TRUE(b.Send().empty()) << "nothing of B's own, no question taken for deleted";
}

TEST_F(SharedBooth, AVisitOpenDuringASyncKeepsItsVoteAndTheTally) {
  // Loads the booth before the sync and saves it afterwards, like a caller who is still online
  // while the exchange runs.
  VoteData visit;
  vote::StoredImage loaded;
  vote::LoadVoteData(b.path(), visit, loaded);
  const std::vector<vote::Change> changes{vote::VoteChange(visit, 0, 1)};
  Vote(visit, "Bea", 0, 1);

  a.Visit([](VoteData& d) { Vote(d, "Ann", 0, 0); });
  a.Sync();
  b.TakeAll(a.Send(), a);
  b.Sync();
  // The sync has rewritten the file in between, so the save calls the function with the current
  // data and Bea's vote is applied to that. Writing the visit's old copy instead would lose A's
  // tally.
  ASSERT_EQ(vote::SaveVoteData(b.path(), visit, loaded,
                               [&](VoteData& now) { vote::ApplyChanges(now, "Bea", changes); }),
            vote::SaveResult::Stored);
  EXPECT_EQ(Votes(b.Data(), 0), (std::vector<int>{1, 1}));
  b.Sync();
  const auto sent = b.Send();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].counts, (std::vector<std::pair<std::string, int>>{{"2", 1}})) << "only B's own vote";
}

// A record as the exchange hands it on: read, its origin checked.
interbbs::Received FromAlpha(const BoothRecord& record, const std::string& msgid) {
  // The MSGID is passed apart from the record, so a test can deliver a record under a MSGID that
  // differs from the id inside it.
  interbbs::Received in;
  in.record.kind = BoothKindName(record.kind);
  in.record.Set("Origin", "2:5020/1042");
  in.record.Set("Board", "Alpha");
  BoothBody body = WriteBoothRecord(record);
  for (auto& [key, value] : body.headers) in.record.Set(key, value);
  in.record.lines = body.lines;
  in.msgid = msgid;
  in.origin = *ParseAddress("2:5020/1042");
  in.board = "Alpha";
  return in;
}

TEST(BoothPart, RecordsAreCheckedAgainstTheirMsgidAndTheClock) {
  testing::TestBoard home;
  std::string error;
  const auto board = board::LoadBoard(home.home(), error);
  ASSERT_TRUE(board) << error;
  const interbbs::Settings settings{.network = "FIDONET",
                                    .wallArea = "",
                                    .boothArea = "QUOR.VOTE",
                                    .name = "Beta",
                                    .address = *ParseAddress("2:5020/2000")};
  interbbs::StateBase state(home.data() + interbbs::kStateFile);
  std::string log;
  const interbbs::Log logger = [&](const std::string& line) { log += line + "\n"; };
  const std::int64_t now = 1798000000, day = 24 * 60 * 60;
  interbbs::Context context{*board, settings, state, now, logger, [] { return std::string("2:5020/2000 00000001"); }};
  const auto part = MakeBoothPart(*board, "QUOR.VOTE");
  BoothRecord question = SampleQuestion();
  question.question = "2:5020/1042 00000010";
  BoothRecord ahead = question;
  ahead.question = "2:5020/1042 00000011";
  ahead.date = now + 2 * day;
  const BoothRecord tally{.kind = Kind::Tally, .question = question.question, .serial = now, .counts = {{"2", 3}}};
  BoothRecord farTally = tally;
  // Two days is past the allowed day ahead. A tally accepted with such a serial would make the
  // board's later, normal tallies look older than the one held, and they would be ignored until
  // the clock caught up.
  farTally.serial = now + 2 * day;
  {
    board::Transaction transaction(state.db());
    // The question appears twice, the second time under a MSGID that is not its id. One good
    // question and one good tally are left, so the booth ends with {0, 3}.
    part->Take({FromAlpha(question, "2:5020/1042 00000010"), FromAlpha(question, "2:5020/1042 00000012"),
                FromAlpha(ahead, "2:5020/1042 00000011"), FromAlpha(farTally, "2:5020/1042 00000013"),
                FromAlpha(tally, "2:5020/1042 00000014")},
               context);
    // The taken records are committed before the part syncs, which then works from the stored
    // state and not from the list passed in.
    ASSERT_TRUE(transaction.Commit());
  }
  EXPECT_NE(log.find("00000012 refused: its id is not its MSGID"), std::string::npos) << log;
  EXPECT_NE(log.find("00000011 refused: its Date: is more than a day ahead"), std::string::npos) << log;
  EXPECT_NE(log.find("00000013 refused: its Serial: is more than a day ahead"), std::string::npos) << log;
  EXPECT_TRUE(part->Sync(context).empty()) << "Beta has nothing of its own to send";
  VoteData onB;
  vote::StoredImage image;
  vote::LoadVoteData(home.data() + vote::kDataFile, onB, image);
  ASSERT_EQ(onB.questionCount, 1);
  EXPECT_EQ(Votes(onB, 0), (std::vector<int>{0, 3}));
}

}  // namespace
}  // namespace quor::net
