#include "graffiti/wallfiles.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "host/cp437.h"
#include "host/host.h"

namespace quor::graffiti {
namespace {

constexpr auto kPlainSeparator = Cp437("─────────\n\n");
constexpr auto kAnsiSeparator = Cp437("\033[1m\033[31m─────────\033[0m\033[1m\n\n");
constexpr auto kSignedRule = Cp437("\033[1m\033[31m───────── \033[0mAbove Graffiti By \033[1;36m");
constexpr const char* kSignedEnd = " \033[0m\033[1m\n\n";

// Written last, once the three temporaries are on the disk: it names the
// temporaries of a complete set, and the line "end" says the list is whole.
constexpr const char* kMarkerName = kWallMarkerName;
constexpr const char* kMarkerEnd = "end";
// The temporaries in the order they are renamed, each with its wall.
constexpr struct {
  WallFile temp, wall;
} kSet[] = {{kAnsiTemp, kAnsiWall}, {kSysopTemp, kSysopWall}, {kPlainTemp, kPlainWall}};

bool IsWall(int which) { return which <= kSysopWall; }

// A fixed temporary is made afresh: what stands at its name (a link planted
// there, a stale file) goes first, and the new file is ours or nothing.
std::FILE* CreateFixed(const std::string& path) {
  HostRemove(path.c_str());
  return HostOpen(path.c_str(), "w+x");
}

std::FILE* OpenOne(const WallFiles& walls, int which) {
  const char* path = walls.path[which].c_str();
  if (!IsWall(which)) return CreateFixed(walls.path[which]);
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
  if (staged != nullptr && !std::ferror(staged) && std::fflush(staged) == 0) {
    HostCopyFile(staged, to);
  } else {
    WriteLines(entry, to);
  }
}

// New text and separator, then the old wall, into the temporary, which is
// then on the disk; false when it is not a whole new wall.
bool Rebuild(WallFiles& walls, const Outbuf& entry, int wall, int temp, const std::string& separator) {
  std::FILE* old = walls.file[wall];
  std::FILE* out = walls.file[temp];
  if (old == nullptr || out == nullptr) return false;
  if (temp == kPlainTemp) {
    std::fseek(out, 0, SEEK_END);  // after its own entry lines
  } else {
    PutEntry(walls, entry, out);
  }
  std::fputs(separator.c_str(), out);
  // Walls grow for years: the old one goes over as the disk has it.
  const bool copied = HostCopyFile(old, out);
  CloseFile(walls, wall);
  const bool synced = HostSync(out) == 0;
  const bool written = CloseFile(walls, temp);
  return copied && synced && written;
}

std::string MarkerPath(const std::string& dir) { return dir + kMarkerName; }

// Marks the built temporaries as one set, on the disk before any is renamed.
bool WriteMarker(const std::string& dir, const bool built[]) {
  const std::string marker = MarkerPath(dir);
  std::FILE* file = CreateFixed(marker);
  if (file == nullptr) return false;
  for (const auto& step : kSet) {
    if (built[step.temp]) std::fprintf(file, "%s\n", kWallFileNames[step.temp]);
  }
  std::fprintf(file, "%s\n", kMarkerEnd);
  const bool synced = HostSync(file) == 0;
  const bool closed = std::fclose(file) == 0;
  if (synced && closed && HostSyncDir(marker.c_str()) == 0) return true;
  HostRemove(marker.c_str());
  return false;
}

// Renames the set into place; true when every wall got the entry.
bool Commit(const std::string& dir, const WallFiles& walls, const bool built[]) {
  bool any = false;
  for (const auto& step : kSet) any = any || built[step.temp];
  if (!any || !WriteMarker(dir, built)) return false;
  bool all = true;
  for (const auto& step : kSet) {
    all = built[step.temp] && HostRename(walls.path[step.temp].c_str(), walls.path[step.wall].c_str()) == 0 && all;
  }
  HostSyncDir(MarkerPath(dir).c_str());
  HostRemove(MarkerPath(dir).c_str());
  return all;
}

// The temporaries a marker names; false unless the marker is whole.
bool ReadMarker(std::FILE* file, bool listed[]) {
  char line[32];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    line[std::strcspn(line, "\n")] = '\0';
    if (std::strcmp(line, kMarkerEnd) == 0) return std::fgetc(file) == EOF;
    const auto* step = std::find_if(std::begin(kSet), std::end(kSet),
                                    [&](const auto& s) { return std::strcmp(line, kWallFileNames[s.temp]) == 0; });
    if (step == std::end(kSet)) return false;
    listed[step->temp] = true;
  }
  return false;
}

// A save cut short (a killed process, a power cut) left its marker behind:
// a whole set is renamed into place, as the save would have done; a set
// whose marker is not whole never began to change the walls and is dropped.
// Called under the lock, before any temporary is made afresh; false when
// the marker is still there, and no temporary may then be made: the next
// call would take it for a set.
bool FinishCutSave(const std::string& dir) {
  const std::string marker = dir + kMarkerName;
  std::FILE* file = HostOpen(marker.c_str(), "r");
  if (file == nullptr) return true;
  bool listed[kWallFileCount] = {};
  const bool whole = ReadMarker(file, listed);
  std::fclose(file);
  for (const auto& step : kSet) {
    const std::string temp = dir + kWallFileNames[step.temp];
    if (!whole) {
      HostRemove(temp.c_str());
    } else if (listed[step.temp]) {
      HostRename(temp.c_str(), (dir + kWallFileNames[step.wall]).c_str());  // gone already when it was renamed
    }
  }
  HostSyncDir(marker.c_str());
  return HostRemove(marker.c_str()) == 0;
}

// Opens the six files once no save is left half done.
void OpenAfterCutSave(WallFiles& walls, const std::string& dir) {
  if (!FinishCutSave(dir)) {
    for (const auto& step : kSet) walls.failed[step.temp] = true;
  }
  OpenFiles(walls);
}

}  // namespace

