#include "web/pages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "board/call_date.h"
#include "board/display.h"
#include "board/files.h"
#include "fortune/fortune.h"
#include "graffiti/wallfiles.h"
#include "host/cp437.h"
#include "net/interbbs_booth.h"
#include "net/interbbs_link.h"
#include "vote/votedata.h"
#include "web/ansi_html.h"

namespace quor::web {
namespace {

// A text of a fixed CP437 field, ready for a page.
std::string Field(const char* cp437, std::size_t size) {
  return EscapeHtml(Cp437ToUtf8(std::string_view(cp437, ::strnlen(cp437, size))));
}

std::string TimeText(std::time_t when) { return board::LocalTimeText(when, "%Y-%m-%d %H:%M %Z"); }

// The name of a caller or of the board as the page shows it: UTF-8 (text
// that is not is taken as CP437), escaped.
std::string Shown(std::string_view text) { return EscapeHtml(AsUtf8(text)); }

// The commands a caller types, the usual port left out.
std::string TelnetCommand(const CallAddress& at) {
  return "telnet " + at.host + (at.port == 23 ? "" : " " + std::to_string(at.port));
}
std::string SshCommand(const CallAddress& at) {
  return "ssh " + (at.port == 22 ? std::string() : "-p " + std::to_string(at.port) + " ") + "Your_Name@" + at.host;
}

std::string LobbyHtml(const Lobby& lobby) {
  std::string out = "<div class=\"lobby\">\n";
  if (lobby.telnet || lobby.ssh) {
    out += "<p>Call the board: ";
    if (lobby.telnet) out += "<code>" + EscapeHtml(TelnetCommand(*lobby.telnet)) + "</code>";
    if (lobby.telnet && lobby.ssh) out += " or ";
    if (lobby.ssh) out += "<code>" + EscapeHtml(SshCommand(*lobby.ssh)) + "</code>";
    out += ".";
    if (lobby.newUsers) out += " New callers give the name <code>NEW</code>.";
    out += "</p>\n";
  }
  if (lobby.online.empty()) return out + "<p>Nobody is on line now.</p>\n</div>\n";
  out += "<p>On line now: ";
  for (std::size_t i = 0; i < lobby.online.size(); ++i) {
    const auto& caller = lobby.online[i];
    if (i > 0) out += ", ";
    out += "<span class=\"who\">" + Shown(caller.name) + "</span>";
    if (!caller.module.empty()) out += " (" + Shown(caller.module) + ")";
  }
  return out + "</p>\n</div>\n";
}

constexpr const char* kCss =
    "body{background:#111;color:#ddd;font-family:sans-serif;margin:2em;overflow-wrap:break-word}a{color:#5ff}\n"
    ".lobby{border:1px solid #444;background:#1a1a1a;padding:0 .8em;margin:0 0 1em}"
    "code{color:#ff5;overflow-wrap:anywhere}\n"
    ".q{margin:1.5em 0}.bar{background:#a00;height:1em}.row{display:flex;gap:1em;align-items:center}\n"
    ".track{flex:0 1 20em;min-width:3em;background:#333}.n{flex:none;width:3.5em;text-align:right;"
    "font-family:monospace}.answer{min-width:0;overflow-wrap:anywhere}\n"
    ".screen{max-width:100%;overflow-x:auto}nav.pages{margin:.8em 0}nav.pages a{margin-right:1em}\n"
    "@media (max-width:40em){body{margin:.8em}.row{gap:.5em}}\n";

std::string Page(const board::BoardConfig& board, const Lobby& lobby, std::string_view title, std::string_view body,
                 std::string_view heading = {}) {
  const std::string name = Shown(board.bbsName);
  std::string out = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  // Pages carry no script of their own and run none they are sent.
  out += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">\n";
  out += "<title>" + EscapeHtml(title) + " - " + name + "</title>\n<style>\n";
  out += kCss;
  out += kAnsiCss;
  out += "\n</style></head><body>\n<header><p><a href=\"index.html\">" + name + "</a></p>\n";
  out += LobbyHtml(lobby);
  out += "</header>\n<h1>" + (heading.empty() ? EscapeHtml(title) : std::string(heading)) + "</h1>\n";
  out += body;
  out += "\n</body></html>\n";
  return out;
}

// Reads a module file; nullopt when it is missing, error set when it is there
// but cannot be read.
std::optional<std::string> ReadFile(const std::string& path, std::string& error) {
  const std::string found = board::ResolveCase(path);
  struct stat info {};
  if (::stat(found.c_str(), &info) != 0) return std::nullopt;
  std::string content;
  if (!board::ReadWholeFile(found, content)) {
    // The file's own name only: where the board lies is nobody's business.
    error = "The file " + found.substr(found.rfind('/') + 1) + " cannot be read.";
    return std::nullopt;
  }
  return content;
}

// A drawn display file in a box of its own, which scrolls sideways where
// the screen is narrower than its 80 columns.
std::string Screen(const std::string& pre) { return "<div class=\"screen\">" + pre + "</div>"; }

std::string Votes(int n) { return std::to_string(n) + (n == 1 ? " vote" : " votes"); }

// Where a question shared across boards was put up, and the votes of each
// board: the others' latest tallies, and this board's own.
std::string Boards(const vote::VoteData& data, int q, const net::SharedQuestion& shared) {
  int others = 0;
  std::string tallies;
  for (const auto& tally : shared.tallies) {
    int votes = 0;
    for (int v : tally.votes) votes += v;
    others += votes;
    tallies += ", " + Shown(tally.board) + " " + Votes(votes);
  }
  const std::string from = shared.board.empty() ? std::string() : "Put up on " + Shown(shared.board) + ". ";
  return "<p class=\"boards\">" + from + "Votes by board: this board " +
         Votes(std::max(0, data.totalVotes[q] - others)) + tallies + "</p>\n";
}

std::string Question(const vote::VoteData& data, int q, const net::SharedQuestion* shared) {
  std::string out = "<div class=\"q\"><h2>" + Field(data.question[q], vote::kTextSize) + "</h2>\n";
  out += "<p>Asked by " + Field(data.author[q], vote::kNameSize) + ", " + Votes(data.totalVotes[q]) + "</p>\n";
  if (shared != nullptr) out += Boards(data, q, *shared);
  for (int a = 0; a < data.answerCount[q]; ++a) {
    const int percent = vote::Percent(data, q, a);
    out += "<div class=\"row\"><span class=\"n\">" + std::to_string(data.answerVotes[q][a]) +
           "</span><span class=\"n\">" + std::to_string(percent) + "%</span>";
    out += "<span class=\"track\"><div class=\"bar\" style=\"width:" + std::to_string(std::clamp(percent, 0, 100)) +
           "%\"></div></span><span class=\"answer\">" + Field(data.answer[q][a], vote::kTextSize) + "</span></div>\n";
  }
  return out + "</div>\n";
}

std::string VoteBody(const board::BoardConfig& board) {
  std::string error;
  const auto bytes = ReadFile(board.dataDir + vote::kDataFile, error);
  if (!error.empty()) return "<p>" + EscapeHtml(error) + "</p>";
  vote::VoteData data;
  if (bytes) vote::FromFileImage(*bytes, data);
  if (data.questionCount == 0) return "<p>There are no questions in the booth yet.</p>";
  const auto shared = net::ReadSharedQuestions(board.dataDir + net::interbbs::kStateFile, data);
  std::string out;
  for (int q = 0; q < data.questionCount; ++q) {
    const auto it = std::find_if(shared.begin(), shared.end(), [&](const auto& s) { return s.slot == q; });
    out += Question(data, q, it == shared.end() ? nullptr : &*it);
  }
  return out;
}

std::string AnsiBody(const std::optional<std::string>& path, std::string_view missing) {
  if (!path) return "<p>" + std::string(missing) + "</p>";
  std::string error;
  const auto content = ReadFile(*path, error);
  if (!error.empty()) return "<p>" + EscapeHtml(error) + "</p>";
  if (!content) return "<p>" + std::string(missing) + "</p>";
  return Screen(AnsiToHtml(board::ShownPart(*content)));
}

std::string FortuneBody(std::time_t now) {
  std::string saying = Cp437ToUtf8(fortune::SayingAt(now));
  return "<blockquote><p>" + EscapeHtml(saying) + "</p></blockquote>\n<p>The saying of " + TimeText(now) + ".</p>";
}

std::string IndexBody(std::time_t now) {
  return "<ul>\n<li><a href=\"vote.html\">The voting booth</a></li>\n"
         "<li><a href=\"wall.html\">The graffiti wall</a></li>\n"
         "<li><a href=\"news.html\">The news</a></li>\n"
         "<li><a href=\"fortune.html\">Today's fortune</a></li>\n</ul>\n<p>Made " +
         TimeText(now) + ".</p>";
}

// Links to the newest, newer, older and oldest pages of the wall.
std::string WallNav(std::size_t n, std::size_t count) {
  if (count < 2) return {};
  const auto link = [](std::size_t page, const char* text) {
    return "<a href=\"" + WallPageName(page) + "\">" + text + "</a>";
  };
  std::string out = "<nav class=\"pages\">";
  if (n > 1) out += link(1, "Newest") + link(n - 1, "Newer");
  out += "<span>Page " + std::to_string(n) + " of " + std::to_string(count) + "</span> ";
  if (n < count) out += link(n + 1, "Older") + link(count, "Oldest");
  return out + "</nav>\n";
}

// Where the entry that begins at `from` ends: after its separator (the bold
// red rule, reset, bold again) and the line ends that follow it; the end of
// the text when no separator follows.
std::size_t EntryEnd(std::string_view text, std::size_t from) {
  static constexpr std::string_view kSeparator =
      "\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\x1b[0m\x1b[1m";
  auto at = text.find(kSeparator, from);
  if (at == std::string_view::npos) return text.size();
  at += kSeparator.size();
  for (int ends = 0; ends < 2; ++ends) {
    if (text.substr(at, 2) == "\r\n") {
      at += 2;
    } else if (text.substr(at, 1) == "\n") {
      at += 1;
    }
  }
  return at;
}

// An entry longer than a page (a wall made by hand) is cut after a line end
// where there is one.
std::size_t CutAt(std::string_view text, std::size_t from, std::size_t end, std::size_t most) {
  if (end - from <= most) return end;
  const auto line = text.substr(from, most).rfind('\n');
  return from + (line == std::string_view::npos ? most : line + 1);
}

}  // namespace

WallPages::WallPages(std::string content) : text_(std::move(content)) {
  text_.resize(board::ShownPart(text_).size());  // the part shown is where the file begins
  starts_.push_back(0);
  std::size_t entries = 0;
  for (std::size_t at = 0; at < text_.size();) {
    const std::size_t end = CutAt(text_, at, EntryEnd(text_, at), kWallPageBytes);
    if (entries == kWallEntries || (entries > 0 && end - starts_.back() > kWallPageBytes)) {
      starts_.push_back(at);
      entries = 0;
    }
    ++entries;
    at = end;
  }
  starts_.push_back(text_.size());
}

WallPages WallPages::Unreadable(std::string problem) {
  WallPages wall("");
  wall.problem_ = std::move(problem);
  return wall;
}

std::string WallPages::Ansi(std::size_t n) const {
  const std::string_view page = std::string_view(text_).substr(starts_[n - 1], starts_[n] - starts_[n - 1]);
  // Every separator ends by switching bold on: a later page begins so.
  return n == 1 ? std::string(page) : "\x1b[0m\x1b[1m" + std::string(page);
}

std::string WallPageName(std::size_t n) { return n == 1 ? "wall.html" : "wall-" + std::to_string(n) + ".html"; }

std::optional<std::size_t> WallPageNumber(std::string_view name) {
  if (name == "wall.html") return 1;
  constexpr std::string_view kStart = "wall-", kEnd = ".html";
  if (name.size() <= kStart.size() + kEnd.size() || !name.starts_with(kStart) || !name.ends_with(kEnd)) return {};
  const auto digits = name.substr(kStart.size(), name.size() - kStart.size() - kEnd.size());
  if (digits.size() > 9 || digits[0] < '1' || digits[0] > '9') return {};
  std::size_t n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return {};
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  if (n < 2) return {};
  return n;
}

namespace {

// The signatures of the sysop's wall, newest first.
std::vector<std::string> Signers(std::string_view wall) {
  static constexpr std::string_view kBy = "Above Graffiti By \x1b[1;36m", kEnd = " \x1b[0m\x1b[1m";
  std::vector<std::string> signers;
  for (auto at = wall.find(kBy); at != std::string_view::npos; at = wall.find(kBy, at)) {
    at += kBy.size();
    const auto end = wall.find(kEnd, at);
    if (end == std::string_view::npos) break;
    signers.emplace_back(wall.substr(at, end - at));
    at = end;
  }
  return signers;
}

// A wall shared with other boards: each entry begins with the board it was
// written on, the part after the '@' of its signature on the sysop's wall
// ("Jane Doe@Alpha"), this board's name for its own. Who wrote it stays
// private. Walls that do not agree are shown as they are.
std::string WithBoards(const board::BoardConfig& board, std::string ansi) {
  const std::string here = board.Setting("InterBBS", "Name");
  if (board.Setting("InterBBS", "WallArea").empty() || here.empty()) return ansi;
  std::string error;
  const auto signedWall = ReadFile(board.textDir + graffiti::kWallFileNames[graffiti::kSysopWall], error);
  if (!signedWall) return ansi;
  const std::vector<std::string> signers = Signers(board::ShownPart(*signedWall));
  const std::string_view shown = board::ShownPart(ansi);
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < shown.size(); at = EntryEnd(shown, at)) starts.push_back(at);
  if (starts.size() != signers.size()) return ansi;
  std::string out;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const auto sign = signers[i].rfind('@');
    const std::string from = sign == std::string::npos ? here : signers[i].substr(sign + 1);
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : shown.size();
    out += "\x1b[36m[" + from + "]\x1b[37m\r\n" + std::string(shown.substr(starts[i], end - starts[i]));
  }
  return out;
}

}  // namespace

