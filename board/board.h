// A board: the directory a sysop runs the suite from. quor.ini, the user
// base and the text, data and RIP directories.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace quor::board {

// Longest directory path the host records hold, with its NUL.
inline constexpr std::size_t kMaxDirectory = 256;

struct BoardConfig {
  std::string home;  // ends in '/'
  std::string sysopName;
  std::string bbsName;
  std::string textDir;  // absolute, ends in '/'
  std::string dataDir;
  std::string ripDir;
  int screenLength = 24;
  int minutesLeft = 60;
  // Every key of quor.ini as "section.key" in lower case, for settings that
  // a part of the host reads on its own (door mode, the booth's maker).
  std::map<std::string, std::string> values;

  // A setting by section and key (any letter case), or fallback.
  std::string Setting(const std::string& section, const std::string& key,
                      const std::string& fallback = {}) const;
};

std::string Lower(std::string s);
// dir with a '/' at its end.
std::string WithSlash(std::string dir);

// Where the board is: --home, else $QUOR_HOME, else the working directory
// when it holds a quor.ini, else ./bbs.
std::string ChooseHome(const std::string& homeOption);

// Loads quor.ini; on failure returns nullopt and puts a one-line reason in
// error.
std::optional<BoardConfig> LoadBoard(const std::string& home, std::string& error);

// Every key of the INI file at path (found in any letter case) into values
// as "section.key" in lower case, a later line winning. 0 when the file
// parses, -1 when it cannot be read, else the first line that is not valid
// INI (the lines after it are read all the same).
int ReadIni(const std::string& path, std::map<std::string, std::string>& values);

// The board's directory rule: [System] TextDir, DataDir and RipDir of
// config.values (default text/, data/ and rip/), relative to config.home
// unless absolute, each ending in '/'. Nothing is checked: `quor init` uses
// it on a board whose directories are still to be made.
void SetDirectories(BoardConfig& config);

// Reads the value of key from the INI file at path (first match in any
// section, letter case ignored). False when the file or key is missing.
bool IniLookup(const std::string& path, const std::string& key, std::string& value);

}  // namespace quor::board
