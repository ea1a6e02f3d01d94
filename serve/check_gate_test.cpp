// The gate of password checks across processes: real node-like children
// take turns, one is killed while it holds a turn, and a waiter gives up
// when told to.
#include "serve/check_gate.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "testing/processes.h"
#include "testing/testing.h"

namespace quor::serve {
namespace {

// What the children share with the test, in memory mapped before the fork.
struct Shared {
  std::atomic<int> inside{0};   // holding a turn now
  std::atomic<int> entered{0};  // ever given a turn
  std::atomic<int> most{0};     // the most that held one at once
  std::atomic<pid_t> holders[16];
};

template <typename Done>
bool WaitUntil(const Done& done, int timeoutMs = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(CheckGate, AtMostKProcessesHoldATurnAndAKilledHolderGivesItsTurnBack) {
  constexpr int kSlots = 2;
  constexpr int kChildren = 6;
  testing::TestBoard board;
  const std::string path = board.home() + "checks.lock";
  void* memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  auto* shared = new (memory) Shared;
  int release[2];
  ASSERT_EQ(::pipe(release), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kChildren; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(release[1]);
      CheckTurn turn(path, kSlots);
      std::string error;
      if (!turn.Take([] { return ::getppid() != 1; }, error) || !error.empty()) ::_exit(2);
      const int now = ++shared->inside;
      for (int most = shared->most; now > most && !shared->most.compare_exchange_weak(most, now);) {
      }
      shared->holders[shared->entered++] = ::getpid();
      char byte;
      [[maybe_unused]] const ssize_t n = ::read(release[0], &byte, 1);  // until the test lets go
      --shared->inside;
      ::_exit(0);
    }
    children.push_back(pid);
  }
  ::close(release[0]);
  ASSERT_TRUE(WaitUntil([&] { return shared->entered >= kSlots; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // room for a gate that lets a third in
  EXPECT_EQ(shared->entered, kSlots);
  // A holder killed outright: its turn goes to a waiter.
  const pid_t killed = shared->holders[0];
  ::kill(killed, SIGKILL);
  EXPECT_TRUE(WaitUntil([&] { return shared->entered >= kSlots + 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(shared->entered, kSlots + 1);
  const std::string go(kChildren, 'x');
  ASSERT_EQ(::write(release[1], go.data(), go.size()), static_cast<ssize_t>(go.size()));
  for (const pid_t pid : children) {
    const int status = testing::Child{pid}.Wait();
    if (pid != killed) {
      EXPECT_EQ(status, 0);
    }
  }
  EXPECT_EQ(shared->entered, kChildren);
  EXPECT_LE(shared->most, kSlots + 1);  // the killed one never left: it is counted in as it was
  ::close(release[1]);
  ::munmap(memory, sizeof(Shared));
}

TEST(CheckGate, AWaiterStopsWhenToldAndTakesTheTurnOnceItIsFree) {
  testing::TestBoard board;
  const std::string path = board.home() + "checks.lock";
  auto holder = std::make_unique<CheckTurn>(path, 1);
  std::string error;
  ASSERT_TRUE(holder->Take([] { return true; }, error));
  int asked = 0;
  CheckTurn waiter(path, 1);
  EXPECT_FALSE(waiter.Take([&] { return ++asked < 3; }, error));  // the caller went meanwhile
  EXPECT_EQ(asked, 3);
  holder.reset();
  EXPECT_TRUE(waiter.Take([] { return false; }, error));
  EXPECT_TRUE(error.empty()) << error;
  // A gate whose file cannot be made holds nobody up, and says so.
  CheckTurn nowhere(board.home() + "no/such/dir/checks.lock", 1);
  EXPECT_TRUE(nowhere.Take([] { return false; }, error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

}  // namespace
}  // namespace quor::serve
