// Scripted visits to the booth: keys in, trace and files out.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "board/files.h"
#include "host/banner.h"
#include "host/cp437.h"
#include "testing/faults.h"
#include "testing/processes.h"
#include "testing/testing.h"
#include "testing/trace_lines.h"
#include "vote/votedata.h"

namespace quor::vote {
namespace {

using quor::testing::RunVisit;
using quor::testing::TestBoard;
using quor::testing::VisitResult;

constexpr const char* kFile = "data/braevote.dat";
constexpr const char* kMenu = R"({"call":"HostMenuFunction","number":5,"data":"QUORVOTE"})";

using testing::trace::InputLine;
using testing::trace::Join;
using testing::trace::Print;
using testing::trace::SetColor;
using testing::trace::WaitKey;

std::string Key(char key) { return testing::trace::WaitForKeys("VvRrAaDdGgQqFfIi\r", key); }

const std::vector<std::string>& Header() {
  static const std::vector<std::string> lines = {
      Print("\f"), Print(kBannerLine1.view()), Print(kBannerLine2.view()),
      R"({"call":"HostMinutesLeft","result":60})",
      Print(std::string(48, ' ') + "\5Minutes Left: \7" + "60\n\n")};
  return lines;
}

// Passes when lines occur in the trace one right after the other.
::testing::AssertionResult HasRun(const VisitResult& r, const std::vector<std::string>& lines) {
  const auto at = std::search(r.trace.begin(), r.trace.end(), lines.begin(), lines.end());
  if (at != r.trace.end()) return ::testing::AssertionSuccess();
  std::string all;
  for (const auto& line : r.trace) all += "  " + line + "\n";
  return ::testing::AssertionFailure() << "run starting " << lines.front() << " not in trace:\n"
                                       << all;
}

// n copies of a CP437 glyph.
std::string Times(const char* glyph, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += glyph;
  return out;
}
const std::string kDouble = Cp437("═").c_str();
const std::string kSingle = Cp437("─").c_str();

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

int AddQuestion(VoteData& d, const char* author, const char* text,
                std::vector<std::string> answers = {}, std::vector<int> votes = {}) {
  const int q = d.questionCount++;
  std::strcpy(d.author[q], author);
  std::strcpy(d.question[q], text);
  d.answerCount[q] = static_cast<std::int16_t>(answers.size());
  for (std::size_t a = 0; a < answers.size(); ++a) {
    std::strcpy(d.answer[q][a], answers[a].c_str());
    const int n = a < votes.size() ? votes[a] : 0;
    d.answerVotes[q][a] = static_cast<std::int16_t>(n);
    d.totalVotes[q] = static_cast<std::int16_t>(d.totalVotes[q] + n);
  }
  return q;
}

int AddVoter(VoteData& d, const char* name, std::vector<int> votedOn = {}) {
  const int v = d.voterCount++;
  std::strcpy(d.voter[v], name);
  for (const int q : votedOn) d.voted[v][q] = 1;
  return v;
}

std::string Bytes(const VoteData& d) {
  const VoteBytes bytes = EncodeVoteData(d);
  return std::string(bytes.begin(), bytes.end());
}

void Store(const TestBoard& board, const VoteData& d) { board.Write(kFile, Bytes(d)); }

VoteData Stored(const TestBoard& board) {
  const std::string file = board.Read(kFile);
  EXPECT_EQ(file.size(), kVoteDataSize);
  VoteBytes bytes{};
  std::memcpy(bytes.data(), file.data(), std::min(file.size(), bytes.size()));
  return DecodeVoteData(bytes);
}

std::vector<std::string> Temporaries(const std::string& dir);

// One question that Jane Doe put up and voted on.
VoteData PetQuestion() {
  VoteData d;
  AddQuestion(d, "Jane Doe", "Best pet?", {"Cat", "Dog", "Fish"}, {1, 0, 0});
  AddVoter(d, "Jane Doe", {0});
  return d;
}

TEST(VoteBooth, FirstVisitCreatesAnEmptyFileAndQuitStoresTheCaller) {
  TestBoard board;
  auto r = RunVisit(board, {.module = "vote"});
  EXPECT_EQ(r.how, session::EndHow::Carrier);
  EXPECT_EQ(board.Read(kFile), std::string(kVoteDataSize, '\0'));

  r = RunVisit(board, {.module = "vote", .keys = "Q\r"});
  EXPECT_EQ(r.how, session::EndHow::Return);
  const std::vector<std::string> expected = {
      R"({"event":"enter","module":"vote","args":[]})",
      kMenu,
      Key('Q'),
      Print(" Quit back to BBS! \n"),
      SetColor(3),
      Print("\f\n\3   Additional PEX files may be obtained from \5Quorvale Software\n"),
      Print("\3   Cinder Harbor BBS  -  (503) 555-0147\n\n\7   Press Enter to return... \t"),
      R"({"event":"end","module":"vote","how":"return"})"};
  EXPECT_EQ(r.trace, expected);
  const VoteData d = Stored(board);
  EXPECT_EQ(d.voterCount, 1);
  EXPECT_STREQ(d.voter[0], "Sysop Person");
  EXPECT_EQ(d.questionCount, 0);
  EXPECT_FALSE(board.Exists("data/braevote.tmp"));
}

TEST(VoteBooth, InformationScreenAndEnterRedrawTheMenu) {
  TestBoard board;
  const auto r = RunVisit(board, {.module = "vote", .keys = "\rI\r"});
  const std::vector<std::string> expected =
      Join({{R"({"event":"enter","module":"vote","args":[]})", kMenu, Key('\r'), kMenu, Key('I')},
            Header(),
            {Print("\6  The QUOR (PEX) Voting Booth for ProBoard can be downloaded\n"),
             Print("\6  from \5CINDER HARBOR BBS \6at (503) 555-0147!\n\n"),
             Print("\n\n\6[\5Enter\6]\t"), kMenu,
             R"({"event":"end","module":"vote","how":"carrier"})"}});
  EXPECT_EQ(r.trace, expected);
}

TEST(VoteBooth, GoodbyeStoresAndHangsUp) {
  TestBoard board;
  Store(board, PetQuestion());
  const auto r = RunVisit(board, {.module = "vote", .keys = "V1\r2\r \rg", .user = "Joe Bloggs"});
  EXPECT_EQ(r.how, session::EndHow::Hangup);
  EXPECT_TRUE(HasRun(r, {Key('g'), Print("Goodbye! - Hanging Up!    Please Call Again.\n"),
                         Print("\nGoodbye and Thanks for calling!\n"), R"({"call":"HostHangUp"})",
                         R"({"event":"end","module":"vote","how":"hangup"})"}));
  const VoteData d = Stored(board);
  EXPECT_EQ(d.answerVotes[0][1], 1);
  EXPECT_STREQ(d.voter[1], "Joe Bloggs");
}

// The same visit with the menu letters in lower case gives the same trace
// and the same file.
TEST(VoteBooth, MenuKeysDoTheSameInEitherCase) {
  struct Case {
    char key;
    std::string rest;   // keys after the menu key
    std::string first;  // what the key prints first
  };
  const std::vector<Case> cases = {
      {'V', "1\r2\r \r", Print(" VOTE! \n")},
      {'R', "\r", Print(" RESULTS! \n")},
      {'A', "New?\ryes\r\rY", Print(" ADD NEW QUESTION! \n")},
      {'D', "1\rY", Print(" DELETE! \n")},
      {'F', "", R"({"call":"HostMenuFunction","number":32,"data":"/F)"},
      {'I', "\r", Print("\f")},
      {'G', "", Print("Goodbye! - Hanging Up!    Please Call Again.\n")},
      {'Q', "\r", Print(" Quit back to BBS! \n")},
  };
  for (const Case& c : cases) {
    std::vector<std::string> traces[2];
    std::string files[2];
    for (int lower = 0; lower < 2; ++lower) {
      TestBoard board;
      Store(board, PetQuestion());
      const char key = lower ? static_cast<char>(c.key - 'A' + 'a') : c.key;
      auto r = RunVisit(board, {.module = "vote", .keys = std::string(1, key) + c.rest + "Q\r"});
      ASSERT_EQ(r.trace[2], Key(key));
      EXPECT_EQ(r.trace[3].substr(0, c.first.size()), c.first) << c.key;
      r.trace[2] = Key(c.key);
      for (auto& line : r.trace) {  // the board's directory differs
        const auto at = line.find(board.data());
        if (at != std::string::npos) line.replace(at, board.data().size(), "DATA/");
      }
      traces[lower] = r.trace;
      files[lower] = board.Read(kFile);
    }
    EXPECT_EQ(traces[0], traces[1]) << c.key;
    EXPECT_EQ(files[0], files[1]) << c.key;
  }
}

TEST(VoteCasting, AVoteCountsOncePerCallerForGood) {
  TestBoard board;
  Store(board, PetQuestion());
  auto r = RunVisit(board, {.module = "vote", .keys = "V1\r2\r \rQ\r"});
  const std::string rule57 = Times(kSingle.c_str(), 57);
  EXPECT_TRUE(HasRun(
      r,
      Join({{Key('V'), Print(" VOTE! \n")},
            Header(),
            {Print("\5  \3*\7 Select a question \3* "), Print("\n\4" + rule57 + "\n"),
             Print("\n\2    1.) Best pet?"), Print("\n\n\1     Please press [Enter] to return:  "),
             SetColor(6), InputLine(2, 0x83, "1")},
            Header(),
            {SetColor(2), Print("\2"), Print("Best pet?"), Print("\n\n"), SetColor(7),
             Print("     1.) Cat\n"), Print("     2.) Dog\n"), Print("     3.) Fish\n"), SetColor(1),
             Print("\n\1Select answer, [\3O\1] for other, or [\3Enter\1] to pass: "), SetColor(6),
             InputLine(2, 0x80, "2"), SetColor(1)},
            Header()})));
  const std::string rule72 = Times(kDouble.c_str(), 72);
  const std::string under = " " + Times(kSingle.c_str(), 6) + " " + Times(kSingle.c_str(), 6) +
                            "  " + Times(kSingle.c_str(), 57) + " ";
  EXPECT_TRUE(HasRun(
      r, {Print("\n\2Question: \4 Best pet?"), Print("\n\2  Author: \4 Jane Doe \n"),
          Print("\5" + rule72 + "\n\n"), Print("\3  Votes %Votes  Answer Chosen\n"),
          Print("\5" + under + "\n"), SetColor(7), Print("\7    1     \1 50%     \2Cat\n"),
          Print("\7    1     \1 50%     \2Dog\n"), Print("\7    0     \1  0%     \2Fish\n"),
          SetColor(1), Print("\n   Press any key to continue... "), WaitKey(' '), Print("\n\n")}));
  VoteData d = Stored(board);
  EXPECT_EQ(d.totalVotes[0], 2);
  EXPECT_EQ(d.answerVotes[0][1], 1);
  EXPECT_EQ(d.voted[1][0], 1);

  // Back again: nothing left to vote on, the question is under results, and
  // typing its number in the voting list only draws the list again.
  r = RunVisit(board, {.module = "vote", .keys = "V1\r\rR1\r \r"});
  const std::string none = Print("\n\2     There are no new questions to select from.\n\n");
  EXPECT_EQ(std::count(r.trace.begin(), r.trace.end(), none), 2);
  EXPECT_EQ(r.Calls("HostWaitKey").size(), 1u);  // one results screen, from R
  EXPECT_EQ(Stored(board).totalVotes[0], 2);
  // Somebody else still sees it.
  r = RunVisit(board, {.module = "vote", .keys = "V", .user = "Joe Bloggs"});
  EXPECT_NE(r.Printed().find("1.) Best pet?"), std::string::npos);
}

TEST(VoteCasting, AnythingButAListedNumberPasses) {
  for (const std::string entry : {"", "0", "4", "x", "99"}) {
    TestBoard board;
    Store(board, PetQuestion());
    const auto r = RunVisit(board, {.module = "vote", .keys = "V1\r" + entry + "\r\rQ\r"});
    const VoteData d = Stored(board);
    EXPECT_EQ(d.totalVotes[0], 1) << entry;
    EXPECT_EQ(d.answerCount[0], 3) << entry;
    EXPECT_EQ(d.voted[1][0], 0) << entry;
    EXPECT_EQ(Count(r.Printed(), "1.) Best pet?"), 2u) << entry;  // listed again after the pass
    EXPECT_TRUE(r.Calls("HostWaitKey").empty()) << entry;
  }
}

std::string LogEntry(const std::string& user, const std::string& question,
                     const std::string& answer) {
  return Times(kDouble.c_str(), 67) + "\r\n" + "UserName : " + user + "\r\n" + std::string(7, ' ') +
         Times(kSingle.c_str(), 53) + std::string(7, ' ') + "\r\n" + " Question: " + question +
         "\r\n" + "   Answer: " + answer + "\r\n";
}

TEST(VoteCasting, WriteInBecomesAnAnswerWithTheCallersVoteAndIsLogged) {
  TestBoard board;
  Store(board, PetQuestion());
  board.Write("data/Vote.Log", "earlier\r\n");
  auto r = RunVisit(board, {.module = "vote", .keys = "V1\rO\rMauve 100%\r \rQ\r"});
  EXPECT_TRUE(HasRun(r, {InputLine(2, 0x80, "O"), SetColor(1), Print("\n\nEnter your \"Other\" answer.\n"),
                         SetColor(1), Print("\n 4> "), SetColor(6), InputLine(59, 0x80, "Mauve 100%")}));
  EXPECT_TRUE(HasRun(r, {Print("\7    1     \1 50%     \2Mauve 100%\n"), SetColor(1)}));
  VoteData d = Stored(board);
  EXPECT_EQ(d.answerCount[0], 4);
  EXPECT_STREQ(d.answer[0][3], "Mauve 100%");
  EXPECT_EQ(d.answerVotes[0][3], 1);
  EXPECT_EQ(d.totalVotes[0], 2);
  EXPECT_EQ(board.Read("data/Vote.Log"),
            "earlier\r\n" + LogEntry("Sysop Person", "Best pet?", "Mauve 100%"));

  // The same text written in again is an answer of its own; an empty one is nothing.
  r = RunVisit(board,
               {.module = "vote", .keys = "V1\rO\rMauve 100%\r \rQ\r", .user = "Joe Bloggs"});
  r = RunVisit(board, {.module = "vote", .keys = "V1\rO\r\r\rQ\r", .user = "Ann Other"});
  d = Stored(board);
  EXPECT_EQ(d.answerCount[0], 5);
  EXPECT_EQ(d.answerVotes[0][4], 1);
  EXPECT_EQ(d.totalVotes[0], 3);
  EXPECT_EQ(d.voted[3][0], 0);
  EXPECT_EQ(board.Read("data/Vote.Log"), "earlier\r\n" +
                                             LogEntry("Sysop Person", "Best pet?", "Mauve 100%") +
                                             LogEntry("Joe Bloggs", "Best pet?", "Mauve 100%"));
}

TEST(VoteCasting, WriteInStillCountsWhenTheLogCannotBeOpened) {
  TestBoard board;
  Store(board, PetQuestion());
  std::filesystem::create_directory(board.data() + "Vote.Log");
  const auto r = RunVisit(board, {.module = "vote", .keys = "V1\rO\rOwl\r\r \rQ\r"});
  EXPECT_TRUE(
      HasRun(r, {InputLine(59, 0x80, "Owl"), Print("Error opening " + board.data() + "Vote.Log \t")}));
  EXPECT_EQ(Stored(board).answerVotes[0][3], 1);
}

TEST(VoteCasting, WriteInIsRefusedAtTwentyAnswersAndANewQuestionTakesTheFirst) {
  TestBoard board;
  VoteData d;
  std::vector<std::string> answers;
  for (int a = 1; a <= 20; ++a) answers.push_back("Answer " + std::to_string(a));
  AddQuestion(d, "Jane Doe", "Full?", answers);
  AddQuestion(d, "Jane Doe", "Empty?");
  Store(board, d);
  auto r = RunVisit(board, {.module = "vote", .keys = "V1\ro\rx2\rO\rFirst\r \rQ\r"});
  EXPECT_TRUE(
      HasRun(r, {InputLine(2, 0x80, "o"), SetColor(1),
                 Print("\n\nSorry!  Our maximum number of answers (20) have been reached.\n"),
                 Print("Please press any key to continue...\n"), WaitKey('x')}));
  EXPECT_TRUE(
      HasRun(r, {SetColor(2), Print("\2"), Print("Empty?"), Print("\n\n"), SetColor(7), SetColor(1)}));
  d = Stored(board);
  EXPECT_EQ(d.answerCount[0], 20);
  EXPECT_EQ(d.totalVotes[0], 0);
  EXPECT_EQ(d.voted[0][0], 0);
  EXPECT_STREQ(d.answer[1][0], "First");
  EXPECT_EQ(d.answerVotes[1][0], 1);
}

TEST(VoteQuestions, AddStopsAtTwentyAnswersAndAsksToSave) {
  TestBoard board;
  std::string keys =
      "A"
      "Colour?\r";
  for (int a = 1; a <= 20; ++a) keys += "c" + std::to_string(a) + "\r";
  keys += "xY";  // x is not an answer to the save prompt
  auto r = RunVisit(board, {.module = "vote", .keys = keys + "Q\r", .user = "Jane Doe"});
  EXPECT_TRUE(
      HasRun(r, Join({{Key('A'), Print(" ADD NEW QUESTION! \n")},
                      Header(),
                      {Print("\nEnter your question:\n   > "), SetColor(6), InputLine(59, 0, "Colour?"),
                       SetColor(1), Print("\nEnter possible answers:\n "), SetColor(1), Print("\n 1> "),
                       SetColor(6), InputLine(59, 0x80, "c1")}})));
  EXPECT_TRUE(HasRun(r, {Print("\n20> "), SetColor(6), InputLine(59, 0x80, "c20"), SetColor(1),
                         Print("\n\nDo you wish to save this question? (Y/N) "), WaitKey('x'),
                         WaitKey('Y'), kMenu}));
  VoteData d = Stored(board);
  ASSERT_EQ(d.questionCount, 1);
  EXPECT_STREQ(d.question[0], "Colour?");
  EXPECT_STREQ(d.author[0], "Jane Doe");
  EXPECT_EQ(d.answerCount[0], 20);
  EXPECT_STREQ(d.answer[0][19], "c20");
  EXPECT_EQ(d.totalVotes[0], 0);

  // Declined, or no question text: nothing is added.
  r = RunVisit(board, {.module = "vote", .keys = "AShape?\rround\r\rnA\rQ\r"});
  EXPECT_TRUE(HasRun(r, {InputLine(59, 0, ""), SetColor(1), kMenu}));
  d = Stored(board);
  EXPECT_EQ(d.questionCount, 1);
  EXPECT_STREQ(d.question[0], "Colour?");
}

TEST(VoteQuestions, TwentyQuestionsIsTheLimit) {
  TestBoard board;
  VoteData d;
  for (int q = 0; q < 20; ++q)
    AddQuestion(d, "Jane Doe", ("Q" + std::to_string(q + 1)).c_str(), {"yes"});
  Store(board, d);
  const auto r = RunVisit(board, {.module = "vote", .keys = "Ax"});
  EXPECT_TRUE(HasRun(r, Join({Header(),
                              {Print("Sorry, Our current limit is 20 questions.\n"),
                               Print("Press any key to continue...\n\n"), WaitKey('x'), kMenu}})));
}

// The maker is an account: a maker name nobody has, or none set, gives the
// right to nobody.
TEST(VoteQuestions, OnlyTheSysopOrTheMakerMayDelete) {
  struct Case {
    std::string user;
    const char* makerSetting;  // nullptr: not set
    bool deletes;
    bool makerAccount = true;  // the maker is in the user base
  };
  const std::vector<Case> cases = {
      {"Sysop Person", nullptr, true},      {"SYSOP PERSON", nullptr, true},
      {"Edwina Thornbury", nullptr, false}, {"Edwina Thornbury", "", false},
      {"Carl Maker", "Carl Maker", true},   {"carl maker", "Carl Maker", true},
      {"Carl Maker", "Carl Maker", false, false},
      {"Jane Doe", nullptr, false},  // the author
      {"Sysop Person", "", true},
  };
  for (const Case& c : cases) {
    TestBoard board;
    if (c.makerSetting != nullptr) board.Setting("Vote", "MakerName", c.makerSetting);
    if (c.makerSetting != nullptr && *c.makerSetting != '\0' && c.makerAccount) board.AddUser(c.makerSetting);
    Store(board, PetQuestion());
    const auto r = RunVisit(board, {.module = "vote", .keys = "D1\rYQ\r", .user = c.user});
    EXPECT_EQ(Stored(board).questionCount, c.deletes ? 0 : 1) << c.user;
    if (!c.deletes) {
      EXPECT_TRUE(HasRun(r, {Key('D'), Print(" DELETE! \n"), kMenu})) << c.user;
    }
  }
}

// Q1 to Q3; Amy voted on Q1 and Q3, Ben on Q2.
VoteData ThreeQuestions() {
  VoteData d;
  AddQuestion(d, "Amy Adams", "Q1", {"a"}, {1});
  AddQuestion(d, "Ben Brown", "Q2", {"b", "bb"}, {0, 1});
  AddQuestion(d, "Amy Adams", "Q3", {"c"}, {1});
  AddVoter(d, "Amy Adams", {0, 2});
  AddVoter(d, "Ben Brown", {1});
  return d;
}

TEST(VoteQuestions, DeletingMovesLaterQuestionsUpWithTheirMarks) {
  TestBoard board;
  Store(board, ThreeQuestions());
  auto r = RunVisit(board, {.module = "vote", .keys = "D1\rYQ\r"});
  EXPECT_TRUE(HasRun(r, Join({{Print(" DELETE! \n")},
                              Header(),
                              {Print("\6Please enter question number to delete: "), SetColor(6),
                               InputLine(2, 0x83, "1"), Print("\n\n \3Delete: \2Q1\n\n"), SetColor(2),
                               Print("Are You Sure? (Y/N)\n"), SetColor(1), WaitKey('Y'), kMenu}})));
  VoteData d = Stored(board);
  ASSERT_EQ(d.questionCount, 2);
  EXPECT_STREQ(d.question[0], "Q2");
  EXPECT_STREQ(d.author[0], "Ben Brown");
  EXPECT_EQ(d.answerCount[0], 2);
  EXPECT_STREQ(d.answer[0][1], "bb");
  EXPECT_EQ(d.answerVotes[0][1], 1);
  EXPECT_STREQ(d.question[1], "Q3");
  EXPECT_EQ(d.totalVotes[1], 1);
  EXPECT_EQ(d.voted[0][0], 0);  // Amy
  EXPECT_EQ(d.voted[0][1], 1);
  EXPECT_EQ(d.voted[1][0], 1);  // Ben
  EXPECT_EQ(d.voted[1][1], 0);

  // The last one (Q3, marked by Amy) goes; a question put up later in its
  // slot is open to Amy.
  RunVisit(board, {.module = "vote", .keys = "D2\rYANew?\rx\r\rYQ\r"});
  d = Stored(board);
  ASSERT_EQ(d.questionCount, 2);
  EXPECT_STREQ(d.question[0], "Q2");
  EXPECT_STREQ(d.question[1], "New?");
  EXPECT_EQ(d.voted[0][1], 0);
  r = RunVisit(board, {.module = "vote", .keys = "V", .user = "Amy Adams"});
  EXPECT_NE(r.Printed().find("2.) New?"), std::string::npos);
}

TEST(VoteQuestions, DeleteAnsweredNoOrOutOfRangeChangesNothing) {
  struct Case {
    std::string entry, keys;  // keys after the entry
    bool asks;
  };
  for (const Case& c : {Case{"1", "N", true}, Case{"1", "xn", true}, Case{"4", "", false},
                        Case{"0", "", false}, Case{"", "", false}}) {
    TestBoard board;
    Store(board, ThreeQuestions());
    const auto r =
        RunVisit(board, {.module = "vote", .keys = "D" + c.entry + "\r" + c.keys + "Q\r"});
    const VoteData d = Stored(board);
    EXPECT_EQ(d.questionCount, 3) << c.entry;
    EXPECT_STREQ(d.question[0], "Q1") << c.entry;
    const std::vector<std::string> next =
        c.asks ? std::vector<std::string>{Print("Are You Sure? (Y/N)\n"), SetColor(1)}
               : std::vector<std::string>{InputLine(2, 0x83, c.entry), kMenu};
    EXPECT_TRUE(HasRun(r, next)) << c.entry;
  }
}

TEST(VoteResults, ListShowsTheQuestionsTheCallerVotedOn) {
  TestBoard board;
  Store(board, ThreeQuestions());
  const std::string before = board.Read(kFile);
  auto r = RunVisit(board, {.module = "vote", .keys = "R2\r3\r \r", .user = "Amy Adams"});
  const std::string printed = r.Printed();
  EXPECT_EQ(Count(printed, "1.) Q1"), 3u);  // drawn again after 2, and after the results
  EXPECT_EQ(Count(printed, "3.) Q3"), 3u);
  EXPECT_EQ(Count(printed, "2.) Q2"), 0u);
  EXPECT_TRUE(HasRun(r, {Print("\n\2Question: \4 Q3"), Print("\n\2  Author: \4 Amy Adams \n")}));
  EXPECT_EQ(r.Calls("HostWaitKey").size(), 1u);
  EXPECT_EQ(board.Read(kFile), before);

  r = RunVisit(board, {.module = "vote", .keys = "R\r", .user = "Cid New"});
  EXPECT_NE(r.Printed().find("There are no new questions to select from."), std::string::npos);
}

std::string FileHeader() {
  return Cp437("   ╓╔╗╥╔╗╔╖").c_str() + std::string(29, ' ') + "Another Quorvale Production\r\n" +
         Cp437("▀▀▀║╚╬╨╚╝╨║").c_str() + Times(Cp437("▀").c_str(), 67) + "\r\n\r\n" +
         "  The QUOR (PEX) Voting Booth for ProBoard can be downloaded\r\n"
         "  from CINDER HARBOR BBS at (503) 555-0147!\r\n\r\n";
}

std::string FileQuestion(const std::string& question, const std::string& author,
                         const std::string& rows) {
  return "\r\nQuestion:  " + question + "\r\n  Author:  " + author + " \r\n" +
         Times(kDouble.c_str(), 72) + "\r\n\r\n" + "  Votes %Votes  Answer Chosen\r\n" + " " +
         Times(kSingle.c_str(), 6) + " " + Times(kSingle.c_str(), 6) + "  " +
         Times(kSingle.c_str(), 57) + " \r\n" + rows + "\r\n\r\n\r\n\r\n";
}

TEST(VoteResults, DownloadWritesEveryQuestionAndHandsTheFileOver) {
  TestBoard board;
  board.Write("data/results.txt", std::string(5000, 'x'));
  auto r = RunVisit(board, {.module = "vote", .keys = "F"});
  EXPECT_EQ(board.Read("data/results.txt"), FileHeader());

  VoteData d;
  AddQuestion(d, "Jane Doe", "Tax 50%?", {"yes %d", "no", "maybe"}, {1, 2, 0});
  AddQuestion(d, "Joe Bloggs", "Nobody yet?", {"one", "two"});
  AddQuestion(d, "Joe Bloggs", "No answers?");
  AddVoter(d, "Jane Doe", {0});
  Store(board, d);
  r = RunVisit(board, {.module = "vote", .keys = "F"});
  EXPECT_TRUE(HasRun(r, {Key('F'),
                         R"({"call":"HostMenuFunction","number":32,"data":"/F)" + board.data() +
                             R"(RESULTS.TXT"})",
                         kMenu}));
  EXPECT_EQ(board.Read("data/results.txt"),
            FileHeader() +
                FileQuestion("Tax 50%?", "Jane Doe",
                             "    1      33%     yes %d\r\n    2      66%     no\r\n    0       0% "
                             "    maybe\r\n") +
                FileQuestion("Nobody yet?", "Joe Bloggs",
                             "    0       0%     one\r\n    0       0%     two\r\n") +
                FileQuestion("No answers?", "Joe Bloggs", ""));
}

