// The telnet line against a client end of a socket pair.
#include "terminal/telnet.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "terminal/terminal.h"

namespace quor::terminal {
namespace {

using namespace std::string_literals;

const std::string kOffers =
    "\xff\xfb\x01"   // WILL ECHO
    "\xff\xfb\x03"   // WILL SUPPRESS-GO-AHEAD
    "\xff\xfb\x00"   // WILL BINARY
    "\xff\xfd\x00"   // DO BINARY
    "\xff\xfd\x1f"s;  // DO NAWS

struct Pair {
  int door = -1;
  int client = -1;
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    door = fds[0];
    client = fds[1];
  }
  ~Pair() {
    ::close(door);
    if (client >= 0) ::close(client);
  }
  void Send(const std::string& bytes) const { ASSERT_EQ(::write(client, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
  // What the door sent, waiting at most timeoutMs for the first byte.
  std::string Received(int timeoutMs = 200) const {
    std::string out;
    pollfd p{client, POLLIN, 0};
    while (::poll(&p, 1, out.empty() ? timeoutMs : 20) > 0) {
      char buffer[512];
      const ssize_t n = ::read(client, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }
};

std::vector<int> ReadAll(Line& line) {
  std::vector<int> bytes;
  for (int b; (b = line.Read(100)) >= 0;) bytes.push_back(b);
  return bytes;
}

TEST(Telnet, OffersAtOnceAndNeverWaitsForAnswers) {
  Pair pair;
  TelnetLine line(pair.door);  // the client is silent: this must not block
  EXPECT_EQ(pair.Received(), kOffers);
  EXPECT_TRUE(line.Write("Hello"));
  line.Flush();
  EXPECT_EQ(pair.Received(), "Hello");
  EXPECT_EQ(line.Read(50), Line::kTimeout);
}

TEST(Telnet, CommandsLeaveTheInputAndDoubledIacIsOneByte) {
  Pair pair;
  TelnetLine line(pair.door);
  pair.Received();
  // NOP, an answer to each offer, a command split over two sends, a stray
  // WILL for an option we refuse, and data between them.
  pair.Send("a\xff\xf1" "b\xff\xff" "c\xff\xfd\x01\xff\xfd\x03\xff\xfb\x00\xff"s);
  EXPECT_EQ(line.Read(100), 'a');
  pair.Send("\xfd\x00\xff\xfb\x18" "d\xff\xfa\x18\x00xterm\xff\xf0" "e"s);
  EXPECT_EQ(ReadAll(line), (std::vector<int>{'b', 0xFF, 'c', 'd', 'e'}));
  // Agreed options get no reply; the refused one gets DONT TERMINAL-TYPE.
  EXPECT_EQ(pair.Received(), "\xff\xfe\x18"s);
}

TEST(Telnet, OutputDoublesIac) {
  Pair pair;
  TelnetLine line(pair.door);
  pair.Received();
  EXPECT_TRUE(line.Write("x\xff" "y\xff"s));
  EXPECT_TRUE(line.Write("\xff\xff" "z"s));  // leading and back to back
  line.Flush();
  EXPECT_EQ(pair.Received(), "x\xff\xff" "y\xff\xff" "\xff\xff\xff\xff" "z"s);

  // An IAC anywhere in a write of any length, as the line copies a write
  // sixteen bytes at a time with the last block overlapping.
  // Module text encoded into the line: a CP437 caller's 0xFF too, with
  // line ends the encoder makes longer before and after it.
  const TerminalEncoder encoder({.ansi = true, .utf8 = false});
  auto doubled = [](const std::string& bytes) {
    std::string out;
    for (const char c : bytes) out += c == '\xff' ? "\xff\xff" : std::string(1, c);
    return out;
  };
  std::string expected;
  for (const std::size_t length : {1, 15, 16, 17, 31, 32, 33, 47}) {
    for (std::size_t iac = 0; iac <= length; ++iac) {  // iac == length: none
      std::string text(length, 'a');
      if (iac < length) text[iac] = '\xff';
      EXPECT_TRUE(line.Write(text));
      expected += doubled(text);
      text[length / 2] = '\n';
      text += "\xff\n";
      EXPECT_TRUE(line.WriteText(encoder, text));
      expected += doubled(encoder.Text(text));
    }
  }
  line.Flush();
  EXPECT_EQ(pair.Received(), expected);
}

// Long module text goes into the line a part of 16 KiB at a time and is
// looked at sixteen bytes at a time: a 0xFF on either side of those edges,
// after a line end that moves the encoded bytes on, is doubled all the
// same (a CP437 caller's), or is no IAC at all (UTF-8: U+00A0).
TEST(Telnet, TextWithIacAtPartAndBlockEdges) {
  constexpr std::size_t kPart = 16 * 1024;
  for (const TerminalMode mode : {TerminalMode{true, false}, TerminalMode{false, false}, TerminalMode{true, true}}) {
    Pair pair;
    TelnetLine line(pair.door);
    pair.Received();
    const TerminalEncoder encoder(mode);
    std::string text(2 * kPart + 40, 'a');
    for (const std::size_t at : {std::size_t{0}, std::size_t{15}, std::size_t{16}, kPart - 17, kPart - 1, kPart,
                                 kPart + 1, kPart + 16, 2 * kPart - 1, 2 * kPart, text.size() - 1}) {
      text[at] = '\xff';
      if (at > 0 && text[at - 1] == 'a') text[at - 1] = '\n';
    }
    EXPECT_TRUE(line.WriteText(encoder, text));
    line.Flush();
    std::string expected;
    for (const char c : encoder.Text(text)) expected += c == '\xff' ? "\xff\xff" : std::string(1, c);
    const std::string received = pair.Received();
    EXPECT_EQ(received, expected) << "ansi " << mode.ansi << " utf8 " << mode.utf8;
    EXPECT_EQ(received.find('\xff') == std::string::npos, mode.utf8);
  }
}

TEST(Telnet, WindowReportsSetTheRows) {
  Pair pair;
  TelnetLine line(pair.door);
  std::vector<int> reported;
  line.OnWindowRows([&](int rows) { reported.push_back(rows); });
  EXPECT_EQ(line.WindowRows(), 0);
  // WILL NAWS, then 80x30; a report of 0 rows (unknown) is ignored; then
  // 132x300 with IAC doubled inside: rows 0x01FF.
  pair.Send("\xff\xfb\x1f\xff\xfa\x1f\x00\x50\x00\x1e\xff\xf0" "k"s);
  EXPECT_EQ(line.Read(100), 'k');
  EXPECT_EQ(line.WindowRows(), 30);
  pair.Send("\xff\xfa\x1f\x00\x50\x00\x00\xff\xf0" "\xff\xfa\x1f\x00\x84\x01\xff\xff\xff\xf0" "z"s);
  EXPECT_EQ(line.Read(100), 'z');
  EXPECT_EQ(line.WindowRows(), 0x1FF);
  EXPECT_EQ(reported, (std::vector<int>{30, 0x1FF}));
}

// Only a server may start compression: a client's COMPRESS2 marker, asked
// for or not, must not turn what follows into zlib input. No option the door
// did not offer is agreed to, and subnegotiations other than the window
// report are dropped whole, a broken one too.
TEST(Telnet, ClientCannotStartCompressionOrAnyOptionNotOffered) {
  Pair pair;
  TelnetLine line(pair.door);
  pair.Received();
  pair.Send("a\xff\xfa\x56\xff\xf0" "bc"s);          // SB COMPRESS2 SE
  pair.Send("\xff\xfd\x56\xff\xfb\x56" "d"s);         // DO and WILL COMPRESS2
  pair.Send("\xff\xfa\x18\x00xterm\xff\xf0" "e"s);     // TERMINAL-TYPE IS xterm
  pair.Send("\xff\xfa\x27\x00\x00USER\xff"s);           // NEW-ENVIRON cut in two
  pair.Send("\xf0" "f\xff\xfa\x1f" + std::string(70, '\x01') + "\xff\xf0" "g"s);  // NAWS too long
  pair.Send("\xff\xfa\x18junk\xff\xfb\x18" "h"s);        // no SE: WILL TERMINAL-TYPE counts
  EXPECT_EQ(ReadAll(line), (std::vector<int>{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}));
  EXPECT_EQ(line.WindowRows(), 0);
  EXPECT_EQ(pair.Received(), "\xff\xfc\x56\xff\xfe\x56\xff\xfe\x18"s);  // WONT, DONT, DONT
  EXPECT_TRUE(line.Write("still here"));
  line.Flush();
  EXPECT_EQ(pair.Received(), "still here");
  EXPECT_EQ(line.Read(20), Line::kTimeout);
}

// A subnegotiation that never ends must not hold the caller's keys until
// the idle limit: an SB that names no option is no subnegotiation, and one
// left open is given up a second after it began.
TEST(Telnet, SubnegotiationWithoutEndStopsSwallowingKeys) {
  struct Case {
    const char* name;
    std::string first;  // what the client sends
    std::string later;  // a second and more after it
    std::vector<int> keys;
  };
  const Case cases[] = {
      {"IAC SB SE", "a\xff\xfa\xf0" "bc"s, "", {'a', 'b', 'c'}},
      {"IAC SB IAC SE", "a\xff\xfa\xff\xf0" "bc"s, "", {'a', 'b', 'c'}},
      {"IAC SB IAC IAC", "a\xff\xfa\xff\xff" "b"s, "", {'a', 0xFF, 'b'}},
      {"SB NAWS, no end", "a\xff\xfa\x1f\x00\x50" "bc"s, "de", {'a', 'd', 'e'}},
  };
  for (const auto& c : cases) {
    Pair pair;
    TelnetLine line(pair.door);
    pair.Received();
    pair.Send(c.first);
    std::vector<int> got = ReadAll(line);
    if (!c.later.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1100));
      pair.Send(c.later);
      const std::vector<int> more = ReadAll(line);
      got.insert(got.end(), more.begin(), more.end());
    }
    EXPECT_EQ(got, c.keys) << c.name;
    EXPECT_EQ(line.WindowRows(), 0) << c.name;
  }
}

TEST(Telnet, EachFormOfEnterIsOneEnter) {
  Pair pair;
  TelnetLine line(pair.door);
  KeyReader keys(line, false);
  pair.Send("a\r\nb\r\0c\rd\ne"s);
  std::vector<int> got;
  for (int key; (key = keys.Next(100)) >= 0;) got.push_back(key);
  EXPECT_EQ(got, (std::vector<int>{'a', 13, 'b', 13, 'c', 13, 'd', 13, 'e'}));
}

TEST(Telnet, ClosedSocketIsCarrierLoss) {
  {
    Pair pair;
    TelnetLine line(pair.door);
    pair.Send("q");
    ::close(pair.client);
    pair.client = -1;
    EXPECT_EQ(line.Read(100), 'q');  // what came before the hang-up still counts
    EXPECT_EQ(line.Read(-1), Line::kClosed);
    EXPECT_FALSE(line.Write("gone"));
  }
  {
    Pair pair;
    TelnetLine line(pair.door);
    ::close(pair.client);
    pair.client = -1;
    line.Write("into the void");
    line.Flush();  // the write fails: no signal kills us, the line is closed
    EXPECT_FALSE(line.Write("again"));
    EXPECT_EQ(line.Read(-1), Line::kClosed);
  }
}

TEST(Telnet, OnlySocketsAreSockets) {
  Pair pair;
  EXPECT_TRUE(IsSocket(pair.door));
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_FALSE(IsSocket(fds[0]));
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_FALSE(IsSocket(fds[0]));  // closed
  EXPECT_FALSE(IsSocket(-1));
}

}  // namespace
}  // namespace quor::terminal
