/*
 * Keeps uploads on disk until they are decided on; nothing is remembered in memory between calls.
 * HoldUpload takes the lock, picks a number, makes the slot directory and puts the description and
 * then the file in it. ListHeld, ApproveHeld and RejectHeld read slots back through ReadSlot, so a
 * slot it refuses does not exist for them. Approving and rejecting look the slot up after taking
 * the lock, then move the file out or drop it, and remove the slot. The pending argument has to
 * end in '/', as PendingDirectory returns it, because paths are built by appending.
 */
#include "fileareas/held.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "board/files.h"
#include "fileareas/files.h"
#include "host/text.h"
#include "transfer/transfer.h"

namespace quor::fileareas {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAbout = ".upload";  // safe names never start with a dot
// NumberIn refuses this name, so Numbers does not take it for a slot.
constexpr const char* kLast = ".last";     // the highest number ever given
constexpr int kDefaultPublicLevel = 20;

// The lock on the holding directory, released when it goes.
class Lock {
 public:
  // A negative descriptor means the lock was not obtained; callers must ask held() before they
  // touch a slot.
  explicit Lock(const std::string& pending) : fd_(board::LockFile(pending)) {}
  ~Lock() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice and drop the lock early.
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

// A number as a directory's name holds it: digits only, no leading zero.
std::optional<int> NumberIn(const std::string& text) {
  // Nine digits at most keep atoi within int: 999999999 fits. "0" and "007" are refused, so a
  // number has one spelling and 0 is no slot.
  if (text.empty() || text.size() > 9 || text.front() == '0') return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return std::atoi(text.c_str());
}

std::string Slot(const std::string& pending, int number) { return pending + std::to_string(number) + "/"; }

// A line's value may hold anything but a line end.
std::string OneLine(std::string text) {
  // A line end inside a value would start a line of its own: an uploader "A\ndirectory=/x" would
  // read back as a second directory. It is stored as "A directory=/x" instead.
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  return text;
}

// The number and size are left out: ReadSlot takes them from the slot's name and from the file
// itself.
std::string AboutText(const HeldUpload& about) {
  return "name=" + OneLine(about.name) + "\ndirectory=" + OneLine(about.directory) + "\narea=" + OneLine(about.area) +
         "\nby=" + OneLine(about.uploader) + "\nat=" + std::to_string(about.when) + "\n";
}

// The upload in its slot, when the slot is whole: its description and a
// regular file of the name it gives.
std::optional<HeldUpload> ReadSlot(const std::string& pending, int number) {
  std::string text;
  if (!board::ReadWholeFile(Slot(pending, number) + kAbout, text)) return std::nullopt;
  HeldUpload upload;
  upload.number = number;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    // A last line without a line end still counts; at then passes the size and ends the loop.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    // The first '=' splits the line, so "name=a=b.txt" gives the name "a=b.txt". Lines without one
    // and unknown keys are skipped, and a repeated key takes its last value.
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
    if (key == "name") upload.name = value;
    else if (key == "directory") upload.directory = value;
    else if (key == "area") upload.area = value;
    else if (key == "by") upload.uploader = value;
    else if (key == "at") upload.when = static_cast<std::time_t>(std::atoll(value.c_str()));
  }
  // The name is appended to the slot's path, so it must come through SafeUploadName unchanged;
  // "../../etc/passwd" would lead out of the slot.
  if (upload.name.empty() || upload.name != SafeUploadName(upload.name) || upload.directory.empty() ||
      upload.directory.front() != '/') {
    return std::nullopt;
  }
  struct stat st;
  // lstat does not follow a link, so a symbolic link under the right name fails the regular file
  // test.
  if (::lstat((Slot(pending, number) + upload.name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  upload.size = static_cast<std::uint64_t>(st.st_size);
  return upload;
}

// A directory that cannot be opened gives an empty list. Entries are judged by name alone; whether
// one is a whole slot is left to ReadSlot.
std::vector<int> Numbers(const std::string& pending) {
  std::vector<int> numbers;
  if (DIR* dir = ::opendir(pending.c_str())) {
    while (const dirent* item = ::readdir(dir)) {
      if (const auto number = NumberIn(item->d_name)) numbers.push_back(*number);
    }
    ::closedir(dir);
  }
  // Sorted as numbers, so 10 follows 9 and NextNumber finds the highest at the back.
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

// Above every number given so far, also one whose slot has gone.
int NextNumber(const std::string& pending) {
  // Call this under the lock, or two callers could get the same number. With 3 in the .last file
  // and a slot 9 made by hand the result is 10; with neither it is 1.
  std::string text;
  int last = 0;
  if (board::ReadWholeFile(pending + kLast, text)) last = NumberIn(text.substr(0, text.find('\n'))).value_or(0);
  const auto numbers = Numbers(pending);
  if (!numbers.empty()) last = std::max(last, numbers.back());
  return last + 1;
}

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffer, so a write that fails this late still shows in the stream's state.
  out.close();
  return static_cast<bool>(out);
}

void RemoveSlot(const std::string& pending, int number) {
  std::error_code ignored;
  fs::remove_all(Slot(pending, number), ignored);
}

// Moves from into directory as safe; across file systems by a copy made in
// the directory first, so that what appears there is always whole.
std::optional<std::string> MoveInto(const std::string& from, const std::string& directory, const std::string& safe) {
  if (auto placed = PlaceUpload(from, directory, safe)) return placed;
  // This relies on errno as PlaceUpload left it. Other failures return here with errno untouched
  // for ApproveHeld's message.
  if (errno != EXDEV) return std::nullopt;
  // The copy is made inside the target directory so that the second PlaceUpload stays within one
  // file system.
  auto copy = transfer::PrivateDirectory::Make(directory, ".quor-upload-");
  if (!copy) return std::nullopt;
  std::error_code code;
  if (!fs::copy_file(from, copy->path() + safe, code)) return std::nullopt;
  auto placed = PlaceUpload(copy->path() + safe, directory, safe);
  // The source goes only once the copy has its final name; until then a failure leaves the upload
  // waiting.
  if (placed) ::unlink(from.c_str());
  return placed;
}

// The upload number under the lock, or why there is none.
std::optional<HeldUpload> Find(const std::string& pending, int number, std::string& error, bool& unknown) {
  // Cleared first, so a true left from an earlier call cannot turn a later failure into an unknown
  // number. A damaged slot counts as unknown too.
  unknown = false;
  auto upload = ReadSlot(pending, number);
  if (!upload) {
    unknown = true;
    error = "no upload " + std::to_string(number) + " is waiting";
  }
  return upload;
}

}  // namespace

std::string PendingDirectory(const board::BoardConfig& board) {
  std::string dir = board.Setting("Files", "PendingDir", "pending/");
  // An empty setting takes the default, which also makes front() and back() valid below.
  if (dir.empty()) dir = "pending/";
  // The home is joined without a separator, so it must end in '/' itself: "/bbs/" and "in" become
  // "/bbs/in/".
  if (dir.front() != '/') dir = board.home + dir;
  if (dir.back() != '/') dir.push_back('/');
  return dir;
}

int PublicUploadLevel(const board::BoardConfig& board) {
  const std::string text = board.Setting("Files", "PublicUploadLevel");
  // The bounds make the cast to int exact; when Number yields nothing, the level is 20.
  return static_cast<int>(Number(text, INT_MIN, INT_MAX).value_or(kDefaultPublicLevel));
}

std::optional<int> HoldUpload(const std::string& pending, const std::string& from, const HeldUpload& about) {
  Lock lock(pending);
  if (!lock.held()) return std::nullopt;
  const int number = NextNumber(pending);
  const std::string slot = Slot(pending, number);
  // mkdir fails on a name that exists, so a slot is never shared, and at this point there is
  // nothing to clean up.
  if (::mkdir(slot.c_str(), 0755) != 0) return std::nullopt;
  // The description first: a slot without its file is no upload.
  if (!WriteText(slot + kAbout, AboutText(about)) || ::rename(from.c_str(), (slot + about.name).c_str()) != 0 ||
      !WriteText(pending + kLast, std::to_string(number) + "\n")) {
    RemoveSlot(pending, number);
    return std::nullopt;
  }
  // The slot's entries are synced before the directory that names the slot.
  board::SyncDirectory(slot);
  board::SyncDirectory(pending);
  return number;
}

std::string PendingSlotFile(const std::string& pending, int number, const std::string& name) {
  return Slot(pending, number) + name;
}

// Takes no lock. A slot still being filled or emptied lacks its description or file, so ReadSlot
// refuses it and it is left out.
std::vector<HeldUpload> ListHeld(const std::string& pending) {
  std::vector<HeldUpload> uploads;
  for (const int number : Numbers(pending)) {
    if (auto upload = ReadSlot(pending, number)) uploads.push_back(std::move(*upload));
  }
  return uploads;
}

std::optional<Decided> ApproveHeld(const std::string& pending, int number, std::string& error, bool& unknown) {
  struct stat st;
  if (::stat(pending.c_str(), &st) != 0) {  // nothing ever waited
    // Called for error and unknown alone: a missing holding directory is reported as an unknown
    // number, not as a failed lock.
    Find(pending, number, error, unknown);
    return std::nullopt;
  }
  Lock lock(pending);
  if (!lock.held()) {
    unknown = false;
    error = "cannot lock " + pending + ": " + std::strerror(errno);
    return std::nullopt;
  }
  // Looked up under the lock, so the second of two commands finds the slot gone. From here unknown
  // is false for the failures that follow.
  auto upload = Find(pending, number, error, unknown);
  if (!upload) return std::nullopt;
  // stat follows links, so a link to a directory is accepted as the target.
  if (::stat(upload->directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = "upload " + std::to_string(number) + " goes to " + upload->directory + ", which is no directory";
    return std::nullopt;
  }
  const std::string slot = Slot(pending, number);
  const auto placed = MoveInto(slot + upload->name, upload->directory, upload->name);
  if (!placed) {
    error = "cannot move upload " + std::to_string(number) + " into " + upload->directory + ": " + std::strerror(errno);
    return std::nullopt;
  }
  board::SyncDirectory(upload->directory);
  RemoveSlot(pending, number);
  return Decided{std::move(*upload), *placed};
}

// The target directory is not checked, so an upload whose area has since gone can still be
// rejected.
std::optional<Decided> RejectHeld(const std::string& pending, int number, std::string& error, bool& unknown) {
  struct stat st;
  if (::stat(pending.c_str(), &st) != 0) {  // nothing ever waited
    Find(pending, number, error, unknown);
    return std::nullopt;
  }
  Lock lock(pending);
  if (!lock.held()) {
    unknown = false;
    error = "cannot lock " + pending + ": " + std::strerror(errno);
    return std::nullopt;
  }
  auto upload = Find(pending, number, error, unknown);
  if (!upload) return std::nullopt;
  RemoveSlot(pending, number);
  // An empty placedAs, as the file got no name anywhere.
  return Decided{std::move(*upload), {}};
}

}  // namespace quor::fileareas