TEST(VoteResults, DamagedCountsStayWithinTheirColumns) {
  TestBoard board;
  VoteData d = PetQuestion();
  d.answerVotes[0][0] = INT16_MAX;  // of a question with one vote
  Store(board, d);
  const auto r = RunVisit(board, {.module = "vote", .keys = "R1\r \r\rF", .user = "Jane Doe"});
  EXPECT_TRUE(HasRun(r, {SetColor(7), Print("\7    999   \1" "100%     \2Cat\n"),
                         Print("\7    0     \1  0%     \2Dog\n")}));
  EXPECT_NE(board.Read("data/results.txt").find("\r\n    999   100%     Cat\r\n    0       0%     Dog\r\n"),
            std::string::npos);
}

TEST(VoteBooth, OnlyQuitOrGoodbyeStoreAnything) {
  TestBoard board;
  Store(board, ThreeQuestions());
  const std::string before = board.Read(kFile);
  // Vote, write in, add and delete, then the line drops.
  auto r = RunVisit(board, {.module = "vote", .keys = "V1\r1\r V2\rOzz\r \r\rANew?\ra\r\rYD1\rY"});
  EXPECT_EQ(r.how, session::EndHow::Carrier);
  EXPECT_EQ(board.Read(kFile), before);
  EXPECT_FALSE(board.Exists("data/braevote.tmp"));

  // A save that cannot be written leaves the old file whole.
  {
    testing::FaultScope full([](std::string_view op, const std::string& path) {
      return op == "write" && path.find("braevote.tmp") != std::string::npos ? ENOSPC : 0;
    });
    r = RunVisit(board, {.module = "vote", .keys = "V1\r1\r \rQ\r"});
  }
  EXPECT_EQ(r.how, session::EndHow::Return);
  EXPECT_EQ(board.Read(kFile), before);
  EXPECT_FALSE(board.Exists("data/braevote.tmp"));
}

