#include "door/dropfile_write.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "host/cp437.h"
#include "host/text.h"

namespace quor::door {
namespace {

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\r\n";
  return out;
}

// A text field on one line of its own: no control bytes, CP437.
std::string Field(const std::string& utf8) {
  std::string out;
  for (const char c : ToCp437(utf8)) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b != 0x7F) out.push_back(c);
  }
  return out.substr(0, kDropLineMax);
}

std::string First(const std::string& name) { return name.substr(0, name.find(' ')); }
std::string Rest(const std::string& name) {
  const std::size_t blank = name.find(' ');
  return blank == std::string::npos ? std::string() : name.substr(blank + 1);
}

std::string Door32(const DropCaller& c) {
  const bool socket = c.socket >= 0;
  return Joined({socket ? "2" : "0", std::to_string(socket ? c.socket : 0), "38400", "QUOR", "1", Field(c.name),
                 Field(c.name), std::to_string(c.level), std::to_string(c.minutes),
                 c.rip ? "3" : c.ansi ? "1" : "0", std::to_string(c.node)});
}

std::string DoorSys(const DropCaller& c) {
  const std::string name = Field(c.name);
  std::vector<std::string> lines = {
      c.socket >= 0 ? "COM1:" : "COM0:", "38400", "8", std::to_string(c.node), "38400", "Y", "N", "Y", "Y", name,
      "", "", "", "", std::to_string(c.level), "1", "01/01/80", std::to_string(c.minutes * 60),
      std::to_string(c.minutes), c.rip ? "RIP" : c.ansi ? "GR" : "NG", std::to_string(c.screenLength), "N", "", "",
      "12/31/99", "1", "Z", "0", "0", "0", "9999", "01/01/80", "", "", Field(c.sysopName), name, "00:00", "Y",
      c.ansi ? "Y" : "N", "Y", "7", "0", "01/01/80", "00:00", "00:00", "9999", "0", "0", "0", "", "0", "0"};
  return Joined(lines);
}

std::string DorInfo(const DropCaller& c) {
  const std::string sysop = Field(c.sysopName), name = Field(c.name);
  return Joined({Field(c.bbsName), First(sysop), Rest(sysop), c.socket >= 0 ? "COM1" : "COM0", "38400 BAUD,N,8,1",
                 "0", First(name), Rest(name), "", c.rip ? "2" : c.ansi ? "1" : "0", std::to_string(c.level),
                 std::to_string(c.minutes), "-1"});
}

}  // namespace

std::string DropFileText(DropFormat format, const DropCaller& caller) {
  switch (format) {
    case DropFormat::Door32: return Door32(caller);
    case DropFormat::DoorSys: return DoorSys(caller);
    case DropFormat::DorInfo: return DorInfo(caller);
  }
  return Door32(caller);
}

bool DropFormatForName(const std::string& fileName, DropFormat& format) {
  const std::string name = Upper(fileName);
  if (name == "DOOR32.SYS") {
    format = DropFormat::Door32;
  } else if (name == "DOOR.SYS") {
    format = DropFormat::DoorSys;
  } else if (name == "DORINFO.DEF" || (name.size() == 12 && name.compare(0, 7, "DORINFO") == 0 &&
                                      name.compare(8, 4, ".DEF") == 0 && std::isalnum(static_cast<unsigned char>(name[7])))) {
    format = DropFormat::DorInfo;
  } else {
    return false;
  }
  return true;
}

}  // namespace quor::door
