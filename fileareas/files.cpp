#include "fileareas/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <set>

#include "board/call_date.h"
#include "board/files.h"
#include "fileareas/held.h"
#include "host/cp437.h"
#include "host/host.h"
#include "host/text.h"

namespace quor::fileareas {
namespace {

constexpr std::size_t kSafeNameLength = 64;
constexpr std::size_t kLongestExtension = 16;  // ".tar.gz" style parts past this are the stem's
constexpr int kMostSuffix = 999;
constexpr std::size_t kLineWidth = 79;
constexpr std::size_t kNameColumn = 12;  // an 8.3 name fills it
constexpr int kTypedName = 64;
constexpr std::uint64_t kDefaultMaxUpload = 50ULL * 1024 * 1024;
constexpr int kDefaultTimeout = 60;
constexpr std::uint64_t kDefaultMinFree = 100ULL * 1024 * 1024;
constexpr std::uint64_t kLeastRoom = 64 * 1024;  // less room than this takes no upload
constexpr const char* kFilesBbs = "FILES.BBS";
constexpr const char* kDescriptIon = "DESCRIPT.ION";

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string WithSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir.push_back('/');
  return dir;
}

std::optional<std::string> RealPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::nullopt;
  std::string result(real);
  std::free(real);
  return result;
}

// Both resolved; root itself is not inside.
bool Inside(const std::string& real, const std::string& root) {
  const std::string prefix = root == "/" ? root : root + "/";
  return real.size() > prefix.size() && real.compare(0, prefix.size(), prefix) == 0;
}

bool Listable(std::string_view name) {
  if (name.empty() || name.front() == '.' || SameName(name, kFilesBbs) || SameName(name, kDescriptIon)) return false;
  return std::none_of(name.begin(), name.end(), [](char c) { return IsControl(c); });
}

