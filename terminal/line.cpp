#include "terminal/line.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace quor {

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
}  // namespace

void SignalHangup() { hangupSignalled = 1; }
bool HangupSignalled() { return hangupSignalled != 0; }

void RestoreTerminals() {
  if (savedValid) {
    ::tcsetattr(savedFd, TCSAFLUSH, &savedMode);
    savedValid = 0;
  }
}

FdLine::FdLine(int in, int out) : in_(in), out_(out) {
  termios mode;
  if (::isatty(in_) && ::tcgetattr(in_, &mode) == 0) {
    saved_ = new Saved{in_, mode};
    savedMode = mode;
    savedFd = in_;
    savedValid = 1;
    ::cfmakeraw(&mode);
    ::tcsetattr(in_, TCSAFLUSH, &mode);
    raw_ = true;
  }
}

FdLine::~FdLine() {
  Flush();
  if (saved_ != nullptr) {
    ::tcsetattr(saved_->fd, TCSAFLUSH, &saved_->mode);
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

void FdLine::Flush() {
  std::size_t done = 0;
  while (done < pending_.size() && !closed_) {
    const ssize_t n = ::write(out_, pending_.data() + done, pending_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      closed_ = true;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  pending_.clear();
}

int FdLine::WindowRows() const {
  winsize size{};
  if (::ioctl(out_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) return size.ws_row;
  if (::ioctl(in_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) return size.ws_row;
  return 0;
}

}  // namespace quor
