// The booth's state for one visit and the screens behind its menu keys.
#pragma once

#include <string>
#include <vector>

#include "vote/changes.h"
#include "vote/votedata.h"

namespace quor::vote {

// The support board named on the Information and Quit screens and in the
// results file.
inline constexpr const char* kSupportBbs = "Cinder Harbor BBS";
inline constexpr const char* kSupportBbsUpper = "CINDER HARBOR BBS";
inline constexpr const char* kSupportPhone = "(503) 555-0147";

// Everything one visit works on; made in main and gone with it.
struct Booth {
  VoteData data;
  bool storable = false;  // false when the file was there but unreadable
  StoredImage loaded;     // the file as it was at entry
  std::vector<Change> changes;  // what this visit did, in order, for the save
  std::string dataPath;         // kDataFile
  std::string logPath;          // kLogFile
  int me = 0;             // the caller's voter index
  bool seated = false;    // the caller is in the stored voter list
  bool full = false;      // the stored list filled up without the caller
  Seat seat;              // the slot this visit wrote into the file, if any
  bool saved = false;     // Quit or Goodbye stored the visit
  bool mayDelete = false; // sysop or maker
  char input[81] = {};    // the one line buffer every prompt uses
};

// The form feed, the two banner lines and the time line.
void Header();

// Menu keys V, R, A, D, F, I, G and Q.
void VotingLoop(Booth& booth);
void ResultsLoop(Booth& booth);
void AddQuestion(Booth& booth);
void DeleteQuestion(Booth& booth);
void Download(Booth& booth);

// Shared pieces: the list of questions whose mark for the caller equals
// mark (-1 for none chosen), the results of one question, and one answer
// prompt (false when nothing was added).
int QuestionList(Booth& booth, int mark);
void ResultsScreen(Booth& booth, int q);
bool AnswerEntry(Booth& booth, int q);

// The entry read as a decimal number; 0 when it holds none.
int EntryNumber(const char* entry);

// The upper-case letter of a Y/N answer, after waiting for one.
char WaitYesNo();

}  // namespace quor::vote
