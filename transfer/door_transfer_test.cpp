// Real transfers as a caller makes them: `quor door` on a pty or a telnet
// socket, and lrzsz's rz or sz on the caller's side of it.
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
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/processes.h"
#include "testing/testing.h"

extern char** environ;

namespace quor {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

constexpr char kIac = '\xff';
const std::string kStartReceive = "Start your ZMODEM receive now, or press Ctrl-X five times to cancel.\r\n";
const std::string kStartUpload = " in this call),\r\nor press Ctrl-X five times to cancel.\r\n";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Every byte value and long runs of IAC (0xFF) and ZMODEM's CAN (0x18),
// over a few hundred kilobytes so that the line's buffers fill.
std::string AwkwardBytes() {
  std::string bytes;
  for (int round = 0; round < 800; ++round) {
    for (int c = 0; c < 256; ++c) bytes.push_back(static_cast<char>((c * 7 + round) & 0xFF));
    bytes += std::string(round % 13, '\x18') + std::string(round % 11, kIac) + "\r\n\r\0"s;
  }
  return bytes;
}

// A child that is killed, if still running, when it goes out of scope.
struct Process : testing::Child {
  Process() = default;
  Process(testing::Child child) : Child(child) {}  // NOLINT: a plain child taken over
  Process(Process&& other) noexcept : Child{other.pid} { other.pid = -1; }
  Process& operator=(Process&& other) noexcept {
    std::swap(pid, other.pid);
    return *this;
  }
  // The exit status; one still running after timeoutMs is killed (-1).
  int Wait(int timeoutMs = 15000) {
    if (pid < 0) return -1;
    const int status = Child::Wait(timeoutMs);
    pid = -1;
    return status;
  }
  ~Process() { Wait(0); }
};

Process Spawn(const std::vector<std::string>& args, int in, int out, int err, const std::string& dir = {}) {
  return Process(testing::SpawnProgram(args, in, out, err, dir));
}

// The caller's end of the line: a pty's master or a telnet socket. Text is
// collected to look for; a program run here gets the line's bytes in
// between, telnet taken off and put on again.
class CallerEnd {
 public:
  CallerEnd(int fd, bool telnet) : fd_(fd), telnet_(telnet) {}

  // Reads until text comes after what the last wait found.
  bool WaitFor(const std::string& text, int timeoutMs = 10000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t at;
    while ((at = text_.find(text, seen_)) == std::string::npos) {
      pollfd p{fd_, POLLIN, 0};
      const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      if (left <= 0 || ::poll(&p, 1, left) <= 0) return false;
      char buffer[4096];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return false;
      Take(std::string_view(buffer, static_cast<std::size_t>(n)), text_);
    }
    seen_ = at + text.size();
    return true;
  }
  const std::string& text() const { return text_; }

  // Runs the program with the line itself as its standard input and output,
  // as a caller's program sits on a pty; its exit status (-1: killed after
  // 10 seconds).
  int RunOnLine(const std::vector<std::string>& args, const std::string& dir) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    Process program = Spawn(args, fd_, fd_, null, dir);
    ::close(null);
    return program.Wait(10000);
  }

  void Send(std::string_view bytes) {
    const std::string out = telnet_ ? Doubled(bytes) : std::string(bytes);
    ASSERT_EQ(::write(fd_, out.data(), out.size()), static_cast<ssize_t>(out.size()));
  }

