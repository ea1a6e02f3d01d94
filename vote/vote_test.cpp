// Scripted visits to the booth: keys in, trace and files out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "board/files.h"
#include "host/banner.h"
#include "host/cp437.h"
#include "testing/testing.h"
#include "vote/votedata.h"

namespace quor::vote {
namespace {

using quor::testing::RunVisit;
using quor::testing::TestBoard;
using quor::testing::VisitResult;

constexpr const char* kFile = "data/braevote.dat";
constexpr const char* kMenu = R"({"call":"HostMenuFunction","number":5,"data":"QUORVOTE"})";

std::string Print(std::string_view cp437) {
  return R"({"call":"HostPrint","text":)" + JsonString(cp437) + "}";
}
std::string Color(int code) {
  return R"({"call":"HostSetColor","code":)" + std::to_string(code) + "}";
}
std::string Key(char key) {
  return R"({"call":"HostWaitForKeys","keys":"VvRrAaDdGgQqFfIi\r","result":")" +
         (key == '\r' ? std::string("\\r") : std::string(1, key)) + "\"}";
}
std::string Input(int max, int mode, const std::string& result) {
  return R"({"call":"HostInputLine","max":)" + std::to_string(max) + R"(,"mode":)" +
         std::to_string(mode) + R"(,"result":)" + JsonString(result) + "}";
}
std::string WaitKey(int key) {
  return R"({"call":"HostWaitKey","result":)" + std::to_string(key) + "}";
}

const std::vector<std::string>& Header() {
  static const std::vector<std::string> lines = {
      Print("\f"), Print(kBannerLine1.view()), Print(kBannerLine2.view()),
      R"({"call":"HostMinutesLeft","result":60})",
      Print(std::string(48, ' ') + "\5Minutes Left: \7" + "60\n\n")};
  return lines;
}

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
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
  EXPECT_EQ(r.how, EndHow::Carrier);
  EXPECT_EQ(board.Read(kFile), std::string(kVoteDataSize, '\0'));

