#include "app/sample_board.h"

#include <filesystem>
#include <fstream>

#include "board/users.h"

namespace quor {
namespace {

bool WriteNew(const std::string& path, const std::string& bytes, std::string& error) {
  if (std::filesystem::exists(path)) return true;
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  if (!out) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace

bool CreateSampleBoard(const std::string& dirGiven, std::string& error) {
  const std::string dir = dirGiven.empty() || dirGiven.back() == '/' ? dirGiven : dirGiven + "/";
  std::error_code code;
  for (const char* sub : {"", "text", "data", "rip"}) {
    std::filesystem::create_directories(dir + sub, code);
    if (code) {
      error = "cannot create " + dir + sub + ": " + code.message();
      return false;
    }
  }
  if (!WriteNew(dir + "quor.ini",
                "[System]\nSysopName=Sysop Person\nBBSName=Quorvale Sample Board\nTextDir=text/\n"
                "DataDir=data/\nRipDir=rip/\n\n[Caller]\nScreenLength=24\nMinutesLeft=60\n",
                error)) {
    return false;
  }
  if (!WriteNew(dir + "text/ANSI.CFG", "RAND1\r\nRAND2\r\nRAND3\r\n", error)) return false;
  return true;
}

}  // namespace quor