// Synced, then renamed, then the directory synced: a power cut leaves the
// old record or the new one. A temporary the disk could not hold is never
// put in place.
TEST(VoteBooth, TheSaveIsOnDiskBeforeItReplacesTheFile) {
  TestBoard board;
  Store(board, PetQuestion());
  std::vector<std::string> steps;
  {
    testing::FaultScope watch([&](std::string_view op, const std::string& path) {
      if (op == "sync" || op == "rename") steps.push_back(std::string(op) + " " + path);
      return 0;
    });
    RunVisit(board, {.module = "vote", .keys = "Q\r", .user = "Ben Brown"});
  }
  ASSERT_EQ(steps.size(), 3u);
  const std::string temporary = steps[0].substr(5);
  EXPECT_EQ(temporary.substr(0, board.data().size() + 13), board.data() + "braevote.tmp.");
  EXPECT_EQ(steps[1], "rename " + temporary);
  EXPECT_EQ(steps[2], "sync " + board.data());

  {
    testing::FaultScope failedSync([](std::string_view op, const std::string& path) {
      return op == "sync" && path.find("braevote.tmp.") != std::string::npos ? EIO : 0;
    });
    RunVisit(board, {.module = "vote", .keys = "Q\r", .user = "Cid Cole"});
  }
  EXPECT_EQ(Stored(board).voterCount, 2);  // Ben, not Cid
  EXPECT_EQ(Temporaries(board.data()), std::vector<std::string>{});
}

