#include "transfer/transfer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string_view>
#include <thread>

#include "transfer/zmodem.h"

namespace quor::transfer {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr unsigned char kCan = 0x18;  // Ctrl-X, ZMODEM's cancel
constexpr int kCancelRun = 5;         // this many in a row end a transfer
// ZMODEM's abort for the caller's program when this side gives up: the
// CANs stop it, the backspaces wipe them off a plain terminal's screen.
constexpr std::string_view kAbort = "\x18\x18\x18\x18\x18\x18\x18\x18\b\b\b\b\b\b\b\b";
// A program's output counts as progress a kilobyte at a time: less is a
// header repeated while it waits for an answer.
constexpr std::size_t kProgressBytes = 1024;
constexpr milliseconds kSizeCheck{250};
// What the caller's side still sends after the program ended (a last ZMODEM
// frame, more Ctrl-X) is dropped, so it does not turn into menu keys.
constexpr milliseconds kQuiet{250};
constexpr milliseconds kMostDrain{2000};
// Once rz has sent its ZFIN every file is closed; a sender whose "OO" does
// not come (lost when its side of a pty was flushed at its exit) would keep
// rz waiting for it. After this long rz is given the "OO" itself.
constexpr milliseconds kFinishGrace{1000};
constexpr std::string_view kOverAndOut = "OO";

// A name offered for upload that would leave the receiving directory:
// absolute, or with a ".." part. rz would end the whole batch on it.
bool LeavesDirectory(std::string_view name) {
  if (name.empty() || name.front() == '/') return true;
  std::size_t at = 0;
  while (at <= name.size()) {
    std::size_t end = name.find('/', at);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(at, end - at) == "..") return true;
    at = end + 1;
  }
  return false;
}

// The program's path on $PATH, empty when there is none.
std::string FindProgram(const char* name) {
  const char* env = std::getenv("PATH");
  const std::string path = env != nullptr && *env != '\0' ? env : "/usr/bin:/bin";
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find(':', at);
    if (end == std::string::npos) end = path.size();
    const std::string dir = end > at ? path.substr(at, end - at) : ".";
    const std::string candidate = dir + "/" + name;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    at = end + 1;
  }
  return {};
}

// sz or rz with both standard streams on one end of a socket pair; killed
// and reaped whatever way the transfer ends.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    Kill();
    if (fd_ >= 0) ::close(fd_);
  }

  bool Start(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
             std::uint64_t fileLimit) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    std::vector<std::string> storage = args;
    std::vector<char*> argv;
    for (auto& arg : storage) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) Exec(program, argv.data(), cwd, fds[1], fileLimit);
    ::close(fds[1]);
    if (pid_ < 0) {
      ::close(fds[0]);
      return false;
    }
    fd_ = fds[0];
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    return true;
  }

  int fd() const { return fd_; }

  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

  // After the program closed its end: true when it exited with status 0.
  // One that lingers after closing is killed.
  bool Finished() {
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    int status = 0;
    for (;;) {
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) break;
      if (done < 0 && errno != EINTR) {
        pid_ = -1;
        return false;
      }
      if (Clock::now() > deadline) {
        Kill();
        return false;
      }
      std::this_thread::sleep_for(milliseconds(5));
    }
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  // In the child: only calls that are safe after fork.
  [[noreturn]] static void Exec(const std::string& program, char** argv, const std::string& cwd, int line,
                                std::uint64_t fileLimit) {
    ::setsid();  // no controlling terminal: lrzsz touches only its two streams
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    for (const int signal : {SIGPIPE, SIGHUP, SIGTERM, SIGINT, SIGXFSZ}) ::sigaction(signal, &plain, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (fileLimit > 0) {
      // A file grown past the limit stops with EFBIG (not a signal), which
      // rz takes as a failed transfer; the size check then names it.
      const rlimit limit{fileLimit + 1, fileLimit + 1};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      plain.sa_handler = SIG_IGN;
      ::sigaction(SIGXFSZ, &plain, nullptr);
    }
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    const int null = ::open("/dev/null", O_WRONLY);
    if (::dup2(line, 0) < 0 || ::dup2(line, 1) < 0 || null < 0 || ::dup2(null, 2) < 0) ::_exit(127);
    // Nothing else of the host's, the BBS's socket above all, goes along.
    ::close_range(3, ~0U, 0);
    ::execv(program.c_str(), argv);
    ::_exit(127);
  }

  pid_t pid_ = -1;
  int fd_ = -1;
};

