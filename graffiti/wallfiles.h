// The three wall files in the text-file directory (plain, ANSI, and the
// sysop's signed ANSI wall) and the one change ever made to them: a new
// entry put on top of all three by way of three temporary files.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "graffiti/line_wrap.h"

namespace quor::graffiti {

enum WallFile { kPlainWall, kAnsiWall, kSysopWall, kAnsiTemp, kPlainTemp, kSysopTemp, kWallFileCount };

// Their names in the text directory.
inline constexpr const char* kWallFileNames[kWallFileCount] = {"Graffiti.asc", "Graffiti.ans", "GraffSys.ans",
                                                               "Graffiti.tmp", "Graffiti.tmk", "Graffiti.Tms"};

// What ends an entry on wall (kPlainWall, kAnsiWall or kSysopWall), CP437
// with LF line ends; on the signed wall it names author.
std::string WallSeparator(WallFile wall, const std::string& author);

// The six open files of one write command. A file that could not be opened
// is given up on: the wall it belongs to is left alone.
struct WallFiles {
  WallFiles() = default;
  ~WallFiles();  // closes whatever is still open, e.g. after carrier loss
  WallFiles(const WallFiles&) = delete;
  WallFiles& operator=(const WallFiles&) = delete;

  std::string path[kWallFileCount];
  std::FILE* file[kWallFileCount] = {};
  bool failed[kWallFileCount] = {};
  bool reported[kWallFileCount] = {};
};

// Creates missing walls and empties the temporaries; prints "Error opening"
// for each file that cannot be opened.
void OpenWallFiles(WallFiles& walls);
// Puts entry, signed by author on the sysop's wall, on top of the walls and
// closes every file. Other nodes' updates are held off meanwhile, and every
// file is opened afresh, so two callers saving at once both keep their entry.
// The walls change together: a save killed at any point leaves all three
// with the entry or none. A wall that misses the entry is told to the caller.
void AddWallEntry(WallFiles& walls, const Outbuf& entry, const char* author);
// The caller declined: the walls stay as they are.
void CloseWallFiles(WallFiles& walls);
// Finishes a save that was cut short (killed, power cut) so that the three
// walls agree; the open and the save do so too.
void FinishWallFiles();

// Takes entry number (1 = the newest, as callers see it) off all three
// walls in textDir at once, under the walls' lock and by the same set of
// temporaries as a save; false with error when the walls were left alone
// (no such entry, walls that do not agree, a file that cannot be written).
bool RemoveWallEntry(const std::string& textDir, int number, std::string& error);

// One entry of a wall as stored (CP437): its lines with the separator that
// ends them, and on the signed wall who wrote it.
struct WallEntry {
  std::string text;
  std::string author;
};

// The entries of one wall (kPlainWall, kAnsiWall or kSysopWall) in textDir,
// newest first: entry 1 is the one RemoveWallEntry takes as 1. False with
// error when the wall cannot be read or is not entries and separators.
bool ReadWallEntries(const std::string& textDir, WallFile wall, std::vector<WallEntry>& entries,
                       std::string& error);

// The text a save puts on the walls for entry, its separator not included:
// the lines longer than one character, none when the entry is empty.
std::string EntryText(const Outbuf& entry);

// The three walls as their blocks, newest first: index i of each wall is
// the same entry's lines and separator; authors[i] signed it.
struct WallBlocks {
  std::vector<std::string> blocks[kSysopWall + 1];
  std::vector<std::string> authors;
};

// Another writer of the walls (entries from other boards): under the
// walls' lock, a cut-short save finished first, change gets the walls as
// they are and may rewrite them, keeping the three in step; when it
// returns true they are written together as a save writes them. False
// with error when the walls could not be read (or do not agree) or
// written; they are then as they were.
// held, when given, runs under the lock once the walls are as they stay
// (written or left alone), so that what it sees of them is this writer's.
bool RewriteWalls(const std::string& textDir, const std::function<bool(WallBlocks&)>& change, std::string& error,
                  const std::function<void()>& held = {});

// The file that stands in textDir while a save is being made final.
inline constexpr const char* kWallMarkerName = "Graffiti.set";

}  // namespace quor::graffiti
