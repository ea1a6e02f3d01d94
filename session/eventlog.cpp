#include "session/eventlog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "board/call_date.h"

namespace quor::session {

void EventLog::Write(const std::string& event) const {
  std::string line = board::LocalTimeText(std::time(nullptr), "%Y-%m-%d %H:%M:%S") + " node " + node_ + " " +
                     (peer_.empty() ? "" : peer_ + " ") + event;
  for (auto& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  line += '\n';
  errno = 0;
  const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  const bool logged = fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  const int error = errno != 0 ? errno : EIO;  // a short write sets none
  if (fd >= 0) ::close(fd);
  // A log that cannot be written must not stop the caller, nor hide an
  // error: those go to standard error instead, with why once.
  const bool isError = event.rfind("error ", 0) == 0;
  if (!logged && (isError || !warned_)) {
    std::fprintf(stderr, "quor: cannot write %s (%s)%s%s\n", path_.c_str(), std::strerror(error),
                 isError ? ": " : "", isError ? line.substr(0, line.size() - 1).c_str() : "");
    warned_ = true;
  }
}

}  // namespace quor::session