  // Runs the program in dir on the line until it ends; what came after the
  // last wait goes to it first, and what comes is looked at by later waits
  // too. With cutAfter, the program is killed once it has sent that many
  // bytes; with until, once the line shows that text, as a caller gives up
  // on a program that waits on. The line stays up. Its exit status.
  int Run(const std::vector<std::string>& args, const std::string& dir, std::size_t cutAfter = 0,
          const std::string& until = {}) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    Process program = Spawn(args, fds[1], fds[1], null, dir);
    ::close(null);
    ::close(fds[1]);
    const int mine = fds[0];
    std::string toProgram = text_.substr(seen_);
    std::string toLine;
    std::size_t fromProgram = 0;
    const int flags = ::fcntl(fd_, F_GETFL);
    ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    ::fcntl(mine, F_SETFL, O_NONBLOCK);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    bool open = true;
    while (Clock::now() < deadline && (open || !toLine.empty())) {
      pollfd p[2] = {{mine, static_cast<short>((open ? POLLIN : 0) | (toProgram.empty() ? 0 : POLLOUT)), 0},
                     {fd_, static_cast<short>(POLLIN | (toLine.empty() ? 0 : POLLOUT)), 0}};
      ::poll(p, 2, 100);
      char buffer[16384];
      if (open && (p[0].revents & (POLLIN | POLLHUP)) != 0) {
        const ssize_t n = ::read(mine, buffer, sizeof buffer);
        if (n <= 0) {
          open = false;  // the program has ended: what it said still goes out
        } else {
          const std::string_view got(buffer, static_cast<std::size_t>(n));
          toLine += telnet_ ? Doubled(got) : std::string(got);
          fromProgram += got.size();
          if (cutAfter > 0 && fromProgram >= cutAfter) {
            ::kill(program.pid, SIGKILL);
            toLine.clear();
            break;
          }
        }
      }
      if ((p[1].revents & POLLIN) != 0) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0) {
          const std::size_t before = text_.size();
          Take(std::string_view(buffer, static_cast<std::size_t>(n)), text_);
          toProgram += text_.substr(before);
        }
        if (!until.empty() && text_.find(until, seen_) != std::string::npos) {
          ::kill(program.pid, SIGKILL);
          break;
        }
      }
      Drain(mine, toProgram);
      Drain(fd_, toLine);
    }
    ::fcntl(fd_, F_SETFL, flags);
    ::close(mine);
    return program.Wait(2000);
  }

 private:
  static std::string Doubled(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
      out += c;
      if (c == kIac) out += c;
    }
    return out;
  }
  static void Drain(int fd, std::string& pending) {
    if (pending.empty()) return;
    const ssize_t n = ::write(fd, pending.data(), pending.size());
    if (n > 0) pending.erase(0, static_cast<std::size_t>(n));
  }
  // The line's bytes into sink, telnet commands taken out.
  void Take(std::string_view bytes, std::string& sink) {
    if (!telnet_) {
      sink.append(bytes);
      return;
    }
    for (const char c : bytes) {
      const auto b = static_cast<unsigned char>(c);
      switch (state_) {
        case kData: if (b == 0xFF) state_ = kCommand; else sink += c; break;
        case kCommand:
          if (b == 0xFF) sink += c;
          state_ = b == 0xFF ? kData : b >= 0xFB ? kOption : b == 0xFA ? kSub : kData;
          break;
        case kOption: state_ = kData; break;
        case kSub: if (b == 0xFF) state_ = kSubIac; break;
        case kSubIac: state_ = b == 0xF0 ? kData : kSub; break;
      }
    }
  }

  int fd_;
  bool telnet_;
  enum { kData, kCommand, kOption, kSub, kSubIac } state_ = kData;
  std::string text_;
  std::size_t seen_ = 0;
};

std::string Door32(int comm, int handle, int level) {
  return std::to_string(comm) + "\r\n" + std::to_string(handle) + "\r\n115200\r\nSynchronet\r\n12\r\nJane Doe\r\nJaney\r\n" +
         std::to_string(level) + "\r\n45\r\n1\r\n3\r\n";
}

enum class LineKind { Pty, Telnet };