// What a receiving transfer watches on its way: the offers the caller's
// program makes and rz's end.
struct Watches {
  zmodem::OfferFilter* offers = nullptr;
  zmodem::EndWatch* end = nullptr;
};

// Pumps bytes both ways until the program ends or the transfer must stop.
// overLimit, when given, is asked now and then whether too much arrived.
// fromCaller counts the caller's bytes.
class Pump {
 public:
  Pump(terminal::Line& line, Child& child, const Limits& limits, const std::function<bool()>& overLimit,
       std::uint64_t& fromCaller, Watches watches)
      : line_(line),
        child_(child),
        overLimit_(overLimit),
        fromCaller_(fromCaller),
        watches_(watches),
        lineFd_(line.PollDescriptor()),
        timeout_(std::chrono::seconds(std::max(limits.timeoutSeconds, 1))) {}

  Outcome Run() {
    for (;;) {
      if (terminal::HangupSignalled()) return Outcome::Carrier;
      if (const auto end = FromCaller()) return *end;
      ToProgram();
      const ssize_t n = ::read(child_.fd(), buffer_, sizeof buffer_);
      if (n == 0) return child_.Finished() ? Outcome::Done : Outcome::Failed;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return child_.Finished() ? Outcome::Done : Outcome::Failed;
      }
      if (n > 0 && !ToCaller(static_cast<std::size_t>(n))) return Outcome::Carrier;
      if (const auto end = PastALimit()) return *end;
      if (n > 0) continue;  // more may be waiting at once
      Wait();
    }
  }

 private:
  // The caller's bytes waiting on the line, into toProgram_; an outcome
  // when the caller has gone or cancelled.
  std::optional<Outcome> FromCaller() {
    raw_.clear();
    while (toProgram_.size() + raw_.size() < sizeof buffer_) {
      const int byte = line_.Read(0);
      if (byte == terminal::Line::kClosed) return Outcome::Carrier;
      if (byte == terminal::Line::kTimeout) break;
      cancelRun_ = byte == kCan ? cancelRun_ + 1 : 0;
      // Once the program has aborted, the caller's program answers with
      // its own Ctrl-Xs: the program's end says how the transfer went.
      if (cancelRun_ == kCancelRun && !programAborted_) return Outcome::Cancelled;
      raw_.push_back(static_cast<char>(byte));
      ++fromCaller_;
      lastProgress_ = Clock::now();
      programBytes_ = 0;
    }
    if (watches_.offers == nullptr) {
      toProgram_ += raw_;
      return std::nullopt;
    }
    answer_.clear();
    watches_.offers->Take(raw_, toProgram_, answer_);
    if (!answer_.empty()) {
      if (!line_.Write(answer_)) return Outcome::Carrier;
      line_.Flush();
    }
    return std::nullopt;
  }

  void ToProgram() {
    if (toProgram_.empty()) return;
    const ssize_t n = ::send(child_.fd(), toProgram_.data(), toProgram_.size(), MSG_NOSIGNAL);
    if (n > 0) {
      toProgram_.erase(0, static_cast<std::size_t>(n));
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      toProgram_.clear();  // the program has gone; its end of file follows
    }
  }

  // The program's n bytes in buffer_ to the caller; false when carrier is lost.
  bool ToCaller(std::size_t n) {
    if (!line_.Write(std::string_view(buffer_, n))) return false;
    line_.Flush();
    for (std::size_t i = 0; i < n && !programAborted_; ++i) {
      programCanRun_ = static_cast<unsigned char>(buffer_[i]) == kCan ? programCanRun_ + 1 : 0;
      programAborted_ = programCanRun_ >= kCancelRun;
    }
    if (watches_.end != nullptr && !watches_.end->ended() &&
        watches_.end->Take(std::string_view(buffer_, n))) {
      finishBy_ = Clock::now() + kFinishGrace;
    }
    programBytes_ += n;
    if (programBytes_ >= kProgressBytes) {
      lastProgress_ = Clock::now();
      programBytes_ = 0;
    }
    return true;
  }

  std::optional<Outcome> PastALimit() {
    const auto now = Clock::now();
    if (finishBy_ && now >= *finishBy_) {
      toProgram_ += kOverAndOut;
      finishBy_.reset();
    }
    if (overLimit_ && now - lastCheck_ >= kSizeCheck) {
      lastCheck_ = now;
      if (overLimit_()) return Outcome::TooBig;
    }
    if (now - lastProgress_ >= timeout_) return Outcome::TimedOut;
    return std::nullopt;
  }

  void Wait() {
    int wait = std::min(terminal::Line::MillisecondsUntil(lastProgress_ + timeout_), static_cast<int>(kSizeCheck.count()));
    pollfd waits[2] = {{child_.fd(), static_cast<short>(POLLIN | (toProgram_.empty() ? 0 : POLLOUT)), 0},
                       {lineFd_, POLLIN, 0}};
    // A line without a descriptor is looked at again in short steps.
    if (lineFd_ < 0) wait = std::min(wait, 10);
    ::poll(waits, lineFd_ >= 0 ? 2 : 1, wait);
  }

  terminal::Line& line_;
  Child& child_;
  const std::function<bool()>& overLimit_;
  std::uint64_t& fromCaller_;
  const Watches watches_;
  const int lineFd_;
  const Clock::duration timeout_;
  Clock::time_point lastProgress_ = Clock::now();
  Clock::time_point lastCheck_ = Clock::now();
  std::size_t programBytes_ = 0;  // from the program since the last progress
  int cancelRun_ = 0;
  int programCanRun_ = 0;
  bool programAborted_ = false;  // the program sent ZMODEM's abort
  std::optional<Clock::time_point> finishBy_;  // when rz gets its "OO"
  std::string toProgram_;
  std::string raw_;     // the caller's bytes of one round
  std::string answer_;  // the host's own answers to the caller's program
  char buffer_[64 * 1024];
};

