#include "serve/external_door.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "door/dropfile_write.h"
#include "host/cp437.h"
#include "host/text.h"

namespace quor::serve {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The most a wait goes before the program's end is looked at again.
constexpr milliseconds kCheck{100};

bool ParseNumber(const std::string& text, int low, int high, int& out) {
  if (text.empty()) return true;
  const auto value = Number(text, low, high);
  if (!value) return false;
  out = static_cast<int>(*value);
  return true;
}

// A relative name of a file inside the directory: no absolute path, no
// ".." part, no empty part.
bool StaysInside(const std::string& name) {
  if (name.empty() || name.front() == '/') return false;
  std::size_t at = 0;
  while (at <= name.size()) {
    std::size_t end = name.find('/', at);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(at, end - at);
    if (part.empty() || part == "." || part == "..") return false;
    at = end + 1;
  }
  return true;
}

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// In the child, between fork and exec: only calls that are safe there.
[[noreturn]] void Exec(char** argv, const char* path, const char* cwd, int report, pid_t node) {
  // A node killed outright (SIGKILL) cannot end the door: the kernel does.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != node) ::_exit(127);
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &plain, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  int error = 0;
  if (::chdir(cwd) != 0) {
    error = errno;
  } else {
    if (std::strchr(path, '/') != nullptr) {
      ::execv(path, argv);
    } else {
      ::execvp(path, argv);
    }
    error = errno;
  }
  // The parent learns why from the report pipe (closed on a good exec).
  (void)!::write(report, &error, sizeof error);
  ::_exit(127);
}

// A started program: its process group, ended as a whole.
class Group {
 public:
  // Forks; in the child, setup(report) arranges the descriptors and the
  // session and returns where the report pipe is now (close-on-exec), then
  // the program is executed. false with error when it could
  // not be run.
  template <typename Setup>
  bool Start(const DoorProgram& program, Setup setup, std::string& error) {
    if (program.argv.empty() || program.argv[0].empty()) {
      error = "no program in Command=";
      return false;
    }
    std::vector<std::string> storage = program.argv;
    std::vector<char*> argv;
    for (auto& word : storage) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::string path = storage[0];
    if (path.find('/') != std::string::npos && path.front() != '/') path = program.home + path;
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
      error = std::strerror(errno);
      return false;
    }
    AdoptOrphans();
    const pid_t node = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(report[0]);
      Exec(argv.data(), path.c_str(), program.cwd.c_str(), setup(report[1]), node);
    }
    ::close(report[1]);
    if (pid_ < 0) {
      error = std::strerror(errno);
      ::close(report[0]);
      return false;
    }
    int childError = 0;
    ssize_t n;
    while ((n = ::read(report[0], &childError, sizeof childError)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n == sizeof childError) {
      error = "cannot run " + storage[0] + ": " + std::strerror(childError);
      Reap();
      return false;
    }
    return true;
  }

  // True once the program (the group's leader) has ended; status and how.
  bool Ended() {
    if (pid_ <= 0) return true;
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_ || (done < 0 && errno == ECHILD)) {
      status_ = status;
      pid_ = -1;
      return true;
    }
    return false;
  }

  // Hang-up, then the grace period, then SIGKILL for whatever of the group
  // is left: a door that ignores SIGHUP (or left children behind) ends too.
  // The group's orphans are this process's to reap (a subreaper), so the
  // group is gone, not just signalled, when this returns.
  void End(milliseconds grace) {
    if (group_ <= 0) return;
    ::kill(-group_, SIGHUP);
    ::kill(-group_, SIGCONT);
    const auto deadline = Clock::now() + grace;
    while (Clock::now() < deadline && !ReapGroup(WNOHANG)) std::this_thread::sleep_for(milliseconds(10));
    ::kill(-group_, SIGKILL);
    ReapGroup(0);
    group_ = -1;
  }

  int status() const { return status_; }
  pid_t pid() const { return pid_; }
  void SetGroup(pid_t group) { group_ = group; }
  // Makes this process the reaper of the orphans its doors leave.
  static void AdoptOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

  ~Group() { End(milliseconds(0)); }

 private:
  void Reap() {
    if (pid_ <= 0) return;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = status;
    pid_ = -1;
  }

  // Reaps the group's members that have ended; true once none is left.
  bool ReapGroup(int flags) {
    for (;;) {
      int status = 0;
      const pid_t done = ::waitpid(-group_, &status, flags);
      if (done > 0) {
        if (done == pid_) {
          status_ = status;
          pid_ = -1;
        }
        continue;
      }
      if (done == 0) return false;
      if (errno != EINTR) return true;
    }
  }

  pid_t pid_ = -1;
  pid_t group_ = -1;
  int status_ = 0;
};

