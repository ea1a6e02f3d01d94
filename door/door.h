// `quor door`: a module of the suite run as a door of another BBS, from
// the drop file that BBS wrote, on its standard I/O or its telnet socket.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "door/dropfile.h"
#include "session/visit.h"

namespace quor::door {

struct DoorArgs {
  std::string module;
  std::vector<std::string> params;
  std::string dropFile;
  std::string home;
  std::optional<int> node;    // else the drop file's
  std::optional<int> socket;  // else DOOR32.SYS's, when it is an open socket
  bool stdio = false;         // standard I/O whatever the drop file says
  std::string charset = "cp437";
  int idleSeconds = 300;      // 0: no limit
  std::string trace;
};

// The visit a drop file describes on this board. The caller is the alias
// where there is one, else the real name; [Door] Name=real in quor.ini turns
// that round. Names and the BBS name the drop file gives win over quor.ini.
session::VisitOptions DoorVisitOptions(const DoorArgs& args, const board::BoardConfig& board, const DropFile& drop);

// Runs the door and logs it in the board's quor.log. The exit status: 0 for
// every visit, also one that ended by carrier loss, time or idleness; 1 when
// the drop file or the board cannot be used; 2 for an unknown module.
int RunDoor(const DoorArgs& args);

}  // namespace quor::door