// A description line as the caller's terminal may get it: controls (ESC
// above all) become blanks, trailing blanks go.
std::string CleanText(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (IsControl(c)) c = ' ';
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Descriptions by file name in lower case, in the order the files name them.
struct Descriptions {
  std::vector<std::pair<std::string, std::vector<std::string>>> entries;
  std::vector<std::string>* Add(std::string_view name) {
    std::string key = board::Lower(std::string(name));
    for (auto& entry : entries) {
      if (entry.first == key) return nullptr;  // the first description of a name stands
    }
    entries.emplace_back(std::move(key), std::vector<std::string>{});
    return &entries.back().second;
  }
};

// FILES.BBS: "NAME.EXT  description"; a line that starts with a blank goes
// on with the description before it ("|" or "+" in front of it dropped).
void ReadFilesBbs(std::string_view text, Descriptions& out) {
  std::vector<std::string>* current = nullptr;
  for (std::string_view line : Lines(text)) {
    if (line.empty()) {
      current = nullptr;
      continue;
    }
    if (line.front() == ' ' || line.front() == '\t') {
      if (current == nullptr) continue;
      std::string_view more = TrimLeft(line);
      if (!more.empty() && (more.front() == '|' || more.front() == '+')) more = TrimLeft(more.substr(1));
      current->push_back(CleanText(more));
      continue;
    }
    const std::size_t blank = line.find_first_of(" \t");
    current = out.Add(line.substr(0, blank));
    if (current != nullptr && blank != std::string_view::npos) {
      const std::string first = CleanText(TrimLeft(line.substr(blank)));
      if (!first.empty()) current->push_back(first);
    }
  }
}

// DESCRIPT.ION: "name description" or "\"long name\" description"; what
// follows a ^D belongs to other programs.
void ReadDescriptIon(std::string_view text, Descriptions& out) {
  for (std::string_view line : Lines(text)) {
    line = line.substr(0, line.find('\x04'));
    std::string_view name;
    if (!line.empty() && line.front() == '"') {
      const std::size_t close = line.find('"', 1);
      if (close == std::string_view::npos) continue;
      name = line.substr(1, close - 1);
      line.remove_prefix(close + 1);
    } else {
      const std::size_t blank = line.find_first_of(" \t");
      name = line.substr(0, blank);
      line.remove_prefix(blank == std::string_view::npos ? line.size() : blank);
    }
    if (name.empty()) continue;
    if (auto* lines = out.Add(name)) {
      const std::string first = CleanText(TrimLeft(line));
      if (!first.empty()) lines->push_back(first);
    }
  }
}

Descriptions ReadDescriptions(const std::string& dir) {
  Descriptions found;
  std::string text;
  if (board::ReadWholeFile(board::ResolveCase(dir + kFilesBbs), text)) ReadFilesBbs(text, found);
  text.clear();
  if (board::ReadWholeFile(board::ResolveCase(dir + kDescriptIon), text)) ReadDescriptIon(text, found);
  return found;
}

// Text in rows of at most width columns, broken at blanks where it can be.
std::vector<std::string> Wrap(std::string_view text, std::size_t width) {
  std::vector<std::string> rows;
  while (text.size() > width) {
    std::size_t cut = text.rfind(' ', width);
    const bool atBlank = cut != std::string_view::npos && cut > 0;
    if (!atBlank) cut = width;
    rows.emplace_back(text.substr(0, cut));
    text.remove_prefix(cut);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  }
  if (!text.empty()) rows.emplace_back(text);
  return rows;
}

// "1 byte", "18 bytes".
std::string Bytes(std::uint64_t bytes) { return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes"); }

// A size as the sysop would write it: "50 MB", "300 KB", "1000 bytes".
std::string SizeText(std::uint64_t bytes) {
  if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KB";
  return Bytes(bytes);
}

std::pair<std::string, std::string> SplitExtension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name.size() - dot > kLongestExtension) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

// name with suffix before its extension, cut to the longest safe name.
std::string WithSuffix(const std::string& name, const std::string& suffix) {
  auto [stem, extension] = SplitExtension(name);
  const std::size_t room = kSafeNameLength - extension.size() - suffix.size();
  if (stem.size() > room) stem.resize(room);
  return stem + suffix + extension;
}

// The area the selection names, else the one the caller picks from the
// list of those they may see; null when there is none or they pick none.
const FileArea* ChooseArea(services::CallerLink& caller, const std::vector<FileArea>& areas, const char* selection) {
  if (const FileArea* named = FindArea(areas, selection != nullptr ? selection : "")) return named;
  if (areas.empty()) {
    caller.HeldNotice("There are no file areas for you on this board.");
    return nullptr;
  }
  std::string menu = "\nFile areas:\n\n";
  for (std::size_t i = 0; i < areas.size(); ++i) {
    const std::string number = std::to_string(i + 1);
    menu += std::string(number.size() < 3 ? 3 - number.size() : 0, ' ') + number + "  " + areas[i].title + "\n";
  }
  caller.Show(menu + "\nArea number (Enter to go back): ");
  const auto digits = static_cast<int>(std::to_string(areas.size()).size());
  const std::string typed = caller.Input(digits, kInputDigits);
  caller.Show("\n");
  if (typed.empty()) return nullptr;
  const auto number = Number(typed, 1, static_cast<long>(areas.size()));
  if (!number) {
    caller.HeldNotice("There is no file area " + typed + ".");
    return nullptr;
  }
  return &areas[static_cast<std::size_t>(*number - 1)];
}

std::string Count(std::size_t n, const std::string& thing) { return std::to_string(n) + " " + thing + (n == 1 ? "" : "s"); }

std::string Seconds(int seconds) { return Count(static_cast<std::size_t>(seconds), "second"); }

std::string AfterDownload(transfer::Outcome outcome, const std::string& name, const transfer::Limits& limits) {
  switch (outcome) {
    case transfer::Outcome::Done: return name + " was sent.";
    case transfer::Outcome::Cancelled: return "The transfer was cancelled.";
    case transfer::Outcome::TimedOut:
      return "Nothing moved for " + Seconds(limits.timeoutSeconds) + ": the transfer was cancelled.";
    default: return "The transfer failed.";
  }
}

// Names as a caller sent them, for the caller's screen: controls as '?'.
// A caller's file name in a log line: quoted, controls and bytes past
// ASCII escaped, so the sysop's terminal gets no control from it.
std::string JsonQuoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (IsControl(byte) || byte >= 0x80) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string Listed(const std::vector<std::string>& names) {
  std::string line;
  for (const auto& name : names) {
    std::string shown = name;
    for (auto& c : shown) {
      if (IsControl(static_cast<unsigned char>(c))) c = '?';
    }
    line += (line.empty() ? "" : ", ") + shown;
  }
  return line;
}

std::string AfterUpload(const transfer::Received& received, const std::vector<std::string>& kept, std::size_t lost,
                        const transfer::Limits& limits, bool held) {
  switch (received.outcome) {
    case transfer::Outcome::Done: break;
    case transfer::Outcome::TooBig: return "The upload was over " + SizeText(limits.maxBytes) + " and was deleted.";
    case transfer::Outcome::NoRoom: return "The board ran out of room; the upload was deleted.";
    case transfer::Outcome::Cancelled: return "The upload was cancelled; nothing was kept.";
    case transfer::Outcome::TimedOut:
      return "Nothing moved for " + Seconds(limits.timeoutSeconds) + ": the upload was cancelled and nothing was kept.";
    default: return "The upload failed; nothing was kept.";
  }
  const auto& refused = received.refused;
  if (kept.empty() && lost == 0 && refused.empty()) return "Nothing was received.";
  const std::string heading = held ? "Received for the sysop to look at" : "Received";
  std::string line = kept.empty() ? "Nothing was kept" : heading + ": " + Listed(kept);
  if (lost > 0) line += "; " + std::to_string(lost) + " could not be kept";
  if (!refused.empty()) line += "; refused: " + Listed(refused);
  if (line.size() + 1 <= kLineWidth) return line + ".";
  // Too long for one line: counts instead of names.
  line = kept.empty() ? "Nothing was kept" : heading + " " + Count(kept.size(), "file");
  if (lost > 0) line += "; " + std::to_string(lost) + " could not be kept";
  if (!refused.empty()) line += "; " + std::to_string(refused.size()) + " refused";
  return line + ".";
}

}  // namespace