WallPages ReadWall(const board::BoardConfig& board) {
  std::string error;
  // The public ANSI wall only: the signed one names who wrote what.
  auto content = ReadFile(board.textDir + graffiti::kWallFileNames[graffiti::kAnsiWall], error);
  if (!error.empty()) return WallPages::Unreadable(error);
  return WallPages(content ? WithBoards(board, std::move(*content)) : std::string());
}

std::string IndexPage(const board::BoardConfig& board, const Lobby& lobby, std::time_t now) {
  return Page(board, lobby, "Welcome", IndexBody(now), "Welcome to " + Shown(board.bbsName));
}

std::string VotePage(const board::BoardConfig& board, const Lobby& lobby) {
  return Page(board, lobby, "The voting booth", VoteBody(board));
}

std::string WallPage(const board::BoardConfig& board, const Lobby& lobby, const WallPages& wall, std::size_t n) {
  const std::string title =
      n == 1 ? "The graffiti wall" : "The graffiti wall, page " + std::to_string(n) + " of " + std::to_string(wall.count());
  std::string body;
  if (!wall.problem().empty()) {
    body = "<p>" + EscapeHtml(wall.problem()) + "</p>";
  } else if (wall.empty()) {
    body = "<p>The wall is empty.</p>";
  } else {
    const std::string nav = WallNav(n, wall.count());
    body = nav + Screen(AnsiToHtml(wall.Ansi(n))) + "\n" + nav;
  }
  return Page(board, lobby, title, body);
}

