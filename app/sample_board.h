// The sample board that `quor init` writes: quor.ini, a few users and a
// display file for every module's screens, in ANSI and plain forms.
#pragma once

#include <string>

namespace quor {

// Creates the board in dir (made if missing). Never overwrites an existing
// file. False with a one-line reason when it cannot.
bool CreateSampleBoard(const std::string& dir, std::string& error);

}  // namespace quor
