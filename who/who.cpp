/*
 * Shows who is on-line and the latest logins, then acts on one key at a time until the caller
 * quits. Each pass of the loop in main draws the whole screen, waits for a key and runs the chosen
 * action. Actions do not redraw: they leave their outcome in the shared status text, which the
 * next drawing prints below the lists and then clears.
 */
#include "who/who.h"

#include <cstdio>
#include <cstdlib>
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

// True when the screen exists as .ANS or .ASC; the time itself is not used. The name is appended
// to textPath without a separator, so the path must already end in one.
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
    // The caller field is padded and cut to 35 characters so that the last column lines up, and
    // the activity is cut at 30. A node with no name yet gets "-".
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

// What the last choice did, shown below the lists when they are drawn again.
std::string status;

void ShowScreen() {
  ShowHead();
  ShowNodes();
  ShowLastCallers();
  if (!status.empty()) HostPrint("\n  \6%s\n", status.c_str());
  // Cleared once shown, so that looking again does not repeat an old result.
  status.clear();
  // An argument of -1 asks for the setting without changing it, and the label names what O would
  // switch to. In these strings a digit from 0 to 7 must not directly follow a colour code: "\6"
  // and then "1" would be read as the single octal escape "\61".
  HostPrint("\n \4(\5R\4) Look again  \4(\5M\4) Message  \4(\5O\4) Messages %s  \4(\5P\4) Page the sysop  "
            "\4(\5Q\4) Quit ",
            HostNodeMessages(-1) ? "off" : "on");
}

// Turns the host's result into a status line. The special codes are tested first, since only after
// them can result be read as a count, and then only for a message to all nodes: 1 gives "Sent to 1
// node.", 3 gives "Sent to 3 nodes."
std::string Sent(int node, int result) {
  char text[80];
  if (result == kNoOtherNodes) return "This board has no other nodes.";
  if (result == kNodeQuiet) std::snprintf(text, sizeof text, "Node %d takes no messages just now.", node);
  else if (result == kNodeNotInUse) std::snprintf(text, sizeof text, "Nobody is on node %d.", node);
  else if (node != kAllNodes) std::snprintf(text, sizeof text, "Sent to node %d.", node);
  else if (result == 0) std::snprintf(text, sizeof text, "Nobody else is on-line.");
  else std::snprintf(text, sizeof text, "Sent to %d node%s.", result, result == 1 ? "" : "s");
  return text;
}

void SendMessage() {
  // Room for the three digits accepted below and the terminating zero.
  char number[4] = {};
  char text[kNodeMessageLength + 1] = {};
  HostPrint("\n\n \6To which node (Enter: all)? \7");
  HostInputLine(number, 3, kInputDigits);
  HostPrint("\n \6Message: \7");
  HostInputLine(text, kNodeMessageLength, kInputAll);
  if (text[0] == '\0') {
    status = "Nothing sent.";
    return;
  }
  // Enter alone means all nodes, so the empty string is tested before atoi, which would turn it
  // into 0.
  const int node = number[0] != '\0' ? std::atoi(number) : kAllNodes;
  status = Sent(node, HostSendNodeMessage(node, text));
}

// No answer: the caller may leave the sysop mail instead.
void Page() {
  // Negative means paging is impossible, positive that a chat took place, and zero that nobody
  // answered; only zero goes on to the mail question.
  const int result = HostPageSysop();
  if (result < 0) {
    status = "The sysop cannot be paged from here.";
    return;
  }
  if (result > 0) {
    status = "The chat with the sysop is over.";
    return;
  }
  HostPrint("\n \6The sysop is not answering. Leave a message instead (Y/n)? ");
  const char key = HostWaitForKeys("YyNn\r");
  // Enter counts as yes, as the capital Y in the prompt says.
  if (key == 'N' || key == 'n') return;
  HostMenuFunction(kMenuWriteMessage, "MAIL");
}

}  // namespace

int main(int, char*[]) {
  // status outlives a return from main, so a later run in the same process must not begin with the
  // last one's text.
  status.clear();
  for (;;) {
    ShowScreen();
    switch (HostWaitForKeys("RrMmOoPpQq\r")) {
      case 'M': case 'm': SendMessage(); break;
      case 'O': case 'o': HostNodeMessages(HostNodeMessages(-1) ? 0 : 1); break;
      case 'P': case 'p': Page(); break;
      case 'R': case 'r': break;
      // Enter quits just as Q does, because it has no case of its own.
      default: return 0;
    }
  }
}

}  // namespace quor::who
