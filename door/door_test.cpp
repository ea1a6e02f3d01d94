// The door as a BBS runs it: the quor binary with a drop file, on a pty or
// an inherited telnet socket, and what the visit makes of the drop file.
#include "door/door.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/users.h"
#include "door/door_testing.h"
#include "host/host.h"
#include "suite/modules.h"
#include "testing/testing.h"

namespace quor::door {
namespace {

using namespace std::string_literals;
using namespace door_testing;
using testing::TestBoard;

// --- What a drop file makes of a visit --------------------------------------

board::BoardConfig Board(const TestBoard& board) {
  std::string error;
  auto config = board::LoadBoard(board.home(), error);
  EXPECT_TRUE(config) << error;
  return *config;
}

TEST(DoorOptions, CallerNameTimeAndTerminalComeFromTheDropFile) {
  TestBoard board;
  DoorArgs args;
  std::string error;
  auto door32 = *ParseDropFile("DOOR32.SYS", Door32(2, 5), error);
  session::VisitOptions o = DoorVisitOptions(args, Board(board), door32);
  EXPECT_EQ(o.userName, "Janey");  // the alias first
  EXPECT_EQ(o.minutes, 45);
  EXPECT_FALSE(o.screenLength);    // DOOR32.SYS has none: the terminal's or the board's
  EXPECT_EQ(o.board.sysopName, "Sysop Person");
  EXPECT_EQ(o.board.bbsName, "Test Board");  // line 4 is the BBS software, not the board
  EXPECT_EQ(o.bbsMenu, "Synchronet");
  EXPECT_TRUE(o.enforceTime);
  EXPECT_EQ(o.idleSeconds, 300);
  EXPECT_FALSE(o.terminal.utf8);
  EXPECT_TRUE(o.terminal.ansi);

  door32.alias.clear();
  door32.rip = true;
  door32.ansi = false;
  args.charset = "utf8";
  args.idleSeconds = 0;
  o = DoorVisitOptions(args, Board(board), door32);
  EXPECT_EQ(o.userName, "Jane Doe");
  EXPECT_TRUE(o.rip && o.terminal.ansi && o.terminal.utf8);
  EXPECT_EQ(o.idleSeconds, 0);

  board.Setting("Door", "Name", "Real");
  EXPECT_EQ(DoorVisitOptions(args, Board(board), *ParseDropFile("DOOR32.SYS", Door32(2, 5), error)).userName,
            "Jane Doe");

  auto doorSys = *ParseDropFile("DOOR.SYS", DoorSys(), error);
  doorSys.sysopName = "Big Boss";
  o = DoorVisitOptions(args, Board(board), doorSys);
  EXPECT_EQ(o.board.sysopName, "Big Boss");
  EXPECT_EQ(o.screenLength, 24);
  EXPECT_EQ(o.bbsMenu, "BBS");

  const std::string dorInfo =
      "Night Shift BBS\r\nAl\r\nBoss\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\nJane\r\nDoe\r\nX\r\n0\r\n50\r\n7\r\n-1\r\n";
  o = DoorVisitOptions(args, Board(board), *ParseDropFile("DORINFO1.DEF", dorInfo, error));
  EXPECT_EQ(o.board.bbsName, "Night Shift BBS");
  EXPECT_EQ(o.board.sysopName, "Al Boss");
  EXPECT_EQ(o.userName, "Jane Doe");
  EXPECT_FALSE(o.terminal.ansi);
  EXPECT_EQ(o.minutes, 7);
}

// A line on which no key ever comes, closed after a few waits; each wait
// moves its clock on.
class SilentLine final : public terminal::Line {
 public:
  int Read(int timeoutMs) override {
    waits.push_back(timeoutMs);
    now += timeoutMs;
    return waits.size() >= 4 ? kClosed : kTimeout;
  }
  std::int64_t now = 0;
  bool Write(std::string_view bytes) override {
    output.append(bytes);
    return true;
  }
  std::vector<int> waits;
  std::string output;
};

int WaitsForAKey(int, char**) {
  HostWaitKey();
  return 0;
}

int AsksForBbsServices(int, char**) {
  HostMenuFunction(23, "1");
  HostMenuFunction(32, "/F/tmp/results.txt");
  HostPrint("done");
  return 0;
}

TEST(DoorVisit, IdleWarnsThenEndsAndTimeLimitsWaitInHourSteps) {
  TestBoard board;
  struct Case {
    int idle;
    int minutes;
    session::EndHow how;
    std::vector<int> waits;
    const char* warning;  // null: none
    bool timeUp;
  };
  const Case cases[] = {
      // Warned 30 seconds before the end, or half the time before.
      {300, 60, session::EndHow::Idle, {270000, 30000}, "Are you still there? Press a key within 30 seconds.\r\n", false},
      {10, 60, session::EndHow::Idle, {5000, 5000}, "Are you still there? Press a key within 5 seconds.\r\n", false},
      // The wait for a long time limit is not the caller's idleness.
      {7200, 600, session::EndHow::Idle, {3600000, 3570000, 30000}, "Press a key within 30 seconds.", false},
      {0, 600, session::EndHow::Carrier, {3600000, 3600000, 3600000, 3600000}, nullptr, false},
      {0, 1, session::EndHow::Time, {60000}, nullptr, true},  // too short a call for a warning
      {300, 0, session::EndHow::Time, {}, nullptr, true},
  };
  for (const auto& c : cases) {
    SilentLine line;
    session::VisitOptions options;
    options.board = Board(board);
    options.fixedTime = 1798000000;
    options.enforceTime = true;
    options.idleSeconds = c.idle;
    options.minutes = c.minutes;
    options.clock = [&line] { return line.now; };
    const session::SuiteModule module{"test", WaitsForAKey};
    session::EndHow how;
    {
      session::Visit visit(options, line);
      how = visit.Run(module, {});
    }
    EXPECT_EQ(how, c.how) << c.idle << "/" << c.minutes;
    EXPECT_EQ(line.waits, c.waits) << c.idle << "/" << c.minutes;
    EXPECT_EQ(Has(line.output, "Are you still there?"), c.warning != nullptr) << line.output;
    if (c.warning != nullptr) {
      EXPECT_TRUE(Has(line.output, c.warning)) << line.output;
    }
    EXPECT_EQ(Has(line.output, "No key for too long: the call ends."), c.warning != nullptr);
    EXPECT_EQ(Has(line.output, "Your time is up for this call."), c.timeUp);
  }
}

TEST(DoorVisit, BbsServicesNameTheBbsMenu) {
  TestBoard board;
  std::string error;
  session::VisitOptions options =
      DoorVisitOptions({}, Board(board), *ParseDropFile("DOOR32.SYS", Door32(0, 0), error));
  options.fixedTime = 1798000000;
  options.noPause = true;
  terminal::ScriptLine line("");
  const session::SuiteModule module{"test", AsksForBbsServices};
  {
    session::Visit visit(options, line);
    EXPECT_EQ(visit.Run(module, {}), session::EndHow::Return);
  }
  EXPECT_EQ(line.output(),
            "\r\nMessage areas are in the Synchronet menu.\r\n"
            "\r\nThat file cannot be sent.\r\n"  // the door's own, and outside the board
            "done");
}

// --- The door on a terminal and on a socket --------------------------------

TEST(Door, PtyVisitWithDoor32OrDoorSysRunsRawAndRestoresTheTerminal) {
  for (const bool door32 : {true, false}) {
    DoorBoard door;
    Pty pty;
    const std::string drop =
        door32 ? door.DropFile("DOOR32.SYS", Door32(0, 0)) : door.DropFile("door.sys", DoorSys("Joe Bloggs"));
    Child child = pty.Start(door, door.Args("fortune", drop));
    std::string screen;
    EXPECT_TRUE(ReadUntil(pty.master, screen, "to continue")) << screen;
    EXPECT_TRUE(pty.Raw());
    pty.Type("\r");
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_TRUE(pty.Restored());
    const std::string log = door.Log();
    EXPECT_TRUE(Has(log, door32 ? " node 3 start fortune caller \"Janey\" (DOOR32.SYS, local, standard I/O, ANSI, CP437, 45 min)\n"
                                : " node 2 start fortune caller \"Joe Bloggs\" (DOOR.SYS, standard I/O, ANSI, CP437, 45 min)\n"))
        << log;
    EXPECT_TRUE(Has(log, door32 ? " node 3 end fortune return\n" : " node 2 end fortune return\n")) << log;
    EXPECT_EQ(door.board.Read("stderr"), "");
  }
}

TEST(Door, Cp437ByDefaultUtf8OnRequest) {
  for (const char* charset : {"cp437", "utf8"}) {
    DoorBoard door;
    Pty pty;
    const bool utf8 = std::string(charset) == "utf8";
    Child child = pty.Start(door, door.Args("fortune", door.DropFile("DOOR32.SYS", Door32(0, 0)),
                                            utf8 ? std::vector<std::string>{"--charset", "utf8"}
                                                 : std::vector<std::string>{}));
    std::string screen;
    EXPECT_TRUE(ReadUntil(pty.master, screen, "to continue"));
    pty.Type("\n");
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(Has(screen, "\xd6"), !utf8) << charset;          // the banner's corner in CP437
    EXPECT_EQ(Has(screen, "\u2553"), utf8) << charset;         // and in UTF-8
  }
}

// A bulletin of 30 numbered lines behind a one-line menu.
void WriteBulletins(const DoorBoard& door) {
  door.board.Write("text/PAGED.ASC", "Bulletins\r\n");
  std::string lines;
  for (int i = 1; i <= 30; ++i) lines += "line " + std::to_string(i) + "\r\n";
  door.board.Write("text/PAGED1.ASC", lines);
}

TEST(Door, SocketVisitSpeaksTelnetAndTheWindowSetsThePage) {
  const std::string offers = "\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00\xff\xfd\x1f"s;
  // A silent client pages at the board's 24 lines; one that reports a
  // 12-row window at 12.
  for (const bool answers : {false, true}) {
    DoorBoard door;
    WriteBulletins(door);
    TelnetClient client;
    const std::string drop = door.DropFile("DOOR32.SYS", Door32(2, client.door));
    Child child = client.Start(door, door.Args("BULL", drop, {"PAGED"}));
    ASSERT_TRUE(client.WaitFor("to exit")) << client.data;
    EXPECT_EQ(client.commands.substr(0, offers.size()), offers);
    if (answers) {
      client.Send("\xff\xfd\x01\xff\xfd\x03\xff\xfb\x1f\xff\xfa\x1f\x00\x50\x00\x0c\xff\xf0"s);
    }
    client.Send("1");
    const int page = answers ? 11 : 23;
    ASSERT_TRUE(client.WaitFor("More (Y/n)? ")) << client.data;
    EXPECT_TRUE(Has(client.data, "line " + std::to_string(page) + "\r\n"));
    EXPECT_FALSE(Has(client.data, "line " + std::to_string(page + 1) + "\r\n"));
    client.Send("n");
    ASSERT_TRUE(client.WaitFor("to exit"));
    client.Send("\r\n");  // Enter as CR LF, then at the closing TAB as CR NUL
    ASSERT_TRUE(client.WaitFor("to return"));
    client.Send("\r\0"s);
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_TRUE(Has(door.Log(), " node 3 start BULL caller \"Janey\" (DOOR32.SYS, socket ")) << door.Log();
    EXPECT_TRUE(Has(door.Log(), " node 3 end BULL return\n")) << door.Log();
    EXPECT_EQ(door.board.Read("stdout"), "");  // the caller is on the socket only
  }
  // On a terminal the page is the window's, as DOOR32.SYS names no length.
  DoorBoard door;
  WriteBulletins(door);
  Pty pty(12);
  Child child = pty.Start(door, door.Args("BULL", door.DropFile("DOOR32.SYS", Door32(0, 0)), {"PAGED"}));
  std::string screen;
  ASSERT_TRUE(ReadUntil(pty.master, screen, "to exit"));
  pty.Type("1");
  ASSERT_TRUE(ReadUntil(pty.master, screen, "More (Y/n)? "));
  EXPECT_TRUE(Has(screen, "line 11\r\n"));
  EXPECT_FALSE(Has(screen, "line 12\r\n"));
  pty.Type("n\r\r");
  EXPECT_EQ(child.Wait(), 0);
}

TEST(Door, PipesWorkToo) {
  DoorBoard door;
  const std::string dorInfo = door.DropFile("DORINFO1.DEF",
                                            "Night Shift\r\nAl\r\nBoss\r\nCOM0\r\n0\r\n0\r\n"
                                            "Jane\r\nDoe\r\nX\r\n1\r\n50\r\n7\r\n");
  EXPECT_EQ(door.RunWithKeys(door.Args("fortune", dorInfo), "\r"), 0);
  EXPECT_TRUE(Has(door.board.Read("stdout"), "to continue"));
  EXPECT_TRUE(Has(door.Log(), " node 1 start fortune caller \"Jane Doe\" (DORINFO.DEF, local, standard I/O, ANSI, CP437, 7 min)\n"))
      << door.Log();
  EXPECT_TRUE(Has(door.Log(), " node 1 end fortune return\n"));

  // Output nobody reads any more is carrier loss, though input stays open.
  int in[2], out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ::close(out[0]);
  Child child = Spawn(door.Args("fortune", door.DropFile("DOOR32.SYS", Door32(0, 0))), in[0], out[1], door.err);
  ::close(out[1]);
  EXPECT_EQ(child.Wait(), 0);
  ::close(in[0]);
  ::close(in[1]);
  EXPECT_TRUE(Has(door.Log(), " node 3 end fortune carrier\n")) << door.Log();
}

// A board whose log cannot be written (here it is a directory; a read-only
// file system does the same): the caller's visit runs and ends with status
// 0, and what the log would have said reaches standard error.
TEST(Door, ALogThatCannotBeWrittenIsSaidOnStandardError) {
  DoorBoard door;
  ASSERT_EQ(::mkdir((door.board.home() + "quor.log").c_str(), 0755), 0);
  const std::string cannot = "quor: cannot write " + door.board.home() + "quor.log (Is a directory)";
  EXPECT_EQ(door.RunWithKeys(door.Args("fortune", door.DropFile("DOOR32.SYS", Door32(0, 0))), "\r"), 0);
  EXPECT_TRUE(Has(door.board.Read("stdout"), "to continue"));
  EXPECT_EQ(door.board.Read("stderr"), cannot + "\n");  // once, not for every line

  // An error the log was to keep is on standard error with the reason.
  ::ftruncate(door.err, 0);
  ::lseek(door.err, 0, SEEK_SET);
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  Child child = Spawn(door.Args("fortune", door.board.home() + "NODE9/DOOR32.SYS"), null, null, door.err);
  EXPECT_EQ(child.Wait(), 1);
  ::close(null);
  const std::string err = door.board.Read("stderr");
  EXPECT_TRUE(Has(err, cannot + ": ")) << err;
  EXPECT_TRUE(Has(err, " node - error cannot read drop file " + door.board.home() + "NODE9/DOOR32.SYS")) << err;
}

// --- Carrier loss, time and idleness ----------------------------------------

enum class Drop { PtyClosed, PtySighup, SocketClosed, SocketSighup };

TEST(Door, CarrierLossMidVoteEndsAtOnceAndKeepsTheVoteFile) {
  for (const Drop how : {Drop::PtyClosed, Drop::PtySighup, Drop::SocketClosed, Drop::SocketSighup}) {
    DoorBoard door;
    {  // Janey puts up a question and quits, which saves it.
      Pty pty;
      Child child = pty.Start(door, door.Args("vote", door.DropFile("DOOR32.SYS", Door32(0, 0))));
      std::string screen;
      ASSERT_TRUE(ReadUntil(pty.master, screen, "Your choice"));
      pty.Type("APets?\rCat\rDog\r\rYQ\r");
      EXPECT_EQ(child.Wait(), 0);
    }
    const std::string before = door.board.Read("data/braevote.dat");
    ASSERT_FALSE(before.empty());

    // Joe votes and drops carrier at the results, before he quits.
    const std::string keys = "V1\r2\r";
    std::string screen;
    Child child;
    Pty pty;
    TelnetClient client;
    if (how == Drop::PtyClosed || how == Drop::PtySighup) {
      child = pty.Start(door, door.Args("vote", door.DropFile("DOOR32.SYS", Door32(0, 0, "Joe Bloggs"))));
      ASSERT_TRUE(ReadUntil(pty.master, screen, "Your choice"));
      pty.Type(keys);
      ASSERT_TRUE(ReadUntil(pty.master, screen, "Press any key"));
      if (how == Drop::PtyClosed) pty.HangUp();
    } else {
      child = client.Start(door, door.Args("vote", door.DropFile("DOOR32.SYS", Door32(2, client.door, "Joe Bloggs"))));
      ASSERT_TRUE(client.WaitFor("Your choice"));
      client.Send(keys);
      ASSERT_TRUE(client.WaitFor("Press any key"));
      if (how == Drop::SocketClosed) client.HangUp();
    }
    if (how == Drop::PtySighup || how == Drop::SocketSighup) ::kill(child.pid, SIGHUP);
    EXPECT_EQ(child.Wait(5000), 0) << static_cast<int>(how);
    EXPECT_EQ(door.board.Read("data/braevote.dat"), before) << static_cast<int>(how);
    EXPECT_TRUE(Has(door.Log(), " end vote carrier\n")) << door.Log();
    EXPECT_TRUE(Has(door.Trace(), R"({"event":"end","module":"vote","how":"carrier"})"));
    if (how == Drop::PtySighup) {
      EXPECT_TRUE(pty.Restored());
    }
  }
}

TEST(Door, TimeUpEndsTheVisitWithANotice) {
  DoorBoard door;
  Pty pty;
  Child child = pty.Start(door, door.Args("vote", door.DropFile("DOOR32.SYS", Door32(0, 0, "Janey", 0))));
  std::string screen;
  EXPECT_TRUE(ReadUntil(pty.master, screen, "Your time is up for this call.\r\n"));
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_TRUE(pty.Restored());
  EXPECT_TRUE(Has(door.Log(), " end vote time\n")) << door.Log();
  EXPECT_TRUE(Has(door.Trace(), R"({"event":"end","module":"vote","how":"time"})"));
}

// --- A caller who stops reading ---------------------------------------------

// One screen of ANSI art so dense in colour changes that it is more than
// a small pipe or socket holds: randscreen sends it without a key and
// returns. A big one is more than the telnet line gathers before it sends,
// so the line waits for the caller while the module runs, not after.
void WriteHeavyScreen(const DoorBoard& door, bool big = false) {
  std::string screen = "\x1b[2J\x1b[H";
  for (int row = 0; row < 20; ++row) {
    for (int cell = 0; cell < 60; ++cell) screen += "\x1b[0;1;3" + std::to_string(cell % 8) + ";40m" + std::string(1, '#');
    screen += "\x1b[0m\r\n";
  }
  // Colour, no rows: about 40 KB in all, or 140 KB.
  for (int i = 0; i < (big ? 12500 : 2500); ++i) screen += "\x1b[0;1;3" + std::to_string(i % 8) + "m";
  door.board.Write("text/HEAVY.ANS", screen + "END\r\n");
  door.board.Write("text/ANSI.CFG", "HEAVY\n");
}

// Bytes waiting to be read on fd.
int Queued(int fd) {
  int n = 0;
  return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// Waits until the door has filled what reads fd and so waits for its caller.
bool Filled(int fd, int atLeast) {
  for (int i = 0; i < 500 && Queued(fd) < atLeast; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return Queued(fd) >= atLeast;
}

enum class Stop { Idle, Time, Sighup };

TEST(Door, ACallerWhoStopsReadingIsEndedByIdleTimeOrHangUpOverStdioAndSocket) {
  struct Case {
    bool socket;
    bool big;
    Stop stop;
    const char* logged;
    const char* traced;
  };
  const Case cases[] = {
      {false, false, Stop::Idle, " end randscreen idle\n", "time"},
      {true, false, Stop::Idle, " end randscreen idle\n", "time"},  // the module's last output
      {true, true, Stop::Idle, " end randscreen idle\n", "time"},
      {false, false, Stop::Time, " end randscreen time\n", "time"},
      {true, true, Stop::Time, " end randscreen time\n", "time"},
      {false, false, Stop::Sighup, " end randscreen carrier\n", "carrier"},
      {true, true, Stop::Sighup, " end randscreen carrier\n", "carrier"},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.socket ? "socket" : "stdio") + (c.big ? " big" : "") + c.logged;
    DoorBoard door;
    WriteHeavyScreen(door, c.big);
    const int minutes = c.stop == Stop::Time ? 0 : 45;
    const std::vector<std::string> idle =
        c.stop == Stop::Idle ? std::vector<std::string>{"--idle", "1"} : std::vector<std::string>{};
    Child child;
    TelnetClient client;
    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ASSERT_GT(::fcntl(out[0], F_SETPIPE_SZ, 4096), 0);
    int reader = out[0];
    if (c.socket) {
      const int small = 4096;
      ASSERT_EQ(::setsockopt(client.door, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
      child = client.Start(door, door.Args("randscreen", door.DropFile("DOOR32.SYS", Door32(2, client.door, "Janey", minutes)), idle));
      reader = client.fd();
    } else {
      child = Spawn(door.Args("randscreen", door.DropFile("DOOR32.SYS", Door32(0, 0, "Janey", minutes)), idle), in[0],
                    out[1], door.err);
    }
    if (c.stop == Stop::Sighup) {
      EXPECT_TRUE(Filled(reader, c.socket ? 2048 : 4096)) << what;
      ::kill(child.pid, SIGHUP);
    }
    EXPECT_EQ(child.Wait(10000), 0) << what;
    EXPECT_TRUE(Has(door.Log(), c.logged)) << what << "\n" << door.Log();
    EXPECT_TRUE(Has(door.Trace(), R"({"event":"end","module":"randscreen","how":")" + std::string(c.traced) + "\"}"))
        << what;
    // The BBS gets its descriptor back in the mode it gave it.
    if (!c.socket) {
      EXPECT_EQ(::fcntl(out[1], F_GETFL) & O_NONBLOCK, 0) << what;
    }
    for (const int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
  }
}

TEST(Door, OutputLeftNonBlockingWaitsForTheCallerInsteadOfDroppingTheCall) {
  DoorBoard door;
  WriteHeavyScreen(door);
  int in[2], out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ASSERT_GT(::fcntl(out[0], F_SETPIPE_SZ, 4096), 0);
  ASSERT_EQ(::fcntl(out[1], F_SETFL, O_NONBLOCK), 0);  // as some BBSes hand it over
  Child child = Spawn(door.Args("randscreen", door.DropFile("DOOR32.SYS", Door32(0, 0))), in[0], out[1], door.err);
  ::close(out[1]);
  std::string screen;
  ReadUntil(out[0], screen, "END\r\n\x1b[0m", 10000);
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_TRUE(screen.ends_with("END\r\n\x1b[0m")) << "the whole screen and the closing reset";
  EXPECT_TRUE(Has(door.Log(), " end randscreen return\n")) << door.Log();
  for (const int fd : {in[0], in[1], out[0]}) ::close(fd);
}

// --- Every module, every line -------------------------------------------------

TEST(Door, EveryModuleRunsOverAPtyWithEitherDropFileAndOverASocket) {
  for (const auto& module : suite::SuiteModules()) {
    const std::vector<std::string> params =
        std::string(module.name) == "BULL" ? std::vector<std::string>{"QUOR"} : std::vector<std::string>{};
    for (int line = 0; line < 3; ++line) {
      DoorBoard door;
      const std::string what = std::string(module.name) + " on line " + std::to_string(line);
      Child child;
      std::string seen;
      if (line < 2) {
        Pty pty;
        const std::string drop = line == 0 ? door.DropFile("DOOR32.SYS", Door32(0, 0))
                                           : door.DropFile("DOOR.SYS", DoorSys());
        child = pty.Start(door, door.Args(module.name, drop, params));
        EXPECT_TRUE(ReadUntil(pty.master, seen, "\x1b[", 10000)) << what;  // it draws something
        pty.HangUp();  // the terminal is gone: nothing to restore
        EXPECT_EQ(child.Wait(), 0) << what;
      } else {
        TelnetClient client;
        child = client.Start(door, door.Args(module.name, door.DropFile("DOOR32.SYS", Door32(2, client.door)), params));
        EXPECT_TRUE(client.WaitFor("\x1b[", 10000)) << what;
        client.HangUp();
        EXPECT_EQ(child.Wait(), 0) << what;
      }
      const std::string trace = door.Trace();
      EXPECT_EQ(trace.rfind("{\"event\":\"enter\",\"module\":\"" + std::string(module.name) + "\"", 0), 0u) << what;
      EXPECT_TRUE(Has(trace, "{\"event\":\"end\",\"module\":\"" + std::string(module.name) + "\",\"how\":")) << what;
      EXPECT_EQ(door.board.Read("stderr"), "") << what;
    }
  }
}

// --- Refusals -----------------------------------------------------------------

TEST(Door, UnusableDropFileLineOrModuleIsAOneLineError) {
  DoorBoard door;
  const std::string good = door.DropFile("DOOR32.SYS", Door32(0, 0));
  ::mkdir((door.board.home() + "junk").c_str(), 0755);
  const std::string junk = door.DropFile("junk/DOOR.SYS", "COM1:\r\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {door.Args("fortune", door.board.home() + "NODE9/DOOR32.SYS"), 1,
       "quor: cannot read drop file " + door.board.home() + "NODE9/DOOR32.SYS: No such file or directory\n"},
      {door.Args("fortune", junk), 1,
       "quor: drop file " + junk + " has 1 line; a DOOR.SYS needs at least 19\n"},
      {door.Args("fortune", good, {"--socket", "0"}), 1, "quor: --socket 0 is not an open socket\n"},
      {door.Args("nosuch", good), 2, "quor: unknown module 'nosuch' (see quor door --help)\n"},
      {door.Args("fortune", good, {"--stdio", "--socket", "3"}), 2, ""},
      {door.Args("fortune", good, {"--idle", "-1"}), 2, ""},
      {{"door", "fortune", "--home", door.board.home()}, 2, ""},
  };
  for (const auto& c : cases) {
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ::ftruncate(door.err, 0);
    ::lseek(door.err, 0, SEEK_SET);
    Child child = Spawn(c.args, null, null, door.err);
    EXPECT_EQ(child.Wait(), c.status) << c.error;
    ::close(null);
    const std::string err = door.board.Read("stderr");
    if (!c.error.empty()) {
      EXPECT_EQ(err, c.error);
    }
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  // The log has the drop file's errors, one line each.
  const std::string log = door.Log();
  EXPECT_TRUE(Has(log, " node - error cannot read drop file ")) << log;
  EXPECT_TRUE(Has(log, " node - error drop file " + junk + " has 1 line;")) << log;
  EXPECT_TRUE(Has(log, " node 3 error --socket 0 is not an open socket\n")) << log;
}

}  // namespace
}  // namespace quor::door

namespace quor::door {
namespace {

TEST(Door, EachCallIsTheNextCallsPreviousOne) {
  DoorBoard door;
  door.board.Setting("Door", "CallGapMinutes", "0");  // each run a call of its own
  // News written an hour ago: new to a caller unknown to the board, not after
  // the caller's first call.
  const std::string news = door.board.text() + "QUORNEWS.ANS";
  const std::time_t hourAgo = std::time(nullptr) - 3600;
  const timeval times[2] = {{hourAgo, 0}, {hourAgo, 0}};
  ASSERT_EQ(::utimes(news.c_str(), times), 0);
  const std::string drop = door.DropFile("DOOR32.SYS", Door32(0, 0, "Newcomer Nell"));
  auto visit = [&] {
    int in[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    // Enter is in the pipe first: a door that shows nothing may be gone
    // before a later write.
    EXPECT_EQ(::write(in[1], "\r", 1), 1);  // reads the bulletin, if shown
    ::close(in[1]);
    Child child = Spawn(door.Args("news", drop), in[0], door.out, door.err);
    ::close(in[0]);
    EXPECT_EQ(child.Wait(), 0);
    return door.Trace().find(R"("number":15,"data":"QUORNEWS")") != std::string::npos;
  };
  EXPECT_TRUE(visit());
  EXPECT_FALSE(visit());
  board::UserBase users(door.board.home() + "users.db");
  const auto nell = users.Find("Newcomer Nell");
  ASSERT_TRUE(nell.has_value());
  EXPECT_TRUE(nell->lastCall.has_value());
}

}  // namespace
}  // namespace quor::door

namespace quor::door {
namespace {

// One door run over a pipe that types Enter; whether it showed the news.
bool ShowsNews(const DoorBoard& door, const std::string& module, const std::string& drop) {
  EXPECT_EQ(door.RunWithKeys(door.Args(module, drop), "\r"), 0);
  return Has(door.Trace(), R"("number":15,"data":"QUORNEWS")");
}

void DateNews(const DoorBoard& door, std::time_t when) {
  const timeval times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimes((door.board.text() + "QUORNEWS.ANS").c_str(), times), 0);
}

// A BBS call runs many doors: news written since the caller's previous call
// stays new through all of them.
TEST(Door, DoorRunsOfOneCallKeepItsPreviousCall) {
  DoorBoard door;
  const std::time_t now = std::time(nullptr);
  DateNews(door, now - 3600);
  {
    board::UserBase users(door.board.home() + "users.db");
    std::string error;
    ASSERT_TRUE(users.Add({.name = "Janey", .lastCall = board::CallDateAt(now - 86400)}, error)) << error;
  }
  const std::string drop = door.DropFile("DOOR32.SYS", Door32(0, 0));
  EXPECT_FALSE(ShowsNews(door, "fortune", drop));
  EXPECT_TRUE(ShowsNews(door, "news", drop));
  EXPECT_TRUE(ShowsNews(door, "news", drop));
}

// DOOR.SYS names the caller's last call (line 17, and line 45 in the long
// form): it is the previous call, whatever the base holds.
TEST(Door, DoorSysGivesThePreviousCall) {
  DoorBoard door;
  std::tm noon{};
  noon.tm_year = 126;
  noon.tm_mon = 5;
  noon.tm_mday = 15;
  noon.tm_hour = 12;
  noon.tm_isdst = -1;
  DateNews(door, std::mktime(&noon));  // 2026-06-15 12:00
  const struct {
    const char* date;
    const char* time;
    bool shown;
  } cases[] = {
      {"06/15/26", "11:00", true}, {"06/15/26", "13:00", false}, {"06/16/26", "", false},
      {"06/14/2026", "23:59", true}, {"06-16-2026", "0", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShowsNews(door, "news", door.DropFile("DOOR.SYS", DoorSys("Jane Doe", 45, c.date, c.time))), c.shown)
        << c.date << " " << c.time;
  }
}

// A name is one user whether the BBS writes it in UTF-8 or in CP437.
TEST(Door, DropFileNamesAreUtf8OrCp437) {
  DoorBoard door;
  for (const std::string alias : {"Zoë Müller", "Zo\x89 M\x81ller"}) {
    EXPECT_FALSE(ShowsNews(door, "fortune", door.DropFile("DOOR32.SYS", Door32(0, 0, alias))));
  }
  board::UserBase users(door.board.home() + "users.db");
  const auto all = users.List();
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const board::User& u) { return u.name.rfind("Zo", 0) == 0; }), 1);
  EXPECT_TRUE(users.Find("Zoë Müller"));
  const std::string log = door.Log();
  std::size_t starts = 0;
  for (std::size_t at = 0; (at = log.find("start fortune caller \"Zoë Müller\"", at)) != std::string::npos; ++at) ++starts;
  EXPECT_EQ(starts, 2u) << log;
}

// The visit and the record at its end use the base one after the other: a
// roster walked to its end leaves nothing that holds the record up.
TEST(Door, CallIsRecordedAfterTheRosterReadTheBase) {
  DoorBoard door;
  EXPECT_EQ(door.RunWithKeys(door.Args("club", door.DropFile("DOOR32.SYS", Door32(0, 0))), "A\r"), 0);
  EXPECT_TRUE(Has(door.Trace(), R"({"call":"HostReadUser","index":)")) << door.Trace();
  EXPECT_FALSE(Has(door.Log(), "error")) << door.Log();
  const auto janey = board::UserBase(door.board.home() + "users.db").Find("Janey");
  ASSERT_TRUE(janey);
  EXPECT_TRUE(janey->lastSeen);
}

// A caller paging through the roster holds no lock on the base: another
// node's call is recorded meanwhile, without waiting.
TEST(Door, RosterAtItsPagePromptLeavesTheBaseFree) {
  DoorBoard door;
  {
    board::UserBase users(door.board.home() + "users.db");
    std::string error;
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(users.Add({.name = "Owl " + std::to_string(i), .level = 40}, error));
  }
  Pty pty(10);
  Child club = pty.Start(door, door.Args("club", door.DropFile("DOOR32.SYS", Door32(0, 0))));
  std::string screen;
  ASSERT_TRUE(ReadUntil(pty.master, screen, "Return! ")) << screen;
  pty.Type("D");
  ASSERT_TRUE(ReadUntil(pty.master, screen, "More")) << screen;

  EXPECT_FALSE(ShowsNews(door, "fortune", door.DropFile("node2.sys", Door32(0, 0, "Second Caller", 45, 2))));
  EXPECT_FALSE(Has(door.Log(), "error")) << door.Log();
  EXPECT_TRUE(board::UserBase(door.board.home() + "users.db").Find("Second Caller"));
  pty.HangUp();
  EXPECT_EQ(club.Wait(), 0);
}

// Another program holding users.db (a sysop's update, a backup) costs the
// caller a moment before the first screen and the door a bounded wait at
// the end; both are logged.
TEST(Door, HeldUserBaseNeverStallsTheCaller) {
  DoorBoard door;
  int locked[2], release[2];
  ASSERT_EQ(::pipe2(locked, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
  const std::string path = door.board.home() + "users.db";
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    sqlite3* db = nullptr;
    // As a sysop's tool that takes the whole file: in WAL mode only an
    // exclusive locking mode keeps readers out.
    const bool held = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                      sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; "
                                       "UPDATE users SET level = level WHERE 0; SELECT count(*) FROM users",
                                   nullptr, nullptr, nullptr) == SQLITE_OK;
    char byte = held ? 'y' : 'n';
    [[maybe_unused]] ssize_t n = ::write(locked[1], &byte, 1);
    ::close(release[1]);
    n = ::read(release[0], &byte, 1);  // until the test closes its end
    ::_exit(0);
  }
  ::close(release[0]);
  char byte = 0;
  ASSERT_EQ(::read(locked[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');

  EXPECT_EQ(door.RunWithKeys(door.Args("fortune", door.DropFile("DOOR32.SYS", Door32(0, 0, "Sysop Person"))), "\r",
                             8000),
            0);  // loosely: two 5-second waits and more today
  ::close(release[1]);
  int status = 0;
  ::waitpid(holder, &status, 0);
  ::close(locked[0]);
  ::close(locked[1]);

  const std::string log = door.Log();
  EXPECT_TRUE(Has(log, " error the user base is busy: the visit goes on without it\n")) << log;
  EXPECT_TRUE(Has(log, " end fortune return\n")) << log;
  EXPECT_TRUE(Has(log, " error cannot record the call: database is locked (gave up waiting for it)\n")) << log;
  EXPECT_TRUE(Has(door.board.Read("stdout"), "to continue"));
}

}  // namespace
}  // namespace quor::door