// A sample board, a caller's directory and a door visit on the line kind.
class DoorTransfer : public ::testing::TestWithParam<LineKind> {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);  // the caller's program may end while bytes are on their way to it
    ASSERT_EQ(std::system((testing::QuorBinary() + " init " + home_ + " > /dev/null").c_str()), 0);
    for (const auto& dir : {caller_, tmp_}) fs::create_directory(dir);
    ::setenv("TMPDIR", tmp_.c_str(), 1);  // where the door links what it sends
    err_ = ::open((scratch_.home() + "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  void TearDown() override {
    ::unsetenv("TMPDIR");
    if (err_ >= 0) ::close(err_);
    if (mine_ >= 0) ::close(mine_);
  }
  bool telnet() const { return GetParam() == LineKind::Telnet; }

  void Setting(const std::string& lines) const {
    std::ofstream(home_ + "quor.ini", std::ios::app) << "\n[Files]\n" << lines << "\n";
  }

  // stdio: the pty is the door's standard I/O (--stdio), as most BBSes run it.
  CallerEnd Start(const std::string& module, bool stdio = false) {
    int door = -1;
    if (telnet()) {
      int fds[2];
      EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
      mine_ = fds[0];
      door = fds[1];
    } else {
      EXPECT_EQ(::openpty(&mine_, &door, nullptr, nullptr, nullptr), 0);
      ::fcntl(mine_, F_SETFD, FD_CLOEXEC);
      ::fcntl(door, F_SETFD, FD_CLOEXEC);
    }
    if (telnet()) ::fcntl(door, F_SETFD, 0);  // inherited by the door, as a BBS hands it over
    WriteFile(home_ + "DOOR32.SYS", telnet() ? Door32(2, door, level_) : Door32(0, 0, level_));
    std::vector<std::string> args = {testing::QuorBinary(), "door", module, "--dropfile", home_ + "DOOR32.SYS",
                                     "--home", home_};
    if (stdio) args.push_back("--stdio");
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    door_ = telnet() ? Spawn(args, null, null, err_) : Spawn(args, door, door, err_);
    ::close(null);
    ::close(door);
    return CallerEnd(mine_, telnet());
  }

  // The visit ended well, said nothing on standard error, left nothing.
  void EndsWell(const std::string& how) {
    EXPECT_EQ(door_.Wait(), 0);
    EXPECT_NE(ReadFile(home_ + "quor.log").find(" end " + how + "\n"), std::string::npos) << ReadFile(home_ + "quor.log");
    EXPECT_EQ(ReadFile(scratch_.home() + "stderr"), "");
    EXPECT_TRUE(fs::is_empty(tmp_));
    for (const auto& entry : fs::directory_iterator(home_ + "files")) {
      EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
    }
  }

  // The area's files, name -> content.
  std::map<std::string, std::string> Area() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(home_ + "files")) {
      files[entry.path().filename().string()] = ReadFile(entry.path().string());
    }
    return files;
  }

  testing::TestBoard scratch_;
  std::string home_ = scratch_.home() + "bbs/";
  std::string caller_ = scratch_.home() + "caller/";
  std::string tmp_ = scratch_.home() + "tmp/";
  int err_ = -1;
  int mine_ = -1;
  int level_ = 50;  // the caller's security level
  Process door_;
};

TEST_P(DoorTransfer, TheBoothsResultsArriveByteForByte) {
  CallerEnd line = Start("vote");
  ASSERT_TRUE(line.WaitFor("Your choice")) << line.text() << ReadFile(scratch_.home() + "stderr");
  line.Send("APets?\rCat\rDog\r\rY");
  ASSERT_TRUE(line.WaitFor("Your choice"));
  line.Send("F");
  ASSERT_TRUE(line.WaitFor(kStartReceive)) << line.text();
  const std::string results = ReadFile(home_ + "data/results.txt");
  ASSERT_NE(results.find("Pets?"), std::string::npos);
  EXPECT_NE(line.text().find("\r\nRESULTS.TXT, " + std::to_string(results.size()) + " bytes.\r\n" + kStartReceive),
            std::string::npos);
  EXPECT_EQ(line.Run({"rz", "--binary", "--quiet"}, caller_), 0);
  ASSERT_TRUE(line.WaitFor("\r\nRESULTS.TXT was sent.\r\n")) << line.text();
  EXPECT_EQ(ReadFile(caller_ + "RESULTS.TXT"), results);
  ASSERT_TRUE(line.WaitFor("Your choice"));  // the visit goes on
  line.Send("Q");
  ASSERT_TRUE(line.WaitFor("Press Enter to return"));
  line.Send("\r");
  EndsWell("vote return");
  EXPECT_NE(ReadFile(home_ + "quor.log")
                .find(" download \"RESULTS.TXT\" " + std::to_string(results.size()) + " bytes area - sent\n"),
            std::string::npos);
}

