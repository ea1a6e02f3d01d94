// The bridge with lrzsz on both ends: the host's side runs in this process
// on one end of a socket pair, the caller's rz or sz (or a person typing)
// on the other.
#include "transfer/transfer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/processes.h"
#include "testing/testing.h"

extern char** environ;

namespace quor::transfer {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::TestBoard;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Every byte value, and long runs of the two that ZMODEM and telnet escape.
std::string AwkwardBytes() {
  std::string bytes;
  for (int round = 0; round < 3; ++round) {
    for (int c = 0; c < 256; ++c) bytes.push_back(static_cast<char>(c));
    bytes += std::string(10, '\x18') + std::string(10, '\xff') + "\r\n\r\0"s;
  }
  return bytes;
}

// The caller's end: a socket whose other end is the host's line.
struct Connection {
  int host = -1;
  int caller = -1;
  Connection() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    host = fds[0];
    caller = fds[1];
  }
  ~Connection() {
    if (host >= 0) ::close(host);
    if (caller >= 0) ::close(caller);
  }
};

// The caller's program on the caller's end, in dir.
pid_t StartCaller(const std::vector<std::string>& args, int fd, const std::string& dir) {
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = testing::SpawnProgram(args, fd, fd, null, dir).pid;
  ::close(null);
  return pid;
}

// Its exit status, or -1 after killing it when it runs past 20 seconds.
int Finish(pid_t pid) { return testing::Child{pid}.Wait(20000); }

// What the caller's end gets within timeoutMs, until it holds text.
std::string ReadUntil(int fd, const std::string& text, int timeoutMs = 5000) {
  std::string got;
  testing::ReadUntil(fd, got, text, timeoutMs);
  return got;
}

// The caller's sz behind a relay that stops it for good once it has sent
// `bytes`: a sender cut off in the middle of a file, on a line that stays.
void SendCutOff(int line, const std::string& dir, const std::string& file, std::size_t bytes) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  const pid_t sz = StartCaller({"sz", "--binary", "--quiet", file}, fds[1], dir);
  ::close(fds[1]);
  std::size_t sent = 0;
  char buffer[4096];
  while (sent < bytes) {
    pollfd p[2] = {{fds[0], POLLIN, 0}, {line, POLLIN, 0}};
    if (::poll(p, 2, 5000) <= 0) break;
    if (p[0].revents != 0) {
      const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n <= 0 || ::write(line, buffer, static_cast<std::size_t>(n)) != n) break;
      sent += static_cast<std::size_t>(n);
    }
    if (p[1].revents != 0) {
      const ssize_t n = ::read(line, buffer, sizeof buffer);
      if (n <= 0 || ::write(fds[0], buffer, static_cast<std::size_t>(n)) != n) break;
    }
  }
  ::kill(sz, SIGKILL);
  Finish(sz);
  ::close(fds[0]);
  EXPECT_GE(sent, bytes);
}

bool Empty(const std::string& dir) { return fs::is_empty(dir); }

// Sends go through a private directory under $TMPDIR: one per test, so that
// what a send leaves behind shows.
struct Scratch {
  TestBoard board;
  std::string tmp = board.home() + "tmp/";
  std::string caller = board.home() + "caller/";
  Scratch() {
    fs::create_directory(tmp);
    fs::create_directory(caller);
    ::setenv("TMPDIR", tmp.c_str(), 1);
  }
  ~Scratch() { ::unsetenv("TMPDIR"); }
};

TEST(Transfer, SendGivesTheCallerEveryByteUnderTheNameAsked) {
  Scratch scratch;
  const std::string path = scratch.board.data() + "results.txt";
  WriteFile(path, AwkwardBytes());
  Connection link;
  terminal::FdLine line(link.host, link.host);
  const pid_t rz = StartCaller({"rz", "--binary", "--quiet"}, link.caller, scratch.caller);
  EXPECT_EQ(Send(line, path, "RESULTS.TXT", Limits{}), Outcome::Done);
  EXPECT_EQ(Finish(rz), 0);
  EXPECT_EQ(ReadFile(scratch.caller + "RESULTS.TXT"), AwkwardBytes());
  EXPECT_TRUE(Empty(scratch.tmp));
}

TEST(Transfer, ReceiveKeepsWhatTheCallerSentInsideItsDirectory) {
  Scratch scratch;
  WriteFile(scratch.caller + "one.bin", AwkwardBytes());
  WriteFile(scratch.caller + "two.txt", "second\r\n");
  Connection link;
  terminal::FdLine line(link.host, link.host);
  std::string inbox;
  {
    auto into = PrivateDirectory::Make(scratch.board.home(), ".inbox-");
    ASSERT_TRUE(into);
    inbox = into->path();
    const pid_t sz = StartCaller({"sz", "--binary", "--quiet", "one.bin", "two.txt"}, link.caller, scratch.caller);
    const Received received = Receive(line, *into, Limits{60, 4096});
    EXPECT_EQ(Finish(sz), 0);
    EXPECT_EQ(received.outcome, Outcome::Done);
    EXPECT_EQ(received.files, (std::vector<std::string>{"one.bin", "two.txt"}));
    EXPECT_EQ(ReadFile(inbox + "one.bin"), AwkwardBytes());
  }
  EXPECT_FALSE(fs::exists(inbox));  // gone with what was in it
}

