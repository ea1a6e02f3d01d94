#include "host/host.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "host/service.h"

namespace quor {
namespace {

// A process serves one visit at a time: one active host for all of it.
HostService* active = nullptr;
FileService* processFiles = nullptr;

HostService& Host() {
  if (active == nullptr) {
    std::fputs("quor: a host service was called outside a visit\n", stderr);
    std::abort();
  }
  return *active;
}

FileService& Files() {
  if (active == nullptr && processFiles != nullptr) return *processFiles;
  return Host().Files();
}

}  // namespace

HostService* ActiveHost() { return active; }
void SetProcessFiles(FileService* files) { processFiles = files; }

ActiveHostScope::ActiveHostScope(HostService& host) : previous_(active) { active = &host; }
ActiveHostScope::~ActiveHostScope() { active = previous_; }

CurrentUserRecord& CurrentUser() { return Host().User(); }
const SystemConfigRecord& SystemConfig() { return Host().Config(); }
std::int32_t UserCount() { return Host().CountUsers(); }

void HostPrint(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Modules print plain texts and "%s" line by line (a roster walk does
  // so for every user): those need no formatting.
  if (std::strchr(format, '%') == nullptr) {
    va_end(args);
    Host().Print(format);
    return;
  }
  if (format[0] == '%' && format[1] == 's' && format[2] == '\0') {
    const char* text = va_arg(args, const char*);
    va_end(args);
    Host().Print(text != nullptr ? std::string_view(text) : std::string_view("(null)"));
    return;
  }
  va_list copy;
  va_copy(copy, args);
  // Most texts fit on the stack and are formatted once; only a longer one
  // is measured and formatted again on the heap.
  char small[512];
  const int length = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (length <= 0 || static_cast<std::size_t>(length) < sizeof small) {
    va_end(args);
    Host().Print(std::string_view(small, length > 0 ? static_cast<std::size_t>(length) : 0));
    return;
  }
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  text.resize(static_cast<std::size_t>(length));
  Host().Print(text);
}

void HostPutChar(int c) { Host().PutChar(c); }
void HostPutString(const char* s) { Host().PutString(s); }
void HostSetColor(int code) { Host().SetColor(code); }
void HostSetAttribute(int attr) { Host().SetAttribute(attr); }
void HostGotoXY(int column, int row) { Host().GotoXY(column, row); }
void HostClearEol() { Host().ClearEol(); }
int HostWaitKey() { return Host().WaitKey(); }
int HostGetKey() { return Host().GetKey(); }
char HostWaitForKeys(const char* keys) { return Host().WaitForKeys(keys); }
void HostInputLine(char* buffer, int maxLength, int mode) { Host().InputLine(buffer, maxLength, mode); }
int HostMinutesLeft() { return Host().MinutesLeft(); }
void HostPause(std::int32_t seconds) { Host().Pause(seconds); }
void HostHangUp() { Host().HangUp(); }
bool HostRipActive() { return Host().RipActive(); }
int HostMenuFunction(int number, const char* data) { return Host().MenuFunction(number, data); }
bool HostReadUser(UserRecord& record, std::int32_t index) { return Host().ReadUser(record, index); }
int HostIniValue(const char* file, const char* key, char* value, int maxLength) {
  return Host().IniValue(file, key, value, maxLength);
}
int HostBoardSetting(const char* section, const char* key, char* value, int maxLength) {
  return Host().BoardSetting(section, key, value, maxLength);
}
int HostOnlineNodes(OnlineNode* nodes, int max) { return Host().OnlineNodes(nodes, max); }
int HostRecentLogins(RecentLogin* logins, int max) { return Host().RecentLogins(logins, max); }
int HostSendNodeMessage(int node, const char* text) { return Host().SendNodeMessage(node, text); }
bool HostNodeMessages(int turn) { return Host().NodeMessages(turn); }
int HostPageSysop() { return Host().PageSysop(); }
void HostExit() {
  Host().Exit();
  std::abort();  // a host whose Exit returns is broken
}

std::time_t HostTime() { return Host().Time(); }
void HostSrand(unsigned seed) { Host().Srand(seed); }
int HostRand() { return Host().Rand(); }
std::FILE* HostOpen(const char* path, const char* mode) { return Files().Open(path, mode); }
int HostRemove(const char* path) { return Files().Remove(path); }
int HostRename(const char* from, const char* to) { return Files().Rename(from, to); }
bool HostFileTime(const char* path, std::time_t& mtime) { return Files().FileTime(path, mtime); }
int HostSync(std::FILE* f) { return Files().Sync(f); }
bool HostCopyFile(std::FILE* from, std::FILE* to) { return Files().Copy(from, to); }
int HostSyncDir(const char* path) { return Files().SyncDir(path); }
std::FILE* HostCreateTemp(const char* dir, char* nameOut, int nameMax) {
  return Files().CreateTemp(dir, nameOut, nameMax);
}
int HostFileTarget(const char* path, char* out, int outMax) { return Files().FileTarget(path, out, outMax); }
int HostKeepOwner(std::FILE* f, const char* like) { return Files().KeepOwner(f, like);
}

HostFileLock::HostFileLock(const char* path) : fd_(path != nullptr ? Files().Lock(path) : -1) {}

HostFileLock::~HostFileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

}  // namespace quor