DoorResult Exited(const Group& group) {
  DoorResult result;
  if (WIFSIGNALED(group.status())) {
    result.end = DoorEnd::Crashed;
    result.status = WTERMSIG(group.status());
  } else {
    result.end = DoorEnd::Exited;
    result.status = WEXITSTATUS(group.status());
  }
  return result;
}

int WaitFor(const DoorLimits& limits, Clock::time_point lastMoved) {
  auto until = Clock::now() + kCheck;
  if (limits.deadline) until = std::min(until, *limits.deadline);
  if (limits.hang.count() > 0) until = std::min(until, lastMoved + limits.hang);
  return terminal::Line::MillisecondsUntil(until);
}

// Bytes both ways between the caller's line and the pty's master side.
class Bridge {
 public:
  Bridge(terminal::Line& line, int master, Group& group, const DoorLimits& limits)
      : line_(line), master_(master), group_(group), limits_(limits) {}

  DoorEnd Run() {
    for (;;) {
      if (terminal::HangupSignalled()) return DoorEnd::Carrier;
      if (!FromCaller()) return DoorEnd::Carrier;
      ToProgram();
      const int got = FromProgram();
      if (got < 0) return DoorEnd::Carrier;
      if (got == 0 && group_.Ended()) {
        FromProgram();  // what it wrote last
        return DoorEnd::Exited;
      }
      const auto now = Clock::now();
      if (limits_.deadline && now >= *limits_.deadline) return DoorEnd::Time;
      if (limits_.hang.count() > 0 && now - lastMoved_ >= limits_.hang) return DoorEnd::Hung;
      if (got > 0) continue;
      pollfd waits[2] = {{master_, static_cast<short>(POLLIN | (toProgram_.empty() ? 0 : POLLOUT)), 0},
                         {line_.PollDescriptor(), POLLIN, 0}};
      const int lineFd = line_.PollDescriptor();
      ::poll(waits, lineFd >= 0 ? 2 : 1, lineFd >= 0 ? WaitFor(limits_, lastMoved_) : 10);
    }
  }

 private:
  bool FromCaller() {
    while (toProgram_.size() < 4096) {
      const int byte = line_.Read(0);
      if (byte == terminal::Line::kClosed) return false;
      if (byte == terminal::Line::kTimeout) break;
      toProgram_.push_back(static_cast<char>(byte));
      lastMoved_ = Clock::now();
    }
    return true;
  }

  void ToProgram() {
    if (toProgram_.empty()) return;
    const ssize_t n = ::write(master_, toProgram_.data(), toProgram_.size());
    if (n > 0) toProgram_.erase(0, static_cast<std::size_t>(n));
    if (n < 0 && errno != EAGAIN && errno != EINTR) toProgram_.clear();
  }

  // Bytes passed on (0: none waiting, or the program's side is closed);
  // -1 when the caller is gone.
  int FromProgram() {
    int total = 0;
    for (int round = 0; round < 16; ++round) {
      const ssize_t n = ::read(master_, buffer_, sizeof buffer_);
      if (n <= 0) break;
      if (!line_.Write(std::string_view(buffer_, static_cast<std::size_t>(n)))) return -1;
      total += static_cast<int>(n);
      lastMoved_ = Clock::now();
    }
    if (total > 0) line_.Flush();
    return total;
  }

  terminal::Line& line_;
  int master_;
  Group& group_;
  const DoorLimits& limits_;
  Clock::time_point lastMoved_ = Clock::now();
  std::string toProgram_;
  char buffer_[16 * 1024];
};

}  // namespace