WallFiles::~WallFiles() { CloseFiles(*this); }

std::string WallSeparator(WallFile wall, const std::string& author) {
  if (wall == kSysopWall) return kSignedRule.c_str() + author + kSignedEnd;
  return wall == kAnsiWall ? kAnsiSeparator.c_str() : kPlainSeparator.c_str();
}

void OpenWallFiles(WallFiles& walls) {
  const std::string dir = TextDirectory();
  for (int i = 0; i < kWallFileCount; ++i) walls.path[i] = dir + kWallFileNames[i];
  {
    // Emptying the temporaries must not cut into another node's update.
    HostFileLock lock(dir.c_str());
    OpenAfterCutSave(walls, dir);
  }
  ReportFailures(walls);
}

void AddWallEntry(WallFiles& walls, const Outbuf& entry, const char* author) {
  if (entry.line[0][0] == '\0') HostPrint("Outbuf[0][0] was NULL!  Inform Sysop /t");
  bool saved = false;
  {
    const std::string dir = TextDirectory();
    HostFileLock lock(dir.c_str());
    // What was opened before the caller typed may since have been replaced.
    CloseFiles(walls);
    OpenAfterCutSave(walls, dir);
    if (walls.file[kPlainTemp] != nullptr) WriteLines(entry, walls.file[kPlainTemp]);
    bool built[kWallFileCount] = {};
    built[kAnsiTemp] = Rebuild(walls, entry, kAnsiWall, kAnsiTemp, WallSeparator(kAnsiWall, author));
    built[kSysopTemp] = Rebuild(walls, entry, kSysopWall, kSysopTemp, WallSeparator(kSysopWall, author));
    built[kPlainTemp] = Rebuild(walls, entry, kPlainWall, kPlainTemp, WallSeparator(kPlainWall, author));
    CloseFiles(walls);
    saved = Commit(dir, walls, built);
  }
  ReportFailures(walls);
  if (!saved) {
    HostPrint("\n\nGraffiti was not saved!  Please inform sysop. ");
    HostPause(2);
  }
}

void FinishWallFiles() {
  const std::string dir = TextDirectory();
  HostFileLock lock(dir.c_str());
  FinishCutSave(dir);
}

void CloseWallFiles(WallFiles& walls) { CloseFiles(walls); }

