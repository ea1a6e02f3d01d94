#include "terminal/line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <limits>

#include "terminal/encoder.h"

namespace quor::terminal {

int ScriptLine::Read(int) {
  if (next_ >= input_.size()) return kClosed;
  return static_cast<unsigned char>(input_[next_++]);
}

bool ScriptLine::Write(std::string_view bytes) {
  output_.append(bytes);
  return true;
}

struct FdLine::Saved {
  int fd;
  termios mode;
};

namespace {
// The terminal to restore on a fatal signal; one console per process.
volatile std::sig_atomic_t savedValid = 0;
termios savedMode;
int savedFd = -1;
volatile std::sig_atomic_t hangupSignalled = 0;
// An output descriptor made non-blocking for a flush, and its own flags.
volatile std::sig_atomic_t unblockedFd = -1;
int unblockedFlags = 0;

// The output descriptor in non-blocking mode for a flush, so that every
// wait for the caller is one of WaitForCaller's; its own mode comes back
// after, for it may be shared with the BBS or the shell.
class NonBlocking {
 public:
  explicit NonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_NONBLOCK) != 0) return;
    unblockedFlags = flags;
    unblockedFd = fd;
    if (::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) unblockedFd = -1;
  }
  ~NonBlocking() {
    if (unblockedFd < 0) return;
    ::fcntl(unblockedFd, F_SETFL, unblockedFlags);
    unblockedFd = -1;
  }
  NonBlocking(const NonBlocking&) = delete;
  NonBlocking& operator=(const NonBlocking&) = delete;
};

}  // namespace

void SignalHangup() { hangupSignalled = 1; }
bool HangupSignalled() { return hangupSignalled != 0; }

// The modes change with TCSADRAIN, never TCSAFLUSH: what the caller typed
// ahead (the BBS's next menu key after a door's last Enter) is theirs.
void RestoreTerminals() {
  if (savedValid) {
    ::tcsetattr(savedFd, TCSADRAIN, &savedMode);
    savedValid = 0;
  }
  if (unblockedFd >= 0) {
    ::fcntl(unblockedFd, F_SETFL, unblockedFlags);
    unblockedFd = -1;
  }
}

namespace {

void OnHangupSignal(int) { SignalHangup(); }

// A crash still gives the caller's terminal back before the process dies.
void OnFatalSignal(int signal) {
  RestoreTerminals();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

void CatchCallerSignals() {
  std::signal(SIGPIPE, SIG_IGN);
  struct sigaction hangup {};
  hangup.sa_handler = OnHangupSignal;  // no SA_RESTART: a waiting read wakes up
  for (const int signal : {SIGHUP, SIGTERM, SIGINT}) ::sigaction(signal, &hangup, nullptr);
  for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(signal, OnFatalSignal);
}

bool Line::WriteText(const TerminalEncoder& encoder, std::string_view cp437) {
  text_.clear();
  encoder.AppendText(text_, cp437);
  return Write(text_);
}

bool Line::WaitForCaller(int fd, short events, Clock::time_point since) {
  for (;;) {
    if (HangupSignalled()) return false;
    std::optional<Clock::time_point> until;
    Stall reason = Stall::None;
    if (deadline_) {
      until = deadline_;
      reason = Stall::Time;
    }
    if (idle_.count() > 0 && (!until || since + idle_ < *until)) {
      until = since + idle_;
      reason = Stall::Idle;
    }
    if (until && Clock::now() >= *until) {
      stall_ = reason;
      return false;
    }
    pollfd p{fd, events, 0};
    const int ready = ::poll(&p, 1, until ? MillisecondsUntil(*until) : -1);
    if (ready < 0 && errno != EINTR) return false;
    // Ready, or an error the next call will report.
    if (ready > 0) return true;
  }
}

int Line::MillisecondsUntil(Clock::time_point when) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, std::numeric_limits<int>::max()));
}

bool Line::WriteAll(int fd, std::string_view bytes, NonBlockingWrite write) {
  auto since = Clock::now();
  while (!bytes.empty()) {
    if (HangupSignalled()) return false;
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      since = Clock::now();
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitForCaller(fd, POLLOUT, since)) return false;
    } else {
      return false;
    }
  }
  return true;
}

FdLine::FdLine(int in, int out) : in_(in), out_(out) {
  termios mode;
  if (::isatty(in_) && ::tcgetattr(in_, &mode) == 0) {
    saved_ = new Saved{in_, mode};
    savedMode = mode;
    savedFd = in_;
    savedValid = 1;
    ::cfmakeraw(&mode);
    ::tcsetattr(in_, TCSADRAIN, &mode);
    raw_ = true;
  }
}

FdLine::~FdLine() {
  Flush();
  if (saved_ != nullptr) {
    ::tcsetattr(saved_->fd, TCSADRAIN, &saved_->mode);
    savedValid = 0;
    delete saved_;
  }
}

int FdLine::Read(int timeoutMs) {
  if (bufferNext_ < bufferLength_) return buffer_[bufferNext_++];
  if (closed_ || hangupSignalled) return kClosed;
  Flush();
  if (closed_) return kClosed;  // the flush found the line gone
  for (;;) {
    pollfd p{in_, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeoutMs);
    if (hangupSignalled) return kClosed;
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return kTimeout;
    const ssize_t n = ::read(in_, buffer_, sizeof buffer_);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      closed_ = true;
      return kClosed;
    }
    bufferLength_ = static_cast<std::size_t>(n);
    bufferNext_ = 1;
    return buffer_[0];
  }
}

bool FdLine::Write(std::string_view bytes) {
  if (closed_) return false;
  pending_.append(bytes);
  if (pending_.size() >= 4096) Flush();
  return !closed_;
}

bool FdLine::WriteText(const TerminalEncoder& encoder, std::string_view cp437) {
  if (closed_) return false;
  encoder.AppendText(pending_, cp437);
  if (pending_.size() >= 4096) Flush();
  return !closed_;
}

void FdLine::Flush() {
  if (!pending_.empty() && !closed_) {
    const NonBlocking nonBlocking(out_);
    const auto write = [](int fd, const char* bytes, std::size_t size) { return ::write(fd, bytes, size); };
    if (!WriteAll(out_, pending_, write)) closed_ = true;
  }
  pending_.clear();
}

int FdLine::WindowRows() const {
  winsize size{};
  if (::ioctl(out_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) return size.ws_row;
  if (::ioctl(in_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) return size.ws_row;
  return 0;
}

}  // namespace quor::terminal
