#include "app/sample_board.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "app/sample_files.h"
#include "board/board.h"
#include "board/files.h"
#include "board/names.h"
#include "board/users.h"
#include "flame/flame.h"
#include "graffiti/wallfiles.h"
#include "host/cp437.h"
#include "msgareas/messages.h"
#include "vote/votedata.h"

namespace quor {
namespace {

// ---------------------------------------------------------------------------
// The texts are files of app/sample/, built in (sample_files.h): UTF-8 with
// LF line ends, written out as CP437 with CR LF. Screens (app/sample/screens/)
// have colour marks in braces ({lblue}, {cls}), one source for both forms:
// the ANSI form turns a mark into its escape sequence, the plain form drops
// it ({cls} becomes a form feed, which the host turns into a cleared screen).
// Lines stay within 79 columns: a full 80-column line makes many terminals
// wrap before the line end arrives, and the screen scrolls.

// A file of app/sample/; a name that is not there stops the build.
consteval std::string_view Sample(std::string_view name) {
  for (const auto& file : sample::kFiles) {
    if (file.name == name) return file.bytes;
  }
  throw "no such file in app/sample/";
}

struct ColourMark {
  std::string_view name;
  std::string_view sgr;  // parameters of ESC [ ... m
};

// Every mark sets the whole attribute, so a colour never inherits a
// background or brightness from the mark before it.
constexpr ColourMark kColourMarks[] = {
    {"reset", "0"},         {"gray", "0;37"},     {"white", "0;1;37"},  {"dgray", "0;1;30"},
    {"blue", "0;34"},       {"lblue", "0;1;34"},  {"green", "0;32"},    {"lgreen", "0;1;32"},
    {"cyan", "0;36"},       {"lcyan", "0;1;36"},  {"red", "0;31"},      {"lred", "0;1;31"},
    {"magenta", "0;35"},    {"lmagenta", "0;1;35"}, {"brown", "0;33"},  {"yellow", "0;1;33"},
};

constexpr char kEsc = '\x1b';

constexpr const char* kDefaultSysop = "Sysop Person";
constexpr const char* kDefaultBbs = "Quorvale Sample Board";
constexpr char kFormFeed = '\f';

enum class Form { Ansi, Plain };

// The names the sample speaks of: {bbs} and {sysop} in a text, {cbbs} the
// BBS name centred on an 80-column line (a line that starts with it). Each
// is its CP437 form (see RecordText), cut to what the host records hold, so
// that no name breaks a screen's columns.
struct Names {
  std::string bbs, sysop;  // UTF-8 of that CP437 form
};

Names ShownNames(const std::string& bbsName, const std::string& sysopName) {
  auto shown = [](const std::string& name, std::size_t most) {
    const std::string cp437 = board::RecordText(name);
    return Cp437ToUtf8(std::string_view(cp437).substr(0, most));
  };
  return {shown(bbsName, sizeof SystemConfigRecord::bbsName - 1), shown(sysopName, sizeof SystemConfigRecord::sysopName - 1)};
}

// The text of a name mark, or nullptr for another mark.
const std::string* NameMark(std::string_view mark, const Names& names, std::string& centred) {
  if (mark == "bbs") return &names.bbs;
  if (mark == "sysop") return &names.sysop;
  if (mark != "cbbs") return nullptr;
  centred = std::string((80 - std::min<std::size_t>(Utf8Length(names.bbs), 79)) / 2, ' ') + names.bbs;
  return &centred;
}

// Appends utf8 as CP437 bytes with CR LF line ends. False, with the reason,
// for a character that CP437 lacks.
bool AppendCp437(std::string& out, std::string_view utf8, std::string& error) {
  std::size_t i = 0;
  while (i < utf8.size()) {
    const int byte = UnicodeToCp437(NextUtf8(utf8, i));  // -1 for broken UTF-8 too
    if (byte < 0) {
      error = "sample text has a character outside code page 437";
      return false;
    }
    if (byte == '\n') out += '\r';
    out += static_cast<char>(byte);
  }
  return true;
}

bool AppendMark(std::string& out, std::string_view name, Form form, const Names& names, std::string& error) {
  std::string centred;
  if (const std::string* text = NameMark(name, names, centred)) return AppendCp437(out, *text, error);
  if (name == "cls") {
    if (form == Form::Plain) {
      out += kFormFeed;
    } else {
      out += kEsc;
      out += "[0m";
      out += kEsc;
      out += "[2J";
      out += kEsc;
      out += "[H";
    }
    return true;
  }
  for (const auto& mark : kColourMarks) {
    if (mark.name != name) continue;
    if (form == Form::Ansi) {
      out += kEsc;
      out += '[';
      out += mark.sgr;
      out += 'm';
    }
    return true;
  }
  error = "sample screen has an unknown mark {" + std::string(name) + "}";
  return false;
}

// The bytes of a screen in the given form.
bool RenderScreen(std::string_view markup, Form form, const Names& names, std::string& out, std::string& error) {
  out.clear();
  while (!markup.empty()) {
    const std::size_t open = markup.find('{');
    if (!AppendCp437(out, markup.substr(0, open), error)) return false;
    if (open == std::string_view::npos) break;
    const std::size_t close = markup.find('}', open);
    if (close == std::string_view::npos) {
      error = "sample screen has an unclosed mark";
      return false;
    }
    if (!AppendMark(out, markup.substr(open + 1, close - open - 1), form, names, error)) return false;
    markup.remove_prefix(close + 1);
  }
  // Whatever the host or module prints next starts from plain colours.
  return AppendMark(out, "reset", form, names, error);
}

// Plain CP437 text (INI files, lists), with CR LF line ends; {bbs} and
// {sysop} stand for the names.
bool RenderText(std::string_view utf8, std::string& out, std::string& error, const Names& names = {}) {
  std::string text(utf8);
  for (const auto& [mark, name] : {std::pair{"{bbs}", &names.bbs}, std::pair{"{sysop}", &names.sysop}}) {
    for (std::size_t at = 0; (at = text.find(mark, at)) != std::string::npos; at += name->size()) {
      text.replace(at, std::strlen(mark), *name);
    }
  }
  out.clear();
  return AppendCp437(out, text, error);
}

// ---------------------------------------------------------------------------
struct Screen {
  const char* name;  // base name: the host shows NAME.ANS or NAME.ASC
  std::string_view markup;
};

// The booth's and the wall's menus end in their prompts: the modules print
// no menu of their own and wait for a key as soon as it is shown. The news
// is shown as a bulletin, and the host adds its "Press Enter" line below it.
// The bulletin lister writes its own "Press [Enter] to exit" over the top
// line of its menu (QUOR) and waits up there, so that line stays empty. The
// random screens (RANDn) are shown in passing.
constexpr Screen kScreens[] = {
    {"QUORVOTE", Sample("screens/QUORVOTE.txt")}, {"QuorWall", Sample("screens/QuorWall.txt")},
    {"QUORNEWS", Sample("screens/QUORNEWS.txt")}, {"QUOR", Sample("screens/QUOR.txt")},
    {"QUOR1", Sample("screens/QUOR1.txt")},       {"QUOR2", Sample("screens/QUOR2.txt")},
    {"QUOR3", Sample("screens/QUOR3.txt")},       {"RAND1", Sample("screens/RAND1.txt")},
    {"RAND2", Sample("screens/RAND2.txt")},       {"RAND3", Sample("screens/RAND3.txt")},
};

// The random screen's list (ANSI.CFG): names of the screens above, at most
// nine characters each.
constexpr std::string_view kScreenList = Sample("ANSI.CFG");

// The last flame: its writer, then the flame itself (at most 80 characters).
constexpr std::string_view kFirstFlame = Sample("FlameMsg.Asc");

// The club roster's clubs.
constexpr std::string_view kClubIni = Sample("Club.Ini");

// The support menu's configuration; {fpath} is the upload directory, which
// depends on where the board is.
constexpr std::string_view kSupportIni = Sample("QUORSUPT.INI");

// The graffiti wall's menu for RIP callers.
constexpr std::string_view kWallRip = Sample("gwallb.rip");

// ---------------------------------------------------------------------------
// The user base holds the sysop and one example caller, who sits on the
// Co-Sysop Council so the roster has a row to show. The booth, the wall and the flame name
// made-up callers of a few weeks: they are text in those files, no users.
constexpr const char* kVoters[] = {"Jane Doe",     "Marcus Webb",     "Rita Okafor",
                                   "Tom Kowalski", "Lena Fischer",    "Dave Brennan",
                                   "Mia Santos",   "Oscar Lindqvist", "Kevin Marsh"};

struct SampleUser {
  const char* name;
  int level;
  const char* comment;
  int daysSinceLastCall;
};

constexpr SampleUser kExampleCaller = {"Jane Doe", 200, "Answers the chat page when the sysop sleeps", 1};

constexpr int kSysopLevel = 32000;

CallDate DaysAgo(int days, int minutesPast) {
  return board::CallDateAt(std::time(nullptr) - days * 86400L - minutesPast * 60L);
}

// ---------------------------------------------------------------------------
// The booth and the wall as a few weeks of callers left them, so a first
// caller finds something in every module.

struct SampleQuestion {
  const char* author;
  const char* question;
  std::array<const char*, 4> answers;  // nullptr after the last
  // The answer (0-based) each of the first callers chose, -1: no vote.
  std::array<int, 9> votes;
};

constexpr SampleQuestion kQuestions[] = {
    {"Rita Okafor", "Best modem speed for door games?",
     {"2400 baud: it builds character", "9600 baud", "14.4k", "28.8k or bust"}, {3, 2, 0, 3, 1, 3, -1, 2, 0}},
    {"Tom Kowalski", "Which door should the sysop put up next?",
     {"A trivia game", "A chess door", "A second graffiti wall", nullptr}, {0, -1, 1, 0, 2, 2, 0, 1, -1}},
    {"Mia Santos", "When do you call?", {"Before breakfast", "Lunch break", "After midnight", nullptr},
     {1, 0, -1, 2, 2, 1, 2, 2, 1}},
};

// Newest first, as the wall keeps them: lines, then who wrote them.
struct SampleGraffiti {
  const char* lines;
  const char* author;
};

constexpr SampleGraffiti kGraffiti[] = {
    {"Oscar was here at 3:12 am. Again.\n", "Oscar Lindqvist"},
    {"Whoever keeps voting for the chess door: meet me in the flame thrower.\n", "Tom Kowalski"},
    {"░▒▓█ QUOR RULEZ █▓▒░  -  ANSI by Dave, 1994 and forever\n", "Dave Brennan"},
    {"First!\n", "Kevin Marsh"},
};

std::string SampleBooth() {
  vote::VoteData data;
  for (const char* voter : kVoters) vote::Enrol(data, voter);
  for (const auto& q : kQuestions) {
    const int slot = data.questionCount++;
    vote::CopyText(data.author[slot], vote::kNameSize, q.author);
    vote::CopyText(data.question[slot], vote::kTextSize, q.question);
    for (const char* answer : q.answers) {
      if (answer != nullptr) vote::AddAnswer(data, slot, answer);
    }
    for (int voter = 0; voter < data.voterCount; ++voter) {
      if (q.votes[voter] >= 0) vote::RecordVote(data, voter, slot, q.votes[voter]);
    }
  }
  const vote::VoteBytes bytes = vote::EncodeVoteData(data);
  return std::string(bytes.begin(), bytes.end());
}

// The wall in the module's own form, as a caller's save would have left it.
bool SampleWall(graffiti::WallFile wall, std::string& out, std::string& error) {
  out.clear();
  for (const auto& entry : kGraffiti) {
    if (!AppendCp437(out, entry.lines, error)) return false;
    for (const char c : graffiti::WallSeparator(wall, entry.author)) {
      if (c == '\n') out += '\r';
      out += c;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Files. Nothing that exists is ever replaced, whatever the letter case of
// its name: the host finds display files in any case, so a sysop's
// "quorvote.ans" must not get a "QUORVOTE.ANS" next to it that shadows it.

bool ExistsAnyCase(const std::string& path) {
  std::error_code code;
  return std::filesystem::exists(board::ResolveCase(path), code);
}

// Moves a finished temporary to path unless path exists by now: a link
// never replaces a file, and where there are no hard links a rename after a
// last look does nearly as well.
bool MoveIntoPlace(const std::string& temporary, const std::string& path, std::string& error) {
  if (::link(temporary.c_str(), path.c_str()) == 0 || errno == EEXIST || ExistsAnyCase(path)) {
    std::remove(temporary.c_str());
    return true;
  }
  if (std::rename(temporary.c_str(), path.c_str()) == 0) return true;
  error = "cannot create " + path + ": " + std::strerror(errno);
  std::remove(temporary.c_str());
  return false;
}

// A temporary of this process's own beside path (the file layer's, so no
// other init's and nothing planted there); nullptr with the reason.
std::FILE* CreateBeside(const std::string& path, std::string& temporary, std::string& error) {
  std::FILE* file = board::CreateTempFile(path + ".", temporary);
  if (file == nullptr) error = "cannot create a temporary for " + path + ": " + std::strerror(errno);
  return file;
}

// Writes bytes to a new file by way of a temporary, so that a failed write
// leaves no half file behind for a second init to keep.
bool WriteNew(const std::string& path, const std::string& bytes, std::string& error) {
  if (ExistsAnyCase(path)) return true;
  std::string temporary;
  std::FILE* file = CreateBeside(path, temporary, error);
  if (file == nullptr) return false;
  // The mode a plain create gives the file (the layer makes its temporaries
  // 0644): what the sample's files have always had.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::chmod(temporary.c_str(), 0666 & ~mask);
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (std::fclose(file) != 0 || !written) {
    error = "cannot write " + temporary + ": " + std::strerror(errno);
    std::remove(temporary.c_str());
    return false;
  }
  return MoveIntoPlace(temporary, path, error);
}

// An empty temporary beside path for SQLite to fill, which takes it for a
// new database; "" with the reason.
std::string DatabaseBeside(const std::string& path, std::string& error) {
  std::string temporary;
  std::FILE* file = CreateBeside(path, temporary, error);
  if (file == nullptr) return "";
  std::fclose(file);
  return temporary;
}

struct Layout {
  std::string home, textDir, dataDir, ripDir;  // each ends in '/'
  std::string sysopName = kDefaultSysop;
  std::string bbsName = kDefaultBbs;
  Names names() const { return ShownNames(bbsName, sysopName); }
};

// The directories and sysop of the board as the board reads them from its
// quor.ini (ours, or the one that was there), so that a second init fills
// the directories the board uses. A line that is not valid INI is the
// board's to complain about; init reads what it can.
Layout ReadLayout(const std::string& home) {
  board::BoardConfig config;
  config.home = home;
  board::ReadIni(home + "quor.ini", config.values);
  board::SetDirectories(config);
  Layout layout{home, config.textDir, config.dataDir, config.ripDir};
  if (const std::string sysop = config.Setting("System", "SysopName"); !sysop.empty()) layout.sysopName = sysop;
  if (const std::string bbs = config.Setting("System", "BBSName"); !bbs.empty()) layout.bbsName = bbs;
  return layout;
}

bool MakeDirectory(const std::string& dir, std::string& error) {
  std::error_code code;
  std::filesystem::create_directories(dir, code);
  if (code) {
    error = "cannot create " + dir + ": " + code.message();
    return false;
  }
  return true;
}

bool WriteScreens(const Layout& layout, std::string& error) {
  std::string bytes;
  const Names names = layout.names();
  for (const auto& screen : kScreens) {
    const std::string base = layout.textDir + screen.name;
    if (!RenderScreen(screen.markup, Form::Ansi, names, bytes, error) || !WriteNew(base + ".ANS", bytes, error)) {
      return false;
    }
    if (!RenderScreen(screen.markup, Form::Plain, names, bytes, error) || !WriteNew(base + ".ASC", bytes, error)) {
      return false;
    }
  }
  return true;
}

bool WriteText(const std::string& path, std::string_view utf8, std::string& error, const Names& names = {}) {
  std::string bytes;
  return RenderText(utf8, bytes, error, names) && WriteNew(path, bytes, error);
}

bool WriteWalls(const Layout& layout, std::string& error) {
  std::string bytes;
  for (const auto wall : {graffiti::kPlainWall, graffiti::kAnsiWall, graffiti::kSysopWall}) {
    if (!SampleWall(wall, bytes, error) || !WriteNew(layout.textDir + graffiti::kWallFileNames[wall], bytes, error)) {
      return false;
    }
  }
  return true;
}

// Uploads go to the sample file area, named in full so the host needs no
// idea of where the board is; a home too deep for the 80-character field
// gets the path relative to it.
std::string UploadPath(const Layout& layout) {
  std::error_code code;
  std::string path = std::filesystem::absolute(layout.home + "files/", code).lexically_normal().string();
  if (code || path.size() > 80) path = "files/";
  return path;
}

// The file area [FileArea QUOR] of quor.ini: two small files and their
// FILES.BBS.
constexpr std::string_view kFilesBbs = Sample("FILES.BBS");
constexpr std::string_view kQuorInfo = Sample("QUORINFO.TXT");
constexpr std::string_view kWelcome = Sample("WELCOME.TXT");

bool WriteFileArea(const Layout& layout, std::string& error) {
  const std::string dir = layout.home + "files/";
  return MakeDirectory(dir, error) && WriteText(dir + "FILES.BBS", kFilesBbs, error) &&
         WriteText(dir + "QUORINFO.TXT", kQuorInfo, error) && WriteText(dir + "WELCOME.TXT", kWelcome, error, layout.names());
}

bool WriteSupportIni(const Layout& layout, std::string& error) {
  const std::string path = layout.dataDir + "QUORSUPT.INI";
  if (ExistsAnyCase(path)) return true;  // its upload directory is the sysop's now
  std::string text(kSupportIni);
  text.replace(text.find("{fpath}"), 7, UploadPath(layout));
  return WriteText(path, text, error);
}

bool AddUser(board::UserBase& users, const board::User& user, std::string& error) {
  if (users.Add(user, error)) return true;
  error = "cannot add " + user.name + ": " + error;
  return false;
}

bool AddUsers(const std::string& path, const std::string& sysopName, std::string& error) {
  board::UserBase users(path);
  board::User sysop;
  sysop.name = sysopName;
  sysop.level = kSysopLevel;
  sysop.comment = "Runs this board and keeps the lights on";
  if (!AddUser(users, sysop, error)) return false;
  if (board::IsSameName(sysopName, kExampleCaller.name)) return true;  // the sysop has the example's name
  board::User caller;
  caller.name = kExampleCaller.name;
  caller.level = kExampleCaller.level;
  caller.comment = kExampleCaller.comment;
  caller.lastCall = DaysAgo(kExampleCaller.daysSinceLastCall, 17);
  return AddUser(users, caller, error);
}

// The user base is filled in a temporary file and moved into place whole, so
// a failure leaves no half-filled base that a second init would keep (users
// are added only when there is no base yet).
bool WriteUsers(const Layout& layout, std::string& error) {
  const std::string path = layout.home + "users.db";
  if (ExistsAnyCase(path)) return true;
  const std::string temporary = DatabaseBeside(path, error);
  if (temporary.empty()) return false;
  if (!AddUsers(temporary, layout.sysopName, error)) {
    std::remove(temporary.c_str());
    return false;
  }
  return MoveIntoPlace(temporary, path, error);
}

// The sysop's welcome in the general message area; {bbs} is the board's name.
constexpr std::string_view kWelcomeMessage = Sample("welcome.msg");

// Filled in a temporary file and moved into place whole, as the user base is.
bool WriteMessageBase(const Layout& layout, std::string& error) {
  const std::string path = layout.home + msgareas::kMessageBaseFile;
  if (ExistsAnyCase(path)) return true;
  const std::string temporary = DatabaseBeside(path, error);
  if (temporary.empty()) return false;
  try {
    msgareas::MessageBase base(temporary);
    msgareas::Message welcome;
    welcome.area = "MAIN";
    welcome.from = layout.sysopName;
    welcome.to = "All";
    welcome.subject = "Welcome to the board";
    welcome.date = std::time(nullptr);
    welcome.body = std::string(kWelcomeMessage);
    welcome.body.replace(welcome.body.find("{bbs}"), 5, layout.bbsName);
    base.Post(welcome);
  } catch (const msgareas::MessageBaseError& e) {
    error = "cannot create " + path + ": " + e.what();
    std::remove(temporary.c_str());
    return false;
  }
  return MoveIntoPlace(temporary, path, error);
}

// The new quor.ini with the board's names ({sysop}, {bbs}) as given, in
// UTF-8; its message areas are a general one, where the sysop's welcome
// waits, and mail.
std::string BoardIni(const SampleNames& names) {
  const std::string sysop = names.sysop.empty() ? std::string(kDefaultSysop) : names.sysop;
  const std::string bbs = names.bbs.empty() ? std::string(kDefaultBbs) : names.bbs;
  const std::string_view text = Sample("quor.ini");
  std::string ini;
  // One pass: a name holding a mark's text stays as it is.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t open = text.find('{', at);
    ini += text.substr(at, open - at);
    if (open == std::string_view::npos) break;
    if (text.substr(open).starts_with("{sysop}")) {
      ini += sysop;
      at = open + 7;
    } else if (text.substr(open).starts_with("{bbs}")) {
      ini += bbs;
      at = open + 5;
    } else {
      ini += '{';
      at = open + 1;
    }
  }
  return ini;
}

}  // namespace

bool CreateSampleBoard(const std::string& dirGiven, std::string& error, const SampleNames& names) {
  const std::string home = dirGiven.empty() ? std::string("./") : board::WithSlash(dirGiven);
  if (!MakeDirectory(home, error)) return false;
  if (!WriteNew(home + "quor.ini", BoardIni(names), error)) return false;
  const Layout layout = ReadLayout(home);
  for (const auto* dir : {&layout.textDir, &layout.dataDir, &layout.ripDir}) {
    if (!MakeDirectory(*dir, error)) return false;
  }
  return WriteScreens(layout, error) &&
         WriteText(layout.textDir + "ANSI.CFG", kScreenList, error) &&
         WriteText(layout.textDir + flame::kFlameFile, kFirstFlame, error) &&
         WriteWalls(layout, error) &&
         WriteNew(layout.dataDir + vote::kDataFile, SampleBooth(), error) &&
         WriteText(layout.dataDir + "Club.Ini", kClubIni, error) &&
         WriteFileArea(layout, error) && WriteSupportIni(layout, error) &&
         WriteText(layout.ripDir + "gwallb.rip", kWallRip, error) &&
         WriteUsers(layout, error) && WriteMessageBase(layout, error);
}

}  // namespace quor
