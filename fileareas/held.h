// Uploads that wait for the sysop: a caller below [Files] PublicUploadLevel
// uploads into the board's holding directory ([Files] PendingDir, default
// pending/), and the sysop approves each upload into the directory it was
// meant for or rejects it (quor files). Each waits as pending/N/, holding
// the file under its safe name and a dot file that says where it goes, who
// sent it and when. Numbers rise and are never given again. Every change
// holds a lock on the holding directory (flock on the directory itself), so
// two sysop commands at once, or a node holding an upload meanwhile, each
// see the other's work done or not begun.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"

namespace quor::fileareas {

struct HeldUpload {
  int number = 0;
  std::string name;       // the safe name it was sent under
  std::string directory;  // where it goes once approved: absolute, ends in '/'
  std::string area;       // the area of that directory, or the directory itself
  std::string uploader;   // UTF-8
  std::time_t when = 0;
  std::uint64_t size = 0;  // listed uploads only
};

// [Files] PendingDir (relative to the home unless absolute), ending in '/'.
std::string PendingDirectory(const board::BoardConfig& board);
// [Files] PublicUploadLevel (default 20): callers of this level or more
// upload straight into the area.
int PublicUploadLevel(const board::BoardConfig& board);

// Moves the file at from (beside the holding directory, so that the move is
// a rename) in as the next number, described by about; that number, or
// nullopt when it could not be held.
std::optional<int> HoldUpload(const std::string& pending, const std::string& from, const HeldUpload& about);

// The path of the file that upload number holds under name.
std::string PendingSlotFile(const std::string& pending, int number, const std::string& name);

// Every upload waiting, by number.
std::vector<HeldUpload> ListHeld(const std::string& pending);

struct Decided {
  HeldUpload upload;
  std::string placedAs;  // approved: the name it got in its directory
};
// Moves upload number into its directory under its safe name (or -2, -3,
// ... before the extension: nothing there is replaced). nullopt with error
// set when there is no such upload or it cannot be moved; unknown is set
// when there is none.
std::optional<Decided> ApproveHeld(const std::string& pending, int number, std::string& error, bool& unknown);
// Deletes upload number; as ApproveHeld.
std::optional<Decided> RejectHeld(const std::string& pending, int number, std::string& error, bool& unknown);

}  // namespace quor::fileareas
