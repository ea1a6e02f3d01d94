// Keys from callers' terminals in whole door visits: bytes that make no key,
// arriving in the middle of an entry on a pty or a telnet socket, are
// dropped, and the visit goes on and saves the entry. On a clock of the
// test's own, a caller who trickles bytes that make no key is still held to
// the time limit and the idle limit.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "door/door.h"
#include "door/door_testing.h"
#include "host/host.h"
#include "testing/clocked_line.h"
#include "testing/testing.h"

namespace quor::door {
namespace {

using namespace std::string_literals;
using namespace door_testing;
using testing::ClockedLine;
using testing::TestBoard;

// What the caller types, then how long he waits before the next piece.
struct Piece {
  std::string bytes;
  int pauseMs = 0;
};

struct FlameEntry {
  bool socket;
  const char* charset;
  std::vector<Piece> entry;
  std::string echoed;  // the entry as the door shows it back
};

// The flame thrower's entry is typed in pieces; the caller saves it.
void SaveFlame(const FlameEntry& f) {
  DoorBoard door;
  Pty pty;
  TelnetClient client;
  std::string screen;
  const std::vector<std::string> charset = {"--charset", f.charset};
  Child child = f.socket
                    ? client.Start(door, door.Args("flame", door.DropFile("DOOR32.SYS", Door32(2, client.door)), charset))
                    : pty.Start(door, door.Args("flame", door.DropFile("DOOR32.SYS", Door32(0, 0)), charset));
  auto waitFor = [&](const std::string& text) {
    return f.socket ? client.WaitFor(text) : ReadUntil(pty.master, screen, text);
  };
  auto type = [&](const std::string& keys) { f.socket ? client.Send(keys) : pty.Type(keys); };
  ASSERT_TRUE(waitFor("imp out, Chicken"));
  type("F");
  ASSERT_TRUE(waitFor("-*\r\n "));  // the entry line is open
  for (const auto& piece : f.entry) {
    type(piece.bytes);
    std::this_thread::sleep_for(std::chrono::milliseconds(piece.pauseMs));
  }
  type("\r");
  ASSERT_TRUE(waitFor("[" + f.echoed + "]"));
  type("y");
  ASSERT_TRUE(waitFor("to return"));
  type("\r");
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_TRUE(Has(door.board.Read("text/FlameMsg.Asc"), "Janey\r\nHot dog caf\x82!\r\n"))
      << door.board.Read("text/FlameMsg.Asc");
  EXPECT_TRUE(Has(door.Log(), " end flame exit\n")) << door.Log();
}

// A stray byte, a lead byte before ASCII, characters without a CP437 form,
// a surrogate, an overlong CR, and a character cut short by a pause longer
// than a sequence may take.
const std::string kBad = "Hot\x80 d\xc3og\xe2\x82\xac\xf0\x9f\x98\x80\xed\xa0\x80\xc0\x8d";

TEST(DoorKeys, BadUtf8MidEntryOverAPtyIsDropped) {
  SaveFlame({false, "utf8", {{kBad + " caf\xc3\xa9", 0}, {"\xe2\x94", 700}, {"!"}}, "Hot dog caf\u00e9!"});
}

// The same over telnet, with a compression marker the client may not send.
TEST(DoorKeys, BadUtf8AndCompressionMidEntryOverASocketAreDropped) {
  SaveFlame({true, "utf8", {{kBad, 0}, {"\xff\xfa\x56\xff\xf0 caf\xc3\xa9"s, 0}, {"\xe2\x94", 700}, {"!"}},
             "Hot dog caf\u00e9!"});
}

// A BBS that converts only its output passes a UTF-8 caller's keys on.
TEST(DoorKeys, Utf8KeysOfACp437CallerAreTheirCharacters) {
  SaveFlame({false, "cp437", {{"Hot dog\xe2\x82\xac caf\xc3\xa9!"}}, "Hot dog caf\x82!"});
}

// --- The limits on the visit's clock ------------------------------------------

int TypesALine(int, char**) {
  char text[81];
  HostInputLine(text, 80, 0);
  return 0;
}

int WaitsForTwoKeys(int, char**) {
  HostWaitKey();
  HostWaitKey();
  return 0;
}

session::VisitOptions DoorOptions(const TestBoard& board, ClockedLine& line, int idle, int minutes, bool utf8) {
  std::string error;
  session::VisitOptions options;
  options.board = *board::LoadBoard(board.home(), error);
  options.noPause = true;
  options.enforceTime = true;
  options.idleSeconds = idle;
  options.minutes = minutes;
  options.terminal.utf8 = utf8;
  options.clock = line.clock();
  return options;
}

TEST(DoorKeys, TrickledBytesEndAtTheTimeOrIdleLimit) {
  struct Case {
    const char* name;
    bool utf8;
    std::string start;
    char trickled;
    int idle;
    int minutes;
    std::int64_t endMs;
    const char* notice;
    session::EndHow how;
  };
  const Case cases[] = {
      {"ESC [ and a digit every 50 ms", false, "\x1b[", '1', 300, 1, 60000, "Your time is up for this call.",
       session::EndHow::Time},
      {"stray bytes, time limit", true, "", '\x80', 0, 1, 60000, "Your time is up for this call.", session::EndHow::Time},
      {"stray bytes, idle limit", true, "", '\x80', 10, 60, 10000, "No key for too long: the call ends.", session::EndHow::Idle},
  };
  for (const auto& c : cases) {
    TestBoard board;
    ClockedLine line;
    line.At(0, c.start).Every(50, 50, 200000, c.trickled).CloseAt(200000);
    session::EndHow how;
    {
      session::Visit visit(DoorOptions(board, line, c.idle, c.minutes, c.utf8), line);
      how = visit.Run({"test", TypesALine}, {});
    }
    EXPECT_EQ(how, c.how) << c.name;
    EXPECT_GE(line.now, c.endMs) << c.name;
    EXPECT_LE(line.now, c.endMs + 50) << c.name;
    EXPECT_TRUE(Has(line.output, c.notice)) << c.name;
  }
}

TEST(DoorKeys, EachKeyStartsTheIdleTimeAfresh) {
  TestBoard board;
  ClockedLine line;
  line.At(280000, "x").CloseAt(10000000);
  session::EndHow how;
  {
    session::Visit visit(DoorOptions(board, line, 300, 60, false), line);
    how = visit.Run({"test", WaitsForTwoKeys}, {});
  }
  EXPECT_EQ(how, session::EndHow::Idle);
  EXPECT_EQ(line.now, 280000 + 300000);
  const std::string warning = "Are you still there? Press a key within 30 seconds.";
  const std::size_t first = line.output.find(warning);
  ASSERT_NE(first, std::string::npos) << line.output;
  EXPECT_NE(line.output.find(warning, first + 1), std::string::npos) << line.output;
  EXPECT_EQ(line.waits, (std::vector<int>{270000, 30000, 270000, 30000}));
}

}  // namespace
}  // namespace quor::door