TEST_P(DoorTransfer, AnAreaFileWithEveryByteValueArrivesWhole) {
  WriteFile(home_ + "files/BINARY.DAT", AwkwardBytes());
  CallerEnd line = Start("support");
  ASSERT_TRUE(line.WaitFor("Logoff  "));
  line.Send("7");
  ASSERT_TRUE(line.WaitFor("Area number (Enter to go back): "));  // the menu names no area
  line.Send("1\r");
  ASSERT_TRUE(line.WaitFor("File to download (Enter to go back): "));
  line.Send("binary.dat\r");
  ASSERT_TRUE(line.WaitFor("BINARY.DAT, " + std::to_string(AwkwardBytes().size()) + " bytes.\r\n" + kStartReceive))
      << line.text();
  EXPECT_EQ(line.Run({"rz", "--binary", "--quiet"}, caller_), 0);
  ASSERT_TRUE(line.WaitFor("\r\nBINARY.DAT was sent.\r\n")) << line.text();
  EXPECT_EQ(ReadFile(caller_ + "BINARY.DAT"), AwkwardBytes());
  ASSERT_TRUE(line.WaitFor("Logoff  "));
  line.Send("-");
  EndsWell("support exit");
}

TEST_P(DoorTransfer, UploadsLandUnderSafeNamesBesideWhatIsThere) {
  WriteFile(caller_ + "report.zip", AwkwardBytes());
  WriteFile(caller_ + ".profile", "export PS1=gotcha\n");
  WriteFile(caller_ + "welcome.txt", "not the sysop's welcome\n");
  const auto before = Area();
  CallerEnd line = Start("support");
  ASSERT_TRUE(line.WaitFor("Logoff  "));
  line.Send("8");
  ASSERT_TRUE(line.WaitFor("\r\nStart your ZMODEM upload now (at most 50 MB" + kStartUpload)) << line.text();
  EXPECT_EQ(line.Run({"sz", "--binary", "--quiet", "report.zip", ".profile", "welcome.txt"}, caller_), 0);
  ASSERT_TRUE(line.WaitFor("\r\nReceived: profile, report.zip, welcome-2.txt.\r\n")) << line.text();
  auto expected = before;
  expected["report.zip"] = AwkwardBytes();
  expected["profile"] = "export PS1=gotcha\n";
  expected["welcome-2.txt"] = "not the sysop's welcome\n";
  EXPECT_EQ(Area(), expected);
  ASSERT_TRUE(line.WaitFor("Logoff  "));
  line.Send("-");
  EndsWell("support exit");
}

// sz on the door's own pty flushes its side when it ends, and its last
// "OO" can go with it: the upload still ends, every time.
TEST_P(DoorTransfer, UploadsOnStandardIoEndEveryTime) {
  if (telnet()) GTEST_SKIP() << "a program on the pty itself";
  Setting("TransferTimeout=5");
  WriteFile(caller_ + "FILE.BIN", AwkwardBytes());
  CallerEnd line = Start("support", true);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(line.WaitFor("Logoff  "));
    line.Send("8");
    ASSERT_TRUE(line.WaitFor(kStartUpload));
    EXPECT_EQ(line.RunOnLine({"sz", "-b", "FILE.BIN"}, caller_), 0);
    const std::string name = round == 1 ? "FILE.BIN" : "FILE-" + std::to_string(round) + ".BIN";
    ASSERT_TRUE(line.WaitFor("\r\nReceived: " + name + ".\r\n")) << ::testing::PrintToString(line.text());
    EXPECT_EQ(ReadFile(home_ + "files/" + name), AwkwardBytes());
  }
  ASSERT_TRUE(line.WaitFor("Logoff  "));
  line.Send("-");
  EndsWell("support exit");
}