std::vector<FileArea> AreasFor(const board::BoardConfig& board, int level) {
  constexpr std::string_view kSection = "filearea ";
  std::set<std::string> sections;
  for (const auto& entry : board.values) {
    const std::string& key = entry.first;
    const std::size_t dot = key.rfind('.');
    if (key.rfind(kSection, 0) == 0 && dot != std::string::npos && dot > kSection.size()) {
      sections.insert(key.substr(0, dot));
    }
  }
  std::vector<FileArea> areas;
  for (const auto& section : sections) {
    auto value = [&](const char* key) {
      const auto it = board.values.find(section + "." + key);
      return it == board.values.end() ? std::string() : it->second;
    };
    FileArea area;
    area.name = Upper(std::string(TrimLeft(section.substr(kSection.size()))));
    std::string path = value("path");
    const std::string levelText = value("level");
    const auto minimum = levelText.empty() ? std::optional<long>(0) : Number(levelText, INT_MIN, INT_MAX);
    if (area.name.empty() || path.empty() || !minimum) continue;  // never offered, not offered to all
    area.level = static_cast<int>(*minimum);
    if (level < area.level) continue;
    area.path = WithSlash(path.front() == '/' ? path : board.home + path);
    area.title = value("title");
    if (area.title.empty()) area.title = area.name;
    areas.push_back(std::move(area));
  }
  return areas;
}

