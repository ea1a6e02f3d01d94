// ZMODEM file transfers on the caller's line: lrzsz's sz or rz runs as a
// child process and the host pumps bytes between it and the line. Whatever
// the line does to bytes (telnet doubles IAC out and takes commands out of
// the input) it does here too; a pty or pipe carries them as they are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "terminal/line.h"

namespace quor::transfer {

struct Limits {
  // Seconds without progress before the transfer is given up. Progress is
  // a byte from the caller or a kilobyte from the program: a program that
  // repeats a header while it waits for an answer is not making any.
  int timeoutSeconds = 60;
  // Receiving: most bytes one call may leave behind; 0 is no limit.
  std::uint64_t maxBytes = 0;
  // Receiving: bytes to keep free on the disk. Another transfer filling it
  // meanwhile ends this one once less than half of them is left.
  std::uint64_t keepFree = 0;
};

enum class Outcome {
  Done,       // the program ended well
  Cancelled,  // five Ctrl-X in a row from the caller (a person or a program)
  TimedOut,   // no progress for timeoutSeconds
  TooBig,     // receiving: more than maxBytes arrived
  NoRoom,     // receiving: the disk filled up (keepFree)
  Failed,     // the program ended with an error
  Carrier,    // the line is gone
  Missing,    // sz or rz is not installed
};

// A directory of this process's own (mkdtemp, mode 0700), removed with
// everything in it when the object goes. Symbolic links inside are removed,
// never followed. The process holds a lock on it (flock) while it lives,
// so that one left behind by a process that was killed can be told from
// one in use.
class PrivateDirectory {
 public:
  // A new directory inside parent whose name starts with prefix; nullopt
  // when it cannot be made.
  static std::optional<PrivateDirectory> Make(const std::string& parent, const std::string& prefix);
  PrivateDirectory(PrivateDirectory&& other) noexcept : path_(std::move(other.path_)), lock_(other.lock_) {
    other.path_.clear();
    other.lock_ = -1;
  }
  PrivateDirectory& operator=(PrivateDirectory&&) = delete;
  PrivateDirectory(const PrivateDirectory&) = delete;
  ~PrivateDirectory();
  const std::string& path() const { return path_; }  // ends in '/'

 private:
  PrivateDirectory(std::string path, int lock) : path_(std::move(path)), lock_(lock) {}
  std::string path_;
  int lock_ = -1;
};

// Removes the private directories in parent whose names start with prefix
// and whose process has gone (nobody holds their lock); one changed in the
// last seconds may not be locked yet and stays. How many were removed.
int RemoveLeftovers(const std::string& parent, const std::string& prefix);

// Bytes free for this process on the file system of path; nullopt when it
// cannot be told.
std::optional<std::uint64_t> FreeBytes(const std::string& path);

// True when sz and rz are on $PATH.
bool Installed();

// Sends the regular file at path with sz; the caller's side gets it as name
// (a base name: "RESULTS.TXT" for a results.txt on disk).
Outcome Send(terminal::Line& line, const std::string& path, const std::string& name, const Limits& limits);

struct Received {
  Outcome outcome = Outcome::Failed;
  // Done: every regular file rz wrote, relative to the directory, as rz
  // named it; its subdirectories included.
  std::vector<std::string> files;
  // Names offered that would leave the directory (absolute, or with a ".."
  // part): each was skipped, as sent, and the batch went on.
  std::vector<std::string> refused;
  std::uint64_t bytes = 0;  // what the caller's side sent, protocol and all
};

// Receives with rz into the directory, which should be fresh and private.
// A file whose name would leave it is skipped before rz sees it (rz would
// end the whole batch on it); rz's own rules stay behind that (no absolute
// names, no "..", nothing overwritten).
Received Receive(terminal::Line& line, const PrivateDirectory& into, const Limits& limits);

}  // namespace quor::transfer
