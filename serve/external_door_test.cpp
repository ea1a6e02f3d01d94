// The door runner on its own: commands split and filled in, sections read,
// drop files the door readers take back, and every way a program can end.
#include "serve/external_door.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "door/dropfile_write.h"

namespace quor::serve {
namespace {

using std::chrono::milliseconds;

TEST(ExternalDoor, CommandsAreSplitWithoutAShellAndFilledInWordByWord) {
  struct Case {
    const char* command;
    std::vector<std::string> words;
  };
  for (const Case& c : {
           Case{"door {dropfile}  {node}", {"door", "/n/1/DOOR32.SYS", "7"}},
           Case{"\"my door\" --sock={socket} \"a \"\"q\"\"\"", {"my door", "--sock=3", "a \"q\""}},
           Case{"x ; rm -rf / $(id) `id` | y", {"x", ";", "rm", "-rf", "/", "$(id)", "`id`", "|", "y"}},
           Case{"a \"\" b", {"a", "", "b"}},
           Case{"   ", {}},
       }) {
    EXPECT_EQ(ExpandCommand(SplitCommand(c.command), "/n/1/DOOR32.SYS", 7, 3), c.words) << c.command;
  }
  // A value put in stays one word, blanks and all.
  EXPECT_EQ(ExpandCommand({"{dropfile}"}, "/a b/DOOR.SYS", 1, -1), std::vector<std::string>{"/a b/DOOR.SYS"});
}

TEST(ExternalDoor, SectionsAreFoundInAnyCaseAndBadOnesRefused) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> keys;
    bool found;
    const char* error;  // part of it; "" for none
  };
  for (const Case& c : {
           Case{{{"command", "door"}}, true, ""},
           Case{{{"command", "door"}, {"dropfile", "sub/door.sys"}, {"io", "Socket"}, {"level", "20"}}, true, ""},
           Case{{{"command", "door"}, {"dropfile", "../DOOR.SYS"}}, false, "outside the node's directory"},
           Case{{{"command", "door"}, {"dropfile", "/tmp/DOOR.SYS"}}, false, "outside the node's directory"},
           Case{{{"command", "door"}, {"dropfile", "CALLER.TXT"}}, false, "is not DOOR32.SYS"},
           Case{{{"command", "door"}, {"io", "fossil"}}, false, "neither stdio nor socket"},
           Case{{{"command", "door"}, {"nodes", "one"}}, false, "not a number"},
           Case{{{"level", "5"}}, false, "has no Command="},
           Case{{}, false, ""},
       }) {
    board::BoardConfig board;
    for (const auto& [key, value] : c.keys) board.values["door lord." + key] = value;
    board.values["door.name"] = "alias";  // the door mode's own section stays apart
    std::string error;
    const auto door = FindDoorSection(board, "LoRd", error);
    EXPECT_EQ(door.has_value(), c.found) << error;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    if (std::string(c.error).empty()) {
      EXPECT_EQ(error, "");
    }
  }
}

TEST(ExternalDoor, DropFilesReadBackAsTheBoardWroteThem) {
  door::DropCaller caller;
  caller.name = "Jörg Doe";
  caller.level = 20;
  caller.minutes = 42;
  caller.node = 3;
  caller.bbsName = "Night Owl";
  caller.sysopName = "Ann Example";
  for (const char* name : {"DOOR32.SYS", "door.sys", "DORINFO1.DEF"}) {
    for (const int socket : {-1, kSocketHandle}) {
      caller.socket = socket;
      door::DropFormat format;
      ASSERT_TRUE(door::DropFormatForName(name, format));
      std::string error;
      const auto drop = door::ParseDropFile(name, door::DropFileText(format, caller), error);
      ASSERT_TRUE(drop) << name << ": " << error;
      EXPECT_EQ(drop->realName, "Jörg Doe") << name;
      EXPECT_EQ(drop->level, 20) << name;
      EXPECT_EQ(drop->minutes, 42) << name;
      if (format == door::DropFormat::Door32) {
        EXPECT_EQ(drop->telnet, socket >= 0);
        EXPECT_EQ(drop->handle, socket >= 0 ? socket : 0);
      }
      if (format != door::DropFormat::DorInfo) {
        EXPECT_EQ(drop->node, 3) << name;
      }
    }
  }
}

TEST(ExternalDoor, TheDropFileStaysInTheNodesDirectory) {
  char pattern[] = "/tmp/quor-door-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string home = std::string(pattern) + "/";
  const std::string dir = NodeDirectory(home, 2);
  ASSERT_EQ(dir, home + "nodes/2/");
  ASSERT_EQ(::symlink("/tmp/elsewhere-quor", (dir + "DOOR.SYS").c_str()), 0);
  EXPECT_TRUE(WriteNodeFile(dir, "DOOR.SYS", "x"));  // the link is replaced, not followed
  EXPECT_NE(::access("/tmp/elsewhere-quor", F_OK), 0);
  EXPECT_FALSE(WriteNodeFile(dir, "../DOOR.SYS", "x"));
  EXPECT_TRUE(WriteNodeFile(dir, "sub/DOOR32.SYS", "y"));
  std::filesystem::remove_all(pattern);
}

// Processes of the group that still run (a zombie no longer does: who
// reaps it is not the group's business).
int Running(pid_t group) {
  int running = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0, pgrp = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &parent, &pgrp) == 3 && pgrp == group &&
        state != 'Z') {
      ++running;
    }
  }
  return running;
}

// A caller on one end of a socket pair, the runner's line on the other.
struct Call {
  int ends[2];
  Call() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0); }
  ~Call() {
    ::close(ends[0]);
    if (ends[1] >= 0) ::close(ends[1]);
  }
};

