#include "graffiti/graffiti.h"

#include <strings.h>

#include <string>

#include "graffiti/line_wrap.h"
#include "graffiti/wallfiles.h"
#include "host/cp437.h"
#include "host/host.h"

namespace quor::graffiti {
namespace {

constexpr auto kWriteTitle =
    Cp437("\7*\1─── \3Write graffiti on the wall \1───────────────────────────────────────────\7*\n\n");
constexpr auto kReadTitle =
    Cp437("\f\7─\4[\6Graffiti Wall\4]\7─────────────────────────────────────────────────────────\n");
constexpr int kEntryWidth = 71;

// One caller's visit to the wall.
struct WallVisit {
  std::string ripMenu;
  bool sysop = false;  // sees who wrote what
  Outbuf entry;
};

void WriteGraffiti(WallVisit& visit) {
  WallFiles walls;
  OpenWallFiles(walls);
  HostPrint("\f\n");
  HostPrint("%s", kWriteTitle.c_str());
  line_wrap(visit.entry, kEntryLines, kEntryWidth);
  HostPrint("\n\6Do you wish to save what you just entered \4(\6Y\4/\6n\4)\7? ");
  const int key = HostGetKey();
  if (key == 'N' || key == 'n') {
    CloseWallFiles(walls);
  } else {
    AddWallEntry(walls, visit.entry, CurrentUser().name);
  }
}

void ReadWall(const WallVisit& visit) {
  FinishWallFiles();  // whoever reads sees three walls that agree
  HostPrint("%s", kReadTitle.c_str());
  HostMenuFunction(kMenuShowFile, visit.sysop ? "GraffSys" : "Graffiti");
  HostPrint("\n\7    Press \4[\6ENTER\4]\7 to continue... \t ");
}

// Exactly one of the two menus; the sysop's screens list the commands.
void ShowMenu(const WallVisit& visit) {
  if (!HostRipActive()) HostMenuFunction(kMenuShowFile, "QuorWall");
  if (HostRipActive()) HostMenuFunction(kMenuRipScene, visit.ripMenu.c_str());
}

[[noreturn]] void Leave() {
  HostPrint("\f\7QUOR Graffiti Wall, another Quorvale production.\n\6Call for the latest version\n");
  HostPrint("\n\3Returning you to \1%s..\n\6Press [\3Enter\6] to return \t\n", SystemConfig().bbsName);
  HostExit();
}

}  // namespace

int main(int, char*[]) {
  WallVisit visit;
  visit.ripMenu = std::string(SystemConfig().ripPath) + "gwallb.rip";
  // User names are unique whatever their case, so case does not tell two people apart.
  visit.sysop = ::strcasecmp(CurrentUser().name, SystemConfig().sysopName) == 0;
  for (;;) {
    ShowMenu(visit);
    switch (HostWaitForKeys("WwRrEe\r")) {
      case 'R':
      case 'r': ReadWall(visit); break;
      case 'W':
      case 'w': WriteGraffiti(visit); break;
      case 'E':
      case 'e': Leave();
      default: break;  // Enter shows the menu again
    }
  }
}

}  // namespace quor::graffiti