std::optional<DoorSection> FindDoorSection(const board::BoardConfig& board, std::string_view name,
                                           std::string& error) {
  const std::string prefix = "door " + board::Lower(std::string(name)) + ".";
  auto value = [&](const char* key, bool& found) {
    const auto it = board.values.find(prefix + key);
    found = it != board.values.end();
    return found ? it->second : std::string();
  };
  bool hasCommand = false, found = false;
  DoorSection door;
  door.name = std::string(name);
  door.command = value("command", hasCommand);
  if (!hasCommand) {
    // A section without Command= is still the sysop's door: say what it lacks.
    const bool any = std::any_of(board.values.begin(), board.values.end(),
                                 [&](const auto& entry) { return entry.first.rfind(prefix, 0) == 0; });
    if (any) error = "[Door " + door.name + "] has no Command=";
    return std::nullopt;
  }
  if (SplitCommand(door.command).empty()) {
    error = "[Door " + door.name + "] has an empty Command=";
    return std::nullopt;
  }
  const std::string drop = value("dropfile", found);
  if (found && !drop.empty()) {
    if (!StaysInside(drop)) {
      error = "[Door " + door.name + "] DropFile=" + drop + " is outside the node's directory";
      return std::nullopt;
    }
    if (!door::DropFormatForName(BaseName(drop), door.format)) {
      error = "[Door " + door.name + "] DropFile=" + drop + " is not DOOR32.SYS, DOOR.SYS or DORINFO1.DEF";
      return std::nullopt;
    }
    door.dropFile = drop;
  }
  const std::string io = board::Lower(value("io", found));
  if (io == "socket") {
    door.socket = true;
  } else if (!io.empty() && io != "stdio") {
    error = "[Door " + door.name + "] Io=" + io + " is neither stdio nor socket";
    return std::nullopt;
  }
  if (!ParseNumber(value("level", found), -32768, 32767, door.level) ||
      !ParseNumber(value("nodes", found), 0, 10000, door.nodes)) {
    error = "[Door " + door.name + "] Level= or Nodes= is not a number";
    return std::nullopt;
  }
  return door;
}

