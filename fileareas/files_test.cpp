// File areas: which areas and files a caller may see, what a typed name or
// a module's request may reach, the names uploads get, and the screens of
// the sysop's console.
#include "fileareas/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "board/files.h"
#include "session/visit.h"
#include "testing/testing.h"

namespace quor::fileareas {
namespace {

namespace fs = std::filesystem;
using testing::TestBoard;

// The exact moment is 04:26:40 UTC, so a zone more than about four and a half hours behind UTC
// would show 2026-12-22. Tests that compare printed dates therefore set TZ to UTC first. Visits
// also use it as their fixed clock.
constexpr std::time_t kWhen = 1798000000;  // 2026-12-23 UTC

// Tests write their settings before calling this. LoadBoard's error text is attached to the
// expectation, so a config that is refused says why in the test output.
board::BoardConfig Load(const TestBoard& board) {
  std::string error;
  auto config = board::LoadBoard(board.home(), error);
  EXPECT_TRUE(config) << error;
  return *config;
}

// Sets access and modification time. lutimes changes a symbolic link itself and does not follow
// it, so a link to /etc/passwd leaves that file alone and a dangling link can still be stamped.
void Touch(const std::string& path) {
  const timeval times[2] = {{kWhen, 0}, {kWhen, 0}};
  ::lutimes(path.c_str(), times);
}

// Four areas a caller may see by level, and two that nobody may.
void WriteAreas(const TestBoard& board) {
  // The paths come in three spellings: relative with a closing slash, relative without one, and
  // absolute. The level test expects the same absolute form ending in '/' from all three. QUOR has
  // no Level and so counts as level 0.
  board.Setting("FileArea QUOR", "Path", "files/");
  board.Setting("FileArea QUOR", "Title", "QUOR Pex Files");
  board.Setting("FileArea Mid", "Path", "mid");
  board.Setting("FileArea Mid", "Level", "20");
  board.Setting("FileArea SYSOP", "Path", board.home() + "sysop/");
  board.Setting("FileArea SYSOP", "Title", "Sysop Only");
  board.Setting("FileArea SYSOP", "Level", "100");
  board.Setting("FileArea NOPATH", "Title", "No path");
  board.Setting("FileArea BAD", "Path", "bad/");
  board.Setting("FileArea BAD", "Level", "high");
  // The directory of BAD exists too, so its Level of "high" is what keeps the area from being
  // offered, not a missing directory.
  for (const char* dir : {"files", "mid", "sysop", "bad"}) fs::create_directory(board.home() + dir);
}

// Keeps the order of the areas, so comparing the result checks the sorting as well as the choice.
std::vector<std::string> Names(const std::vector<FileArea>& areas) {
  std::vector<std::string> names;
  for (const auto& area : areas) names.push_back(area.name);
  return names;
}

TEST(FileAreas, LevelsDecideWhichAreasASelectionReaches) {
  TestBoard board;
  WriteAreas(board);
  const auto config = Load(board);
  struct Case {
    int level;
    const char* selection;
    const char* area;  // null: the caller gets the list instead
  };
  // Levels 19 and 20, and 99 and 100, stand on either side of a limit: a caller exactly at an
  // area's level sees it. QUO and QUORX show that the whole name must match, not a beginning of
  // it. BAD and NOPATH stay out of reach even at level 32000.
  const Case cases[] = {
      {0, "QUOR", "QUOR"},    {0, "quor", "QUOR"},   {0, "Mid", nullptr},     {19, "MID", nullptr},
      {20, "mid", "MID"},     {0, "SYSOP", nullptr}, {99, "sysop", nullptr},  {100, "SYSOP", "SYSOP"},
      {32000, "BAD", nullptr}, {32000, "NOPATH", nullptr}, {0, "", nullptr}, {0, "QUO", nullptr},
      {0, "QUORX", nullptr},
  };
  for (const auto& c : cases) {
    const auto areas = AreasFor(config, c.level);
    const FileArea* found = FindArea(areas, c.selection);
    // A null result and a null expectation both become "", so one comparison covers found and not
    // found. The pointer from FindArea points into areas, which must stay alive until here.
    EXPECT_EQ(found != nullptr ? found->name : "", c.area != nullptr ? c.area : "") << c.level << " " << c.selection;
  }
  EXPECT_EQ(Names(AreasFor(config, 0)), (std::vector<std::string>{"QUOR"}));
  // MID comes before QUOR although WriteAreas sets QUOR first: the order is by name, not by place
  // in quor.ini. The area menu numbers its choices in this order.
  EXPECT_EQ(Names(AreasFor(config, 20)), (std::vector<std::string>{"MID", "QUOR"}));
  EXPECT_EQ(Names(AreasFor(config, 32000)), (std::vector<std::string>{"MID", "QUOR", "SYSOP"}));
  const auto all = AreasFor(config, 32000);
  EXPECT_EQ(all[0].title, "MID");  // no Title: the name
  EXPECT_EQ(all[0].path, board.home() + "mid/");
  EXPECT_EQ(all[1].path, board.home() + "files/");
  EXPECT_EQ(all[2].path, board.home() + "sysop/");
}

// An area as a caller meets it: files that may be listed and sent among
// ones that may not.
struct AreaFixture {
  // Members are initialised in the order they are declared: dir needs board's home and area needs
  // dir, so these three must stay in this order.
  TestBoard board;
  std::string dir = board.home() + "files/";
  FileArea area{"QUOR", "QUOR Pex Files", dir, 0};
  AreaFixture() {
    fs::create_directory(dir);
    fs::create_directory(dir + "sub");
    // The file writes readme.txt while the disk has README.TXT, so descriptions have to match in
    // any letter case. The line starting with blanks and '|' continues the description above it.
    // MISSING.ZIP has no file and must not appear, and the escape codes of zeta.bin must not reach
    // the caller's screen.
    board.Write("files/FILES.BBS",
                "readme.txt  Read me first\r\n"
                "   | and a second line\r\n"
                "GAME.ZIP    A game whose description goes on for longer than a listing line has room\r\n"
                "MISSING.ZIP Not on disk\r\n"
                "zeta.bin    \x1b[31mred\x1b[0m\r\n");
    // The quotes allow a name with a blank, and text from the \x04 on is not shown. The literal is
    // split after \x04 because a hex escape takes in all hex digits that follow, and the 4 and D
    // of "4DOS" would become part of it. readme.txt already has a description from FILES.BBS,
    // which wins.
    board.Write("files/DESCRIPT.ION", "\"long name.txt\" A long one\x04" "4DOS data\r\nnotes.txt Notes\r\nreadme.txt ignored\r\n");
    // The size is the number of bytes written for the file. notes.txt is empty and is still
    // listed. The last two must stay hidden, one for its leading dot and the other for the escape
    // character in its name.
    const std::pair<const char*, std::size_t> files[] = {
        {"README.TXT", 10}, {"GAME.ZIP", 123456}, {"long name.txt", 1}, {"notes.txt", 0}, {"zeta.bin", 7},
        {"a-file-with-a-name-too-long-for-its-column.dat", 5}, {".profile", 3}, {"esc\x1b[2Jname", 4}};
    for (const auto& [name, size] : files) board.Write(std::string("files/") + name, std::string(size, 'x'));
    ::symlink((dir + "GAME.ZIP").c_str(), (dir + "inside-link").c_str());
    ::symlink("/etc/passwd", (dir + "outside-link").c_str());
    ::symlink((dir + "nowhere").c_str(), (dir + "dangling-link").c_str());
    ::symlink((dir + "sub").c_str(), (dir + "dir-link").c_str());
    ::mkfifo((dir + "fifo").c_str(), 0644);
    // Runs last, because writing a file sets its time anew. A link keeps a stamp of its own, while
    // inside-link is listed with the size of GAME.ZIP, the file it leads to.
    for (const auto& entry : fs::directory_iterator(dir)) Touch(entry.path().string());
  }
};

TEST(FileAreas, ListingShowsOnlyWhatTheCallerMaySeeWithDescriptions) {
  ::setenv("TZ", "UTC", 1);
  AreaFixture fixture;
  const auto entries = ListArea(fixture.area);
  // Names are padded to 12 columns and sizes right-aligned in 8, so descriptions start after 34
  // columns. For GAME.ZIP, 34 plus the 43 characters up to "longer" make 77; " than" would make
  // 82, past the limit of 79, so it wraps. A longer name is not cut but pushes the rest to the
  // right. Escape characters turn into blanks. Files of FILES.BBS come first, then those described
  // only in DESCRIPT.ION, then the others by name.
  EXPECT_EQ(ListingText(fixture.area, entries),
            "\nFiles in QUOR Pex Files\n\n"
            "README.TXT         10 2026-12-23  Read me first\n"
            "                                  and a second line\n"
            "GAME.ZIP       123456 2026-12-23  A game whose description goes on for longer\n"
            "                                  than a listing line has room\n"
            "zeta.bin            7 2026-12-23   [31mred [0m\n"
            "long name.txt        1 2026-12-23  A long one\n"
            "notes.txt           0 2026-12-23  Notes\n"
            "a-file-with-a-name-too-long-for-its-column.dat        5 2026-12-23\n"
            "inside-link    123456 2026-12-23\n");
  // The link is sent as the file it points to.
  const FileEntry* link = FindEntry(entries, "inside-link");
  ASSERT_NE(link, nullptr);
  // The expected path is resolved too, since the scratch directory may itself lie behind a
  // symbolic link and the plain strings would then differ.
  EXPECT_EQ(link->path, fs::canonical(fixture.dir + "GAME.ZIP").string());
}

TEST(FileAreas, ATypedNameReachesOnlyAListedFile) {
  AreaFixture fixture;
  const auto entries = ListArea(fixture.area);
  struct Case {
    const char* typed;
    const char* file;  // null: no file
  };
  // The name is compared with the listed names and not opened as a path, so even "./README.TXT"
  // and "files/README.TXT" find nothing although the file is there. MISSING.ZIP shows that a line
  // in FILES.BBS alone does not make a file available.
  const Case cases[] = {
      {"README.TXT", "README.TXT"}, {"readme.txt", "README.TXT"}, {"game.zip", "GAME.ZIP"},
      {"../x", nullptr},           {"/etc/passwd", nullptr},     {".profile", nullptr},
      {"FILES.BBS", nullptr},      {"descript.ion", nullptr},    {"sub", nullptr},
      {"outside-link", nullptr},   {"dangling-link", nullptr},   {"dir-link", nullptr},
      {"fifo", nullptr},           {"MISSING.ZIP", nullptr},     {"", nullptr},
      {"files/README.TXT", nullptr}, {"./README.TXT", nullptr},
  };
  for (const auto& c : cases) {
    const FileEntry* entry = FindEntry(entries, c.typed);
    if (c.file == nullptr) {
      EXPECT_EQ(entry, nullptr) << c.typed << " reached " << (entry ? entry->path : "");
    } else {
      ASSERT_NE(entry, nullptr) << c.typed;
      EXPECT_EQ(entry->path, fs::canonical(fixture.dir + c.file).string()) << c.typed;
    }
  }
}

TEST(FileAreas, AModulesRequestIsHonouredInsideTheBoardsDirectoriesOnly) {
  TestBoard board;
  WriteAreas(board);
  board.Write("data/results.txt", "results");
  board.Write("text/NEWS.ASC", "news");
  board.Write("sysop/secret.txt", "secret");
  board.Write("files/ok.txt", "ok");
  ::symlink("/etc/passwd", (board.data() + "passwd-link").c_str());
  const auto config = Load(board);
  struct Case {
    std::string request;
    int level;
    std::string file;  // empty: refused
  };
  // What counts is where the resolved path ends up. "data/../quor.ini" begins in the data
  // directory but leads to the home, which is not itself an allowed directory, and passwd-link
  // lies in data but points outside. The sysop's file is granted at level 100 and refused at 0. A
  // relative path is refused even when such a file exists, and so is a directory.
  const Case cases[] = {
      {board.data() + "RESULTS.TXT", 0, board.data() + "results.txt"},
      {board.data() + "results.txt", 0, board.data() + "results.txt"},
      {board.text() + "news.asc", 0, board.text() + "NEWS.ASC"},
      {board.home() + "files/ok.txt", 0, board.home() + "files/ok.txt"},
      {board.home() + "sysop/secret.txt", 100, board.home() + "sysop/secret.txt"},
      {board.home() + "sysop/secret.txt", 0, ""},
      {board.data() + "../quor.ini", 0, ""},
      {board.home() + "quor.ini", 0, ""},
      {board.data() + "passwd-link", 0, ""},
      {"/etc/passwd", 0, ""},
      {"data/results.txt", 0, ""},
      {board.data(), 0, ""},
      {board.data() + "NOSUCH.TXT", 0, ""},
  };
  for (const auto& c : cases) {
    const auto found = TrustedFile(config, c.level, c.request);
    // canonical throws for a path that does not exist, the empty one included, so a refusal is
    // compared as "" without calling it.
    EXPECT_EQ(found.value_or(""), c.file.empty() ? "" : fs::canonical(c.file).string()) << c.request;
  }
}

TEST(FileAreas, UploadNamesAreSafeBaseNames) {
  const std::string longStem(100, 'a');
  struct Case {
    std::string sent;
    std::string kept;
  };
  // Replacement goes byte by byte: the two UTF-8 bytes of one accented letter give two
  // underscores. Dots are stripped from the front only, so "..." leaves nothing and becomes
  // "upload", while x.tar.gz keeps its dots. With ".zip" taking 4 of the 64 characters, 60 remain
  // for the stem; without an extension all 64 go to the name.
  const Case cases[] = {
      {"report.zip", "report.zip"},
      {"../x", "x"},
      {"/etc/passwd", "passwd"},
      {".profile", "profile"},
      {"..", "upload"},
      {"...", "upload"},
      {"", "upload"},
      {"sub/dir/x.tar.gz", "x.tar.gz"},
      {"C:\\DOS\\GAME.EXE", "GAME.EXE"},
      {"my file (1).zip", "my_file__1_.zip"},
      {"na\xc3\xafve.txt", "na__ve.txt"},
      {"new\nline;rm -rf", "new_line_rm_-rf"},
      {longStem + ".zip", std::string(60, 'a') + ".zip"},
      {longStem, std::string(64, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeUploadName(c.sent), c.kept) << c.sent;
}

TEST(FileAreas, UploadsNeverReplaceAFile) {
  TestBoard board;
  const std::string target = board.home() + "files/";
  fs::create_directory(target);
  fs::create_directory(board.home() + "in");
  board.Write("files/TAKEN.TXT", "the sysop's");
  const std::string sixtyFour = std::string(60, 'b') + ".zip";
  board.Write("files/" + sixtyFour, "old");
  struct Case {
    std::string safe;
    std::string placed;
  };
  // The cases share one directory and depend on their order. TAKEN.TXT becomes -3 because the
  // sysop's file has the plain name and taken-2.txt, from the case before, blocks -2 in any letter
  // case. For the 64-character name the stem shrinks from 60 to 58, so that 58 + 2 for "-2" + 4
  // for ".zip" is 64 again.
  const Case cases[] = {
      {"new.txt", "new.txt"},
      {"taken.txt", "taken-2.txt"},
      {"TAKEN.TXT", "TAKEN-3.TXT"},
      {"new.txt", "new-2.txt"},
      {"FILES.BBS", "FILES-2.BBS"},  // would become the area's descriptions
      {"descript.ion", "descript-2.ion"},
      {sixtyFour, std::string(58, 'b') + "-2.zip"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The counter goes up here and is used again on the next line, so each case has a source file
    // of its own. It must be gone afterwards: PlaceUpload moves the file and leaves no copy.
    const std::string from = board.home() + "in/" + std::to_string(++n);
    board.Write("in/" + std::to_string(n), c.safe);
    EXPECT_EQ(PlaceUpload(from, target, c.safe).value_or("(none)"), c.placed);
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(board.Read("files/" + c.placed), c.safe);
  }
  EXPECT_EQ(board.Read("files/TAKEN.TXT"), "the sysop's");
  EXPECT_EQ(board.Read("files/" + sixtyFour), "old");
}

// Nodes taking uploads of one name at the same moment each keep theirs.
TEST(FileAreas, UploadsOfOneNameAtOnceAllLand) {
  TestBoard board;
  const std::string target = board.home() + "files/";
  fs::create_directory(target);
  fs::create_directory(board.home() + "in");
  constexpr int kNodes = 6;
  // The pipe is a starting gate. The children block reading it until no process holds its write
  // end any more, which happens when the parent closes it after the last fork. Without it the
  // first child could finish before the last one starts, and the names would hardly be contested.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> nodes;
  for (int n = 0; n < kNodes; ++n) {
    board.Write("in/" + std::to_string(n), "from node " + std::to_string(n));
    const pid_t pid = ::fork();
    if (pid == 0) {
      char start;
      ::close(go[1]);
      // Nothing is ever written, so a result of 0 means end of file. The child has to close its
      // own copy of the write end first, or it would keep the pipe open and wait for itself.
      const bool read = ::read(go[0], &start, 1) == 0;  // all start when the pipe closes
      const auto name = PlaceUpload(board.home() + "in/" + std::to_string(n), target, "same.txt");
      ::_exit(read && name ? 0 : 1);
    }
    nodes.push_back(pid);
  }
  ::close(go[0]);
  ::close(go[1]);
  for (const pid_t pid : nodes) {
    // If waitpid fails, the -1 stays and does not count as a normal exit, so the expectation
    // fails.
    int status = -1;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Which node gets which name is left to chance, so only the contents are compared. Each node
  // wrote a different text; an upload that replaced another would leave fewer than six in the set.
  std::set<std::string> contents;
  for (const auto& entry : fs::directory_iterator(target)) contents.insert(board.Read("files/" + entry.path().filename().string()));
  EXPECT_EQ(contents.size(), static_cast<std::size_t>(kNodes));
}

TEST(FileAreas, TransferSettings) {
  struct Case {
    const char* timeout;
    const char* maxUpload;
    int seconds;
    std::uint64_t bytes;
  };
  // A null leaves the key out of quor.ini. Zero, negative and unreadable values fall back to the
  // defaults of 60 seconds and 50M instead of meaning no limit. Units count in 1024s and in either
  // letter case, and 2G is 2147483648, one more than a signed 32-bit number holds.
  const Case cases[] = {
      {nullptr, nullptr, 60, 50 * 1024 * 1024}, {"5", "2000", 5, 2000},  {"120", "1K", 120, 1024},
      {"0", "10m", 60, 10 * 1024 * 1024},       {"x", "junk", 60, 50 * 1024 * 1024},
      {"-3", "0", 60, 50 * 1024 * 1024},        {"30", "2G", 30, 2ULL * 1024 * 1024 * 1024},
  };
  for (const auto& c : cases) {
    // A new board for each case, so that a setting from the case before cannot stand in for a
    // missing one.
    TestBoard board;
    if (c.timeout != nullptr) board.Setting("Files", "TransferTimeout", c.timeout);
    if (c.maxUpload != nullptr) board.Setting("Files", "MaxUpload", c.maxUpload);
    const auto limits = TransferLimits(Load(board));
    EXPECT_EQ(limits.timeoutSeconds, c.seconds) << (c.timeout ? c.timeout : "-");
    EXPECT_EQ(limits.maxBytes, c.bytes) << (c.maxUpload ? c.maxUpload : "-");
  }
}

// --- The screens, at the sysop's console ------------------------------------

// A module that calls one menu function: argv[1] its number, argv[2] its data.
int CallsAMenuFunction(int argc, char** argv) {
  HostMenuFunction(std::atoi(argv[1]), argc > 2 ? argv[2] : nullptr);
  HostPrint("|back");
  return 0;
}

// Plays a whole visit with keys as the caller's typing and returns the screen as plain text. The
// time is fixed, pauses are off and ANSI is off, so the result can be compared character for
// character. The board is loaded anew for each call, and args reach the module from argv[1] on.
std::string Visit(const TestBoard& board, int level, const std::vector<std::string>& args, const std::string& keys,
                  std::optional<int> screenLength = std::nullopt) {
  session::VisitOptions options;
  options.screenLength = screenLength;
  options.board = Load(board);
  options.userName = "Guest Caller";
  options.level = level;
  options.fixedTime = kWhen;
  options.noPause = true;
  options.terminal.ansi = false;
  terminal::ScriptLine line(keys);
  {
    // The inner block ends the visit before the output is read. The line is declared outside it
    // because the visit uses the line and the output is taken from it afterwards.
    quor::session::Visit visit(options, line);
    visit.Run(session::SuiteModule{"test", CallsAMenuFunction}, args);
  }
  std::string out = line.output();
  for (std::size_t at; (at = out.find("\r\n")) != std::string::npos;) out.replace(at, 2, "\n");
  return out;
}

TEST(FileAreas, AnUnknownSelectionOffersTheAreasByNumber) {
  ::setenv("TZ", "UTC", 1);
  TestBoard board;
  WriteAreas(board);
  board.Write("mid/one.txt", "1");
  Touch(board.home() + "mid/one.txt");
  const std::string list = "\nFile areas:\n\n  1  MID\n  2  QUOR Pex Files\n\nArea number (Enter to go back): ";
  struct Case {
    int level;
    std::string selection;
    std::string keys;
    std::string shown;
  };
  // In "1\r\r" the first Enter closes the number and the second answers the prompt after the
  // listing. Number 3 is one past the two areas. A selection that matches goes straight to its
  // area, so "quor" needs no keys. MID at level 0 gets the same list as an unknown name, without
  // any sign that the area exists.
  const Case cases[] = {
      {20, "", "1\r\r",
       list + "1\n\n\nFiles in MID\n\none.txt             1 2026-12-23\n\nPress [Enter] to continue \n|back"},
      {20, "NOSUCH", "3\r", list + "3\n\nThere is no file area 3.\n|back"},
      {20, "", "\r", list + "\n|back"},
      {20, "quor", "", "\nThere are no files in QUOR Pex Files.\n|back"},
      {0, "MID", "\r", "\nFile areas:\n\n  1  QUOR Pex Files\n\nArea number (Enter to go back): \n|back"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Visit(board, c.level, {"31", c.selection}, c.keys), c.shown) << c.level << " " << c.selection;
  }
  TestBoard empty;
  EXPECT_EQ(Visit(empty, 0, {"31", "QUOR"}, ""), "\nThere are no file areas for you on this board.\n|back");
}

// The listing begins a screen of its own: however low the screen before it
// ended, the first page shows the heading and files before "More".
TEST(FileAreas, AListingsFirstPageHoldsFiles) {
  TestBoard board;
  WriteAreas(board);
  // Thirty files overflow even the 24-row screen, so "More" must appear. Two-digit numbers from 10
  // on make the order by name the same as the order by number, and f10.txt the first file.
  for (int i = 10; i < 40; ++i) board.Write("mid/f" + std::to_string(i) + ".txt", "x");
  for (const int rows : {9, 10, 24}) {
    SCOPED_TRACE(rows);
    const std::string shown = Visit(board, 20, {"31", ""}, "1\rn", rows);
    const std::size_t heading = shown.find("Files in MID");
    const std::size_t more = shown.find("More (Y/n)?");
    ASSERT_NE(more, std::string::npos) << shown;
    // The search starts at the heading. If the heading or the file is missing, the result is npos,
    // which is not below more, so the test fails then as well. That more was found is asserted
    // first, since an npos there would let any position pass.
    EXPECT_LT(shown.find("f10.txt", heading), more) << shown;
  }
}

TEST(FileAreas, TheConsoleSaysWhereFilesAre) {
  TestBoard board;
  WriteAreas(board);
  board.Write("data/results.txt", "results");
  board.Write("files/GAME.ZIP", "game");
  const std::string files = fs::canonical(board.home() + "files").string();
  struct Case {
    std::vector<std::string> args;
    std::string keys;
    std::string shown;
  };
  // The typed "../data/results.txt" is refused although the first case gets that very file through
  // "/F": a caller's name is looked up in the listing only. Download paths are shown with links
  // resolved, while upload directories are shown as the board's home plus the setting, with a
  // closing slash added where it is missing.
  const Case cases[] = {
      {{"32", "/F" + board.data() + "RESULTS.TXT"}, "",
       "\nThe file is at " + fs::canonical(board.data() + "results.txt").string() + ".\n|back"},
      {{"32", "/F/etc/passwd"}, "", "\nThat file cannot be sent.\n|back"},
      {{"32", "QUOR"}, "game.zip\r", "\nFile to download (Enter to go back): game.zip\n\nThe file is at " + files +
                                          "/GAME.ZIP.\n|back"},
      {{"32", "QUOR"}, "../data/results.txt\r",
       "\nFile to download (Enter to go back): ../data/results.txt\n\nThere is no file ../data/results.txt in "
       "QUOR Pex Files.\n|back"},
      {{"33", board.home() + "files"}, "", "\nTo upload, copy the files into " + board.home() + "files/.\n|back"},
      {{"33", "files/"}, "", "\nTo upload, copy the files into " + board.home() + "files/.\n|back"},
      {{"33", "nosuch/"}, "", "\nThe upload directory " + board.home() + "nosuch/ does not exist.\n|back"},
      {{"33", ""}, "", "\nThere is no upload directory for this menu.\n|back"},
  };
  for (const auto& c : cases) EXPECT_EQ(Visit(board, 0, c.args, c.keys), c.shown) << c.args[1];
}

// What `quor serve` clears at its start: the private directories of
// transfers whose process has gone, wherever uploads and downloads make them.
TEST(FileAreas, LeftoversOfTransfersAreClearedInEveryPlaceTheyAreMade) {
  TestBoard scratch;
  // The board sits one level below the scratch directory, so the second area and the temporary
  // directory can lie outside the board's home.
  const std::string home = scratch.home() + "bbs/";
  ASSERT_EQ(std::system((testing::QuorBinary() + " init " + home + " > /dev/null").c_str()), 0);
  std::string ini;
  ASSERT_TRUE(board::ReadWholeFile(home + "data/QUORSUPT.INI", ini));
  const std::size_t fpath = ini.find("FPATH=");
  ASSERT_NE(fpath, std::string::npos);
  // Only the text up to the line end is replaced, so the other keys of the file stay as init wrote
  // them. FPATH then names a directory that is not a file area and is found through this setting
  // alone.
  ini.replace(fpath, ini.find('\n', fpath) - fpath, "FPATH=up/");
  std::ofstream(home + "data/QUORSUPT.INI", std::ios::binary | std::ios::trunc) << ini;
  std::ofstream(home + "quor.ini", std::ios::app) << "\n[FileArea OTHER]\nPath=" << scratch.home() << "other/\n";
  const std::string tmp = scratch.home() + "tmp/";
  const std::vector<std::string> leftovers = {home + "files/.quor-upload-a1", scratch.home() + "other/.quor-upload-b2",
                                              home + "up/.quor-upload-c3", home + "pending/.quor-upload-d4",
                                              tmp + "quor-send-e5"};
  const std::string kept = home + "files/.quor-keep";
  // The inner directory makes each leftover non-empty, so a plain rmdir would not remove it.
  // create_directories also makes the parents, such as up/ and pending/.
  for (const auto& dir : leftovers) fs::create_directories(dir + "/inner");
  fs::create_directories(kept);
  // Comes after the inner directories are made, because adding an entry to a directory sets its
  // modification time to now.
  for (const auto& dir : leftovers) fs::last_write_time(dir, fs::file_time_type::clock::now() - std::chrono::hours(1));
  std::string error;
  const auto config = board::LoadBoard(home, error);
  ASSERT_TRUE(config) << error;
  ::setenv("TMPDIR", tmp.c_str(), 1);
  std::vector<std::string> log;
  RemoveTransferLeftovers(*config, [&](const std::string& event) { log.push_back(event); });
  ::unsetenv("TMPDIR");
  for (const auto& dir : leftovers) EXPECT_FALSE(fs::exists(dir)) << dir;
  EXPECT_TRUE(fs::exists(kept));
  // One line covers all places. The four .quor-upload- directories count as uploads and
  // quor-send-e5 as the download, with the singular used for one.
  EXPECT_EQ(log, (std::vector<std::string>{"cleanup removed what 4 uploads and 1 download of nodes that had gone left behind"}));
}

TEST(FileAreas, TheSampleBoardHasOneAreaThatTheSupportMenuUses) {
  TestBoard scratch;
  const std::string home = scratch.home() + "bbs/";
  ASSERT_EQ(std::system((testing::QuorBinary() + " init " + home + " > /dev/null").c_str()), 0);
  std::string error;
  const auto config = board::LoadBoard(home, error);
  ASSERT_TRUE(config) << error;
  const auto areas = AreasFor(*config, 0);
  ASSERT_EQ(areas.size(), 1u);
  const auto entries = ListArea(areas[0]);
  ASSERT_EQ(entries.size(), 2u);
  // The size is asserted before this loop and the area count before areas[0], so a changed sample
  // board fails with a message instead of an index out of range.
  for (const auto& entry : entries) EXPECT_FALSE(entry.description.empty()) << entry.name;
  std::string fil, fpath;
  ASSERT_TRUE(board::IniLookup(home + "data/QUORSUPT.INI", "FIL", fil));
  ASSERT_TRUE(board::IniLookup(home + "data/QUORSUPT.INI", "FPATH", fpath));
  // Empty: the caller picks from the areas of their level, this one and any
  // the sysop adds.
  EXPECT_EQ(fil, "");
  EXPECT_EQ(FindArea(areas, fil), nullptr);
  // Both sides are resolved, so a different spelling of the same directory, such as a closing
  // slash, does not matter. canonical throws if either is missing, so this also checks that init
  // made the directory.
  EXPECT_EQ(fs::canonical(fpath), fs::canonical(areas[0].path));
}

}  // namespace
}  // namespace quor::fileareas