TEST(VoteBooth, SavingKeepsTheStoredFileName) {
  TestBoard board;
  board.Write("data/BRAEVOTE.DAT", Bytes(PetQuestion()));
  RunVisit(board, {.module = "vote", .keys = "Q\r"});
  EXPECT_FALSE(board.Exists(kFile));
  EXPECT_EQ(board.Read("data/BRAEVOTE.DAT").size(), kVoteDataSize);
  EXPECT_EQ(board.Read("data/BRAEVOTE.DAT")[26802], 2);  // Jane and the sysop
}

TEST(VoteBooth, AFileThatIsThereButUnreadableIsNeverReplaced) {
  TestBoard board;
  Store(board, PetQuestion());
  const std::string before = board.Read(kFile);
  const testing::FaultScope unreadable([](std::string_view op, const std::string& path) {
    return op == "open" && path.ends_with("braevote.dat") ? EACCES : 0;
  });
  const auto r = RunVisit(board, {.module = "vote", .keys = "V\rANew?\rx\r\rYQ\r"});
  EXPECT_NE(r.Printed().find("There are no new questions"), std::string::npos);  // an empty booth
  EXPECT_EQ(r.how, session::EndHow::Return);
  EXPECT_EQ(board.Read(kFile), before);
  EXPECT_FALSE(board.Exists("data/braevote.tmp"));
}

