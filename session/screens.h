// Display files and long texts as the caller sees them: a screen at a time
// with the host's "More (Y/n)?" between screens, and a wait for Enter after
// a bulletin.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "board/display.h"
#include "host/host.h"
#include "session/caller_input.h"
#include "session/caller_output.h"

namespace quor::session {

class Screens {
 public:
  // Files come from textDir in the form graphics asks for; a page is the
  // caller's screen length (user's, as it is at the time) less the prompt.
  Screens(CallerOutput& output, CallerInput& input, const CurrentUserRecord& user, std::string textDir,
          board::Graphics graphics)
      : output_(output), input_(input), user_(user), textDir_(std::move(textDir)), graphics_(graphics) {}

  // Menu functions 5 and 15: a display file by base name; after a bulletin
  // the caller presses Enter.
  void ShowDisplayFile(const char* name, bool asBulletin);
  // A file's shown part as it is, at once (menu function 39, RIP scenes);
  // false when it cannot be read.
  bool SendFile(const std::string& path);
  // Text a screen at a time, then a wait for Enter (for the board services).
  void ShowPaged(std::string_view text);

 private:
  // Gives a file's blocks in order to take; false when it cannot be read.
  using BlockSource = std::function<bool(const std::function<void(std::string_view)>& take)>;
  // The blocks a screen at a time; false when they cannot be read or the
  // caller stopped at a More prompt.
  bool Paged(const BlockSource& read);
  bool More();  // the prompt between two screens; false: the caller stops
  void PressEnter();

  CallerOutput& output_;
  CallerInput& input_;
  const CurrentUserRecord& user_;
  std::string textDir_;
  board::Graphics graphics_;
};

}  // namespace quor::session
