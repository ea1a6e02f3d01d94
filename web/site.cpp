/*
 * Hands out pages from a cache that is checked against the state of the files behind them. Get
 * first calls Refresh, which brings the configuration and lobby up to date and sets lobbyPrint_;
 * the page's own print starts with that, so a lobby change renews any page. The page is built only
 * if its print differs from the cached one. Wall pages share one parsed wall, read again when its
 * file changes.
 */
#include "web/site.h"

#include <sys/stat.h>

#include <iterator>
#include <utility>

#include "board/files.h"
#include "graffiti/wallfiles.h"
#include "vote/votedata.h"

namespace quor::web {
namespace {

// Pages of the wall past the first kept at once; a visitor paging through
// a long wall costs no more memory than this many pages.
constexpr std::size_t kCachedWallPages = 32;

}  // namespace

// The closing semicolon keeps prints apart when several are joined. A missing file gives "-;", so
// its appearing or vanishing counts as a change.
std::string FilePrint(const std::string& path) {
  struct stat info {};
  if (::stat(board::ResolveCase(path).c_str(), &info) != 0) return "-;";
  return std::to_string(info.st_ino) + ":" + std::to_string(info.st_size) + ":" +
         std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + ";";
}

Site::Site(board::BoardConfig board, LobbyReader lobby, std::vector<std::string> lobbyFiles)
    : board_(std::move(board)), readLobby_(std::move(lobby)), lobbyFiles_(std::move(lobbyFiles)) {}

std::string Site::Print(const std::vector<std::string>& paths) const {
  std::string print = lobbyPrint_;
  for (const auto& path : paths) print += FilePrint(path);
  return print;
}

// Both stored prints start empty and FilePrint never returns an empty string, so the first call
// loads the configuration and the lobby.
void Site::Refresh() {
  const std::string ini = FilePrint(board_.home + "quor.ini");
  if (ini != iniPrint_) {
    std::string error;
    if (auto fresh = board::LoadBoard(board_.home, error)) board_ = std::move(*fresh);
    // Kept even when loading failed, so a broken quor.ini is tried once per change and not at
    // every request.
    iniPrint_ = ini;
  }
  std::string print = ini;
  for (const auto& file : lobbyFiles_) print += FilePrint(board_.home + file);
  if (print != lobbyPrint_) {
    lobby_ = readLobby_(board_);
    lobbyPrint_ = std::move(print);
  }
}

const WallPages& Site::Wall() {
  // Taken before the file is read: a change in between leaves an older print, and the next call
  // reads the wall again.
  const std::string print = FilePrint(board_.textDir + graffiti::kWallFileNames[graffiti::kAnsiWall]);
  if (!wall_ || print != wallPrint_) {
    wall_.reset();  // the old wall goes before the new one is read
    wall_ = ReadWall(board_);
    wallPrint_ = print;
  }
  return *wall_;
}

std::shared_ptr<const std::string> Site::Get(const std::string& name, std::time_t now) {
  Refresh();
  const std::string& text = board_.textDir;
  std::string print;
  std::function<std::string()> make;
  const auto wallPage = WallPageNumber(name);
  if (name == "index.html") {
    print = Print({});
    make = [&] { return IndexPage(board_, lobby_, now); };
  } else if (name == "vote.html") {
    print = Print({board_.dataDir + vote::kDataFile, board_.dataDir + vote::kResultsFile});
    make = [&] { return VotePage(board_, lobby_); };
  } else if (wallPage) {
    const WallPages& wall = Wall();
    // Returns before pages_ is touched, so asking for pages that do not exist adds nothing to the
    // cache.
    if (*wallPage > wall.count()) return nullptr;
    print = lobbyPrint_ + wallPrint_;
    make = [&] { return WallPage(board_, lobby_, wall, *wallPage); };
  } else if (name == "news.html") {
    // The directory too: the news file is found by its name in any case.
    print = Print({text, text + "QUORNEWS.ANS", text + "QUORNEWS.ASC"});
    make = [&] { return NewsPage(board_, lobby_); };
  } else if (name == "fortune.html") {
    print = lobbyPrint_ + std::to_string(now);
    make = [&] { return FortunePage(board_, lobby_, now); };
  } else {
    return nullptr;
  }
  auto& cached = pages_[name];
  if (!cached.page || cached.print != print) {
    cached = {std::move(print), std::make_shared<const std::string>(make())};
    ++builds_;
  }
  // A shared copy, so the caller's page outlives its removal or replacement in the cache.
  auto page = cached.page;
  // The 5 are the pages with fixed names. With those cached, wall-2 to wall-33 fit; wall-34 makes
  // 38 entries, and the other numbered pages are dropped.
  if (wallPage && *wallPage > 1 && pages_.size() > kCachedWallPages + 5) {
    for (auto it = pages_.begin(); it != pages_.end();) {
      it = it->first.starts_with("wall-") && it->first != name ? pages_.erase(it) : std::next(it);
    }
  }
  return page;
}

}  // namespace quor::web
