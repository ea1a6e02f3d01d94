// Casting a vote: the question list, the question screen, write-in answers
// with their log.
#include <cstdio>
#include <utility>

#include "host/cp437.h"
#include "host/host.h"
#include "vote/booth.h"
#include "vote/votelog.h"

namespace quor::vote {
namespace {

constexpr auto kListRule = Cp437(
    "\n\4─────────────────────────────────────────────────────────\n");

// One five-line entry per write-in answer, for the sysop to read.
void LogWriteIn(const Booth& booth, int q, const char* text) {
  std::FILE* log = HostOpen(booth.logPath.c_str(), "a+t");
  if (log == nullptr) {
    HostPrint("Error opening %s \t", booth.logPath.c_str());
    return;
  }
  WriteLogEntry(log, CurrentUser().name, booth.data.question[q], text);
  std::fclose(log);
}

// A newcomer's first vote takes the caller's voter slot in the file before
// anything is shown as counted: callers on other nodes may fill the list
// before this one leaves. False, and the caller told, when it is full.
bool Seat(Booth& booth) {
  if (booth.seated || !booth.storable) return true;
  if (!booth.full) {
    switch (SecureVoter(booth.dataPath, CurrentUser().name, booth.loaded, booth.seat)) {
      case SeatResult::Seated: booth.seated = true; return true;
      case SeatResult::Failed: return true;  // the save at leaving tells what became of it
      case SeatResult::Full: booth.full = true; break;
    }
  }
  HostPrint("\n\nYour vote could not be counted: the voter list is full.\n");
  HostPrint("Please press any key to continue...\n");
  HostWaitKey();
  return false;
}

// The caller's vote for answer a, kept for the save as change; then the results.
void Cast(Booth& booth, int q, int a, Change change) {
  booth.changes.push_back(std::move(change));
  RecordVote(booth.data, booth.me, q, a);
  ResultsScreen(booth, q);
}

void WriteIn(Booth& booth, int q) {
  if (booth.data.answerCount[q] >= kMaxAnswers) {
    HostPrint("\n\nSorry!  Our maximum number of answers (20) have been reached.\n");
    HostPrint("Please press any key to continue...\n");
    HostWaitKey();
    return;
  }
  if (!Seat(booth)) return;
  HostPrint("\n\nEnter your \"Other\" answer.\n");
  if (!AnswerEntry(booth, q)) return;
  const int a = booth.data.answerCount[q] - 1;
  LogWriteIn(booth, q, booth.data.answer[q][a]);
  Cast(booth, q, a, WriteInChange(booth.data, q, booth.data.answer[q][a]));
}

void QuestionScreen(Booth& booth, int q) {
  const VoteData& data = booth.data;
  Header();
  HostSetColor(2);
  HostPrint("\2");
  HostPrint("%s", data.question[q]);
  HostPrint("\n\n");
  HostSetColor(7);
  for (int a = 0; a < data.answerCount[q]; ++a) {
    HostPrint("    %2d.) %s\n", a + 1, data.answer[q][a]);
  }
  HostSetColor(1);
  HostPrint("\n\1Select answer, [\3O\1] for other, or [\3Enter\1] to pass: ");
  HostSetColor(6);
  HostInputLine(booth.input, 2, kInputNoField);
  HostSetColor(1);
  if (booth.input[0] == 'O' || booth.input[0] == 'o') {
    WriteIn(booth, q);
    return;
  }
  const int a = EntryNumber(booth.input) - 1;
  if (a >= 0 && a < data.answerCount[q] && Seat(booth)) Cast(booth, q, a, VoteChange(booth.data, q, a));
}

// Draws the list once; the slot chosen, -1 to leave, -2 to draw it again.
int ListOnce(Booth& booth, int mark) {
  const VoteData& data = booth.data;
  Header();
  HostPrint("\5  \3*\7 Select a question \3* ");
  HostPrint("%s", kListRule.c_str());
  bool any = false;
  for (int j = 0; j < data.questionCount; ++j) {
    if (data.voted[booth.me][j] != mark) continue;
    HostPrint("\n\2    %d.) %s", j + 1, data.question[j]);
    any = true;
  }
  if (!any) HostPrint("\n\2     There are no new questions to select from.\n\n");
  HostPrint("\n\n\1     Please press [Enter] to return:  ");
  HostSetColor(6);
  HostInputLine(booth.input, 2, kInputNumber);
  const int n = EntryNumber(booth.input) - 1;
  if (n == -1) return -1;
  if (n >= 0 && n < data.questionCount && data.voted[booth.me][n] == mark) return n;
  return -2;
}

}  // namespace

int QuestionList(Booth& booth, int mark) {
  int chosen;
  do {
    chosen = ListOnce(booth, mark);
  } while (chosen == -2);
  return chosen;
}

void VotingLoop(Booth& booth) {
  for (int q; (q = QuestionList(booth, 0)) >= 0;) QuestionScreen(booth, q);
}

bool AnswerEntry(Booth& booth, int q) {
  if (booth.data.answerCount[q] >= kMaxAnswers) return false;
  HostSetColor(1);
  HostPrint("\n%2d> ", booth.data.answerCount[q] + 1);
  HostSetColor(6);
  HostInputLine(booth.input, kTextSize - 1, kInputNoField);
  return AddAnswer(booth.data, q, booth.input);
}

void ResultsLoop(Booth& booth) {
  for (int q; (q = QuestionList(booth, 1)) >= 0;) ResultsScreen(booth, q);
}

}  // namespace quor::vote