// rz ends a whole batch on a name that would leave its directory: such a
// file is skipped before rz sees it, and the others arrive.
TEST(Transfer, ReceiveSkipsANameThatWouldLeaveItsDirectory) {
  Scratch scratch;
  fs::create_directories(scratch.caller + "in/sub");
  WriteFile(scratch.caller + "in/sub/a.txt", "a");
  WriteFile(scratch.caller + "in/b.txt", "b");
  WriteFile(scratch.caller + "outside.txt", "outside");
  Connection link;
  terminal::FdLine line(link.host, link.host);
  auto into = PrivateDirectory::Make(scratch.board.home(), ".inbox-");
  ASSERT_TRUE(into);
  const pid_t sz = StartCaller({"sz", "--quiet", "--full-path", "sub/a.txt", "../outside.txt", "sub/../../outside.txt",
                                scratch.caller + "outside.txt", "b.txt"},
                               link.caller, scratch.caller + "in");
  const Received received = Receive(line, *into, Limits{10, 0});
  EXPECT_EQ(Finish(sz), 0);
  EXPECT_EQ(received.outcome, Outcome::Done);
  EXPECT_EQ(received.files, (std::vector<std::string>{"b.txt", "sub/a.txt"}));
  EXPECT_EQ(received.refused,
            (std::vector<std::string>{"../outside.txt", "sub/../../outside.txt", scratch.caller + "outside.txt"}));
}

// sz on a pty's other side flushes it as it ends, which now and then takes
// its last "OO" along: rz, which has closed every file, is not left waiting
// for it until the transfer times out.
TEST(Transfer, AnUploadFromAProgramOnAPtyEndsEveryTime) {
  Scratch scratch;
  WriteFile(scratch.caller + "one.bin", AwkwardBytes());
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    int caller = -1, host = -1;
    ASSERT_EQ(::openpty(&caller, &host, nullptr, nullptr, nullptr), 0);
    {
      terminal::FdLine line(host, host);
      auto into = PrivateDirectory::Make(scratch.board.home(), ".inbox-");
      ASSERT_TRUE(into);
      const pid_t sz = StartCaller({"sz", "--binary", "--quiet", "one.bin"}, caller, scratch.caller);
      const Received received = Receive(line, *into, Limits{5, 0});
      EXPECT_EQ(Finish(sz), 0);
      EXPECT_EQ(received.outcome, Outcome::Done);
      EXPECT_EQ(ReadFile(into->path() + "one.bin"), AwkwardBytes());
    }
    ::close(caller);
    ::close(host);
  }
}

// The ways a transfer ends early, each with nothing of it left behind and
// the line still usable.
TEST(Transfer, CancelTimeoutSizeAndCutOffEndTheTransfer) {
  Scratch scratch;
  WriteFile(scratch.caller + "big.bin", std::string(300000, 'x'));
  WriteFile(scratch.board.data() + "file.txt", "to send\r\n");
  enum Way { CallerCancels, CallerSilent, TooMuch, CallerGone };
  for (const Way way : {CallerCancels, CallerSilent, TooMuch, CallerGone}) {
    SCOPED_TRACE(way);
    Connection link;
    terminal::FdLine line(link.host, link.host);
    std::string tail;
    if (way == CallerCancels || way == CallerSilent) {
      // A terminal without ZMODEM: its user sees sz's start and presses
      // Ctrl-X five times, or does nothing at all.
      std::thread person([&] {
        ReadUntil(link.caller, "rz\r");
        if (way == CallerCancels) {
          EXPECT_EQ(::write(link.caller, "\x18\x18\x18\x18\x18", 5), 5);
        }
        tail = ReadUntil(link.caller, "\b\b\b\b\b\b\b\b", 5000);
      });
      const Limits limits{way == CallerCancels ? 60 : 1, 0};
      const Outcome outcome = Send(line, scratch.board.data() + "file.txt", "FILE.TXT", limits);
      person.join();
      EXPECT_EQ(outcome, way == CallerCancels ? Outcome::Cancelled : Outcome::TimedOut);
      EXPECT_NE(tail.find("\x18\x18\x18\x18\x18\x18\x18\x18\b\b"), std::string::npos) << "the caller's program is told";
      EXPECT_TRUE(Empty(scratch.tmp));
    } else {
      auto into = PrivateDirectory::Make(scratch.board.home(), ".inbox-");
      ASSERT_TRUE(into);
      if (way == CallerGone) {
        std::thread cut([&] { SendCutOff(link.caller, scratch.caller, "big.bin", 64 * 1024); });
        const Received received = Receive(line, *into, Limits{1, 0});
        cut.join();
        EXPECT_EQ(received.outcome, Outcome::TimedOut);
        EXPECT_TRUE(received.files.empty());
      } else {
        const pid_t sz = StartCaller({"sz", "--binary", "--quiet", "big.bin"}, link.caller, scratch.caller);
        const Received received = Receive(line, *into, Limits{60, 100000});
        EXPECT_EQ(received.outcome, Outcome::TooBig);
        EXPECT_TRUE(received.files.empty());
        Finish(sz);
      }
    }
    // The line goes on: what the host writes next arrives.
    ASSERT_TRUE(line.Write("after\r\n"));
    line.Flush();
    EXPECT_NE(ReadUntil(link.caller, "after\r\n").find("after\r\n"), std::string::npos);
  }
}