TEST(VoteBooth, FiftyVotersTurnTheNextNewCallerAwaySilently) {
  TestBoard board;
  VoteData d = PetQuestion();
  for (int v = 1; v < 50; ++v) AddVoter(d, ("Voter " + std::to_string(v)).c_str());
  Store(board, d);
  const std::string before = board.Read(kFile);
  auto r = RunVisit(board, {.module = "vote", .keys = "Q\r", .user = "Late Comer"});
  const std::vector<std::string> away = {R"({"event":"enter","module":"vote","args":[]})",
                                         R"({"call":"HostExit"})",
                                         R"({"event":"end","module":"vote","how":"exit"})"};
  EXPECT_EQ(r.trace, away);
  EXPECT_EQ(board.Read(kFile), before);

  // Voters already listed come in as before, with their marks.
  r = RunVisit(board, {.module = "vote", .keys = "V\rQ\r", .user = "jane DOE"});
  EXPECT_NE(r.Printed().find("There are no new questions"), std::string::npos);
  EXPECT_EQ(Stored(board).voterCount, 50);
}

// Stored files that the booth never wrote itself.
TEST(VoteBooth, DamagedFilesAreShownAsFarAsTheyGoAndLeftAlone) {
  const std::string valid = Bytes(PetQuestion());
  auto patched = [&](std::size_t at, std::vector<unsigned char> bytes) {
    std::string file = valid;
    for (std::size_t i = 0; i < bytes.size(); ++i) file[at + i] = static_cast<char>(bytes[i]);
    return file;
  };
  const std::string vote = "V1\r\r\rR\rF";   // a new caller looks at the question
  const std::string results = "R1\r \r\rF";  // Jane, who voted, at its results
  struct Case {
    const char* name;
    std::string file;
    const char* user;
    std::string keys;
    std::string shown;  // in the printed text
  };
  const std::vector<Case> cases = {
      {"empty", "", "Joe Bloggs", vote, "There are no new questions"},
      {"short", valid.substr(0, 800), "Joe Bloggs", vote, "1.) Best pet?"},
      {"long", valid + std::string(3000, '\x7f'), "Joe Bloggs", vote, "3.) Fish"},
      {"300 questions", patched(0, {0x2C, 0x01}), "Joe Bloggs", vote, "20.) "},
      {"-5 questions", patched(0, {0xFB, 0xFF}), "Joe Bloggs", vote, "There are no new questions"},
      {"99 answers", patched(1922, {99, 0}), "Joe Bloggs", vote, "20.) "},
      {"-2 answers", patched(1922, {0xFE, 0xFF}), "Joe Bloggs", vote,
       "Best pet?\\n\\n\\n\\u0001Select"},
      {"1000 voters", patched(26802, {0xE8, 0x03}), "Jane Doe", results, "\\u0002Cat"},
      {"-3 voters", patched(26802, {0xFD, 0xFF}), "Joe Bloggs", vote, "1.) Best pet?"},
      {"no NUL in question", patched(722, std::vector<unsigned char>(60, 'Q')), "Joe Bloggs", vote,
       "1.) " + std::string(59, 'Q') + "\\n\\n\\u0001"},
      {"no NUL in answer", patched(1962, std::vector<unsigned char>(60, 'A')), "Joe Bloggs", vote,
       "1.) " + std::string(59, 'A') + "\\n"},
      {"no NUL in name", patched(26804, std::vector<unsigned char>(36, 'J')), "Joe Bloggs", vote,
       "1.) Best pet?"},
      {"no votes counted", patched(25962, {0, 0}), "Jane Doe", results,
       "\\u0007    1     \\u0001  0%"},
      {"negative votes", patched(26002, {0x00, 0x80}), "Jane Doe", results,
       "\\u0007    0     \\u0001  0%"},
  };
  for (const Case& c : cases) {
    TestBoard board;
    board.Write(kFile, c.file);
    const auto r = RunVisit(board, {.module = "vote", .keys = c.keys, .user = c.user});
    EXPECT_EQ(r.how, session::EndHow::Carrier) << c.name;
    EXPECT_EQ(board.Read(kFile), c.file) << c.name;
    EXPECT_NE(r.Printed().find(c.shown), std::string::npos) << c.name << "\n" << r.Printed();
    EXPECT_TRUE(board.Exists("data/results.txt")) << c.name;
    RunVisit(board, {.module = "vote", .keys = "Q\r", .user = c.user});
    EXPECT_EQ(board.Read(kFile).size(), kVoteDataSize) << c.name;
  }
}

// --- Callers on several nodes in the booth at once ---------------------------

// The closing text that follows whatever a save has to tell.
const std::vector<std::string> kClosing = {
    SetColor(3), Print("\f\n\3   Additional PEX files may be obtained from \5Quorvale Software\n")};

// Votes answer on question 1 and quits.
std::string Votes(int answer) { return "V1\r" + std::to_string(answer) + "\r \r\rQ\r"; }

// Each caller comes in, and the next one comes in before the former has
// pressed a key; so the last one in leaves first and the first one last.
VisitResult Nested(const TestBoard& board, const std::vector<std::pair<std::string, std::string>>& visits,
                   std::size_t i = 0) {
  return RunVisit(board, {.module = "vote",
                          .keys = visits[i].second,
                          .user = visits[i].first,
                          .beforeKey = [&, i](std::size_t key) {
                            if (key == 0 && i + 1 < visits.size()) Nested(board, visits, i + 1);
                          }});
}

int VoterIndex(const VoteData& d, const char* name) {
  for (int v = 0; v < d.voterCount; ++v) {
    if (std::strcmp(d.voter[v], name) == 0) return v;
  }
  return -1;
}

