// The host contract: everything a module may use of the BBS it runs in.
// A module includes this header and nothing else of the host.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

namespace quor {

// Date and time of a call. The year counts from 1900 (126 is 2026), so one
// unsigned byte holds every year up to 2155.
struct CallDate {
  std::uint8_t day;     // 1..31
  std::uint8_t month;   // 1..12
  std::uint8_t year;    // years since 1900
  std::uint8_t hour;    // 0..23
  std::uint8_t minute;  // 0..59
};

// The caller's own record, lent by the host for the visit.
struct CurrentUserRecord {
  char name[36];               // at most 35 characters, NUL-terminated
  std::uint16_t screenLength;  // lines on the caller's screen
  std::int32_t scratch1;       // per-visit counters a door may clear
  std::int32_t scratch2;
  CallDate previousCall;       // the caller's last call before this one
};

struct SystemConfigRecord {
  char sysopName[36];
  char bbsName[64];
  // Directories end in their separator: a file's path is the directory
  // followed directly by its name.
  char textPath[256];
  char dataPath[256];
  char ripPath[256];
};

// One record of the user base as HostReadUser fills it. Packed: the record
// is 1331 bytes whatever the compiler.
#pragma pack(push, 1)
struct UserRecord {
  char name[36];     // "First Last", NUL-terminated
  char alias[36];
  std::int16_t level;
  char comment[81];  // NUL-terminated
  std::uint16_t screenLength;
  CallDate lastCall;
  std::uint8_t reserved[1331 - 36 - 36 - 2 - 81 - 2 - 5];
};
#pragma pack(pop)
static_assert(sizeof(UserRecord) == 1331);

CurrentUserRecord& CurrentUser();
const SystemConfigRecord& SystemConfig();
// Number of records in the user base; indexes run 0 .. UserCount() - 1.
// Wider than the classic 16 bits so that big boards count right.
std::int32_t UserCount();

// printf-style. Bytes 1-7 switch colour, '\f' clears the screen, '\t' waits
// for Enter. Caller text goes in as an argument, never as the format.
void HostPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void HostPutChar(int c);
void HostPutString(const char* s);  // adds no line end
void HostSetColor(int code);        // 1..7, as the colour bytes
void HostSetAttribute(int attr);    // PC attribute: background in the high nibble
void HostGotoXY(int column, int row);  // 1-based
void HostClearEol();

// Keys besides the printable ones, as HostWaitKey and HostGetKey return them.
inline constexpr int kKeyBackspace = 8;
inline constexpr int kKeyTab = 9;  // as a byte of module text, the wait for Enter
inline constexpr int kKeyEnter = 13;
inline constexpr int kKeyEscape = 27;

int HostWaitKey();
int HostGetKey();
// Waits for one of the characters of keys ("\r" admits Enter); returns it.
char HostWaitForKeys(const char* keys);
// Input modes: a kind in the low nibble, flags above it.
inline constexpr int kInputKindMask = 0x0F;
inline constexpr int kInputAll = 0x00;        // any printable character
inline constexpr int kInputWordCaps = 0x01;   // each word's first letter in upper case
inline constexpr int kInputUpperCase = 0x02;  // every letter in upper case
inline constexpr int kInputDigits = 0x03;     // digits only
inline constexpr int kInputNoField = 0x80;    // no input field drawn
inline constexpr int kInputNumber = kInputDigits | kInputNoField;  // 0x83, number entry
// Reads one edited line of at most maxLength printable characters into
// buffer (which holds maxLength + 1 bytes); empty for Enter alone.
void HostInputLine(char* buffer, int maxLength, int mode);

int HostMinutesLeft();
void HostPause(std::int32_t seconds);
void HostHangUp();  // ends the call; the module should then return
bool HostRipActive();

// The menu functions a module may ask for, with what data names.
inline constexpr int kMenuShowFile = 5;       // a display file's base name; returns at once
inline constexpr int kMenuLogOff = 9;         // no data
inline constexpr int kMenuBulletin = 15;      // a display file, shown as a bulletin: returns once read
inline constexpr int kMenuReadMessages = 23;  // a message-area selection
inline constexpr int kMenuWriteMessage = 27;  // a message-area selection
inline constexpr int kMenuListFiles = 31;     // a file-area selection
inline constexpr int kMenuDownload = 32;      // "/F" and a full path, or a file-area selection
inline constexpr int kMenuUpload = 33;        // the directory the upload goes to
inline constexpr int kMenuRipScene = 39;      // a RIP scene's full path
inline constexpr int kMenuRunModule = 60;     // a module file name, a blank, its parameters ("BULL.PEX QUOR")
// Returns 0; callers need not look.
int HostMenuFunction(int number, const char* data = nullptr);

// Fills record with user index (0 .. UserCount() - 1); false when out of range.
bool HostReadUser(UserRecord& record, std::int32_t index);
// Copies the value of key (any section, any letter case) from the INI file at
// path into value, cut to maxLength characters; nonzero when found.
int HostIniValue(const char* file, const char* key, char* value, int maxLength);

// A setting of the board (quor.ini, letter case ignored) that a module
// lets the sysop change; nonzero when found. Not part of the call trace.
int HostBoardSetting(const char* section, const char* key, char* value, int maxLength);

// --- The board's other callers ---

// A node in use, as a caller may see it.
struct OnlineNode {
  std::int16_t node;   // 0: the sysop's console
  char name[36];       // as the board shows callers' names; empty while logging in
  char activity[36];   // what the caller does: a module, "message areas", ...
  bool you;            // the node of the caller asking
};
// A login of the day.
struct RecentLogin {
  std::int16_t node;
  char name[36];
  CallDate at;
};
// The nodes in use, in node order: at most max of them into nodes; how many
// were filled. A board without nodes has the caller's own alone.
int HostOnlineNodes(OnlineNode* nodes, int max);
// Today's logins, newest first: at most max into logins; how many.
int HostRecentLogins(RecentLogin* logins, int max);

// --- Node messages: one line from a caller to the caller on another node ---

inline constexpr int kAllNodes = -1;          // every other node in use
inline constexpr int kNodeMessageLength = 70;  // characters of one message
// What HostSendNodeMessage returns when the message went nowhere:
inline constexpr int kNodeNotInUse = -1;  // nobody is logged in on that node (or it is the caller's own)
inline constexpr int kNodeQuiet = -2;     // its caller turned node messages off
inline constexpr int kNoOtherNodes = -3;  // the board has no nodes besides the caller's
// Sends text (CP437) to node, or to every other node in use; how many nodes
// it went to, or one of the results above. The other caller sees it at the
// next wait for a key that is not in the middle of a typed line; a message
// whose caller leaves first comes back to the sender as a message.
int HostSendNodeMessage(int node, const char* text);
// Whether node messages reach this caller after turn: 1 turns them on, 0
// off, -1 only asks.
bool HostNodeMessages(int turn);

// Pages the sysop and waits for an answer (a key gives up); when the sysop
// answers, the two chat line by line until the sysop ends it, and the
// caller's time stands still meanwhile. 1: they chatted; 0: no answer;
// -1: there is no sysop to page on this board.
int HostPageSysop();

// Ends the module at once, from any depth. The host still reports success.
[[noreturn]] void HostExit();

// --- Seams: the clock, the random generator and the module's files ---

std::time_t HostTime();  // the clock, in whole seconds (fixed in tests)
void HostSrand(unsigned seed);  // the C library's srand/rand behind a seam
int HostRand();

// Opens a file in one of the board's directories. An existing file is found
// whatever its letter case; a new one gets the name given. Without 'b' in
// mode the file is in text mode: CR LF on disk, LF in the module.
std::FILE* HostOpen(const char* path, const char* mode);
int HostRemove(const char* path);
// Replaces to (if it exists) with from in one step.
int HostRename(const char* from, const char* to);
// Last-write time of a file (found whatever its case); false when missing.
bool HostFileTime(const char* path, std::time_t& mtime);

// --- Durability: a replaced file survives a crash or a power cut ---
// HostOpen with 'x' in mode ("wx", "w+x") creates the file and fails when
// anything, a symbolic link included, already stands at path.

// Flushes f and waits until its bytes are on the disk: 0 or an errno.
int HostSync(std::FILE* f);
// Appends the whole of from (read from its start) to what has been written
// to to, as fread and fwrite in the two streams' modes would; both are left
// at their ends. False when from was not read whole or to not written.
bool HostCopyFile(std::FILE* from, std::FILE* to);
// The same for the directory holding path (or path, when it is a directory):
// call it after a rename so that the new name survives too.
int HostSyncDir(const char* path);
// A new, empty binary file of this process's own (mkstemp), open for
// reading and writing: dir is a directory ending in its separator,
// optionally followed by the start of the name; six random characters end
// it. Its full path goes to nameOut (nameMax bytes with the NUL). Null when
// it cannot be made or its name does not fit.
std::FILE* HostCreateTemp(const char* dir, char* nameOut, int nameMax);

// --- Replacing a file without changing who may write it ---

// The file that a save of path must replace, into out (outMax bytes): path
// found whatever its letter case and a symbolic link followed, so that the
// link stays and the file it names is updated. 0, or an errno value (ENOENT
// when there is no such file, out then holding path as found).
int HostFileTarget(const char* path, char* out, int outMax);
// Gives the temporary f the mode, owner and group of the file at like;
// 0, or an errno value when they cannot be given (EPERM: like belongs to
// somebody this process cannot give a file to).
int HostKeepOwner(std::FILE* f, const char* like);

// Holds an exclusive advisory lock on path (a file or a directory) between
// processes for its lifetime.
class HostFileLock {
 public:
  explicit HostFileLock(const char* path);
  ~HostFileLock();
  HostFileLock(const HostFileLock&) = delete;
  HostFileLock& operator=(const HostFileLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace quor