std::vector<std::string> SplitCommand(std::string_view command) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false, quoted = false;
  for (std::size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (quoted) {
      if (c != '"') {
        word.push_back(c);
      } else if (i + 1 < command.size() && command[i + 1] == '"') {
        word.push_back('"');
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = inWord = true;
    } else if (c == ' ' || c == '\t') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word.push_back(c);
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

std::vector<std::string> ExpandCommand(const std::vector<std::string>& words, const std::string& dropFile, int node,
                                       int socket) {
  const std::pair<std::string, std::string> fields[] = {
      {"{dropfile}", dropFile}, {"{node}", std::to_string(node)}, {"{socket}", std::to_string(socket)}};
  std::vector<std::string> out;
  for (const auto& word : words) {
    std::string expanded;
    for (std::size_t at = 0; at < word.size();) {
      bool replaced = false;
      for (const auto& [field, text] : fields) {
        if (word.compare(at, field.size(), field) == 0) {
          expanded += text;
          at += field.size();
          replaced = true;
          break;
        }
      }
      if (!replaced) expanded.push_back(word[at++]);
    }
    out.push_back(expanded);
  }
  return out;
}

DoorResult RunStdioDoor(terminal::Line& line, const DoorProgram& program, int rows, const DoorLimits& limits) {
  DoorResult result;
  int master = -1, slave = -1;
  winsize size{};
  size.ws_row = static_cast<unsigned short>(std::clamp(rows, 1, 1000));
  size.ws_col = 80;
  if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    result.error = std::string("no pty: ") + std::strerror(errno);
    return result;
  }
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  line.Flush();
  Group group;
  const bool started = group.Start(
      program,
      [slave, master](int report) {
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        ::dup2(slave, 2);
        // Nothing else of the node's goes along, the caller's socket above all.
        ::close(master);
        const int kept = report == 3 ? 3 : ::dup3(report, 3, O_CLOEXEC);
        ::close_range(4, ~0U, 0);
        return kept;
      },
      result.error);
  ::close(slave);
  if (!started) {
    ::close(master);
    return result;
  }
  group.SetGroup(group.pid());
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  const DoorEnd end = Bridge(line, master, group, limits).Run();
  ::close(master);  // the program's terminal hangs up
  group.End(limits.grace);
  return end == DoorEnd::Exited ? Exited(group) : DoorResult{end, 0, {}};
}

DoorResult RunSocketDoor(int socket, const DoorProgram& program, const DoorLimits& limits) {
  DoorResult result;
  // The program expects a socket as a BBS hands it over, blocking; the
  // descriptor's flags are shared with it, so they are put back after.
  const int flags = ::fcntl(socket, F_GETFL);
  ::fcntl(socket, F_SETFL, flags & ~O_NONBLOCK);
  Group group;
  const bool started = group.Start(
      program,
      [socket](int report) {
        ::setsid();
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        const int high = ::fcntl(report, F_DUPFD_CLOEXEC, 10);
        if (socket == kSocketHandle) {
          ::fcntl(socket, F_SETFD, 0);
        } else {
          ::dup2(socket, kSocketHandle);
        }
        const int kept = ::dup3(high, 4, O_CLOEXEC);
        ::close_range(5, ~0U, 0);
        return kept;
      },
      result.error);
  if (started) {
    group.SetGroup(group.pid());
    DoorEnd end = DoorEnd::Exited;
    for (;;) {
      if (terminal::HangupSignalled()) {
        end = DoorEnd::Carrier;
        break;
      }
      if (group.Ended()) break;
      if (limits.deadline && Clock::now() >= *limits.deadline) {
        end = DoorEnd::Time;
        break;
      }
      // Only a hang-up is looked for: the caller's bytes are the program's.
      pollfd wait{socket, POLLRDHUP, 0};
      if (::poll(&wait, 1, WaitFor(limits, Clock::now())) > 0 && (wait.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
        end = DoorEnd::Carrier;
        break;
      }
    }
    group.End(limits.grace);
    result = end == DoorEnd::Exited ? Exited(group) : DoorResult{end, 0, {}};
  }
  ::fcntl(socket, F_SETFL, flags);
  return result;
}

std::string NodeDirectory(const std::string& home, int node) {
  const std::string nodes = home + "nodes";
  const std::string dir = nodes + "/" + std::to_string(node);
  for (const std::string& path : {nodes, dir}) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return {};
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  }
  return dir + "/";
}

bool WriteNodeFile(const std::string& dir, const std::string& dropFile, const std::string& text) {
  if (!StaysInside(dropFile)) {
    errno = EINVAL;
    return false;
  }
  // Subdirectories of the name are made inside, never followed out of it.
  int at = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (at < 0) return false;
  std::string rest = dropFile;
  for (std::size_t slash; (slash = rest.find('/')) != std::string::npos; rest.erase(0, slash + 1)) {
    const std::string part = rest.substr(0, slash);
    ::mkdirat(at, part.c_str(), 0700);
    const int next = ::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(at);
    if (next < 0) return false;
    at = next;
  }
  ::unlinkat(at, rest.c_str(), 0);
  const int fd = ::openat(at, rest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  const int saved = errno;
  ::close(at);
  if (fd < 0) {
    errno = saved;
    return false;
  }
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && ok;
}

std::optional<DoorPlace> DoorPlace::Take(const std::string& home, const std::string& name, int nodes) {
  if (nodes <= 0) return DoorPlace(-1);
  if (NodeDirectory(home, 0).empty()) return std::nullopt;
  const std::string path = home + "nodes/" + board::Lower(name) + ".lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  for (int place = 0; place < nodes; ++place) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = place;
    lock.l_len = 1;
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return DoorPlace(fd);
  }
  ::close(fd);
  return std::nullopt;
}

DoorPlace::~DoorPlace() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

std::string EndText(const DoorResult& result) {
  switch (result.end) {
    case DoorEnd::Exited: return "exit " + std::to_string(result.status);
    case DoorEnd::Crashed: return "crashed (signal " + std::to_string(result.status) + ")";
    case DoorEnd::Hung: return "hung";
    case DoorEnd::Time: return "time";
    case DoorEnd::Carrier: return "carrier";
    case DoorEnd::NotStarted: return "not started";
  }
  return "exit";
}

// What the caller reads of an end that was not the program's own; empty
// when nothing needs saying.
std::string CallerText(const DoorSection& door, const DoorResult& result) {
  const std::string name = ToCp437(door.name);
  switch (result.end) {
    case DoorEnd::Crashed: return name + " ended with an error. The sysop will look into it.";
    case DoorEnd::Hung: return name + " stopped answering and was ended.";
    case DoorEnd::Time: return "Your time is up: " + name + " was ended.";
    case DoorEnd::NotStarted: return name + " could not be started. The sysop will look into it.";
    default: return {};
  }
}

int Setting(const board::BoardConfig& board, const char* key, int fallback) {
  int value = fallback;
  return ParseNumber(board.Setting("Serve", key), 0, 1 << 30, value) ? value : fallback;
}

}  // namespace