TEST(VoteNodes, EveryVoteOfCallersInTheBoothAtOnceCountsOnce) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> visits;  // caller, keys; the last leaves first
    std::vector<int> votes;                                   // Cat, Dog, Fish afterwards
    std::vector<std::string> voters;                          // as listed afterwards
  };
  const std::vector<Case> cases = {
      {{{"Amy Adams", Votes(1)}, {"Ben Brown", Votes(2)}}, {2, 1, 0}, {"Jane Doe", "Ben Brown", "Amy Adams"}},
      {{{"Amy Adams", Votes(1)}, {"Ben Brown", Votes(2)}, {"Cid Cole", Votes(3)}},
       {2, 1, 1},
       {"Jane Doe", "Cid Cole", "Ben Brown", "Amy Adams"}},
      // The same caller on two nodes votes once.
      {{{"Amy Adams", Votes(2)}, {"Amy Adams", Votes(1)}}, {2, 0, 0}, {"Jane Doe", "Amy Adams"}},
      // Somebody who only looks leaves the other's vote alone.
      {{{"Amy Adams", "Q\r"}, {"Ben Brown", Votes(3)}}, {1, 0, 1}, {"Jane Doe", "Ben Brown", "Amy Adams"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.visits.size());
    TestBoard board;
    Store(board, PetQuestion());
    Nested(board, c.visits);
    const VoteData d = Stored(board);
    ASSERT_EQ(d.voterCount, static_cast<int>(c.voters.size()));
    int total = 0;
    for (int a = 0; a < 3; ++a) {
      EXPECT_EQ(d.answerVotes[0][a], c.votes[a]) << a;
      total += c.votes[a];
    }
    EXPECT_EQ(d.totalVotes[0], total);
    for (int v = 0; v < d.voterCount; ++v) {
      EXPECT_EQ(d.voter[v], c.voters[v]);
      const bool voted = v == 0 || std::any_of(c.visits.begin(), c.visits.end(), [&](const auto& visit) {
                           return visit.first == c.voters[v] && visit.second != "Q\r";
                         });
      EXPECT_EQ(d.voted[v][0], voted ? 1 : 0) << c.voters[v];
    }
  }
}

// Q1 to Q3 (ThreeQuestions): while one caller is in the booth, the sysop
// deletes Q1 on another node, before or after the caller leaves.
TEST(VoteNodes, ADeleteAndVotesOnAnotherNodeMeetWhereTheQuestionsNowStand) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> visits;
    std::vector<const char*> left;  // questions afterwards
    std::vector<int> totals;        // their votes
    std::vector<int> cid;           // Cid's marks on them
  };
  // Cid votes on Q3 and then Q2 (its second answer), or on Q1 and Q3.
  const std::string q3q2 = "V3\r1\r 2\r2\r \r\rQ\r";
  const std::string q1q3 = "V1\r1\r 3\r1\r \r\rQ\r";
  const std::vector<Case> cases = {
      {"deleted while Cid votes", {{"Cid Cole", q3q2}, {"Sysop Person", "D1\rYQ\r"}}, {"Q2", "Q3"}, {2, 2}, {1, 1}},
      {"deleted after Cid voted", {{"Sysop Person", "D1\rYQ\r"}, {"Cid Cole", q1q3}}, {"Q2", "Q3"}, {1, 2}, {0, 1}},
      // The second delete finds the question gone and takes no other.
      {"deleted on two nodes",
       {{"Sysop Person", "D1\rYQ\r"}, {"Edwina Thornbury", "D1\rYQ\r"}},
       {"Q2", "Q3"},
       {1, 1},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestBoard board;
    board.Setting("Vote", "MakerName", "Edwina Thornbury");
    board.AddUser("Edwina Thornbury");
    Store(board, ThreeQuestions());
    Nested(board, c.visits);
    const VoteData d = Stored(board);
    ASSERT_EQ(d.questionCount, static_cast<int>(c.left.size()));
    for (std::size_t q = 0; q < c.left.size(); ++q) {
      EXPECT_STREQ(d.question[q], c.left[q]);
      EXPECT_EQ(d.totalVotes[q], c.totals[q]) << q;
    }
    EXPECT_EQ(d.voted[0][1], 1);  // Amy's mark on Q3 moved with it
    EXPECT_EQ(d.voted[1][0], 1);  // Ben's on Q2
    const int cid = VoterIndex(d, "Cid Cole");
    for (std::size_t q = 0; q < c.cid.size(); ++q) EXPECT_EQ(d.voted[cid][q], c.cid[q]) << q;
  }
}

