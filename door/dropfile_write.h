// Drop files written for a program the board runs as a door: the three
// formats the readers in door/dropfile.h take, so the board's own
// `quor door` is a door of its board like any other.
#pragma once

#include <string>

#include "door/dropfile.h"

namespace quor::door {

// What the board tells a door about its caller. Texts are UTF-8; they are
// written in CP437, as DOS-era doors read them (? for what it lacks).
struct DropCaller {
  std::string name;  // as the board shows it
  int level = 0;
  int minutes = 0;
  bool ansi = true;
  bool rip = false;
  int screenLength = 24;
  int node = 1;
  std::string bbsName;
  std::string sysopName;
  int socket = -1;  // DOOR32.SYS comm type 2 with this handle; -1: local (stdio)
};

// The file's text, lines ending in CR LF.
std::string DropFileText(DropFormat format, const DropCaller& caller);

// The format a drop file name asks for (DOOR32.SYS, DOOR.SYS,
// DORINFO.DEF or DORINFOn.DEF, any letter case); false for another name.
bool DropFormatForName(const std::string& fileName, DropFormat& format);

}  // namespace quor::door
