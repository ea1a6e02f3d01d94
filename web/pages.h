// The board's public web pages: the booth's results, the graffiti wall, the
// news screen and today's saying, made from the module files as they stand,
// each with how to call the board and who is on line.
// Read-only: nothing here writes a file of the board, and nothing private
// (levels, comments, who voted for what, the signed wall, callers'
// addresses) is published.
#pragma once

#include <cstddef>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.h"

namespace quor::web {

// File name ("index.html", ...) to page.
using Pages = std::map<std::string, std::string>;

// A caller on line as the board shows them: the name and the module they
// are in, nothing else.
struct OnlineCaller {
  std::string name;    // UTF-8
  std::string module;  // empty: between modules
};

// Where callers reach the board, as they type it.
struct CallAddress {
  std::string host;
  int port = 0;
};

// What every page shows above its own content: how to call and who is on.
struct Lobby {
  std::optional<CallAddress> telnet;  // nothing: no telnet
  std::optional<CallAddress> ssh;     // nothing: no SSH
  bool newUsers = false;              // NEW signs up
  std::vector<OnlineCaller> online;
};

// The public ANSI wall cut into pages, newest entries first: at most
// kWallEntries entries and kWallPageBytes bytes of the file a page, so that
// a wall of any length gives pages of a bounded size.
class WallPages {
 public:
  static constexpr std::size_t kWallEntries = 50;
  static constexpr std::size_t kWallPageBytes = 64 * 1024;

  // content: the wall file as read (a SAUCE record and what follows ^Z are
  // not shown).
  explicit WallPages(std::string content);
  // A wall that is there but cannot be read: its pages say so.
  static WallPages Unreadable(std::string problem);

  std::size_t count() const { return starts_.size() - 1; }  // at least 1
  bool empty() const { return text_.empty(); }
  const std::string& problem() const { return problem_; }
  // Page n (1 = newest), as ANSI bytes that draw it on their own.
  std::string Ansi(std::size_t n) const;

 private:
  std::string text_;
  std::string problem_;
  std::vector<std::size_t> starts_;  // where each page begins, then the end
};

// "wall.html" for page 1, "wall-N.html" after it.
std::string WallPageName(std::size_t n);
// The page number of a wall page name; nothing for any other name (page 1
// is only "wall.html", numbers have no leading zero).
std::optional<std::size_t> WallPageNumber(std::string_view name);

// One page each, from board at the time now.
std::string IndexPage(const board::BoardConfig& board, const Lobby& lobby, std::time_t now);
std::string VotePage(const board::BoardConfig& board, const Lobby& lobby);
std::string WallPage(const board::BoardConfig& board, const Lobby& lobby, const WallPages& wall, std::size_t n);
std::string NewsPage(const board::BoardConfig& board, const Lobby& lobby);
std::string FortunePage(const board::BoardConfig& board, const Lobby& lobby, std::time_t now);

// The wall as the pages read it: the public ANSI file, empty when missing.
WallPages ReadWall(const board::BoardConfig& board);

// Every page, made from board at the time now, every page of the wall
// included. A file that is missing shows as an empty booth, wall or news
// page; one that cannot be read is said so on its page.
Pages MakePages(const board::BoardConfig& board, std::time_t now, const Lobby& lobby = {});

// Writes pages into dir (made when missing), each through a temporary and a
// rename so a web server never serves half a page; pages of the wall past
// its last one (a wall made shorter) are removed. False with error when a
// page could not be written.
bool WritePages(const Pages& pages, const std::string& dir, std::string& error);

}  // namespace quor::web