namespace {

// The entry blocks of one wall, newest first: each runs to the end of its
// separator. False when the wall does not end with a separator.
bool SplitEntries(const std::string& wall, int which, std::vector<std::string>& blocks) {
  blocks.clear();
  const std::string rule = which == kPlainWall ? kPlainSeparator.c_str()
                           : which == kAnsiWall ? kAnsiSeparator.c_str()
                                                : kSignedRule.c_str();
  std::size_t at = 0;
  while (at < wall.size()) {
    std::size_t end = wall.find(rule, at);
    if (end == std::string::npos) return false;
    end += rule.size();
    if (which == kSysopWall) {
      end = wall.find(kSignedEnd, end);
      if (end == std::string::npos) return false;
      end += std::strlen(kSignedEnd);
    }
    blocks.push_back(wall.substr(at, end - at));
    at = end;
  }
  return true;
}

bool ReadWall(const std::string& path, std::string& content) {
  std::FILE* file = HostOpen(path.c_str(), "r");
  content.clear();
  if (file == nullptr) {
    std::time_t ignored;
    return !HostFileTime(path.c_str(), ignored);  // a wall never written is empty
  }
  char block[64 * 1024];
  std::size_t n;
  while ((n = std::fread(block, 1, sizeof block, file)) > 0) content.append(block, n);
  const bool ok = !std::ferror(file);
  std::fclose(file);
  return ok;
}

using Entries = std::vector<std::string>[kSysopWall + 1];

// Who signed a block of the sysop's wall, as SplitEntries found it.
std::string SignedBy(const std::string& block) {
  const std::size_t from = block.rfind(kSignedRule.c_str()) + kSignedRule.view().size();
  return block.substr(from, block.size() - std::strlen(kSignedEnd) - from);
}

// The entries of the three walls; false, with error, when one cannot be
// read or they do not agree.
bool ReadEntries(const WallFiles& walls, Entries& blocks, std::string& error) {
  for (const int wall : {kPlainWall, kAnsiWall, kSysopWall}) {
    std::string content;
    if (!ReadWall(walls.path[wall], content)) {
      error = "cannot read " + walls.path[wall];
      return false;
    }
    if (!SplitEntries(content, wall, blocks[wall])) {
      error = walls.path[wall] + " is not a wall of entries and separators";
      return false;
    }
  }
  const std::size_t count = blocks[kPlainWall].size();
  if (blocks[kAnsiWall].size() != count || blocks[kSysopWall].size() != count) {
    error = "the three walls do not agree (" + std::to_string(count) + ", " +
            std::to_string(blocks[kAnsiWall].size()) + " and " + std::to_string(blocks[kSysopWall].size()) +
            " entries)";
    return false;
  }
  return true;
}

// The three walls without entry skip, through their temporaries, changed
// together; false when they are as they were.
bool WriteWithout(const std::string& dir, const WallFiles& walls, const std::vector<std::string>* blocks,
                  std::size_t skip) {
  bool built[kWallFileCount] = {};
  for (const auto& step : kSet) {
    std::FILE* out = CreateFixed(walls.path[step.temp]);
    if (out == nullptr) break;
    for (std::size_t i = 0; i < blocks[step.wall].size(); ++i) {
      if (i != skip) std::fputs(blocks[step.wall][i].c_str(), out);
    }
    const bool clean = std::fflush(out) == 0 && !std::ferror(out) && HostSync(out) == 0;
    built[step.temp] = std::fclose(out) == 0 && clean;
  }
  const bool all = built[kAnsiTemp] && built[kSysopTemp] && built[kPlainTemp];
  if (all && Commit(dir, walls, built)) return true;
  for (const auto& step : kSet) HostRemove(walls.path[step.temp].c_str());
  return false;
}

}  // namespace

bool RemoveWallEntry(const std::string& dir, int number, std::string& error) {
  WallFiles walls;
  for (int i = 0; i < kWallFileCount; ++i) walls.path[i] = dir + kWallFileNames[i];
  HostFileLock lock(dir.c_str());
  if (!lock.held() || !FinishCutSave(dir)) {
    error = "the walls are busy or a cut-short save could not be finished";
    return false;
  }
  Entries blocks;
  if (!ReadEntries(walls, blocks, error)) return false;
  const std::size_t count = blocks[kPlainWall].size();
  if (number < 1 || static_cast<std::size_t>(number) > count) {
    error = "there is no entry " + std::to_string(number) + " (the wall has " + std::to_string(count) + ")";
    return false;
  }
  if (!WriteWithout(dir, walls, blocks, static_cast<std::size_t>(number - 1))) {
    error = "the walls could not be written; they are as they were";
    return false;
  }
  return true;
}

std::string EntryText(const Outbuf& entry) {
  std::string text;
  if (entry.line[0][0] == '\0') return text;
  for (int i = 0; i < kEntryLines; ++i) {
    if (std::strlen(entry.line[i]) > 1) text += entry.line[i];
  }
  return text;
}

bool RewriteWalls(const std::string& dir, const std::function<bool(WallBlocks&)>& change, std::string& error,
                  const std::function<void()>& held) {
  WallFiles walls;
  for (int i = 0; i < kWallFileCount; ++i) walls.path[i] = dir + kWallFileNames[i];
  HostFileLock lock(dir.c_str());
  if (!lock.held() || !FinishCutSave(dir)) {
    error = "the walls are busy or a cut-short save could not be finished";
    return false;
  }
  WallBlocks wall;
  if (!ReadEntries(walls, wall.blocks, error)) return false;
  for (const std::string& block : wall.blocks[kSysopWall]) wall.authors.push_back(SignedBy(block));
  if (!change(wall)) {
    if (held) held();
    return true;
  }
  const std::size_t count = wall.blocks[kPlainWall].size();
  if (wall.blocks[kAnsiWall].size() != count || wall.blocks[kSysopWall].size() != count) {
    error = "the new walls do not agree";
    return false;
  }
  if (!WriteWithout(dir, walls, wall.blocks, std::string::npos)) {
    error = "the walls could not be written; they are as they were";
    return false;
  }
  if (held) held();
  return true;
}

bool ReadWallEntries(const std::string& dir, WallFile wall, std::vector<WallEntry>& entries, std::string& error) {
  entries.clear();
  const std::string path = dir + kWallFileNames[wall];
  std::string content;
  std::vector<std::string> blocks;
  if (!ReadWall(path, content)) {
    error = "cannot read " + path;
    return false;
  }
  if (!SplitEntries(content, wall, blocks)) {
    error = path + " is not a wall of entries and separators";
    return false;
  }
  for (auto& block : blocks) {
    WallEntry entry;
    if (wall == kSysopWall) entry.author = SignedBy(block);
    entry.text = std::move(block);
    entries.push_back(std::move(entry));
  }
  return true;
}

}  // namespace quor::graffiti