std::string NewsPage(const board::BoardConfig& board, const Lobby& lobby) {
  const auto news = board::FindDisplayFile(board.textDir, "QUORNEWS", board::Graphics::Ansi);
  return Page(board, lobby, "The news", AnsiBody(news, "There is no news."));
}

std::string FortunePage(const board::BoardConfig& board, const Lobby& lobby, std::time_t now) {
  return Page(board, lobby, "Today's fortune", FortuneBody(now));
}

Pages MakePages(const board::BoardConfig& board, std::time_t now, const Lobby& lobby) {
  Pages pages;
  pages["index.html"] = IndexPage(board, lobby, now);
  pages["vote.html"] = VotePage(board, lobby);
  const WallPages wall = ReadWall(board);
  for (std::size_t n = 1; n <= wall.count(); ++n) pages[WallPageName(n)] = WallPage(board, lobby, wall, n);
  pages["news.html"] = NewsPage(board, lobby);
  pages["fortune.html"] = FortunePage(board, lobby, now);
  return pages;
}

bool WritePages(const Pages& pages, const std::string& dir, std::string& error) {
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    error = "cannot make " + dir + ": " + std::strerror(errno);
    return false;
  }
  for (const auto& [name, page] : pages) {
    const std::string path = dir + "/" + name;
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    bool ok = fd >= 0;
    if (ok) {
      ok = ::write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size());
      ok = ::fchmod(fd, 0644) == 0 && ok;
      ok = ::close(fd) == 0 && ok;
      ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
      if (!ok) ::unlink(temp.c_str());
    }
    if (!ok) {
      error = "cannot write " + path + ": " + std::strerror(errno);
      return false;
    }
  }
  // Pages of a wall that was longer when they were written.
  std::size_t n = 2;
  while (pages.count(WallPageName(n)) > 0) ++n;
  while (::unlink((dir + "/" + WallPageName(n)).c_str()) == 0) ++n;
  return true;
}

}  // namespace quor::web