// A receiver that refuses the caller's file aborts, and the caller's sz
// answers with Ctrl-Xs of its own while the receiver is still ending: the
// upload failed, the caller did not cancel it.
TEST(Transfer, TheCallersAnswerToAnAbortIsNoCancel) {
  Scratch scratch;
  const std::string bin = scratch.board.home() + "bin/";
  fs::create_directory(bin);
  WriteFile(bin + "rz", "#!/bin/sh\nprintf '\\030\\030\\030\\030\\030\\030\\030\\030\\010\\010'\nsleep 1\nexit 1\n");
  fs::permissions(bin + "rz", fs::perms::owner_all);
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", (bin.substr(0, bin.size() - 1) + ":" + path).c_str(), 1);
  Connection link;
  terminal::FdLine line(link.host, link.host);
  std::thread caller([&] {
    ReadUntil(link.caller, "\x18\x18\x18\x18\x18");
    EXPECT_EQ(::write(link.caller, "\x18\x18\x18\x18\x18\x18\x18\x18", 8), 8);
  });
  auto into = PrivateDirectory::Make(scratch.board.home(), ".inbox-");
  ASSERT_TRUE(into);
  const Received received = Receive(line, *into, Limits{});
  caller.join();
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(received.outcome, Outcome::Failed);
}

// A private directory that a process made and was killed in, aged past the
// moment between making and locking it.
std::string KilledProcesssDirectory(const std::string& parent, const std::string& prefix) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    auto dir = PrivateDirectory::Make(parent, prefix);
    const std::string path = dir ? dir->path() : "";
    if (dir) WriteFile(path + "part.bin", "half a file");
    (void)!::write(fds[1], path.data(), path.size());
    ::close(fds[1]);
    ::pause();
    ::_exit(0);
  }
  ::close(fds[1]);
  char buffer[4096];
  const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
  ::close(fds[0]);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  const std::string path = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
  if (!path.empty()) fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(5));
  return path;
}

// Only what nobody holds goes: not a transfer in progress, not one made
// this moment, not what merely has the name (a link, a file).
TEST(Transfer, RemoveLeftoversTakesOnlyWhatNobodyHolds) {
  Scratch scratch;
  const std::string parent = scratch.board.home() + "area/";
  const std::string outside = scratch.board.home() + "outside/";
  fs::create_directories(parent);
  fs::create_directories(outside);
  WriteFile(outside + "keep.txt", "keep");
  const std::string killed = KilledProcesssDirectory(parent, ".quor-upload-");
  ASSERT_FALSE(killed.empty());
  auto live = PrivateDirectory::Make(parent, ".quor-upload-");
  ASSERT_TRUE(live);
  fs::last_write_time(live->path(), fs::file_time_type::clock::now() - std::chrono::minutes(5));
  fs::create_directory(parent + ".quor-upload-young");
  fs::create_directory_symlink(outside, parent + ".quor-upload-link");
  WriteFile(parent + ".quor-upload-file", "a file");
  EXPECT_EQ(RemoveLeftovers(parent, ".quor-upload-"), 1);
  EXPECT_FALSE(fs::exists(killed));
  for (const std::string& stays : {live->path(), parent + ".quor-upload-young", parent + ".quor-upload-file"}) {
    EXPECT_TRUE(fs::exists(stays)) << stays;
  }
  EXPECT_TRUE(fs::is_symlink(parent + ".quor-upload-link"));
  EXPECT_EQ(ReadFile(outside + "keep.txt"), "keep");
}

TEST(Transfer, ClosedLineIsCarrierLoss) {
  Scratch scratch;
  WriteFile(scratch.board.data() + "file.txt", std::string(200000, 'y'));
  Connection link;
  terminal::FdLine line(link.host, link.host);
  std::thread hangUp([&] {
    ReadUntil(link.caller, "rz\r");
    ::close(link.caller);
    link.caller = -1;
  });
  EXPECT_EQ(Send(line, scratch.board.data() + "file.txt", "FILE.TXT", Limits{}), Outcome::Carrier);
  hangUp.join();
  EXPECT_TRUE(Empty(scratch.tmp));
}

}  // namespace
}  // namespace quor::transfer