// What another node's save left no room for is dropped, and the caller
// who leaves last is told in one line before the closing text.
TEST(VoteNodes, WhatNoLongerFitsIsDroppedAndTheCallerTold) {
  std::vector<std::string> answers;
  for (int a = 1; a <= 19; ++a) answers.push_back("Answer " + std::to_string(a));
  const auto answersLeft = [&](int room) {
    VoteData d;
    AddQuestion(d, "Jane Doe", "Colour?",
                std::vector<std::string>(answers.begin(), answers.begin() + (20 - room)));
    return d;
  };
  const auto questionsLeft = [](int room) {
    VoteData d;
    for (int q = 0; q < 20 - room; ++q) AddQuestion(d, "Jane Doe", ("Q" + std::to_string(q + 1)).c_str());
    return d;
  };
  const auto writes = [&](const std::string& text) { return "V1\rO\r" + text + "\r \r\rQ\r"; };
  const auto puts = [](const std::string& text) { return "A" + text + "\rx\r\rYQ\r"; };
  struct Case {
    const char* name;
    VoteData start;
    std::string amy, ben;  // Amy comes in first and leaves last
    const char* told;      // nullptr: nothing
    std::function<void(const VoteData&)> check;
  };
  const std::vector<Case> cases = {
      {"write-ins, room for one", answersLeft(1), writes("Amy's"), writes("Ben's"),
       "Your answer could not be added: the question has 20 answers.\n",
       [](const VoteData& d) {
         EXPECT_EQ(d.answerCount[0], 20);
         EXPECT_STREQ(d.answer[0][19], "Ben's");
         EXPECT_EQ(d.totalVotes[0], 1);
         EXPECT_EQ(d.voted[VoterIndex(d, "Amy Adams")][0], 0);  // free to vote next time
       }},
      {"write-ins, room for two", answersLeft(2), writes("Amy's"), writes("Ben's"), nullptr,
       [](const VoteData& d) {
         EXPECT_STREQ(d.answer[0][18], "Ben's");
         EXPECT_STREQ(d.answer[0][19], "Amy's");
         EXPECT_EQ(d.answerVotes[0][19], 1);
         EXPECT_EQ(d.totalVotes[0], 2);
       }},
      {"questions, room for one", questionsLeft(1), puts("Amy?"), puts("Ben?"),
       "Your question could not be added: the booth is full.\n",
       [](const VoteData& d) {
         EXPECT_EQ(d.questionCount, 20);
         EXPECT_STREQ(d.question[19], "Ben?");
       }},
      {"questions, room for two", questionsLeft(2), puts("Amy?"), puts("Ben?"), nullptr,
       [](const VoteData& d) {
         EXPECT_EQ(d.questionCount, 20);
         EXPECT_STREQ(d.question[18], "Ben?");
         EXPECT_STREQ(d.question[19], "Amy?");
         EXPECT_STREQ(d.author[19], "Amy Adams");
         EXPECT_STREQ(d.answer[19][0], "x");
         EXPECT_EQ(d.totalVotes[19], 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestBoard board;
    Store(board, c.start);
    const auto r = RunVisit(board, {.module = "vote",
                                    .keys = c.amy + "\r",  // the key after what she is told
                                    .user = "Amy Adams",
                                    .beforeKey = [&](std::size_t key) {
                                      if (key == 0) RunVisit(board, {.module = "vote", .keys = c.ben, .user = "Ben Brown"});
                                    }});
    if (c.told != nullptr) {
      EXPECT_TRUE(HasRun(r, Join({{Print(" Quit back to BBS! \n"), Print(c.told),
                                   Print("Please press any key to continue...\n"), WaitKey('\r')},
                                  kClosing})));
    } else {
      EXPECT_TRUE(HasRun(r, Join({{Print(" Quit back to BBS! \n")}, kClosing})));
    }
    c.check(Stored(board));
  }
}

// A newcomer's first vote takes the voter slot in the file before it is
// shown counted: with room for one, the caller who votes first keeps the
// vote; the other is told at once, sees no results and votes nothing.
TEST(VoteNodes, AVoteShownCountedHasItsVoterSlot) {
  VoteData start = PetQuestion();
  for (int v = 1; v < 49; ++v) AddVoter(start, ("Voter " + std::to_string(v)).c_str());
  const auto refused = [](const char* answer) {
    return std::vector<std::string>{InputLine(2, 0x80, answer), SetColor(1),
                                    Print("\n\nYour vote could not be counted: the voter list is full.\n"),
                                    Print("Please press any key to continue...\n"), WaitKey(' ')};
  };
  TestBoard board;
  Store(board, start);
  // Amy comes in first; Ben comes in, votes and leaves before she votes.
  const auto amy = RunVisit(board, {.module = "vote", .keys = Votes(1), .user = "Amy Adams",
                                    .beforeKey = [&](std::size_t key) {
                                      if (key == 0) RunVisit(board, {.module = "vote", .keys = Votes(2), .user = "Ben Brown"});
                                    }});
  EXPECT_TRUE(HasRun(amy, refused("1")));
  EXPECT_EQ(amy.Printed().find("Answer Chosen"), std::string::npos);
  VoteData d = Stored(board);
  EXPECT_EQ(d.voterCount, 50);
  EXPECT_STREQ(d.voter[49], "Ben Brown");
  EXPECT_EQ(d.voted[49][0], 1);
  EXPECT_EQ(d.totalVotes[0], 2);
  EXPECT_EQ(d.answerVotes[0][1], 1);
  // She is no voter, so the full booth turns her away next time.
  const auto again = RunVisit(board, {.module = "vote", .keys = "Q\r", .user = "Amy Adams"});
  EXPECT_EQ(again.how, session::EndHow::Exit);

  // The other way round: Amy's vote takes the last slot while Ben is in
  // the booth; Ben is told when he votes.
  Store(board, start);
  const auto ben = RunVisit(board, {.module = "vote", .keys = Votes(2), .user = "Ben Brown",
                                    .beforeKey = [&](std::size_t key) {
                                      if (key == 0) RunVisit(board, {.module = "vote", .keys = Votes(1), .user = "Amy Adams"});
                                    }});
  EXPECT_TRUE(HasRun(ben, refused("2")));
  d = Stored(board);
  EXPECT_STREQ(d.voter[49], "Amy Adams");
  EXPECT_EQ(d.answerVotes[0][0], 2);
  EXPECT_EQ(d.answerVotes[0][1], 0);
}

// The slot a vote took goes back when the call drops before the caller
// leaves through the menu, unless another node saved meanwhile; a caller
// already listed writes nothing before leaving.
TEST(VoteNodes, ADroppedCallGivesItsVoterSlotBack) {
  TestBoard board;
  Store(board, PetQuestion());
  const std::string before = board.Read(kFile);
  auto r = RunVisit(board, {.module = "vote", .keys = "V1\r2\r ", .user = "Ben Brown"});
  EXPECT_EQ(r.how, session::EndHow::Carrier);
  EXPECT_EQ(board.Read(kFile), before);
  EXPECT_EQ(Temporaries(board.data()), std::vector<std::string>{});

  // Cid saves while Ben is in: Ben keeps the slot, without a vote.
  r = RunVisit(board, {.module = "vote", .keys = "V1\r2\r ", .user = "Ben Brown",
                       .beforeKey = [&](std::size_t key) {
                         if (key == 5) RunVisit(board, {.module = "vote", .keys = Votes(3), .user = "Cid Cole"});
                       }});
  const VoteData d = Stored(board);
  ASSERT_EQ(d.voterCount, 3);
  EXPECT_STREQ(d.voter[1], "Ben Brown");
  EXPECT_STREQ(d.voter[2], "Cid Cole");
  EXPECT_EQ(d.voted[1][0], 0);
  EXPECT_EQ(d.answerVotes[0][1], 0);
  EXPECT_EQ(d.answerVotes[0][2], 1);
}

// --- Who may write the file -------------------------------------------------

constexpr uid_t kNobody = 65534;
bool Privileged() { return ::geteuid() == 0; }

struct stat Stat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// Names in dir that a save's temporary would have.
std::vector<std::string> Temporaries(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".tmp") != std::string::npos) found.push_back(name);
  }
  return found;
}

bool WriteAll(int fd, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The visit as a BBS runs its doors, without privileges: as nobody when the
// tests run as root, so that modes and owners count.
VisitResult RunUnprivileged(const TestBoard& board, const quor::testing::VisitSpec& spec) {
  if (!Privileged()) return RunVisit(board, spec);
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    int status = 2;
    if (::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0) {
      const VisitResult r = RunVisit(board, spec);
      std::string out = std::to_string(static_cast<int>(r.how)) + "\n";
      for (const auto& line : r.trace) out += line + "\n";
      status = WriteAll(fds[1], out) ? 0 : 3;
    }
    ::_exit(status);  // the board belongs to the parent: no destructors here
  }
  ::close(fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  VisitResult r;
  std::istringstream lines(out);
  std::string line;
  if (std::getline(lines, line)) r.how = static_cast<session::EndHow>(std::stoi(line));
  while (std::getline(lines, line)) r.trace.push_back(line);
  return r;
}

// Gives path to the unprivileged caller (when there is one to give it to).
void GiveToCaller(const std::string& path) {
  if (Privileged()) { ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0) << path; }
}

TEST(VoteBooth, AFileTheCallerMayNotWriteIsNeverReplaced) {
  enum Owner { Caller, Other, OthersButCallersGroup };
  struct Case {
    const char* name;
    bool dirCallers;  // data/ is the caller's (and writable), else somebody else's
    mode_t fileMode;
    Owner owner;      // of braevote.dat
    bool stored;
    bool inPlace;     // stored over the old record rather than replacing it
  };
  const std::vector<Case> cases = {
      {"read-only file", true, 0444, Caller, false, false},
      {"somebody else's file", true, 0644, Other, false, false},
      {"read-only directory", false, 0644, Caller, true, true},
      // Replacing it would make it the caller's.
      {"somebody else's file that the caller's group may write", true, 0664, OthersButCallersGroup, true, true},
      {"the caller's file", true, 0600, Caller, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!Privileged() && c.owner != Caller) continue;  // no other user to give it to
    TestBoard board;
    ::chmod(board.home().c_str(), 0755);
    VoteData start = PetQuestion();
    AddVoter(start, "Ben Brown");  // so that only the save writes the file
    Store(board, start);
    const std::string path = board.data() + "braevote.dat";
    const std::string before = board.Read(kFile);
    if (c.owner == Caller) GiveToCaller(path);
    if (c.owner == OthersButCallersGroup) { ASSERT_EQ(::chown(path.c_str(), 0, kNobody), 0); }
    ::chmod(path.c_str(), c.fileMode);
    if (c.dirCallers) {
      GiveToCaller(board.data());
    } else if (!Privileged()) {
      ::chmod(board.data().c_str(), 0555);
    }
    const struct stat was = Stat(path);
    const auto r = RunUnprivileged(board, {.module = "vote", .keys = Votes(2) + "\r", .user = "Ben Brown"});
    ::chmod(board.data().c_str(), 0755);
    EXPECT_EQ(r.how, session::EndHow::Return);
    const std::string told = "Error opening " + path + " \t";
    const struct stat now = Stat(path);
    EXPECT_EQ(now.st_mode, was.st_mode);
    EXPECT_EQ(now.st_uid, was.st_uid);
    EXPECT_EQ(now.st_gid, was.st_gid);
    EXPECT_EQ(now.st_ino == was.st_ino, !c.stored || c.inPlace);
    EXPECT_EQ(Temporaries(board.data()), std::vector<std::string>{});
    if (c.stored) {
      EXPECT_EQ(std::count(r.trace.begin(), r.trace.end(), Print(told)), 0);
      EXPECT_EQ(Stored(board).answerVotes[0][1], 1);
    } else {
      EXPECT_TRUE(HasRun(r, Join({{Print(" Quit back to BBS! \n"), Print(told)}, kClosing})));
      EXPECT_EQ(board.Read(kFile), before);
    }
  }
}

