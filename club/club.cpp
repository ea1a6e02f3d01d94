#include "club/club.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "host/banner.h"
#include "host/cp437.h"
#include "host/host.h"

namespace quor::club {
namespace {

constexpr int kClubCount = 4;
constexpr int kNameLength = 40;
constexpr int kLevelLength = 5;
// A screen this short has no room for a page; it pages like a common one.
constexpr int kFallbackScreenLength = 24;
constexpr int kHeaderLines = 5;

constexpr char kBackspaces[] = "\b\b\b\b\b\b\b\b\b\b\b\b\b";
static_assert(sizeof kBackspaces - 1 == 13);
constexpr char kLeftTriangle = 0x11;  // CP437 ◄
// The progress text is as wide as the backspaces that take it back.
constexpr char kProgress[] = {kLeftTriangle, 'R', 'e', 'a', 'd', 'i', 'n', 'g', ' ', '.', '.', '.', ' ', '\0'};
static_assert(sizeof kProgress - 1 == sizeof kBackspaces - 1);

constexpr auto kMenuTitle = Cp437("\7════════════════\4[\5 CLUB MENU \4]\7════════════════\n\n");
constexpr const char* kClubRows[kClubCount] = {
    "\4[\5A\4] \6%s\n", "\4[\5B\4] \6%s\n", "\4[\5C\4] \6%s\n", "\4[\5D\4] \6%s\n"};
constexpr auto kColumnHeader = Cp437(
    "\4─ \5User Name \4──────────────┬─\5Why this user is a member of the club\4───────────\n");
// The precisions only guard against a record without its end byte.
constexpr auto kMemberRow = Cp437("\2%-26.35s\4│ \7%-48.80s\n");
constexpr auto kClosingRule = Cp437(
    "\4──────────────────────────┴─────────────────────────────────────────────────\n");
static_assert(kClosingRule.length == 1 + 26 + 1 + 49 + 1);

struct ClubEntry {
  char clubName[kNameLength + 1] = {};
  char levelText[kLevelLength + 1] = {};
};

// Everything one visit needs.
struct Roster {
  std::string path;
  ClubEntry clubs[kClubCount];
  bool configured = false;
  ClubEntry selected;
  // Kept wider than a record's level, so a level text that does not fit in
  // 16 bits matches nobody instead of a wrapped-around level.
  std::int32_t level = 0;
  std::int32_t rowsOnPage = 0;
  std::int32_t membersShown = 0;
};

// Leading decimal digits; 0 when there are none.
std::int32_t LevelOf(const char* text) {
  std::int32_t level = 0;
  for (const char* c = text; *c >= '0' && *c <= '9'; ++c) level = level * 10 + (*c - '0');
  return level;
}

void ShowBanner() {
  HostPrint("%s", kBannerLine1.c_str());
  HostPrint("%s", kBannerLine2.c_str());
}

void ReadClubs(Roster& roster) {
  for (int n = 1; n <= kClubCount; ++n) {
    ClubEntry& club = roster.clubs[n - 1];
    const std::string number = std::to_string(n);
    HostIniValue(roster.path.c_str(), ("CLUB" + number).c_str(), club.clubName, kNameLength);
    if (HostIniValue(roster.path.c_str(), ("LEVL" + number).c_str(), club.levelText, kLevelLength)) {
      HostPrint(kClubRows[n - 1], club.clubName);
      roster.configured = true;
    }
  }
}

void ShowClubMenu(Roster& roster) {
  HostPrint("\f");
  ShowBanner();
  HostPrint("\n");
  HostPrint("%s", kMenuTitle.c_str());
  ReadClubs(roster);
  if (!roster.configured) HostPrint("Sorry, your SYSOP hasn't properly configured CLUB.PEX\n\n");
  HostPrint("\n\4[\7X\4] \6Return! ");
  const char key = HostWaitForKeys("AaBbCcDdXx\r");
  if (key == 'X' || key == 'x') {
    HostPrint("\f");
    HostExit();
  }
  // Enter keeps the empty selection: the list of level 0.
  if (key != '\r') roster.selected = roster.clubs[std::tolower(key) - 'a'];
  roster.level = LevelOf(roster.selected.levelText);
}

void ShowRosterHeader(const Roster& roster) {
  HostPrint("\f");
  ShowBanner();
  const char* bbs = SystemConfig().bbsName;
  const int column = (80 - static_cast<int>(std::strlen(bbs)) -
                      static_cast<int>(std::strlen(roster.selected.clubName))) / 2;
  HostGotoXY(column < 1 ? 1 : column, 3);
  HostPrint("\3%s - %s\n", bbs, roster.selected.clubName);
  HostPrint("%s", kColumnHeader.c_str());
}

// P: below the four header lines a page holds P - 1 member rows and then
// the prompt.
std::int32_t PageSize() {
  int length = CurrentUser().screenLength;
  if (length <= kHeaderLines) length = kFallbackScreenLength;
  return length - kHeaderLines;
}

// Asks before a record when the page is full; false when the caller
// wants no more.
bool NextPage(Roster& roster, std::int32_t pageSize) {
  if ((roster.rowsOnPage + 1) % pageSize != 0) return true;
  HostPrint("\4More \5(\7Y\4,n,c\5)");
  const int key = HostGetKey();
  ShowRosterHeader(roster);
  roster.rowsOnPage = 0;
  return key != 'N' && key != 'n';
}

void ShowIfMember(Roster& roster, const UserRecord& record) {
  if (record.level != roster.level) return;
  HostPrint("%s", kBackspaces);
  HostPrint(kMemberRow.c_str(), record.name, record.comment);
  ++roster.rowsOnPage;
  ++roster.membersShown;
}

// One pass over the user base, in index order, through one record buffer.
void Walk(Roster& roster, UserRecord& record) {
  const std::int32_t pageSize = PageSize();
  const std::int32_t count = UserCount();
  for (std::int32_t index = 0; index < count; ++index) {
    if (!NextPage(roster, pageSize)) break;
    HostPrint("%s", kBackspaces);
    HostPrint("%s", kProgress);
    // A record the host could not read is nobody's, not a blank member.
    if (HostReadUser(record, index)) ShowIfMember(roster, record);
  }
}

void ShowClosing(const Roster& roster) {
  if (roster.membersShown == 0) HostPrint("\7\nThere were no members found in the User Database\n");
  HostPrint("%s", kBackspaces);
  HostPrint("%s", kClosingRule.c_str());
  HostPrint("\6Ask your SysOp how you can become a member.\n");
  HostPrint("\6Press \4[\5Enter\4] \6to exit back to the BBS \t\f");
}

}  // namespace

int main(int, char*[]) {
  std::unique_ptr<UserRecord> record(new (std::nothrow) UserRecord{});
  if (!record) {
    HostPrint("\n\n\1Could not allocate memory for User Record!");
    HostPause(2);
    HostPrint("\f");
    HostExit();
  }
  Roster roster;
  roster.path = std::string(SystemConfig().dataPath) + "Club.Ini";
  ShowClubMenu(roster);
  ShowRosterHeader(roster);
  Walk(roster, *record);
  ShowClosing(roster);
  return 0;
}

}  // namespace quor::club