struct Try {
  std::vector<std::string> sender;  // empty: the caller presses Ctrl-X five times
  std::size_t cutAfter;              // the sender is cut off after this many bytes
  std::string told;
};

// Uploads that must keep nothing: each is told in one line, leaves the
// area as it was, and the visit goes on.
void UploadsKeepNothing(CallerEnd& line, const std::vector<Try>& tries, const std::function<std::map<std::string, std::string>()>& area,
                        const std::string& caller) {
  const auto before = area();
  for (const auto& t : tries) {
    SCOPED_TRACE(t.told);
    ASSERT_TRUE(line.WaitFor("Logoff  "));
    line.Send("8");
    ASSERT_TRUE(line.WaitFor(kStartUpload));
    if (t.sender.empty()) {
      line.Send("\x18\x18\x18\x18\x18");
    } else {
      line.Run(t.sender, caller, t.cutAfter, t.told);
    }
    ASSERT_TRUE(line.WaitFor("\r\n" + t.told + "\r\n")) << ::testing::PrintToString(line.text());
    EXPECT_EQ(area(), before);
  }
  ASSERT_TRUE(line.WaitFor("Logoff  "));
  line.Send("-");
}

// A name that would leave the area is skipped; the rest of the batch lands
// and the caller's sz ends by itself (Run gives it 10 seconds).
TEST_P(DoorTransfer, ANameThatWouldLeaveTheAreaIsSkippedAndTheBatchGoesOn) {
  WriteFile(scratch_.home() + "x", "from outside");
  WriteFile(caller_ + "one.txt", "one\n");
  WriteFile(caller_ + "two.txt", "two\n");
  const auto before = Area();
  CallerEnd line = Start("support");
  ASSERT_TRUE(line.WaitFor("Logoff  "));
  line.Send("8");
  ASSERT_TRUE(line.WaitFor(kStartUpload));
  // The last one is absolute, which rz would look for inside its own directory.
  EXPECT_EQ(line.Run({"sz", "--quiet", "--full-path", "one.txt", "../x", "two.txt", "/proc/self/cwd/../x"}, caller_),
            0);
  ASSERT_TRUE(line.WaitFor("\r\nReceived: one.txt, two.txt; refused: ../x, /proc/self/cwd/../x.\r\n"))
      << ::testing::PrintToString(line.text());
  auto expected = before;
  expected["one.txt"] = "one\n";
  expected["two.txt"] = "two\n";
  EXPECT_EQ(Area(), expected);
  EXPECT_FALSE(fs::exists(home_ + "x"));
  EXPECT_EQ(ReadFile(scratch_.home() + "x"), "from outside");
  ASSERT_TRUE(line.WaitFor("Logoff  "));
  line.Send("-");
  EndsWell("support exit");
  const std::string log = ReadFile(home_ + "quor.log");
  for (const char* entry : {" upload \"one.txt\" 4 bytes area QUOR kept\n", " upload \"../x\" area QUOR refused\n",
                                   " upload \"/proc/self/cwd/../x\" area QUOR refused\n"}) {
    EXPECT_NE(log.find(entry), std::string::npos) << entry << log;
  }
}

