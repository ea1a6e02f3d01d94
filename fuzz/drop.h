// Shared by the three drop-file targets: a drop file of one format, read
// by its name and by its content, then a visit as a door on the board.
#pragma once

#include <cstdlib>
#include <string>

#include "door/door.h"
#include "door/dropfile.h"
#include "fuzz/fuzz.h"
#include "host/cp437.h"

namespace quor::fuzz {

// A name may be two lines joined by a blank (DORINFO's first and last); a
// line's bytes may each have become a character of up to three bytes.
inline bool Clean(const std::string& text) {
  if (!IsUtf8(text) || Utf8Length(text) > 2 * door::kDropLineMax + 1) return false;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return false;
  }
  return true;
}

// What the readers promise of every drop file they accept.
inline void CheckDrop(const door::DropFile& drop) {
  for (const std::string* text : {&drop.bbsSoftware, &drop.bbsName, &drop.sysopName, &drop.realName, &drop.alias}) {
    if (!Clean(*text)) std::abort();
  }
  if (drop.realName.empty() && drop.alias.empty()) std::abort();
  if (drop.minutes < 0 || drop.handle < -1 || drop.handle > 65535) std::abort();
  if (drop.node && (*drop.node < 1 || *drop.node > 65535)) std::abort();
  if (drop.screenLength && (*drop.screenLength < 1 || *drop.screenLength > 1000)) std::abort();
}

// The caller, the sysop and the BBS named by the drop file, on screen.
inline void DoorVisit(const door::DropFile& drop) {
  std::string error;
  const auto config = board::LoadBoard(Board().home(), error);
  session::VisitOptions options = door::DoorVisitOptions(door::DoorArgs{}, *config, drop);
  options.fixedTime = 0;
  options.noPause = true;
  terminal::ScriptLine line("F\rflame on\ryW\r");
  session::Visit visit(options, line);
  visit.Run(*session::FindModule(options.modules, "flame"), {});
}

inline void FuzzDropFile(const char* fileName, const std::uint8_t* data, std::size_t size) {
  const std::string content = Bytes(data, size);
  for (const char* name : {fileName, "DROP.TXT"}) {
    std::string error;
    const auto drop = door::ParseDropFile(name, content, error);
    if (!drop) {
      if (error.empty()) std::abort();
      continue;
    }
    CheckDrop(*drop);
    DoorVisit(*drop);
  }
}

}  // namespace quor::fuzz
