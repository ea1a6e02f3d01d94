// The sample board that `quor init` writes: quor.ini, the user base with a
// sysop and a few callers, a display file for every module's screen in ANSI
// and plain forms, the modules' INI files and list, and a RIP menu.
#pragma once

#include <string>

namespace quor {

// Creates the board in dir (made if missing). Never overwrites an existing
// file, whatever the letter case of its name, and adds users only when there
// is no user base yet; the directories and sysop of an existing quor.ini are
// the ones filled. False with a one-line reason when it cannot.
bool CreateSampleBoard(const std::string& dir, std::string& error);

}  // namespace quor
