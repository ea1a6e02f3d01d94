#include "graffiti/wallfiles.h"

#include <cstring>
#include <memory>

#include "host/cp437.h"
#include "host/host.h"

namespace quor::graffiti {
namespace {

constexpr const char* kNames[kWallFileCount] = {"Graffiti.asc", "Graffiti.ans", "GraffSys.ans",
                                                 "Graffiti.tmp", "Graffiti.tmk", "Graffiti.Tms"};

constexpr auto kPlainSeparator = Cp437("─────────\n\n");
constexpr auto kAnsiSeparator = Cp437("\033[1m\033[31m─────────\033[0m\033[1m\n\n");
constexpr auto kSignedRule = Cp437("\033[1m\033[31m───────── \033[0mAbove Graffiti By \033[1;36m");
constexpr const char* kSignedEnd = " \033[0m\033[1m\n\n";

bool IsWall(int which) { return which <= kSysopWall; }

std::FILE* OpenOne(const WallFiles& walls, int which) {
  const char* path = walls.path[which].c_str();
  if (!IsWall(which)) return HostOpen(path, "w+t");
  std::FILE* file = HostOpen(path, "r+t");
  return file != nullptr ? file : HostOpen(path, "a+t");
}

void OpenFiles(WallFiles& walls) {
  for (int i = 0; i < kWallFileCount; ++i) {
    if (walls.failed[i]) continue;
    walls.file[i] = OpenOne(walls, i);
    walls.failed[i] = walls.file[i] == nullptr;
  }
}

// True when everything written to the file reached the disk.
bool CloseFile(WallFiles& walls, int which) {
  std::FILE*& file = walls.file[which];
  if (file == nullptr) return false;
  const bool clean = std::fflush(file) == 0 && !std::ferror(file);
  const bool closed = std::fclose(file) == 0;
  file = nullptr;
  return clean && closed;
}

void CloseFiles(WallFiles& walls) {
  for (int i = 0; i < kWallFileCount; ++i) CloseFile(walls, i);
}

// Messages wait for Enter, so they are printed only once no lock is held.
void ReportFailures(WallFiles& walls) {
  for (int i = 0; i < kWallFileCount; ++i) {
    if (!walls.failed[i] || walls.reported[i]) continue;
    walls.reported[i] = true;
    HostPrint("Error opening %s \t", walls.path[i].c_str());
  }
}

std::string TextDirectory() { return SystemConfig().textPath; }

// From the current position to the true end, a block at a time: walls
// grow for years. True when the whole source was read.
bool Copy(std::FILE* from, std::FILE* to) {
  constexpr std::size_t kBlock = 256 * 1024;
  const std::unique_ptr<char[]> block(new char[kBlock]);  // not zeroed: read fills it
  std::size_t n;
  while ((n = std::fread(block.get(), 1, kBlock, from)) > 0) std::fwrite(block.get(), 1, n, to);
  return !std::ferror(from);
}

void WriteLines(const Outbuf& entry, std::FILE* to) {
  if (entry.line[0][0] == '\0') return;
  for (int i = 0; i < kEntryLines; ++i) {
    if (std::strlen(entry.line[i]) > 1) std::fputs(entry.line[i], to);
  }
}

// The entry's lines as staged in the plain temporary, or straight from the
// entry when that file is not usable.
void PutEntry(WallFiles& walls, const Outbuf& entry, std::FILE* to) {
  std::FILE* staged = walls.file[kPlainTemp];
  // Not rewind(): it would clear a write error that makes the copy useless.
  if (staged != nullptr && !std::ferror(staged) && std::fseek(staged, 0, SEEK_SET) == 0) {
    Copy(staged, to);
  } else {
    WriteLines(entry, to);
  }
}

// New text and separator, then the old wall, into the temporary, which then
// replaces the wall in one step. A wall whose copy went wrong stays as it was.
void Rebuild(WallFiles& walls, const Outbuf& entry, int wall, int temp, const std::string& separator) {
  std::FILE* old = walls.file[wall];
  std::FILE* out = walls.file[temp];
  if (old == nullptr || out == nullptr) return;
  if (temp == kPlainTemp) {
    std::fseek(out, 0, SEEK_END);  // after its own entry lines
  } else {
    PutEntry(walls, entry, out);
  }
  std::fputs(separator.c_str(), out);
  std::rewind(old);
  const bool read = Copy(old, out);
  CloseFile(walls, wall);
  const bool written = CloseFile(walls, temp);
  if (read && written) HostRename(walls.path[temp].c_str(), walls.path[wall].c_str());
}

}  // namespace

WallFiles::~WallFiles() { CloseFiles(*this); }

void open_wall_files(WallFiles& walls) {
  const std::string dir = TextDirectory();
  for (int i = 0; i < kWallFileCount; ++i) walls.path[i] = dir + kNames[i];
  {
    // Emptying the temporaries must not cut into another node's update.
    HostFileLock lock(dir.c_str());
    OpenFiles(walls);
  }
  ReportFailures(walls);
}

void add_wall_entry(WallFiles& walls, const Outbuf& entry, const char* author) {
  if (entry.line[0][0] == '\0') HostPrint("Outbuf[0][0] was NULL!  Inform Sysop /t");
  {
    HostFileLock lock(TextDirectory().c_str());
    // What was opened before the caller typed may since have been replaced.
    CloseFiles(walls);
    OpenFiles(walls);
    if (walls.file[kPlainTemp] != nullptr) WriteLines(entry, walls.file[kPlainTemp]);
    Rebuild(walls, entry, kAnsiWall, kAnsiTemp, kAnsiSeparator.c_str());
    Rebuild(walls, entry, kSysopWall, kSysopTemp, kSignedRule.c_str() + std::string(author) + kSignedEnd);
    Rebuild(walls, entry, kPlainWall, kPlainTemp, kPlainSeparator.c_str());
    CloseFiles(walls);
  }
  ReportFailures(walls);
}

void close_wall_files(WallFiles& walls) { CloseFiles(walls); }

}  // namespace quor::graffiti
