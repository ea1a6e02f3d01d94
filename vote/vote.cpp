#include "vote/vote.h"

#include <cstdlib>

#include "host/banner.h"
#include "host/host.h"
#include "vote/booth.h"
#include "vote/votelog.h"

namespace quor::vote {
namespace {

constexpr const char* kMenuKeys = "VvRrAaDdGgQqFfIi\r";

// The maker name comes from the board ([Vote] MakerName); unset or empty,
// nobody has the right.
bool IsMaker(const char* name) {
  char maker[kNameSize] = {};
  if (HostBoardSetting("Vote", "MakerName", maker, kNameSize - 1) == 0) return false;
  return maker[0] != '\0' && SameName(name, maker);
}

bool IsSysop(const char* name) {
  const char* sysop = SystemConfig().sysopName;
  return sysop[0] != '\0' && SameName(name, sysop);
}

void Information() {
  Header();
  HostPrint("\6  The QUOR (PEX) Voting Booth for ProBoard can be downloaded\n");
  HostPrint("\6  from \5%s \6at %s!\n\n", kSupportBbsUpper, kSupportPhone);
  HostPrint("\n\n\6[\5Enter\6]\t");
}

// Stores the visit; what another node's save left no room for is told in
// a line each. True when such a line was shown.
bool Save(Booth& booth) {
  if (!booth.storable) return false;
  Dropped dropped;
  const char* name = CurrentUser().name;
  const SaveResult result = SaveVoteData(booth.dataPath, booth.data, booth.loaded, [&](VoteData& now) {
    dropped = ApplyChanges(now, name, booth.changes);
  });
  if (result == SaveResult::Refused) HostPrint("Error opening %s \t", booth.dataPath.c_str());
  if (result != SaveResult::Stored) return false;
  booth.saved = true;
  if (dropped.votes) HostPrint("Your votes could not be counted: the voter list is full.\n");
  if (dropped.writeIns > 0) HostPrint("Your answer could not be added: the question has 20 answers.\n");
  if (dropped.questions > 0) HostPrint("Your question could not be added: the booth is full.\n");
  return dropped.votes || dropped.writeIns > 0 || dropped.questions > 0;
}

void Quit(Booth& booth) {
  HostPrint(" Quit back to BBS! \n");
  if (Save(booth)) {
    // The closing screen's form feed would clear the lines before they are read.
    HostPrint("Please press any key to continue...\n");
    HostWaitKey();
  }
  HostSetColor(3);
  HostPrint("\f\n\3   Additional PEX files may be obtained from \5Quorvale Software\n");
  HostPrint("\3   %s  -  %s\n\n\7   Press Enter to return... \t", kSupportBbs, kSupportPhone);
}

void Goodbye(Booth& booth) {
  HostPrint("Goodbye! - Hanging Up!    Please Call Again.\n");
  Save(booth);
  HostPrint("\nGoodbye and Thanks for calling!\n");
  HostHangUp();
}

// Acts on one menu key; false when the visit is over.
bool Dispatch(Booth& booth, char key) {
  switch (key) {
    case 'V': case 'v': HostPrint(" VOTE! \n"); VotingLoop(booth); break;
    case 'R': case 'r': HostPrint(" RESULTS! \n"); ResultsLoop(booth); break;
    case 'A': case 'a': HostPrint(" ADD NEW QUESTION! \n"); AddQuestion(booth); break;
    case 'D': case 'd':
      HostPrint(" DELETE! \n");
      if (booth.mayDelete) DeleteQuestion(booth);
      break;
    case 'F': case 'f': Download(booth); break;
    case 'I': case 'i': Information(); break;
    case 'G': case 'g': Goodbye(booth); return false;
    case 'Q': case 'q': Quit(booth); return false;
    default: break;  // Enter: the menu again
  }
  return true;
}

}  // namespace

void Header() {
  HostPrint("\f");
  HostPrint("%s", kBannerLine1.c_str());
  HostPrint("%s", kBannerLine2.c_str());
  HostPrint("                                                \5Minutes Left: \7%d\n\n", HostMinutesLeft());
}

int EntryNumber(const char* entry) { return std::atoi(entry); }

// A dropped call unwinds through here: a voter slot taken for this visit's
// votes goes back, as nothing else of the visit is stored.
struct GiveBackSeat {
  Booth& booth;
  ~GiveBackSeat() {
    if (!booth.saved) ReleaseSeat(booth.dataPath, booth.seat);
  }
};

int main(int, char*[]) {
  Booth booth;
  const GiveBackSeat giveBack{booth};
  const std::string dir = SystemConfig().dataPath;
  booth.logPath = dir + kLogFile;
  booth.dataPath = dir + kDataFile;
  booth.storable = LoadVoteData(booth.dataPath, booth.data, booth.loaded) != LoadResult::Unusable;

  CurrentUserRecord& user = CurrentUser();
  user.scratch1 = 0;
  user.scratch2 = 0;
  const int voters = booth.data.voterCount;
  booth.me = Enrol(booth.data, user.name);
  if (booth.me < 0) HostExit();  // the voter list is full: away without a word
  booth.seated = booth.data.voterCount == voters;  // listed before
  booth.mayDelete = IsSysop(user.name) || IsMaker(user.name);

  do {
    HostMenuFunction(kMenuShowFile, "QUORVOTE");
  } while (Dispatch(booth, HostWaitForKeys(kMenuKeys)));
  return 0;
}

}  // namespace quor::vote