TEST_P(DoorTransfer, TooBigAndCancelledUploadsKeepNothing) {
  Setting("MaxUpload=100K");
  WriteFile(caller_ + "big.bin", std::string(300 * 1024, 'b'));
  CallerEnd line = Start("support");
  UploadsKeepNothing(line,
                     {{{"sz", "--binary", "--quiet", "big.bin"}, 0, "The upload was over 100 KB and was deleted."},
                      {{}, 0, "The upload was cancelled; nothing was kept."}},
                     [this] { return Area(); }, caller_);
  EndsWell("support exit");
}

TEST_P(DoorTransfer, ACutOffUploadKeepsNothing) {
  Setting("TransferTimeout=1");
  WriteFile(caller_ + "big.bin", std::string(300 * 1024, 'b'));
  CallerEnd line = Start("support");
  UploadsKeepNothing(line,
                     {{{"sz", "--binary", "--quiet", "big.bin"}, 64 * 1024,
                       "Nothing moved for 1 second: the upload was cancelled and nothing was kept."}},
                     [this] { return Area(); }, caller_);
  EndsWell("support exit");
}

TEST_P(DoorTransfer, ACallerWithoutZmodemCancelsADownload) {
  CallerEnd line = Start("vote");
  ASSERT_TRUE(line.WaitFor("Your choice"));
  line.Send("F");
  ASSERT_TRUE(line.WaitFor(kStartReceive));
  ASSERT_TRUE(line.WaitFor("rz\r"));  // sz's start, shown as text
  line.Send("\x18\x18\x18\x18\x18");
  ASSERT_TRUE(line.WaitFor("\r\nThe transfer was cancelled.\r\n")) << line.text();
  ASSERT_TRUE(line.WaitFor("Your choice"));
  line.Send("Q");
  ASSERT_TRUE(line.WaitFor("Press Enter to return"));
  line.Send("\r");
  EndsWell("vote return");
}

// A caller below PublicUploadLevel: the files wait for the sysop, and no
// other caller sees them before; the sysop's approve puts them in the area.
TEST_P(DoorTransfer, ANewCallersUploadWaitsForTheSysop) {
  level_ = 10;
  WriteFile(caller_ + "new.txt", "new caller's file\n");
  const auto before = Area();
  CallerEnd line = Start("support");
  ASSERT_TRUE(line.WaitFor("Logoff  "));
  line.Send("8");
  ASSERT_TRUE(line.WaitFor(kStartUpload + "Others see your files once the sysop has looked at them.\r\n"))
      << ::testing::PrintToString(line.text());
  EXPECT_EQ(line.Run({"sz", "--binary", "--quiet", "new.txt"}, caller_), 0);
  ASSERT_TRUE(line.WaitFor("\r\nReceived for the sysop to look at: new.txt.\r\n")) << line.text();
  EXPECT_EQ(Area(), before);
  line.Send("6");  // the listing does not show it either
  ASSERT_TRUE(line.WaitFor("Area number (Enter to go back): "));
  line.Send("1\r");
  ASSERT_TRUE(line.WaitFor("Press [Enter] to continue ")) << line.text();
  EXPECT_EQ(line.text().find("new.txt", line.text().rfind("Files in")), std::string::npos);
  line.Send("\r");
  ASSERT_TRUE(line.WaitFor("Logoff  "));
  line.Send("-");
  EndsWell("support exit");
  EXPECT_EQ(ReadFile(home_ + "pending/1/new.txt"), "new caller's file\n");
  const std::string log = ReadFile(home_ + "quor.log");
  EXPECT_NE(log.find(" upload \"new.txt\" 18 bytes area QUOR held 1\n"), std::string::npos) << log;
  const auto approve = testing::RunQuor("files approve 1 --home " + home_);
  EXPECT_EQ(approve.status, 0) << approve.out;
  auto expected = before;
  expected["new.txt"] = "new caller's file\n";
  EXPECT_EQ(Area(), expected);
}