// Ends a transfer that this side stops, and drops what the caller's side
// still sends.
void Settle(terminal::Line& line, Outcome outcome) {
  if (outcome == Outcome::Carrier) return;
  // A program that failed leaves the caller's waiting on it: it is told too.
  if (outcome == Outcome::Cancelled || outcome == Outcome::TimedOut || outcome == Outcome::TooBig ||
      outcome == Outcome::NoRoom || outcome == Outcome::Failed) {
    if (!line.Write(kAbort)) return;
    line.Flush();
  }
  const auto deadline = Clock::now() + kMostDrain;
  while (Clock::now() < deadline) {
    const int byte = line.Read(static_cast<int>(kQuiet.count()));
    if (byte == terminal::Line::kTimeout || byte == terminal::Line::kClosed) return;
  }
}

Outcome Run(terminal::Line& line, const char* programName, const std::vector<std::string>& args, const std::string& cwd,
            const Limits& limits, const std::function<bool()>& overLimit, std::uint64_t& fromCaller,
            Watches watches = {}) {
  const std::string program = FindProgram(programName);
  if (program.empty()) return Outcome::Missing;
  line.Flush();
  Outcome outcome;
  {
    Child child;
    if (!child.Start(program, args, cwd, overLimit ? limits.maxBytes : 0)) return Outcome::Failed;
    outcome = Pump(line, child, limits, overLimit, fromCaller, watches).Run();
  }  // the program is gone before anything else is said to the caller
  Settle(line, outcome);
  return outcome;
}

std::uint64_t BytesIn(const std::string& dir, std::vector<std::string>* files = nullptr) {
  std::uint64_t total = 0;
  std::error_code code;
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, code), end;
       !code && it != end; it.increment(code)) {
    std::error_code statCode;
    if (!it->is_regular_file(statCode) || it->is_symlink(statCode)) continue;
    total += it->file_size(statCode);
    if (files != nullptr) files->push_back(fs::relative(it->path(), dir, statCode).string());
  }
  return total;
}

}  // namespace

std::optional<PrivateDirectory> PrivateDirectory::Make(const std::string& parent, const std::string& prefix) {
  std::string pattern = parent;
  if (pattern.empty() || pattern.back() != '/') pattern += '/';
  pattern += prefix + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  const int lock = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    if (lock >= 0) ::close(lock);
    ::rmdir(pattern.c_str());
    return std::nullopt;
  }
  return PrivateDirectory(pattern + "/", lock);
}

