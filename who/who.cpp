#include "who/who.h"

#include <ctime>
#include <string>

#include "host/banner.h"
#include "host/cp437.h"
#include "host/host.h"

namespace quor::who {
namespace {

// The board's nodes fit one screen; the rest would scroll the list away.
constexpr int kMostNodes = 64;
constexpr int kLastCallers = 10;

// A display file of this name replaces the heading above the lists.
constexpr const char* kHeadScreen = "QUORWHO";

constexpr auto kRule = Cp437(
    " \4─────────────────────────────────────────────────────────────────\n");

bool HasScreen(const char* name) {
  std::time_t mtime = 0;
  const std::string base = std::string(SystemConfig().textPath) + name;
  return HostFileTime((base + ".ANS").c_str(), mtime) || HostFileTime((base + ".ASC").c_str(), mtime);
}

void ShowHead() {
  HostPrint("\f");
  if (HasScreen(kHeadScreen)) {
    HostMenuFunction(kMenuShowFile, kHeadScreen);
    return;
  }
  HostPrint("\n");
  HostPrint("%s", kBannerLine1.c_str());
  HostPrint("%s", kBannerLine2.c_str());
  HostPrint("\n  \6Who is on-line at %s\n", SystemConfig().bbsName);
}

// Names and activities come from other callers: printed as arguments, and
// the host records hold no control bytes.
void ShowNodes() {
  OnlineNode nodes[kMostNodes];
  const int count = HostOnlineNodes(nodes, kMostNodes);
  HostPrint("%s", kRule.c_str());
  HostPrint("  \5Node  Caller                               Doing\n");
  for (int i = 0; i < count; ++i) {
    const OnlineNode& node = nodes[i];
    HostPrint("  \7%4d  %-35.35s  %.30s%s\n", node.node, node.name[0] != '\0' ? node.name : "-", node.activity,
              node.you ? "  \6(you)" : "");
  }
}

void ShowLastCallers() {
  RecentLogin logins[kLastCallers];
  const int count = HostRecentLogins(logins, kLastCallers);
  HostPrint("\n  \6Today's last callers\n");
  HostPrint("%s", kRule.c_str());
  if (count == 0) HostPrint("  \7Nobody has logged in today.\n");
  for (int i = 0; i < count; ++i) {
    const RecentLogin& login = logins[i];
    HostPrint("  \7%02d:%02d  %-35.35s  node %d\n", login.at.hour, login.at.minute, login.name, login.node);
  }
}

void ShowScreen() {
  ShowHead();
  ShowNodes();
  ShowLastCallers();
  HostPrint("\n \4(\5R\4) Look again   \4(\5Q\4) Quit ");
}

}  // namespace

int main(int, char*[]) {
  for (;;) {
    ShowScreen();
    const char key = HostWaitForKeys("RrQq\r");
    if (key != 'R' && key != 'r') return 0;
  }
}

}  // namespace quor::who