void RunExternalDoor(services::CallerLink& caller, const DoorSection& door, int node, bool telnet) {
  const board::BoardConfig& board = caller.Board();
  const std::string name = ToCp437(door.name);
  if (caller.CallerLevel() < door.level) {
    caller.HeldNotice(name + " is for callers of a higher level.");
    return;
  }
  if (door.socket && !telnet) {
    // A socket door talks telnet on the socket itself; an SSH or web
    // caller has no such socket.
    caller.HeldNotice(name + " can be run by telnet callers only.");
    return;
  }
  const int minutes = caller.MinutesLeft();
  if (minutes <= 0) {
    caller.HeldNotice("There is no time left in this call for " + name + ".");
    return;
  }
  auto place = DoorPlace::Take(board.home, door.name, door.nodes);
  if (!place) {
    caller.HeldNotice(name + " is in use on another node. Please try again later.");
    return;
  }
  const std::string dir = NodeDirectory(board.home, node);
  door::DropCaller who;
  who.name = caller.CallerName();
  who.level = caller.CallerLevel();
  who.minutes = minutes;
  who.ansi = caller.Terminal().ansi;
  who.screenLength = caller.Caller().screenLength > 0 ? caller.Caller().screenLength : board.screenLength;
  who.node = node;
  who.bbsName = board.bbsName;
  who.sysopName = board.sysopName;
  who.socket = door.socket ? kSocketHandle : -1;
  if (dir.empty() || !WriteNodeFile(dir, door.dropFile, door::DropFileText(door.format, who))) {
    caller.Log("error door " + Quoted(door.name) + ": cannot write " + door.dropFile + " in " + board.home + "nodes/" +
               std::to_string(node) + ": " + std::strerror(errno));
    caller.HeldNotice(CallerText(door, DoorResult{}));
    return;
  }
  DoorProgram program;
  program.argv = ExpandCommand(SplitCommand(door.command), dir + door.dropFile, node, door.socket ? kSocketHandle : -1);
  program.home = board.home;
  program.cwd = dir;
  DoorLimits limits;
  limits.deadline = Clock::now() + std::chrono::minutes(minutes);
  limits.hang = std::chrono::seconds(Setting(board, "IdleSeconds", 300));
  caller.Log("door " + Quoted(door.name) + " start (" + (door.socket ? "socket" : "stdio") + ")");
  terminal::Line& line = caller.RawLine();
  const DoorResult result = door.socket ? RunSocketDoor(line.PollDescriptor(), program, limits)
                                        : RunStdioDoor(line, program, who.screenLength, limits);
  if (result.end == DoorEnd::NotStarted) {
    caller.Log("error door " + Quoted(door.name) + ": " + result.error);
  } else {
    caller.Log("door " + Quoted(door.name) + " end " + EndText(result));
  }
  if (result.end == DoorEnd::Carrier) {
    // The hang-up is the visit's to see: its next read finds the line closed.
    return;
  }
  if (const std::string text = CallerText(door, result); !text.empty()) caller.HeldNotice(text);
}

}  // namespace quor::serve
