// Lines whose caller stops taking output: every wait is bounded.
#include "terminal/line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "terminal/telnet.h"
#include "testing/processes.h"

namespace quor::terminal {
namespace {

using namespace std::chrono_literals;
using testing::Bounded;

TEST(LineOutput, ACallerWhoStopsReadingIsGivenUpOnAtTheDeadlineOrWhenIdle) {
  struct Case {
    bool socket;
    bool deadline;  // else the idle bound
    Line::Stall stall;
  };
  const Case cases[] = {
      {false, true, Line::Stall::Time},
      {false, false, Line::Stall::Idle},
      {true, true, Line::Stall::Time},
      {true, false, Line::Stall::Idle},
  };
  for (const auto& c : cases) {
    int fds[2];
    if (c.socket) {
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    } else {
      ASSERT_EQ(::pipe(fds), 0);
    }
    // Nobody reads fds[0]; the child writes to fds[1] until the line gives up.
    const int status = Bounded([&] {
      const int out = c.socket ? fds[0] : fds[1];
      std::unique_ptr<Line> line;
      if (c.socket) {
        line = std::make_unique<TelnetLine>(out);
      } else {
        line = std::make_unique<FdLine>(fds[0], out);
      }
      // The bound comes while the write already waits.
      if (c.deadline) {
        line->LimitWrites(Line::Clock::now() + 300ms, 0ms);
      } else {
        line->LimitWrites(std::nullopt, 300ms);
      }
      const std::string block(64 * 1024, 'x');
      for (int i = 0; i < 1000 && line->Write(block); ++i) {
      }
      line->Flush();
      return line->Write("more") ? 100 : static_cast<int>(line->stall());
    });
    EXPECT_EQ(status, static_cast<int>(c.stall)) << (c.socket ? "socket" : "pipe") << (c.deadline ? " deadline" : " idle");
    ::close(fds[0]);
    ::close(fds[1]);
  }
}

// Keys typed before the line takes the terminal, and after the visit's last
// read, stay the caller's: the first are read, the others are left for
// whoever reads the terminal next (a BBS's menu after a door).
TEST(LineInput, KeysTypedAheadAreNeitherFlushedAtTheStartNorAtTheEnd) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(::write(master, "a", 1), 1);  // before the line
  {
    FdLine line(slave, slave);
    ASSERT_TRUE(line.IsTerminal());
    EXPECT_EQ(line.Read(1000), 'a');
    ASSERT_EQ(::write(master, "\r", 1), 1);
    EXPECT_EQ(line.Read(1000), '\r');
    ASSERT_EQ(::write(master, "4", 1), 1);  // while the visit winds up
    line.Write("bye");
  }
  // The terminal has its own mode back (canonical): the key is there.
  termios mode{};
  ASSERT_EQ(::tcgetattr(slave, &mode), 0);
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON);
  ::tcsetattr(slave, TCSANOW, &mode);
  pollfd p{slave, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 1000), 1);
  char key = 0;
  EXPECT_EQ(::read(slave, &key, 1), 1);
  EXPECT_EQ(key, '4');
  ::close(master);
  ::close(slave);
}

}  // namespace
}  // namespace quor::terminal
