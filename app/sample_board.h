// The sample board that `quor init` writes: quor.ini, the user base with the
// sysop and an example caller, a display file for every module's screen in ANSI
// and plain forms, the modules' INI files and list, and a RIP menu.
#pragma once

#include <string>

namespace quor {

// The board's names for a new quor.ini (UTF-8); empty: the sample's own.
struct SampleNames {
  std::string bbs;
  std::string sysop;
};

// Creates the board in dir (made if missing). Never overwrites an existing
// file, whatever the letter case of its name, and adds users only when there
// is no user base yet; the directories and names of an existing quor.ini are
// the ones filled and shown (names then is not looked at). False with a
// one-line reason when it cannot.
bool CreateSampleBoard(const std::string& dir, std::string& error, const SampleNames& names = {});

}  // namespace quor
