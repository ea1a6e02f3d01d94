// The pages as a server hands them out: each made when it is first asked
// for and made again only when a file it is made from has changed (its
// inode, size or modification time), so a busy site reads the module files
// once per change, not once per request.
#pragma once

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "web/pages.h"

namespace quor::web {

class Site {
 public:
  // Reads how to call and who is on for a board.
  using LobbyReader = std::function<Lobby(const board::BoardConfig&)>;

  // The board in home (quor.ini read again when it changes; a quor.ini that
  // no longer loads leaves the last one in force). lobbyFiles: the files,
  // relative to home, that lobby reads besides quor.ini.
  Site(board::BoardConfig board, LobbyReader lobby, std::vector<std::string> lobbyFiles);

  // The page by file name ("vote.html", "wall-2.html", ...) at the time
  // now; nullptr when there is no such page. The fortune page changes with
  // the clock's second, the saying's own input. One thread at a time.
  std::shared_ptr<const std::string> Get(const std::string& name, std::time_t now);

  // Pages made so far: for seeing that an unchanged board makes none.
  long builds() const { return builds_; }

 private:
  struct Cached {
    std::string print;
    std::shared_ptr<const std::string> page;
  };
  void Refresh();
  std::string Print(const std::vector<std::string>& paths) const;
  const WallPages& Wall();

  board::BoardConfig board_;
  LobbyReader readLobby_;
  std::vector<std::string> lobbyFiles_;
  std::string iniPrint_;
  std::string lobbyPrint_;  // quor.ini and the lobby's files
  Lobby lobby_;
  std::string wallPrint_;
  std::optional<WallPages> wall_;
  std::map<std::string, Cached> pages_;
  long builds_ = 0;
};

// What a file is now, for telling whether it changed: inode, size and
// modification time, or "-" when it is not there.
std::string FilePrint(const std::string& path);

}  // namespace quor::web
