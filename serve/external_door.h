// Programs of the sysop's run as doors from the board's menus: a
// [Door NAME] section of quor.ini names one, menu function 60 runs it on
// the caller's line, and the caller comes back to the menu afterwards,
// however the program ended.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.h"
#include "door/dropfile.h"
#include "services/services.h"
#include "terminal/line.h"

namespace quor::serve {

struct DoorSection {
  std::string name;     // as the caller's menu asked for it
  std::string command;  // Command=, split by SplitCommand
  door::DropFormat format = door::DropFormat::Door32;
  std::string dropFile = "DOOR32.SYS";  // relative to the node's directory
  bool socket = false;                  // Io=socket: the caller's socket itself
  int level = 0;                        // the lowest level that may run it
  int nodes = 0;                        // callers in it at once; 0: no limit
};

// The [Door NAME] section for name (any letter case); nullopt when the
// board has none. A section that cannot be used (no Command=, an unknown
// DropFile= or Io=, a drop file outside the node's directory, a Level= or
// Nodes= that is no number) is nullopt with the reason in error.
std::optional<DoorSection> FindDoorSection(const board::BoardConfig& board, std::string_view name,
                                           std::string& error);

// Command= as the words of the program's argv: blanks part words, double
// quotes hold blanks (and a quote is "" inside them). No shell ever sees it.
std::vector<std::string> SplitCommand(std::string_view command);

// {dropfile}, {node} and {socket} replaced in each word; a word stays one
// word, whatever is put into it.
std::vector<std::string> ExpandCommand(const std::vector<std::string>& words, const std::string& dropFile, int node,
                                       int socket);

enum class DoorEnd {
  Exited,       // the program ended by itself (status says how)
  Crashed,      // killed by a signal it did not get from here
  Hung,         // nothing moved either way for the hang limit
  Time,         // the caller's time ran out
  Carrier,      // the caller hung up (or the node is going down)
  NotStarted,   // the program could not be run (error says why)
};

struct DoorResult {
  DoorEnd end = DoorEnd::NotStarted;
  int status = 0;  // Exited: the exit status; Crashed: the signal
  std::string error;
};

struct DoorLimits {
  std::optional<std::chrono::steady_clock::time_point> deadline;  // the end of the caller's time
  std::chrono::milliseconds hang{0};  // stdio: nothing either way this long ends it; 0: no limit
  // After the hang-up signal, this long before the group is killed outright.
  std::chrono::milliseconds grace{2000};
};

// The door's program: argv[0] found on $PATH when it has no '/', relative
// to home when it is a relative path; run in cwd, a process group and a
// session of its own.
struct DoorProgram {
  std::vector<std::string> argv;
  std::string home;
  std::string cwd;
};

// A stdio door: the program's terminal is a pty of rows lines, bridged to
// the caller's line both ways, bytes as they are.
DoorResult RunStdioDoor(terminal::Line& line, const DoorProgram& program, int rows, const DoorLimits& limits);

// A socket door: the caller's connected socket is the program's descriptor
// kSocketHandle ({socket}); the board reads nothing from it meanwhile and
// watches only for the caller hanging up.
inline constexpr int kSocketHandle = 3;
DoorResult RunSocketDoor(int socket, const DoorProgram& program, const DoorLimits& limits);

// The node's own directory for drop files (home/nodes/N/, mode 0700),
// made when missing; empty when it cannot be (or is not a directory).
std::string NodeDirectory(const std::string& home, int node);

// Writes text as the file dropFile inside dir, in place of whatever was
// there (a link is removed, never followed); false with errno.
bool WriteNodeFile(const std::string& dir, const std::string& dropFile, const std::string& text);

// A hold on one of the door's places (Nodes=), kept for the object's
// life; the kernel gives it back when the process ends, however it ends.
class DoorPlace {
 public:
  // A free place of nodes in home/nodes/NAME.lock; nullopt when all are taken.
  static std::optional<DoorPlace> Take(const std::string& home, const std::string& name, int nodes);
  DoorPlace(DoorPlace&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  DoorPlace& operator=(DoorPlace&&) = delete;
  ~DoorPlace();

 private:
  explicit DoorPlace(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Runs the door for the caller on node, over a telnet socket or not: its
// level and places, the drop file, the program, and what the caller and the
// log are told. The caller is back at the menu afterwards, however the
// program ended; only the caller's own hang-up ends the call.
void RunExternalDoor(services::CallerLink& caller, const DoorSection& door, int node, bool telnet);

}  // namespace quor::serve
