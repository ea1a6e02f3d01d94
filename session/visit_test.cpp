// The host itself, driven by small test modules.
#include "session/visit.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>

#include "board/files.h"
#include "host/cp437.h"
#include "testing/clocked_line.h"
#include "testing/testing.h"

namespace quor::session {
namespace {

using testing::TestBoard;

std::function<void()> body;  // what the test module does
int TestMain(int, char**) {
  body();
  return 0;
}

struct Outcome {
  EndHow how;
  std::string output;
  std::string trace;
};

Outcome Play(const TestBoard& board, const std::string& keys, std::function<void()> fn,
             terminal::TerminalMode mode = {}, bool rip = false) {
  std::string error;
  VisitOptions options;
  options.board = *board::LoadBoard(board.home(), error);
  options.fixedTime = 1798000000;
  options.noPause = true;
  options.terminal = mode;
  options.rip = rip;
  std::ostringstream trace;
  options.trace = &trace;
  terminal::ScriptLine line(keys);
  body = std::move(fn);
  const SuiteModule module{"test", TestMain};
  Visit visit(options, line);
  const EndHow how = visit.Run(module, {});
  return {how, line.output(), trace.str()};
}

TEST(CallClock, TimeCreditedForAChatMovesTheCallsEndOn) {
  std::int64_t nowMs = 0;
  CallTimer timer({10, true, 0}, [&nowMs] { return nowMs; }, 0);
  EXPECT_EQ(timer.MinutesLeft(300), 5);
  timer.Credit(120);  // two minutes of chat
  EXPECT_EQ(timer.MinutesLeft(300), 7);
  nowMs = 10 * 60000;  // the call's first end
  EXPECT_FALSE(KeyWait(timer).Next().ends);
  nowMs = 12 * 60000;
  EXPECT_TRUE(KeyWait(timer).Next().ends);
}

TEST(HostOutput, ColourCodesFormFeedAndCp437BecomeTerminalBytes) {
  TestBoard board;
  constexpr auto kBox = Cp437("\1╔═╗\n\f");
  const auto ansi = Play(board, "", [&] { HostPrint("%s", kBox.c_str()); });
  // The visit ends with the terminal's own attributes again.
  EXPECT_EQ(ansi.output, "\x1b[0;37m\xC9\xCD\xBB\r\n\x1b[0m\x1b[2J\x1b[H\x1b[0m");
  const auto utf8 = Play(board, "", [&] { HostPrint("%s", kBox.c_str()); }, {.ansi = true, .utf8 = true});
  EXPECT_EQ(utf8.output, "\x1b[0;37m╔═╗\r\n\x1b[0m\x1b[2J\x1b[H\x1b[0m");
  const auto plain = Play(board, "", [&] {
    HostPrint("%s", kBox.c_str());
    HostGotoXY(3, 4);
    HostSetAttribute(0x1F);
  }, {.ansi = false});
  EXPECT_EQ(plain.output, "\xC9\xCD\xBB\r\n\r\n");
  EXPECT_NE(ansi.trace.find(R"({"call":"HostPrint","text":"\u0001╔═╗\n\f"})"), std::string::npos)
      << ansi.trace;
}

// Short texts are formatted on the stack, longer ones on the heap: every
// length around the edge comes out whole, and an empty print is traced.
TEST(HostOutput, PrintedTextsOfEveryLengthComeOutWhole) {
  TestBoard board;
  for (const std::size_t n : {0, 1, 510, 511, 512, 513, 5000}) {
    const std::string text(n, 'x');
    const auto r = Play(board, "", [&] { HostPrint("%s%d", text.c_str(), 7); }, {.ansi = false});
    EXPECT_EQ(r.output, text + "7") << n;
  }
  const auto empty = Play(board, "", [] { HostPrint("%s", ""); });
  EXPECT_NE(empty.trace.find(R"({"call":"HostPrint","text":""})"), std::string::npos);
}

TEST(HostOutput, AttributeAndCursorSequences) {
  TestBoard board;
  const auto r = Play(board, "", [] {
    HostSetAttribute(0x5E);  // yellow on magenta
    HostGotoXY(10, 3);
    HostClearEol();
  });
  EXPECT_EQ(r.output, "\x1b[0;1;33;45m\x1b[3;10H\x1b[K\x1b[0m");
  EXPECT_NE(r.trace.find(R"({"call":"HostGotoXY","column":10,"row":3})"), std::string::npos);
}

TEST(HostOutput, CallerTextIsNeverAFormat) {
  TestBoard board;
  const auto r = Play(board, "", [] { HostPrint("%s", "100% %n %s"); });
  EXPECT_EQ(r.output, "100% %n %s");
}

TEST(HostInput, TabWaitsForEnterAndReadsNothingAfterIt) {
  TestBoard board;
  int key = 0;
  const auto r = Play(board, "xy\rZ", [&] {
    HostPrint("Press Enter\t");
    key = HostWaitKey();
  });
  EXPECT_EQ(key, 'Z');  // x and y were eaten by the wait, Enter ended it
  EXPECT_EQ(r.how, EndHow::Return);
}

TEST(HostInput, LineInputLimitsFiltersAndEdits) {
  struct Case {
    const char* keys;
    int max;
    int mode;
    const char* expected;
  };
  const Case cases[] = {
      {"hello world\r", 5, kInputAll, "hello"},
      {"ab\x08" "c\r", 10, kInputAll, "ac"},
      {"\x08\x08x\r", 10, kInputAll, "x"},
      {"a\x1b" "b\x01\x7f" "c\r", 10, kInputAll, "ac"},  // ESC and ^A are not text; DEL erases b
      {"a\x1b[Ab\r", 10, kInputAll, "ab"},              // arrow key dropped whole
      {"1a2b3\r", 2, kInputNumber, "12"},
      {"\r", 59, kInputNoField, ""},
      {"x\r\ny\r", 10, kInputAll, "x"},                 // CR LF is one Enter
      {"jane  doe-x\r", 20, kInputWordCaps, "Jane  Doe-x"},  // after a blank, not after a dash
      {"a\x08" "bc 1d\r", 20, kInputUpperCase | kInputNoField, "BC 1D"},
  };
  for (const auto& c : cases) {
    TestBoard board;
    char buffer[64];
    std::memset(buffer, 'Z', sizeof buffer);
    Play(board, c.keys, [&] { HostInputLine(buffer, c.max, c.mode); });
    EXPECT_STREQ(buffer, c.expected) << c.keys;
  }
}

TEST(HostInput, EndOfInputIsCarrierLossAtOnce) {
  TestBoard board;
  bool after = false;
  const auto r = Play(board, "V", [&] {
    HostWaitForKeys("Vv\r");
    HostWaitKey();
    after = true;
  });
  EXPECT_EQ(r.how, EndHow::Carrier);
  EXPECT_FALSE(after);
  EXPECT_NE(r.trace.find(R"({"event":"end","module":"test","how":"carrier"})"), std::string::npos);
}

TEST(HostEnd, ExitFromAnyDepthAndHangUp) {
  TestBoard board;
  const auto exited = Play(board, "", [] {
    HostExit();
  });
  EXPECT_EQ(exited.how, EndHow::Exit);
  const auto hung = Play(board, "", [] { HostHangUp(); });
  EXPECT_EQ(hung.how, EndHow::Hangup);
  const auto loggedOff = Play(board, "", [] { HostMenuFunction(kMenuLogOff); });
  EXPECT_EQ(loggedOff.how, EndHow::Logoff);
  EXPECT_NE(loggedOff.trace.find(R"({"call":"HostMenuFunction","number":9,"data":null})"), std::string::npos);
}

TEST(DisplayFiles, FoundWhateverTheCaseWithFallbackByGraphics) {
  TestBoard board;
  board.Write("text/quorvote.ans", "ANSI\x1b[0m");
  board.Write("text/QuorVote.Asc", "PLAIN");
  board.Write("text/QUORVOTE.RIP", "RIP");
  auto show = [] { HostMenuFunction(kMenuShowFile, "QUORVOTE"); };
  EXPECT_EQ(Play(board, "", show).output, "ANSI\x1b[0m\x1b[0m");
  EXPECT_EQ(Play(board, "", show, {.ansi = false}).output, "PLAIN");
  EXPECT_EQ(Play(board, "", show, {}, true).output, "RIP");
  board.Remove("text/quorvote.ans");
  EXPECT_EQ(Play(board, "", show).output, "PLAIN");
  board.Remove("text/QuorVote.Asc");
  EXPECT_EQ(Play(board, "", show, {.ansi = false}).output, "");
}

TEST(DisplayFiles, SauceAndEverythingAfterCtrlZAreNotSent) {
  TestBoard board;
  std::string sauce = "SAUCE00" + std::string(121, ' ');
  board.Write("text/A.ANS", "shown\x1a" "hidden" + sauce);
  board.Write("text/B.ANS", "shown too" + sauce);
  EXPECT_EQ(Play(board, "", [] { HostMenuFunction(kMenuShowFile, "A"); }).output, "shown");
  EXPECT_EQ(Play(board, "", [] { HostMenuFunction(kMenuShowFile, "B"); }).output, "shown too");
}

TEST(DisplayFiles, NamesThatCouldLeaveTheDirectoryAreRefused) {
  TestBoard board;
  board.Write("SECRET.ANS", "secret");
  board.Write("text/OK.ANS", "ok");
  for (const char* name : {"../SECRET", "..", "/etc/passwd", "sub/OK", "O\x01K", "", "."}) {
    EXPECT_EQ(Play(board, "", [&] { HostMenuFunction(kMenuShowFile, name); }).output, "") << name;
  }
}

TEST(DisplayFiles, BulletinPagesByScreenLength) {
  TestBoard board;
  std::string text;
  for (int i = 1; i <= 30; ++i) text += "line " + std::to_string(i) + "\r\n";
  board.Write("text/LONG.ASC", text);
  // Screen of 24: a More prompt after 23 lines; "n" stops there.
  const auto stopped = Play(board, "n", [] { HostMenuFunction(kMenuBulletin, "LONG"); }, {.ansi = false});
  EXPECT_NE(stopped.output.find("line 23\r\nMore (Y/n)? "), std::string::npos);
  EXPECT_EQ(stopped.output.find("line 24"), std::string::npos);
  const auto read = Play(board, " \r", [] { HostMenuFunction(kMenuBulletin, "LONG"); }, {.ansi = false});
  EXPECT_NE(read.output.find("line 30"), std::string::npos);
  EXPECT_EQ(read.how, EndHow::Return);
}

TEST(DisplayFiles, AFileTallerThanTheScreenShowsAScreenAtATime) {
  TestBoard board;
  std::string lines, wide;
  for (int i = 1; i <= 30; ++i) lines += "line " + std::to_string(i) + "\r\n";
  for (char c = 'a'; c < 'a' + 12; ++c) wide += std::string(159, c) + "\r\n";  // two rows each
  board.Write("text/WALL.ASC", lines);
  board.Write("text/WIDE.ASC", wide);
  board.Write("text/WALL.RIP", lines);
  struct Case {
    const char* what;
    const char* file;
    const char* before;  // what the module printed first
    std::string lastShown;
    std::string held;
  };
  const Case cases[] = {
      {"a page is the screen less the prompt's row", "WALL", "", "line 23\r\n", "line 24"},
      {"rows the module printed stay in view", "WALL", "\fTitle\n", "line 22\r\n", "line 23"},
      {"a long line takes the rows it wraps to", "WIDE", "", std::string(80, 'l'),
       std::string(79, 'l') + "\r\nafter"},
  };
  for (const auto& c : cases) {
    const auto show = [&] {
      HostPrint("%s", c.before);
      HostMenuFunction(kMenuShowFile, c.file);
      HostPrint("after");
    };
    const auto stopped = Play(board, "n", show, {.ansi = false});
    EXPECT_NE(stopped.output.find(c.lastShown + "More (Y/n)? "), std::string::npos) << c.what << stopped.output;
    EXPECT_EQ(stopped.output.find(c.held), std::string::npos) << c.what;
    EXPECT_TRUE(stopped.output.ends_with("More (Y/n)? \r\r\nafter")) << c.what;  // the module goes on
    const auto read = Play(board, " ", show, {.ansi = false});
    EXPECT_NE(read.output.find(c.held), std::string::npos) << c.what;
    EXPECT_EQ(read.how, EndHow::Return) << c.what << ": one prompt, and no Enter to wait for";
  }
  // What fits, and a RIP scene, whose lines are no rows, come whole.
  lines.resize(lines.find("line 24"));
  board.Write("text/FITS.ASC", lines + "\x1b[0m");
  const auto fits = Play(board, "", [] { HostMenuFunction(kMenuShowFile, "FITS"); }, {.ansi = false});
  EXPECT_EQ(fits.output, lines);
  EXPECT_EQ(fits.how, EndHow::Return);
  const auto rip = Play(board, "", [] { HostMenuFunction(kMenuShowFile, "WALL"); }, {}, true);
  EXPECT_EQ(rip.output.find("More"), std::string::npos);
  EXPECT_EQ(rip.how, EndHow::Return);
}

TEST(Files, TextModeAndCaseInsensitiveNames) {
  TestBoard board;
  board.Write("data/BRAEVOTE.DAT", std::string("\x00\xFF\r\n", 4));
  board.Write("data/notes.txt", "one\r\ntwo\rthree\r\n");
  std::string binary, lines;
  Play(board, "", [&] {
    const std::string data = SystemConfig().dataPath;
    std::FILE* f = HostOpen((data + "braevote.dat").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buffer[8];
    binary.assign(buffer, std::fread(buffer, 1, sizeof buffer, f));
    std::fclose(f);
    f = HostOpen((data + "NOTES.TXT").c_str(), "rt");
    ASSERT_NE(f, nullptr);
    for (int c; (c = std::fgetc(f)) != EOF;) lines.push_back(static_cast<char>(c));
    std::fclose(f);
    f = HostOpen((data + "New.Log").c_str(), "a+t");
    std::fputs("a\nb\n", f);
    std::fclose(f);
  });
  EXPECT_EQ(binary, std::string("\x00\xFF\r\n", 4));
  EXPECT_EQ(lines, "one\ntwo\rthree\n");
  EXPECT_EQ(board.Read("data/New.Log"), "a\r\nb\r\n");
}

TEST(IniValues, AnySectionAnyCaseCutToMax) {
  TestBoard board;
  board.Write("data/T.INI", "[One]\nName=Quorvale Board\n[Two]\nLEVEL=00100\n");
  char value[8] = "unset";
  int found = 0, missing = 1;
  const auto r = Play(board, "", [&] {
    const std::string path = std::string(SystemConfig().dataPath) + "t.ini";
    found = HostIniValue(path.c_str(), "name", value, 7);
    missing = HostIniValue(path.c_str(), "nothing", value, 7);
  });
  EXPECT_EQ(found, 1);
  EXPECT_EQ(missing, 0);
  EXPECT_STREQ(value, "Quorval");
  EXPECT_NE(r.trace.find(R"("key":"name","max":7,"result":true,"value":"Quorval"})"), std::string::npos);
}
}  // namespace
}  // namespace quor::session

namespace quor::session {
namespace {

TEST(HostOutput, LowBytesAreCp437SymbolsExceptTheControlsTheHostUses) {
  TestBoard board;
  auto print = [] { HostPrint("%s", "\x10\x11\x1e\x1f\r\n\b\x7f"); };
  EXPECT_EQ(Play(board, "", print, {.ansi = true, .utf8 = true}).output, "►◄▲▼\r\r\n\b⌂");
  EXPECT_EQ(Play(board, "", print).output, "\x10\x11\x1e\x1f\r\r\n\b\x7f");
}

TEST(HostInput, RipActiveIsTraced) {
  TestBoard board;
  bool rip = false;
  const auto r = Play(board, "", [&] { rip = HostRipActive(); }, {}, true);
  EXPECT_TRUE(rip);
  EXPECT_NE(r.trace.find(R"({"call":"HostRipActive","result":true})"), std::string::npos);
}
}  // namespace
}  // namespace quor::session

namespace quor::session {
namespace {

int InnerWaits(int, char**) {
  HostWaitKey();
  return 0;
}
int InnerExits(int, char**) { HostExit(); }
int InnerHangsUp(int, char**) {
  HostHangUp();
  return 0;
}
int Outer(int, char** argv) {
  HostMenuFunction(kMenuRunModule, argv[1]);
  HostPrint("back");
  HostWaitKey();
  return 0;
}

TEST(HostEnd, AModuleStartedByAnotherEndsBothOnlyWhenTheCallEnds) {
  const SuiteModule modules[] = {{"waits", InnerWaits}, {"exits", InnerExits}, {"hangs", InnerHangsUp}};
  struct Case {
    const char* command;
    const char* keys;
    EndHow outer;
    const char* innerEnd;
  };
  const Case cases[] = {
      {"WAITS.PEX", "", EndHow::Carrier, "carrier"},
      {"waits", "ab", EndHow::Return, "return"},
      {"Exits.pex", "a", EndHow::Return, "exit"},
      {"hangs", "a", EndHow::Hangup, "hangup"},
  };
  for (const auto& c : cases) {
    TestBoard board;
    std::string error;
    VisitOptions options;
    options.board = *board::LoadBoard(board.home(), error);
    options.noPause = true;
    options.modules = modules;
    std::ostringstream trace;
    options.trace = &trace;
    terminal::ScriptLine line(c.keys);
    Visit visit(options, line);
    EXPECT_EQ(visit.Run({"outer", Outer}, {c.command}), c.outer) << c.command;
    const std::string inner = std::string("\"how\":\"") + c.innerEnd + "\"}";
    EXPECT_NE(trace.str().find(inner), std::string::npos) << c.command << "\n" << trace.str();
    EXPECT_EQ(trace.str().find("back") != std::string::npos, c.outer == EndHow::Return) << c.command;
  }
}
// What a module needs to replace a stored file safely: a file created new
// or not at all, syncs that reach the disk (and that tests can fail), and
// temporaries of the process's own.
TEST(Files, ExclusiveCreateSyncAndOwnTemporaries) {
  TestBoard board;
  TestBoard outside;
  outside.Write("data/target", "outside");
  board.Write("data/There.txt", "kept");
  ::symlink((outside.data() + "target").c_str(), (board.data() + "Link.txt").c_str());
  ::symlink((outside.data() + "missing").c_str(), (board.data() + "Dangling.txt").c_str());
  std::vector<std::string> seen;
  board::SetFaultHook([&](std::string_view op, const std::string& path) {
    if (op == "sync" || op == "create") seen.push_back(std::string(op) + " " + path);
    return op == "sync" && path.find("Fails") != std::string::npos ? ENOSPC : 0;
  });
  std::string temps[2];
  Play(board, "", [&] {
    const std::string data = SystemConfig().dataPath;
    for (const char* taken : {"There.txt", "Link.txt", "Dangling.txt"}) {
      EXPECT_EQ(HostOpen((data + taken).c_str(), "w+x"), nullptr) << taken;
    }
    std::FILE* text = HostOpen((data + "New.txt").c_str(), "wx");
    ASSERT_NE(text, nullptr);
    std::fputs("a\n", text);
    EXPECT_EQ(HostSync(text), 0);
    EXPECT_EQ(board.Read("data/New.txt"), "a\r\n");  // on its way to the disk before the close
    std::fclose(text);
    std::FILE* failing = HostOpen((data + "Fails.txt").c_str(), "w+x");
    ASSERT_NE(failing, nullptr);
    EXPECT_EQ(HostSync(failing), ENOSPC);
    std::fclose(failing);
    EXPECT_EQ(HostSyncDir((data + "New.txt").c_str()), 0);
    EXPECT_EQ(HostSyncDir(SystemConfig().textPath), 0);

    char name[256];
    for (std::string& temp : temps) {
      std::FILE* f = HostCreateTemp(data.c_str(), name, sizeof name);
      ASSERT_NE(f, nullptr);
      temp = name;
      std::fputs("b\n", f);  // binary: no CR added
      EXPECT_EQ(HostSync(f), 0);
      std::fclose(f);
    }
    char small[8];
    EXPECT_EQ(HostCreateTemp(data.c_str(), small, sizeof small), nullptr);
  });
  board::SetFaultHook(nullptr);

  EXPECT_EQ(board.Read("data/There.txt"), "kept");
  EXPECT_EQ(outside.Read("data/target"), "outside");
  EXPECT_FALSE(outside.Exists("data/missing"));
  EXPECT_NE(temps[0], temps[1]);
  for (const std::string& temp : temps) {
    EXPECT_EQ(temp.rfind(board.data(), 0), 0u) << temp;
    EXPECT_EQ(temp.find('/', board.data().size()), std::string::npos) << temp;
    EXPECT_EQ(board.Read(temp.substr(board.home().size())), "b\n");
  }
  // The five named files and the two temporaries: nothing left by the one
  // whose name did not fit.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(board.data()), {}), 7);
  const std::vector<std::string> expected = {
      "sync " + board.data() + "New.txt", "sync " + board.data() + "Fails.txt", "sync " + board.data(),
      "sync " + board.text(),             "create " + board.data(),             "sync " + temps[0],
      "create " + board.data(),           "sync " + temps[1],                   "create " + board.data()};
  EXPECT_EQ(seen, expected);
}


// --- The call's time -----------------------------------------------------------

// The notices a caller got, in order: the time warnings and the end.
std::vector<std::string> TimeNotices(const std::string& output) {
  std::vector<std::string> notices;
  for (std::size_t at = 0; (at = output.find("You have ", at)) != std::string::npos;) {
    const std::size_t end = output.find('.', at);
    notices.push_back(output.substr(at, end + 1 - at));
    at = end;
  }
  if (output.find("Your time is up for this call.") != std::string::npos) notices.push_back("time up");
  return notices;
}

int WaitsThenTypes(int, char**) {
  HostWaitKey();
  char text[20];
  HostInputLine(text, 19, 0);
  HostWaitKey();
  return 0;
}

// A caller near the end of the call is warned at 5, 2 and 1 minutes left,
// once each, at a wait for a key; never in the middle of a typed line, and
// a wait that comes late gives one notice with the minutes as they are.
TEST(CallTime, WarnedAtFiveTwoAndOneMinutesLeft) {
  struct Case {
    const char* name;
    int minutes;
    std::vector<std::pair<std::int64_t, std::string>> keys;  // at ms, bytes
    std::vector<std::string> notices;
    std::string echoBefore;  // typed text echoed before the first warning
  };
  const std::string five = "You have 5 minutes left in this call.";
  const std::string two = "You have 2 minutes left in this call.";
  const std::string one = "You have 1 minute left in this call.";
  const Case cases[] = {
      {"silent to the end", 10, {}, {five, two, one, "time up"}, ""},
      {"typing through the warnings", 10, {{0, "x"}, {0, "ab"}, {510000, "c\r"}}, {two, one, "time up"}, "abc"},
      {"a call of two minutes", 2, {}, {one, "time up"}, ""},
      {"a call of one minute", 1, {}, {"time up"}, ""},
  };
  for (const auto& c : cases) {
    TestBoard board;
    testing::ClockedLine line;
    for (const auto& [ms, bytes] : c.keys) line.At(ms, bytes);
    line.CloseAt(std::int64_t{c.minutes} * 60000 + 1000);
    std::string error;
    VisitOptions options;
    options.board = *board::LoadBoard(board.home(), error);
    options.noPause = true;
    options.enforceTime = true;
    options.minutes = c.minutes;
    options.clock = line.clock();
    EndHow how;
    {
      Visit visit(options, line);
      how = visit.Run({"test", WaitsThenTypes}, {});
    }
    EXPECT_EQ(how, EndHow::Time) << c.name;
    EXPECT_EQ(line.now, std::int64_t{c.minutes} * 60000) << c.name;
    EXPECT_EQ(TimeNotices(line.output), c.notices) << c.name << ": " << line.output;
    if (!c.echoBefore.empty()) {
      EXPECT_LT(line.output.find(c.echoBefore), line.output.find("You have ")) << c.name << ": " << line.output;
    }
  }
}

}  // namespace
}  // namespace quor::session