  r = RunVisit(board, {.module = "vote", .keys = "Q\r"});
  EXPECT_EQ(r.how, EndHow::Return);
  const std::vector<std::string> expected = {
      R"({"event":"enter","module":"vote","args":[]})",
      kMenu,
      Key('Q'),
      Print(" Quit back to BBS! \n"),
      Color(3),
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
  EXPECT_EQ(r.how, EndHow::Hangup);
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
             Color(6), Input(2, 0x83, "1")},
            Header(),
            {Color(2), Print("\2"), Print("Best pet?"), Print("\n\n"), Color(7),
             Print("     1.) Cat\n"), Print("     2.) Dog\n"), Print("     3.) Fish\n"), Color(1),
             Print("\n\1Select answer, [\3O\1] for other, or [\3Enter\1] to pass: "), Color(6),
             Input(2, 0x80, "2"), Color(1)},
            Header()})));
  const std::string rule72 = Times(kDouble.c_str(), 72);
  const std::string under = " " + Times(kSingle.c_str(), 6) + " " + Times(kSingle.c_str(), 6) +
                            "  " + Times(kSingle.c_str(), 57) + " ";
  EXPECT_TRUE(HasRun(
      r, {Print("\n\2Question: \4 Best pet?"), Print("\n\2  Author: \4 Jane Doe \n"),
          Print("\5" + rule72 + "\n\n"), Print("\3  Votes %Votes  Answer Chosen\n"),
          Print("\5" + under + "\n"), Color(7), Print("\7    1     \1 50%     \2Cat\n"),
          Print("\7    1     \1 50%     \2Dog\n"), Print("\7    0     \1  0%     \2Fish\n"),
          Color(1), Print("\n   Press any key to continue... "), WaitKey(' '), Print("\n\n")}));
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
  EXPECT_TRUE(HasRun(r, {Input(2, 0x80, "O"), Color(1), Print("\n\nEnter your \"Other\" answer.\n"),
                         Color(1), Print("\n 4> "), Color(6), Input(59, 0x80, "Mauve 100%")}));
  EXPECT_TRUE(HasRun(r, {Print("\7    1     \1 50%     \2Mauve 100%\n"), Color(1)}));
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
      HasRun(r, {Input(59, 0x80, "Owl"), Print("Error opening " + board.data() + "Vote.Log \t")}));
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
      HasRun(r, {Input(2, 0x80, "o"), Color(1),
                 Print("\n\nSorry!  Our maximum number of answers (20) have been reached.\n"),
                 Print("Please press any key to continue...\n"), WaitKey('x')}));
  EXPECT_TRUE(
      HasRun(r, {Color(2), Print("\2"), Print("Empty?"), Print("\n\n"), Color(7), Color(1)}));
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
                      {Print("\nEnter your question:\n   > "), Color(6), Input(59, 0, "Colour?"),
                       Color(1), Print("\nEnter possible answers:\n "), Color(1), Print("\n 1> "),
                       Color(6), Input(59, 0x80, "c1")}})));
  EXPECT_TRUE(HasRun(r, {Print("\n20> "), Color(6), Input(59, 0x80, "c20"), Color(1),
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
  EXPECT_TRUE(HasRun(r, {Input(59, 0, ""), Color(1), kMenu}));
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

TEST(VoteQuestions, OnlyTheSysopOrTheMakerMayDelete) {
  struct Case {
    std::string user;
    const char* makerSetting;  // nullptr: not set
    bool deletes;
  };
  const std::vector<Case> cases = {
      {"Sysop Person", nullptr, true},     {"SYSOP PERSON", nullptr, true},
      {"Edwina Thornbury", nullptr, true}, {"edwina thornbury", nullptr, true},
      {"Edwina Thornbury", "", false},     {"Edwina Thornbury", "Carl Maker", false},
      {"Carl Maker", "Carl Maker", true},  {"Jane Doe", nullptr, false},  // the author
      {"Sysop Person", "", true},
  };
  for (const Case& c : cases) {
    TestBoard board;
    if (c.makerSetting != nullptr) board.Setting("Vote", "MakerName", c.makerSetting);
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
                              {Print("\6Please enter question number to delete: "), Color(6),
                               Input(2, 0x83, "1"), Print("\n\n \3Delete: \2Q1\n\n"), Color(2),
                               Print("Are You Sure? (Y/N)\n"), Color(1), WaitKey('Y'), kMenu}})));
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
        c.asks ? std::vector<std::string>{Print("Are You Sure? (Y/N)\n"), Color(1)}
               : std::vector<std::string>{Input(2, 0x83, c.entry), kMenu};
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

TEST(VoteBooth, OnlyQuitOrGoodbyeStoreAnything) {
  TestBoard board;
  Store(board, ThreeQuestions());
  const std::string before = board.Read(kFile);
  // Vote, write in, add and delete, then the line drops.
  auto r = RunVisit(board, {.module = "vote", .keys = "V1\r1\r V2\rOzz\r \r\rANew?\ra\r\rYD1\rY"});
  EXPECT_EQ(r.how, EndHow::Carrier);
  EXPECT_EQ(board.Read(kFile), before);
  EXPECT_FALSE(board.Exists("data/braevote.tmp"));

  // A save that cannot be written leaves the old file whole.
  board::SetFaultHook([](std::string_view op, const std::string& path) {
    return op == "write" && path.find("braevote.tmp") != std::string::npos ? 28 : 0;  // ENOSPC
  });
  r = RunVisit(board, {.module = "vote", .keys = "V1\r1\r \rQ\r"});
  board::SetFaultHook(nullptr);
  EXPECT_EQ(r.how, EndHow::Return);
  EXPECT_EQ(board.Read(kFile), before);
  EXPECT_FALSE(board.Exists("data/braevote.tmp"));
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
  board::SetFaultHook([](std::string_view op, const std::string& path) {
    return op == "open" && path.ends_with("braevote.dat") ? 13 : 0;  // EACCES
  });
  const auto r = RunVisit(board, {.module = "vote", .keys = "V\rANew?\rx\r\rYQ\r"});
  board::SetFaultHook(nullptr);
  EXPECT_NE(r.Printed().find("There are no new questions"), std::string::npos);  // an empty booth
  EXPECT_EQ(r.how, EndHow::Return);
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
    EXPECT_EQ(r.how, EndHow::Carrier) << c.name;
    EXPECT_EQ(board.Read(kFile), c.file) << c.name;
    EXPECT_NE(r.Printed().find(c.shown), std::string::npos) << c.name << "\n" << r.Printed();
    EXPECT_TRUE(board.Exists("data/results.txt")) << c.name;
    RunVisit(board, {.module = "vote", .keys = "Q\r", .user = c.user});
    EXPECT_EQ(board.Read(kFile).size(), kVoteDataSize) << c.name;
  }
}

}  // namespace
}  // namespace quor::vote