// Too little room on the disk (here: MinFree above what any disk has) is
// told before a transfer starts; nothing waits for the caller's program.
TEST_P(DoorTransfer, NoRoomIsToldBeforeTheTransferStarts) {
  Setting("MinFree=1000000G");
  CallerEnd line = Start("support");
  ASSERT_TRUE(line.WaitFor("Logoff  "));
  line.Send("8");
  ASSERT_TRUE(line.WaitFor("\r\nThere is no room for uploads on this board right now.\r\n")) << line.text();
  EXPECT_EQ(line.text().find("ZMODEM"), std::string::npos);
  ASSERT_TRUE(line.WaitFor("Logoff  "));
  line.Send("-");
  EndsWell("support exit");
  EXPECT_NE(ReadFile(home_ + "quor.log").find(" upload - 0 bytes area QUOR no room\n"), std::string::npos);
}

// A door killed in the middle of an upload leaves its private directory;
// the next upload there removes it, and never one that is in use.
TEST_P(DoorTransfer, AKilledUploadsLeftoversGoWithTheNextUpload) {
  WriteFile(caller_ + "big.bin", std::string(300 * 1024, 'b'));
  {
    CallerEnd line = Start("support");
    ASSERT_TRUE(line.WaitFor("Logoff  "));
    line.Send("8");
    ASSERT_TRUE(line.WaitFor(kStartUpload));
    std::thread caller([&] { line.Run({"sz", "--binary", "--quiet", "big.bin"}, caller_, 64 * 1024); });
    // Killed while rz writes into its private directory.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    std::string leftover;
    while (leftover.empty() && Clock::now() < deadline) {
      for (const auto& entry : fs::directory_iterator(home_ + "files")) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".quor-upload-", 0) == 0 && !fs::is_empty(entry.path())) leftover = entry.path().string();
      }
    }
    ::kill(door_.pid, SIGKILL);
    door_.Wait();
    caller.join();
    ASSERT_FALSE(leftover.empty());
    ASSERT_TRUE(fs::exists(leftover));
    // Aged past the moment between making a directory and locking it.
    fs::last_write_time(leftover, fs::file_time_type::clock::now() - std::chrono::minutes(1));
    ::close(mine_);
    mine_ = -1;
  }
  WriteFile(caller_ + "small.txt", "small\n");
  CallerEnd line = Start("support");
  ASSERT_TRUE(line.WaitFor("Logoff  "));
  line.Send("8");
  ASSERT_TRUE(line.WaitFor(kStartUpload));
  EXPECT_EQ(line.Run({"sz", "--binary", "--quiet", "small.txt"}, caller_), 0);
  ASSERT_TRUE(line.WaitFor("\r\nReceived: small.txt.\r\n")) << line.text();
  ASSERT_TRUE(line.WaitFor("Logoff  "));
  line.Send("-");
  EndsWell("support exit");  // no dot directory is left in the area
}

// A caller whose terminal never answers: the transfer times out, the
// caller is told, and the menu takes keys again.
TEST_P(DoorTransfer, ATimedOutDownloadGivesTheMenuBack) {
  Setting("TransferTimeout=1");
  CallerEnd line = Start("vote");
  ASSERT_TRUE(line.WaitFor("Your choice"));
  line.Send("F");
  ASSERT_TRUE(line.WaitFor(kStartReceive));
  ASSERT_TRUE(line.WaitFor("\r\nNothing moved for 1 second: the transfer was cancelled.\r\n")) << line.text();
  ASSERT_TRUE(line.WaitFor("Your choice"));
  line.Send("Q");
  ASSERT_TRUE(line.WaitFor("Press Enter to return"));
  line.Send("\r");
  EndsWell("vote return");
  EXPECT_NE(ReadFile(home_ + "quor.log").find(" download \"RESULTS.TXT\" "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Lines, DoorTransfer, ::testing::Values(LineKind::Pty, LineKind::Telnet),
                         [](const auto& kind) { return kind.param == LineKind::Pty ? "Pty" : "Telnet"; });

}  // namespace
}  // namespace quor