const FileArea* FindArea(const std::vector<FileArea>& areas, std::string_view selection) {
  if (selection.empty()) return nullptr;
  for (const auto& area : areas) {
    if (SameName(area.name, selection)) return &area;
  }
  return nullptr;
}

namespace {

// The files of the resolved directory root a caller may see, unordered.
std::vector<FileEntry> ReadArea(const std::string& root) {
  std::vector<FileEntry> entries;
  DIR* dir = ::opendir(root.c_str());
  if (dir == nullptr) return entries;
  while (const dirent* item = ::readdir(dir)) {
    const std::string name = item->d_name;
    if (!Listable(name)) continue;
    std::string path = root + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      // A link is the file it points to, and only inside the area.
      const auto target = RealPath(path);
      if (!target || !Inside(*target, root) || ::stat(target->c_str(), &st) != 0) continue;
      path = *target;
    }
    if (!S_ISREG(st.st_mode) || ::access(path.c_str(), R_OK) != 0) continue;
    entries.push_back({name, path, static_cast<std::uint64_t>(st.st_size), st.st_mtime, {}});
  }
  ::closedir(dir);
  return entries;
}

// Gives the entries their descriptions and the description files' order,
// then name order for the rest.
void Describe(std::vector<FileEntry>& entries, const std::string& root) {
  const Descriptions descriptions = ReadDescriptions(root + "/");
  std::map<std::string, std::size_t> order;  // lower-case name -> place in the description files
  for (std::size_t i = 0; i < descriptions.entries.size(); ++i) order.emplace(descriptions.entries[i].first, i);
  auto place = [&](const FileEntry& entry) {
    const auto it = order.find(board::Lower(entry.name));
    return it == order.end() ? descriptions.entries.size() : it->second;
  };
  for (auto& entry : entries) {
    const std::size_t at = place(entry);
    if (at < descriptions.entries.size()) entry.description = descriptions.entries[at].second;
  }
  std::sort(entries.begin(), entries.end(), [&](const FileEntry& a, const FileEntry& b) {
    const std::size_t pa = place(a), pb = place(b);
    if (pa != pb) return pa < pb;
    const int folded = ::strcasecmp(a.name.c_str(), b.name.c_str());
    return folded != 0 ? folded < 0 : a.name < b.name;
  });
}

}  // namespace

std::vector<FileEntry> ListArea(const FileArea& area) {
  const auto root = RealPath(area.path);
  if (!root) return {};
  std::vector<FileEntry> entries = ReadArea(*root);
  Describe(entries, *root);
  return entries;
}

std::string ListingText(const FileArea& area, const std::vector<FileEntry>& entries) {
  std::string text = "\nFiles in " + area.title + "\n\n";
  for (const auto& entry : entries) {
    const std::string date = board::LocalTimeText(entry.modified, "%Y-%m-%d");
    char details[64];
    std::snprintf(details, sizeof details, " %8llu %s  ", static_cast<unsigned long long>(entry.size), date.c_str());
    std::string line = entry.name;
    if (line.size() < kNameColumn) line.resize(kNameColumn, ' ');
    line += details;
    const std::size_t indent = kNameColumn + std::string_view(details).size();
    std::vector<std::string> rows;
    for (const auto& description : entry.description) {
      for (auto& row : Wrap(description, kLineWidth - indent)) rows.push_back(std::move(row));
    }
    std::size_t next = 0;
    // A long name leaves no room: its description starts on the next line.
    if (!rows.empty() && line.size() + rows[0].size() <= kLineWidth) line += rows[next++];
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line + "\n";
    for (; next < rows.size(); ++next) text += std::string(indent, ' ') + rows[next] + "\n";
  }
  return text;
}

const FileEntry* FindEntry(const std::vector<FileEntry>& entries, std::string_view typed) {
  for (const auto& entry : entries) {
    if (entry.name == typed) return &entry;
  }
  for (const auto& entry : entries) {
    if (SameName(entry.name, typed)) return &entry;
  }
  return nullptr;
}

