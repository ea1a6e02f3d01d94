#include "serve/check_gate.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <random>
#include <thread>

namespace quor::serve {

CheckTurn::CheckTurn(std::string path, int slots) : path_(std::move(path)), slots_(slots > 0 ? slots : 1) {}

CheckTurn::~CheckTurn() {
  if (fd_ >= 0) ::close(fd_);  // the lock goes with the file description
}

bool CheckTurn::TryOne(int slot) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = slot;
  lock.l_len = 1;
  return ::fcntl(fd_, F_OFD_SETLK, &lock) == 0;
}

bool CheckTurn::Take(const std::function<bool()>& keepWaiting, std::string& error) {
  if (held_) return true;
  fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    error = "cannot open " + path_ + ": password checks are not limited";
    return true;
  }
  std::minstd_rand random(static_cast<unsigned>(::getpid()));
  // Waiters start at different slots and sleep for different times, so no
  // two keep meeting at the same lock.
  for (;;) {
    const int first = static_cast<int>(random() % static_cast<unsigned>(slots_));
    for (int i = 0; i < slots_; ++i) {
      if (TryOne((first + i) % slots_)) return held_ = true;
    }
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) {
      error = "cannot lock " + path_ + ": password checks are not limited";
      return true;
    }
    if (!keepWaiting()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10 + random() % 20));
  }
}

bool PeerStillThere(int fd) {
  if (fd < 0) return true;
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) <= 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) == 0;
}

}  // namespace quor::serve