PrivateDirectory::~PrivateDirectory() {
  if (!path_.empty()) {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  if (lock_ >= 0) ::close(lock_);
}

int RemoveLeftovers(const std::string& parentGiven, const std::string& prefix) {
  // mkdtemp and the lock are two steps: a directory this young may be
  // between them.
  constexpr std::time_t kYoung = 10;
  std::string parent = parentGiven;
  if (parent.empty() || parent.back() != '/') parent += '/';
  DIR* dir = ::opendir(parent.c_str());
  if (dir == nullptr) return 0;
  std::vector<std::string> names;
  while (const dirent* item = ::readdir(dir)) {
    if (std::string_view(item->d_name).rfind(prefix, 0) == 0) names.emplace_back(item->d_name);
  }
  ::closedir(dir);
  int removed = 0;
  const std::time_t now = std::time(nullptr);
  for (const auto& name : names) {
    const std::string path = parent + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        now - st.st_mtime < kYoung) {
      continue;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      std::error_code ignored;
      if (fs::remove_all(path, ignored) > 0) ++removed;
    }
    ::close(fd);
  }
  return removed;
}

std::optional<std::uint64_t> FreeBytes(const std::string& path) {
  struct statvfs st;
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

bool Installed() { return !FindProgram("sz").empty() && !FindProgram("rz").empty(); }

Outcome Send(terminal::Line& line, const std::string& path, const std::string& name, const Limits& limits) {
  // sz names the file by the base name it is given: a link of that name in
  // a directory of our own gives the caller "RESULTS.TXT" for results.txt.
  const char* tmp = std::getenv("TMPDIR");
  const std::string parent = tmp != nullptr && *tmp == '/' ? tmp : "/tmp";
  RemoveLeftovers(parent, "quor-send-");
  auto dir = PrivateDirectory::Make(parent, "quor-send-");
  if (!dir || name.empty() || name.find('/') != std::string::npos ||
      ::symlink(path.c_str(), (dir->path() + name).c_str()) != 0) {
    return Outcome::Failed;
  }
  std::uint64_t fromCaller = 0;
  return Run(line, "sz", {"sz", "--binary", "--quiet", "--", name}, dir->path(), limits, {}, fromCaller);
}

Received Receive(terminal::Line& line, const PrivateDirectory& into, const Limits& limits) {
  const std::uint64_t most = limits.maxBytes;
  const std::string& dir = into.path();
  const std::function<bool()> overLimit = [&] { return most > 0 && BytesIn(dir) > most; };
  bool noRoom = false;
  const std::function<bool()> pastALimit = [&] {
    if (overLimit()) return true;
    const auto free = limits.keepFree > 0 ? FreeBytes(dir) : std::nullopt;
    noRoom = free && *free < limits.keepFree / 2;
    return noRoom;
  };
  Received received;
  std::uint64_t fromCaller = 0;
  zmodem::OfferFilter offers(LeavesDirectory);
  zmodem::EndWatch end;
  // --rename: a second file of the same name in one batch is kept as well.
  received.outcome = Run(line, "rz", {"rz", "--binary", "--rename", "--quiet"}, dir, limits, pastALimit, fromCaller,
                         Watches{&offers, &end});
  received.refused = offers.refused();
  received.bytes = fromCaller;
  if (noRoom && received.outcome == Outcome::TooBig) {
    received.outcome = Outcome::NoRoom;
    return received;
  }
  // A file that reaches the limit makes rz fail, and rz deletes it (the
  // sender may answer with a cancel): a failed upload of more bytes than
  // the limit is taken to be one that was too big. Several files over it
  // together are still there to be counted.
  const bool sentTooMuch = most > 0 && fromCaller > most && received.outcome != Outcome::Done;
  if (received.outcome != Outcome::Carrier && (sentTooMuch || overLimit())) received.outcome = Outcome::TooBig;
  if (received.outcome == Outcome::Done) {
    BytesIn(dir, &received.files);
    std::sort(received.files.begin(), received.files.end());
  }
  return received;
}

}  // namespace quor::transfer
