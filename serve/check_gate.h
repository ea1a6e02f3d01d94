// The server's gate for password checks. Argon2id takes 64 MiB for each
// check, so a crowd of callers at the login (or a stranger's hundred
// sockets) must not check at once: at most `slots` checks run across all
// the node processes, and the others wait their turn.
//
// A turn is one of `slots` one-byte locks of one file in the board (open
// file description locks), which the kernel gives back when the holder
// closes it or ends, SIGKILL included. Nothing is left to clean up.
#pragma once

#include <functional>
#include <string>

namespace quor::serve {

class CheckTurn {
 public:
  // path: the gate's file (made when missing). slots: checks at once.
  CheckTurn(std::string path, int slots);
  ~CheckTurn();  // the turn given back
  CheckTurn(const CheckTurn&) = delete;
  CheckTurn& operator=(const CheckTurn&) = delete;

  // Waits for a turn, asking keepWaiting() every few milliseconds; true
  // with the turn, false when keepWaiting() said no first. A gate whose
  // file cannot be used holds nobody up: true, and error says why.
  bool Take(const std::function<bool()>& keepWaiting, std::string& error);

 private:
  bool TryOne(int slot);
  std::string path_;
  int slots_;
  int fd_ = -1;
  bool held_ = false;
};

// Whether the peer on socket fd is still there: its side of a TCP
// connection not closed, no error on it. Reads nothing.
bool PeerStillThere(int fd);

}  // namespace quor::serve