// The file, or the file a link names, is updated with its mode, owner and
// group; the link stays a link.
TEST(VoteBooth, TheSavedFileKeepsWhoMayWriteItAndALinkStays) {
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "link" : "file");
    TestBoard board;
    std::filesystem::create_directory(board.home() + "store");
    const std::string file = link ? board.home() + "store/votes.dat" : board.data() + "braevote.dat";
    board.Write(file.substr(board.home().size()), Bytes(PetQuestion()));
    if (link) { ASSERT_EQ(::symlink("../store/votes.dat", (board.data() + "braevote.dat").c_str()), 0); }
    ::chmod(file.c_str(), 0640);
    if (Privileged()) { ASSERT_EQ(::chown(file.c_str(), 1234, 5678), 0); }
    const struct stat was = Stat(file);

    RunVisit(board, {.module = "vote", .keys = Votes(2), .user = "Ben Brown"});
    const struct stat now = Stat(file);
    EXPECT_EQ(now.st_mode, was.st_mode);
    EXPECT_EQ(now.st_uid, was.st_uid);
    EXPECT_EQ(now.st_gid, was.st_gid);
    EXPECT_EQ(Stored(board).answerVotes[0][1], 1);  // read through the link
    struct stat st;
    ASSERT_EQ(::lstat((board.data() + "braevote.dat").c_str(), &st), 0);
    EXPECT_EQ(S_ISLNK(st.st_mode), link);
    EXPECT_EQ(Temporaries(board.data()), std::vector<std::string>{});
    EXPECT_EQ(Temporaries(board.home() + "store"), std::vector<std::string>{});
  }
}

// --- Real nodes at once -------------------------------------------------------

// Three callers at a time, each on a node of their own (a process), vote and
// download the results; 48 callers cover the 20 questions once each. The
// run stops early on a slow machine; what ran is checked.
TEST(VoteNodes, ThreeNodesAtOnceLoseNoVoteAndSendWholeResults) {
  TestBoard board;
  VoteData d;
  for (int q = 0; q < 20; ++q) AddQuestion(d, "Jane Doe", ("Q" + std::to_string(q + 1)).c_str(), {"yes"});
  Store(board, d);
  constexpr int kNodes = 3;
  constexpr int kRoundsPerQuestion = 16;  // 48 callers
  const auto name = [](int round, int node) {
    return "Caller " + std::to_string(kNodes * (round % kRoundsPerQuestion) + node);
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int rounds = 0;
  for (; rounds < 20 * kRoundsPerQuestion && std::chrono::steady_clock::now() < deadline; ++rounds) {
    const int q = rounds / kRoundsPerQuestion;
    testing::Child nodes[kNodes];
    for (int node = 0; node < kNodes; ++node) {
      const std::string base = board.home() + "node" + std::to_string(node);
      board.Write("node" + std::to_string(node) + ".keys", "V" + std::to_string(q + 1) + "\r1\r \r\rFQ\r");
      const int in = ::open((base + ".keys").c_str(), O_RDONLY | O_CLOEXEC);
      const int out = ::open((base + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      nodes[node] = testing::Spawn({"run", "vote", "--home", board.home(), "--user", name(rounds, node), "--no-pause"},
                                   in, out, out);
      ::close(in);
      ::close(out);
    }
    for (int node = 0; node < kNodes; ++node) {
      ASSERT_EQ(nodes[node].Wait(), 0) << "round " << rounds;
      const std::string out = board.Read("node" + std::to_string(node) + ".out");
      ASSERT_EQ(out.find("Error"), std::string::npos) << "round " << rounds << ": " << out;
    }
  }
  RecordProperty("rounds", rounds);
  d = Stored(board);
  ASSERT_EQ(d.questionCount, 20);
  EXPECT_EQ(d.voterCount, kNodes * std::min(rounds, kRoundsPerQuestion));
  for (int q = 0; q < 20; ++q) {
    const int roundsOnIt = std::clamp(rounds - q * kRoundsPerQuestion, 0, kRoundsPerQuestion);
    EXPECT_EQ(d.totalVotes[q], kNodes * roundsOnIt) << "Q" << q + 1;
    EXPECT_EQ(d.answerVotes[q][0], kNodes * roundsOnIt) << "Q" << q + 1;
    for (int r = q * kRoundsPerQuestion; r < q * kRoundsPerQuestion + roundsOnIt; ++r) {
      for (int node = 0; node < kNodes; ++node) {
        const int v = VoterIndex(d, name(r, node).c_str());
        ASSERT_GE(v, 0) << name(r, node);
        EXPECT_EQ(d.voted[v][q], 1) << name(r, node) << " Q" << q + 1;
      }
    }
  }
  EXPECT_EQ(Temporaries(board.data()), std::vector<std::string>{});
}

// 55 callers, each on a node of their own (a process), come into a booth
// that has 10 voters, and only then all vote at once: 40 slots for 55
// newcomers. Every caller shown the vote counted keeps it; every other one
// was told so before leaving.
TEST(VoteNodes, FiftyFiveNewcomersAtOnceKeepEveryVoteTheyAreShown) {
  TestBoard board;
  VoteData d = PetQuestion();
  for (int v = 1; v < 10; ++v) AddVoter(d, ("Voter " + std::to_string(v)).c_str());
  Store(board, d);
  board.Write("text/QUORVOTE.ASC", "BOOTH MENU\r\n");
  constexpr int kCallers = 55;
  struct Node {
    testing::Child child;
    int keys = -1, screen = -1;
    std::string out;
  };
  std::vector<Node> nodes(kCallers);
  const auto name = [](int i) { return "Newcomer " + std::to_string(i); };
  for (int i = 0; i < kCallers; ++i) {
    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    nodes[i].child = testing::Spawn({"run", "vote", "--home", board.home(), "--user", name(i), "--plain", "--no-pause"},
                                    in[0], out[1], out[1]);
    ::close(in[0]);
    ::close(out[1]);
    nodes[i].keys = in[1];
    nodes[i].screen = out[0];
  }
  // All of them have read the booth before anybody votes.
  for (auto& node : nodes) ASSERT_TRUE(testing::ReadUntil(node.screen, node.out, "BOOTH MENU", 30000));
  for (auto& node : nodes) {
    const std::string keys = Votes(1) + "\r";  // and a key for a line they may be told
    ASSERT_EQ(::write(node.keys, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    ::close(node.keys);
  }
  int shown = 0;
  std::vector<bool> counted(kCallers);
  for (int i = 0; i < kCallers; ++i) {
    Node& node = nodes[i];
    char buffer[4096];
    for (ssize_t n; (n = ::read(node.screen, buffer, sizeof buffer)) > 0;) node.out.append(buffer, static_cast<std::size_t>(n));
    ::close(node.screen);
    ASSERT_EQ(node.child.Wait(30000), 0) << name(i);
    counted[i] = node.out.find("Answer Chosen") != std::string::npos;
    const bool told = node.out.find("could not be counted") != std::string::npos;
    EXPECT_NE(counted[i], told) << name(i) << ":\n" << node.out;
    shown += counted[i];
  }
  d = Stored(board);
  EXPECT_EQ(shown, 40);
  EXPECT_EQ(d.voterCount, 50);
  EXPECT_EQ(d.answerVotes[0][0], 1 + shown);
  EXPECT_EQ(d.totalVotes[0], 1 + shown);
  for (int i = 0; i < kCallers; ++i) {
    const int v = VoterIndex(d, name(i).c_str());
    EXPECT_EQ(v >= 0 && d.voted[v][0] == 1, counted[i]) << name(i);
  }
  EXPECT_EQ(Temporaries(board.data()), std::vector<std::string>{});
}

}  // namespace
}  // namespace quor::vote
