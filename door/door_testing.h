// What the door tests share: drop files, a board for the quor binary run as
// a door (testing/processes.h), a pty and a small telnet client on the
// caller's side.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "testing/processes.h"
#include "testing/telnet_client.h"
#include "testing/testing.h"

namespace quor::door_testing {

using namespace std::string_literals;
using testing::Child;
using testing::CloseOnExec;
using testing::ReadUntil;
using testing::Spawn;
using testing::TestBoard;

// --- Drop files ------------------------------------------------------------

inline std::string Door32(int comm, int handle, const std::string& alias = "Janey", int minutes = 45, int node = 3) {
  std::ostringstream out;
  out << comm << "\r\n" << handle << "\r\n115200\r\nSynchronet\r\n12\r\nJane Doe\r\n" << alias << "\r\n50\r\n"
      << minutes << "\r\n1\r\n" << node << "\r\n";
  return out.str();
}

inline std::string DoorSys(const std::string& name = "Jane Doe", int minutes = 45, const std::string& lastDate = "0",
                           const std::string& lastTime = "0") {
  std::vector<std::string> lines(52, "0");
  lines[16] = lastDate;
  lines[44] = lastTime;
  lines[0] = "COM1:";
  lines[3] = "2";
  lines[9] = name;
  lines[17] = std::to_string(minutes * 60);
  lines[18] = std::to_string(minutes);
  lines[19] = "GR";
  lines[20] = "24";
  lines[34] = "Sysop Person";
  lines[35] = "";
  std::string out;
  for (const auto& line : lines) out += line + "\r\n";
  return out;
}

// A board as `quor init` makes it, a drop file in it, and files for the
// door's standard error and output.
struct DoorBoard {
  TestBoard board;
  int err = -1;
  int out = -1;
  DoorBoard() {
    const std::string init = testing::QuorBinary() + " init " + board.home() + " > /dev/null";
    EXPECT_EQ(std::system(init.c_str()), 0);
    err = ::open((board.home() + "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    out = ::open((board.home() + "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  ~DoorBoard() {
    ::close(err);
    ::close(out);
  }
  std::string DropFile(const std::string& name, const std::string& content) const {
    board.Write(name, content);
    return board.home() + name;
  }
  std::vector<std::string> Args(const std::string& module, const std::string& dropFile,
                                std::vector<std::string> more = {}) const {
    std::vector<std::string> args = {"door", module, "--dropfile", dropFile, "--home", board.home(),
                                     "--trace", board.home() + "trace.jsonl"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  // Runs the door on a pipe that types keys and then hangs up; its exit
  // status as Child::Wait gives it.
  int RunWithKeys(const std::vector<std::string>& args, const std::string& keys, int timeoutMs = 10000) const {
    int in[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    // The keys wait in the pipe before the door starts: a door that ends
    // without reading them must not leave this process writing into a pipe
    // with no reader (SIGPIPE), as a busy machine would let it.
    EXPECT_EQ(::write(in[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    ::close(in[1]);
    Child child = Spawn(args, in[0], out, err);
    ::close(in[0]);
    return child.Wait(timeoutMs);
  }
  std::string Log() const { return board.Read("quor.log"); }
  std::string Trace() const { return board.Read("trace.jsonl"); }
};

// A pty whose slave end is the door's terminal; the test keeps the slave
// open to look at its mode.
struct Pty {
  int master = -1;
  int slave = -1;
  termios cooked{};
  explicit Pty(unsigned short rows = 24) {
    winsize size{rows, 80, 0, 0};
    EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
    CloseOnExec(master);
    CloseOnExec(slave);
    ::tcgetattr(slave, &cooked);
  }
  ~Pty() {
    if (master >= 0) ::close(master);
    ::close(slave);
  }
  Child Start(const DoorBoard& door, const std::vector<std::string>& args) const {
    return Spawn(args, slave, slave, door.err);
  }
  void Type(const std::string& keys) const { ASSERT_EQ(::write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }
  bool Raw() const {
    termios now{};
    return ::tcgetattr(slave, &now) == 0 && (now.c_lflag & ICANON) == 0 && (now.c_lflag & ECHO) == 0;
  }
  bool Restored() const {
    termios now{};
    return ::tcgetattr(slave, &now) == 0 && now.c_lflag == cooked.c_lflag && now.c_iflag == cooked.c_iflag &&
           now.c_oflag == cooked.c_oflag;
  }
  void HangUp() {
    ::close(master);
    master = -1;
  }
};

// The caller's end of a socket pair whose other end the door inherits.
struct TelnetClient : testing::TelnetClient {
  int door;  // the descriptor the door gets
  TelnetClient() : TelnetClient(SocketPair()) {}
  ~TelnetClient() override { ::close(door); }
  Child Start(const DoorBoard& board, const std::vector<std::string>& args) {
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    Child child = Spawn(args, null, board.out, board.err);
    ::close(null);
    ::close(door);  // only the door holds it now, so its exit is the hang-up
    door = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return child;
  }
  // A door that has gone fails the test.
  void Send(const std::string& bytes) const { ASSERT_TRUE(testing::TelnetClient::Send(bytes)); }

 private:
  explicit TelnetClient(std::pair<int, int> ends) : testing::TelnetClient(ends.first), door(ends.second) {
    ::fcntl(door, F_SETFD, 0);  // inherited by the door
  }
  static std::pair<int, int> SocketPair() {
    int fds[2] = {-1, -1};
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    return {fds[0], fds[1]};
  }
};

inline bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace quor::door_testing
