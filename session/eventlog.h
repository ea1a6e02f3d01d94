// quor.log: one line per event of a visit or of the server, in the board.
#pragma once

#include <string>

namespace quor::session {

// Lines read "YYYY-MM-DD HH:MM:SS node N [PEER ]EVENT", appended in a single
// write each, so that the lines of several nodes do not mix. CR and LF in an
// event become blanks: a line is one event.
class EventLog {
 public:
  EventLog(std::string path, std::string node) : path_(std::move(path)), node_(std::move(node)) {}
  void SetNode(int node) { node_ = std::to_string(node); }
  // The caller's address, on every line from now on.
  void SetPeer(std::string peer) { peer_ = std::move(peer); }
  void Write(const std::string& event) const;

 private:
  std::string path_;
  std::string node_;
  std::string peer_;
  mutable bool warned_ = false;
};

}  // namespace quor::session