// Every way a program ends; each ends the program's whole group.
// The time and the silence a door is given before it is ended: long enough
// for the shell to start and write its pid on a busy machine, or the door
// ends before the test can know its group.
constexpr milliseconds kStartRoom{1500};

TEST(ExternalDoor, EveryEndOfAStdioDoorEndsItsWholeGroup) {
  struct Case {
    const char* script;
    DoorEnd end;
    int status;
    bool hangUp;  // the caller hangs up once the program runs
    milliseconds deadline, hang;
  };
  for (const Case& c : {
           Case{"read k; echo got $k; exit 3", DoorEnd::Exited, 3, false, milliseconds(0), milliseconds(0)},
           Case{"kill -SEGV $$", DoorEnd::Crashed, SIGSEGV, false, milliseconds(0), milliseconds(0)},
           Case{"trap '' HUP TERM; sleep 60 & wait", DoorEnd::Time, 0, false, kStartRoom, milliseconds(0)},
           Case{"trap '' HUP; sleep 60 & wait", DoorEnd::Hung, 0, false, milliseconds(0), kStartRoom},
           Case{"trap '' HUP; sleep 60 & wait", DoorEnd::Carrier, 0, true, milliseconds(0), milliseconds(0)},
       }) {
    char pattern[] = "/tmp/quor-door-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = std::string(pattern) + "/";
    Call call;
    if (!c.hangUp) {
      ASSERT_EQ(::write(call.ends[1], "k\r", 2), 2);
    }
    terminal::FdLine line(call.ends[0], call.ends[0]);
    DoorProgram program{{"/bin/sh", "-c", std::string("echo $$ > pid; echo ready; ") + c.script}, dir, dir};
    DoorLimits limits;
    if (c.deadline.count() > 0) limits.deadline = std::chrono::steady_clock::now() + c.deadline;
    limits.hang = c.hang;
    limits.grace = milliseconds(200);
    std::thread hangUp;
    if (c.hangUp) hangUp = std::thread([&] {
      char buffer[64];
      (void)!::read(call.ends[1], buffer, sizeof buffer);
      ::close(call.ends[1]);
      call.ends[1] = -1;
    });
    const DoorResult result = RunStdioDoor(line, program, 24, limits);
    if (hangUp.joinable()) hangUp.join();
    EXPECT_EQ(result.end, c.end) << c.script << " " << result.error;
    EXPECT_EQ(result.status, c.status) << c.script;
    pid_t pid = 0;
    std::ifstream(dir + "pid") >> pid;
    ASSERT_GT(pid, 0);
    EXPECT_EQ(Running(pid), 0) << c.script << ": the group is still there";
    std::filesystem::remove_all(pattern);
  }
}

// The socket door: the program talks on descriptor 3 itself; the board
// only watches for the program's end, the caller's time and a hang-up.
TEST(ExternalDoor, EveryEndOfASocketDoorEndsItsWholeGroup) {
  struct Case {
    const char* script;
    DoorEnd end;
    bool hangUp;
    milliseconds deadline;
  };
  for (const Case& c : {
           Case{"read k <&3; echo \"got $k\" >&3", DoorEnd::Exited, false, milliseconds(0)},
           Case{"trap '' HUP; sleep 60 & wait", DoorEnd::Time, false, kStartRoom},
           Case{"trap '' HUP; sleep 60 & wait", DoorEnd::Carrier, true, milliseconds(0)},
       }) {
    char pattern[] = "/tmp/quor-door-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = std::string(pattern) + "/";
    Call call;
    ASSERT_EQ(::write(call.ends[1], "k\n", 2), 2);
    // The caller hangs up once the program runs (it has written its pid).
    std::thread hangUp;
    if (c.hangUp) hangUp = std::thread([&] {
      for (int i = 0; i < 500 && ::access((dir + "pid").c_str(), F_OK) != 0; ++i) {
        std::this_thread::sleep_for(milliseconds(10));
      }
      ::shutdown(call.ends[1], SHUT_RDWR);
    });
    DoorProgram program{{"/bin/sh", "-c", std::string("echo $$ > pid.new; mv pid.new pid; ") + c.script}, dir, dir};
    DoorLimits limits;
    if (c.deadline.count() > 0) limits.deadline = std::chrono::steady_clock::now() + c.deadline;
    limits.grace = milliseconds(200);
    const DoorResult result = RunSocketDoor(call.ends[0], program, limits);
    if (hangUp.joinable()) hangUp.join();
    EXPECT_EQ(result.end, c.end) << c.script << " " << result.error;
    if (c.end == DoorEnd::Exited) {
      char got[16] = {};
      EXPECT_GT(::read(call.ends[1], got, sizeof got - 1), 0);
      EXPECT_STREQ(got, "got k\n");
    }
    pid_t pid = 0;
    std::ifstream(dir + "pid") >> pid;
    ASSERT_GT(pid, 0);
    EXPECT_EQ(Running(pid), 0) << c.script << ": the group is still there";
    std::filesystem::remove_all(pattern);
  }
}

TEST(ExternalDoor, AProgramThatCannotBeRunIsSaidSo) {
  Call call;
  terminal::FdLine line(call.ends[0], call.ends[0]);
  const DoorResult result = RunStdioDoor(line, DoorProgram{{"no-such-door-here"}, "/", "/"}, 24, DoorLimits{});
  EXPECT_EQ(result.end, DoorEnd::NotStarted);
  EXPECT_NE(result.error.find("cannot run no-such-door-here"), std::string::npos) << result.error;
}

}  // namespace
}  // namespace quor::serve