std::optional<std::string> TrustedFile(const board::BoardConfig& board, int level, std::string_view given) {
  const std::string path(given);
  const std::size_t slash = path.rfind('/');
  if (path.empty() || path.front() != '/' || slash + 1 == path.size()) return std::nullopt;
  const auto dir = RealPath(path.substr(0, slash + 1));
  if (!dir) return std::nullopt;
  const auto real = RealPath(board::ResolveCase(*dir + "/" + path.substr(slash + 1)));
  struct stat st;
  if (!real || ::stat(real->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::vector<std::string> roots = {board.textDir, board.dataDir, board.ripDir};
  for (const auto& area : AreasFor(board, level)) roots.push_back(area.path);
  for (const auto& root : roots) {
    const auto realRoot = RealPath(root);
    if (realRoot && Inside(*real, *realRoot)) return real;
  }
  return std::nullopt;
}

std::string SafeUploadName(std::string_view sent) {
  const std::size_t cut = sent.find_last_of("/\\");
  if (cut != std::string_view::npos) sent.remove_prefix(cut + 1);
  std::string name;
  for (const char c : sent) {
    const bool allowed = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
    name.push_back(allowed && static_cast<unsigned char>(c) < 0x80 ? c : '_');
  }
  name.erase(0, name.find_first_not_of('.'));
  if (name.empty()) name = "upload";
  return name.size() > kSafeNameLength ? WithSuffix(name, "") : name;
}

std::optional<std::string> PlaceUpload(const std::string& from, const std::string& directoryGiven,
                                       const std::string& safe) {
  const std::string directory = WithSlash(directoryGiven);
  std::set<std::string> taken = {board::Lower(kFilesBbs), board::Lower(kDescriptIon)};
  if (DIR* dir = ::opendir(directory.c_str())) {
    while (const dirent* item = ::readdir(dir)) taken.insert(board::Lower(item->d_name));
    ::closedir(dir);
  }
  for (int n = 1; n <= kMostSuffix; ++n) {
    const std::string name = n == 1 ? safe : WithSuffix(safe, "-" + std::to_string(n));
    if (taken.count(board::Lower(name)) > 0) continue;
    const std::string target = directory + name;
    // Both ways fail on a name that appeared since the look above.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return name;
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
      if (::link(from.c_str(), target.c_str()) == 0) {
        ::unlink(from.c_str());
        return name;
      }
    }
    if (errno != EEXIST) return std::nullopt;
    taken.insert(board::Lower(name));
  }
  return std::nullopt;
}

namespace {

// Bytes, or with K, M or G after the number; nullopt for anything else.
std::optional<std::uint64_t> Bytes(std::string text) {
  std::uint64_t unit = 1;
  if (!text.empty()) {
    switch (Upper(text.back())) {
      case 'K': unit = 1024; break;
      case 'M': unit = 1024 * 1024; break;
      case 'G': unit = 1024 * 1024 * 1024; break;
      default: break;
    }
    if (unit > 1) text.pop_back();
  }
  const auto value = Number(text, 0, LONG_MAX / static_cast<long>(unit));
  if (!value) return std::nullopt;
  return static_cast<std::uint64_t>(*value) * unit;
}

}  // namespace

transfer::Limits TransferLimits(const board::BoardConfig& board) {
  transfer::Limits limits;
  limits.timeoutSeconds =
      static_cast<int>(Number(board.Setting("Files", "TransferTimeout"), 1, 86400).value_or(kDefaultTimeout));
  const auto most = Bytes(board.Setting("Files", "MaxUpload"));
  limits.maxBytes = most && *most > 0 ? *most : kDefaultMaxUpload;
  limits.keepFree = Bytes(board.Setting("Files", "MinFree")).value_or(kDefaultMinFree);
  return limits;
}

std::optional<std::uint64_t> RoomFor(const std::string& directory, const transfer::Limits& limits) {
  const auto free = transfer::FreeBytes(directory);
  if (!free) return std::nullopt;
  if (*free <= limits.keepFree + kLeastRoom) return 0;
  std::uint64_t room = std::min(limits.maxBytes, *free - limits.keepFree);
  // Shown to the caller: a whole number of megabytes or kilobytes.
  if (room < limits.maxBytes) room = room >= 1024 * 1024 ? room / (1024 * 1024) * (1024 * 1024) : room / 1024 * 1024;
  return room;
}

void RemoveTransferLeftovers(const board::BoardConfig& board, const EventSink& log) {
  std::set<std::string> directories = {PendingDirectory(board)};
  for (const auto& area : AreasFor(board, INT_MAX)) directories.insert(area.path);
  std::string upload;
  if (board::IniLookup(board::ResolveCase(board.dataDir + "QUORSUPT.INI"), "FPATH", upload) && !upload.empty()) {
    directories.insert(WithSlash(upload.front() == '/' ? upload : board.home + upload));
  }
  std::set<std::string> seen;
  int removed = 0;
  for (const auto& directory : directories) {
    const auto real = RealPath(directory);
    if (real && seen.insert(*real).second) removed += transfer::RemoveLeftovers(*real, ".quor-upload-");
  }
  const char* tmp = std::getenv("TMPDIR");
  const int sends = transfer::RemoveLeftovers(tmp != nullptr && *tmp == '/' ? tmp : "/tmp", "quor-send-");
  if (log && removed + sends > 0) {
    log("cleanup removed what " + Count(static_cast<std::size_t>(removed), "upload") + " and " +
        Count(static_cast<std::size_t>(sends), "download") + " of nodes that had gone left behind");
  }
}

void ListFiles(services::CallerLink& caller, const char* selection) {
  const auto areas = AreasFor(caller.Board(), caller.CallerLevel());
  const FileArea* area = ChooseArea(caller, areas, selection);
  if (area == nullptr) return;
  const auto entries = ListArea(*area);
  if (entries.empty()) {
    caller.HeldNotice("There are no files in " + area->title + ".");
    return;
  }
  // A screen of its own, so that the first page holds the heading and files
  // whatever the menu before it left on the screen.
  caller.Show("\f");
  caller.ShowPaged(ListingText(*area, entries));
}

namespace {

// False, with the caller told, on a board without the transfer programs.
bool TransfersInstalled(services::CallerLink& caller) {
  if (transfer::Installed()) return true;
  caller.HeldNotice("File transfers are not installed on this board.");
  return false;
}

struct Offered {
  std::string path;
  std::string name;  // as the caller gets it
  std::string area;  // for the log: "-" for a module's own request
};

// The file a download request names, asking the caller for it in an area;
// nothing when there is none to send (the caller has been told).
std::optional<Offered> ChooseDownload(services::CallerLink& caller, const char* data) {
  const std::string request = data != nullptr ? data : "";
  if (request.rfind("/F", 0) == 0) {
    const auto real = TrustedFile(caller.Board(), caller.CallerLevel(), std::string_view(request).substr(2));
    if (!real) {
      caller.HeldNotice("That file cannot be sent.");
      return std::nullopt;
    }
    return Offered{*real, request.substr(request.rfind('/') + 1), "-"};
  }
  const auto areas = AreasFor(caller.Board(), caller.CallerLevel());
  const FileArea* area = ChooseArea(caller, areas, data);
  if (area == nullptr) return std::nullopt;
  caller.Show("\nFile to download (Enter to go back): ");
  const std::string typed = caller.Input(kTypedName, kInputAll);
  caller.Show("\n");
  if (typed.empty()) return std::nullopt;
  const auto entries = ListArea(*area);
  const FileEntry* entry = FindEntry(entries, typed);
  if (entry == nullptr) {
    caller.HeldNotice("There is no file " + typed + " in " + area->title + ".");
    return std::nullopt;
  }
  return Offered{entry->path, entry->name, area->name};
}

struct Taken {
  transfer::Received received;
  std::vector<std::string> kept;  // the names the files got (held: their safe names)
  std::vector<int> held;          // the numbers they wait under, when held
  std::size_t lost = 0;           // received but not placed
};

// Where an upload goes, for the log: the area of that directory, else the
// directory itself.
std::string AreaOf(const board::BoardConfig& board, const std::string& directory) {
  const auto real = RealPath(directory);
  for (const auto& area : AreasFor(board, INT_MAX)) {
    if (real && RealPath(area.path) == real) return area.name;
  }
  return directory;
}

const char* ResultWord(transfer::Outcome outcome) {
  switch (outcome) {
    case transfer::Outcome::Done: return "done";
    case transfer::Outcome::Cancelled: return "cancelled";
    case transfer::Outcome::TimedOut: return "timed out";
    case transfer::Outcome::TooBig: return "too big";
    case transfer::Outcome::NoRoom: return "no room";
    case transfer::Outcome::Carrier: return "dropped";
    case transfer::Outcome::Missing: return "not installed";
    case transfer::Outcome::Failed: break;
  }
  return "failed";
}

// The upload's place: where it lands now (the area, or the holding
// directory when the sysop approves first) and where it goes.
struct UploadPlace {
  std::string directory;  // the menu's
  std::string landing;    // where the bytes are written
  bool held = false;
  std::string area;
};

// Receives into a private directory beside where the files land and moves
// them in; nothing when that directory cannot be made (the caller has been
// told).
std::optional<Taken> TakeUploads(services::CallerLink& caller, const UploadPlace& place, const transfer::Limits& limits) {
  // Received beside the landing place, so the move in is a rename; a dot
  // name keeps it out of every listing meanwhile. Gone before the caller
  // is told.
  auto inbox = transfer::PrivateDirectory::Make(place.landing, ".quor-upload-");
  if (!inbox) {
    caller.HeldNotice("Uploads cannot be taken here right now.");
    return std::nullopt;
  }
  // Two lines, so that neither wraps on an 80-column screen.
  caller.Show("\nStart your ZMODEM upload now (at most " + SizeText(limits.maxBytes) +
              " in this call),\nor press Ctrl-X five times to cancel.\n");
  if (place.held) caller.Show("Others see your files once the sysop has looked at them.\n");
  Taken taken;
  taken.received = transfer::Receive(caller.RawLine(), *inbox, limits);
  const std::string uploader = Cp437ToUtf8(caller.Caller().name);
  for (const auto& file : taken.received.files) {
    const std::string from = inbox->path() + file;
    ::chmod(from.c_str(), 0644);  // data for the area, whatever mode the sender gave it
    const std::string safe = SafeUploadName(file);
    if (place.held) {
      const auto number =
          HoldUpload(place.landing, from, HeldUpload{0, safe, place.directory, place.area, uploader, std::time(nullptr)});
      if (number) {
        taken.kept.push_back(safe);
        taken.held.push_back(*number);
      } else {
        ++taken.lost;
      }
      continue;
    }
    if (const auto name = PlaceUpload(from, place.directory, safe)) {
      taken.kept.push_back(*name);
    } else {
      ++taken.lost;
    }
  }
  return taken;
}

void LogUpload(const EventSink& log, const UploadPlace& place, const Taken& taken) {
  if (!log) return;
  const std::string where = " area " + place.area;
  const auto& received = taken.received;
  if (received.outcome != transfer::Outcome::Done) {
    log("upload - " + Bytes(received.bytes) + where + " " + ResultWord(received.outcome));
    return;
  }
  for (std::size_t i = 0; i < taken.kept.size(); ++i) {
    struct stat st;
    const std::string at = place.held ? PendingSlotFile(place.landing, taken.held[i], taken.kept[i])
                                      : place.directory + taken.kept[i];
    const auto size = ::stat(at.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    log("upload " + JsonQuoted(taken.kept[i]) + " " + Bytes(size) + where +
        (place.held ? " held " + std::to_string(taken.held[i]) : std::string(" kept")));
  }
  for (const auto& name : received.refused) log("upload " + JsonQuoted(name) + where + " refused");
  if (taken.lost > 0) {
    log("upload - " + std::to_string(taken.lost) + (taken.lost == 1 ? " file" : " files") + where +
        " could not be kept");
  }
  if (taken.kept.empty() && received.refused.empty() && taken.lost == 0) log("upload - 0 bytes" + where + " empty");
}

}  // namespace

void Download(services::CallerLink& caller, const char* data, TransferMode mode, const EventSink& log) {
  const auto offered = ChooseDownload(caller, data);
  if (!offered) return;
  const auto& [path, name, area] = *offered;
  if (mode == TransferMode::LocalConsole) {
    caller.HeldNotice("The file is at " + path + ".");
    return;
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    caller.HeldNotice("That file cannot be sent.");
    return;
  }
  if (!TransfersInstalled(caller)) return;
  const transfer::Limits limits = TransferLimits(caller.Board());
  caller.Show("\n" + name + ", " + Bytes(static_cast<std::uint64_t>(st.st_size)) +
              ".\nStart your ZMODEM receive now, or press Ctrl-X five times to cancel.\n");
  const auto outcome = transfer::Send(caller.RawLine(), path, name, limits);
  if (log) {
    log("download " + JsonQuoted(name) + " " + Bytes(static_cast<std::uint64_t>(st.st_size)) + " area " + area + " " +
        (outcome == transfer::Outcome::Done ? "sent" : ResultWord(outcome)));
  }
  if (outcome == transfer::Outcome::Carrier) return;  // nobody to tell: the visit ends at its next key
  caller.HeldNotice(AfterDownload(outcome, name, limits));
}

void Upload(services::CallerLink& caller, const char* directoryGiven, TransferMode mode, const EventSink& log) {
  const std::string given = directoryGiven != nullptr ? directoryGiven : "";
  if (given.empty()) {
    caller.HeldNotice("There is no upload directory for this menu.");
    return;
  }
  const board::BoardConfig& board = caller.Board();
  UploadPlace place;
  place.directory = WithSlash(given.front() == '/' ? given : board.home + given);
  struct stat st;
  const bool exists = ::stat(place.directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (mode == TransferMode::LocalConsole) {
    caller.HeldNotice(exists ? "To upload, copy the files into " + place.directory + "."
                             : "The upload directory " + place.directory + " does not exist.");
    return;
  }
  place.held = caller.CallerLevel() < PublicUploadLevel(board);
  place.landing = place.held ? PendingDirectory(board) : place.directory;
  if (place.held) ::mkdir(place.landing.c_str(), 0755);  // made on the first held upload
  if (!exists || ::stat(place.landing.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    caller.HeldNotice("Uploads cannot be taken here right now.");
    return;
  }
  place.area = AreaOf(board, place.directory);
  if (!TransfersInstalled(caller)) return;
  // Stale private directories of nodes that were killed mid-upload.
  transfer::RemoveLeftovers(place.landing, ".quor-upload-");
  transfer::Limits limits = TransferLimits(board);
  const auto room = RoomFor(place.landing, limits);
  if (room && *room == 0) {
    if (log) log("upload - 0 bytes area " + place.area + " no room");
    caller.HeldNotice("There is no room for uploads on this board right now.");
    return;
  }
  if (room) limits.maxBytes = *room;
  const auto taken = TakeUploads(caller, place, limits);
  if (!taken) return;
  LogUpload(log, place, *taken);
  if (taken->received.outcome == transfer::Outcome::Carrier) return;
  caller.HeldNotice(AfterUpload(taken->received, taken->kept, taken->lost, limits, place.held));
}

}  // namespace quor::fileareas
