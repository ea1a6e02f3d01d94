// The front door's counts in nodes.db, on a clock of the test's own: a name
// guessed from many addresses, sign-ups per address and per hour, and a
// board that never ran the server.
#include "serve/nodes.h"
#include "serve/services.h"

#include <gtest/gtest.h>

#include "testing/testing.h"

namespace quor::serve {
namespace {

constexpr std::time_t kNoon = 1798000000;

struct Table {
  testing::TestBoard board;
  NodeTable nodes{board.home()};
  Table() { EXPECT_TRUE(nodes.Prepare()); }
};

TEST(NodeTableNames, GuessesOfOneNameFromRotatingAddressesWaitLongerEachTimeUpToTheLongestWait) {
  Table t;
  const NameRule rule{3, 900, 30};
  // Each row: a try from a fresh address at `at` seconds, then its failure.
  struct Try {
    int at;
    int wait;
  };
  const Try tries[] = {
      {0, 0}, {1, 0}, {2, 0},  // below the rule's three failures: no wait
      {3, 1}, {5, 2}, {8, 4}, {13, 8}, {22, 16}, {39, 30}, {70, 30},  // doubling, then held at the longest
  };
  int address = 0;
  for (const auto& [at, wait] : tries) {
    const std::string from = "10.0.0." + std::to_string(++address);
    const NameTurn turn = t.nodes.BookNameTry("jane doe", from, rule, kNoon + at);
    EXPECT_FALSE(turn.refused) << at;
    EXPECT_EQ(turn.waitSeconds, wait) << at;
    t.nodes.AddFailure(from, "jane doe", kNoon + at + turn.waitSeconds);
  }
  // Another name, and the same one once its failures are older than the window.
  EXPECT_EQ(t.nodes.BookNameTry("tom kowalski", "10.0.1.1", rule, kNoon + 110).waitSeconds, 0);
  EXPECT_EQ(t.nodes.BookNameTry("jane doe", "10.0.1.1", rule, kNoon + 100 + 900).waitSeconds, 0);
}

TEST(NodeTableNames, TriesAtOnceComeOneAtATimeAndTheOwnersAddressIsSpared) {
  Table t;
  const NameRule rule{2, 900, 10};
  t.nodes.AddGoodLogin("jane doe", "192.0.2.7", kNoon - 3600);  // where Jane logged in from yesterday
  for (int i = 0; i < 6; ++i) t.nodes.AddFailure("10.0.0." + std::to_string(i), "jane doe", kNoon);
  // Six failures over two: each try waits 10 s after the one booked before it.
  const NameTurn first = t.nodes.BookNameTry("jane doe", "10.0.1.1", rule, kNoon);
  const NameTurn second = t.nodes.BookNameTry("jane doe", "10.0.1.2", rule, kNoon);
  EXPECT_EQ(first.waitSeconds, 10);
  EXPECT_TRUE(second.refused);  // it would wait 20 s
  EXPECT_EQ(second.failures, 6);
  // Jane from her own address waits for nobody, and books nothing.
  const NameTurn jane = t.nodes.BookNameTry("jane doe", "192.0.2.7", rule, kNoon);
  EXPECT_FALSE(jane.refused);
  EXPECT_EQ(jane.waitSeconds, 0);
  // Once the booked try is due, the next stranger waits again, not longer.
  EXPECT_EQ(t.nodes.BookNameTry("jane doe", "10.0.1.3", rule, kNoon + 10).waitSeconds, 10);
  // A rule of no failures never slows a name.
  EXPECT_EQ(t.nodes.BookNameTry("jane doe", "10.0.1.4", NameRule{0, 900, 10}, kNoon).waitSeconds, 0);
}

TEST(NodeTableSignUps, LimitedPerAddressAndPerHourOverAll) {
  Table t;
  struct Step {
    const char* address;
    int at;  // seconds after noon
    SignUpLimit expected;
  };
  const Step steps[] = {
      {"10.0.0.1", 0, SignUpLimit::Ok},        {"10.0.0.1", 1, SignUpLimit::Ok},
      {"10.0.0.1", 2, SignUpLimit::Address},   // two from one address an hour
      {"10.0.0.2", 3, SignUpLimit::Ok},        {"10.0.0.3", 4, SignUpLimit::Ok},
      {"10.0.0.4", 5, SignUpLimit::Board},     // four from all an hour
      {"10.0.0.1", 3601, SignUpLimit::Ok},     // the first two are an hour old
  };
  for (const auto& [address, at, expected] : steps) {
    EXPECT_EQ(t.nodes.SignUp(address, 2, 4, false, kNoon + at), expected) << address << " at " << at;
    EXPECT_EQ(t.nodes.SignUp(address, 2, 4, true, kNoon + at), expected) << address << " at " << at;
  }
  EXPECT_EQ(t.nodes.SignUp("10.0.0.9", 0, 0, true, kNoon + 3602), SignUpLimit::Ok);  // 0: no limits
}

TEST(NodeTableLogins, NewestFirstFromTheGivenMomentAndForgottenAfterTwoDays) {
  Table t;
  t.nodes.AddLogin(1, "Old Caller", kNoon - 3 * 86400);
  t.nodes.AddLogin(2, "Jane Doe", kNoon - 3600);
  t.nodes.AddLogin(1, "Tom Kowalski", kNoon);
  t.nodes.AddLogin(2, "Jane Doe", kNoon);  // again, in the same second: the later one first
  const auto all = t.nodes.Logins(0, 10);
  ASSERT_EQ(all.size(), 3u);  // the old one went with the later logins
  EXPECT_EQ(all[0].caller, "Jane Doe");
  EXPECT_EQ(all[0].node, 2);
  EXPECT_EQ(all[1].caller, "Tom Kowalski");
  EXPECT_EQ(all[2].at, kNoon - 3600);
  EXPECT_EQ(t.nodes.Logins(kNoon - 60, 10).size(), 2u);
  EXPECT_EQ(t.nodes.Logins(0, 1).size(), 1u);
}

TEST(NodeTableMessages, GoToCallsNotNodesAndComeBackWhenTheCallerLeaves) {
  Table t;
  t.nodes.SetCaller({1, 0, "Jane Doe", "who", kNoon, "10.0.0.1", "telnet"});
  t.nodes.SetCaller({2, 0, "Tom Kowalski", "vote", kNoon, "10.0.0.2", "telnet"});
  t.nodes.Start({3, 0, "", "", kNoon, "10.0.0.3", "telnet"});  // still logging in
  struct Case {
    int to;
    int result;
  };
  for (const Case& c : {Case{2, 1}, Case{NodeTable::kToAll, 1}, Case{3, NodeTable::kNotInUse},
                        Case{1, NodeTable::kNotInUse}, Case{7, NodeTable::kNotInUse}}) {
    EXPECT_EQ(t.nodes.PostMessage(1, "Jane Doe", c.to, "hello"), c.result) << c.to;
  }
  auto tom = t.nodes.TakeMessages(2);
  ASSERT_EQ(tom.size(), 2u);
  EXPECT_EQ(tom[0].fromNode, 1);
  EXPECT_EQ(tom[0].sender, "Jane Doe");
  EXPECT_TRUE(t.nodes.TakeMessages(2).empty());  // taken once

  t.nodes.SetQuiet(2, true);
  EXPECT_EQ(t.nodes.PostMessage(1, "Jane Doe", 2, "hello"), NodeTable::kQuiet);
  EXPECT_EQ(t.nodes.PostMessage(1, "Jane Doe", NodeTable::kToAll, "hello"), 0);
  t.nodes.SetQuiet(2, false);
  EXPECT_EQ(t.nodes.PostMessage(1, "Jane Doe", 2, "still there?"), 1);
  t.nodes.End(2);  // Tom left before he saw it
  const auto back = t.nodes.TakeMessages(1);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_TRUE(back[0].returned);
  EXPECT_EQ(back[0].text, "Your message to node 2 (Tom Kowalski) was not delivered: the caller has left.");

  t.nodes.SetQuiet(1, true);
  t.nodes.End(1);
  t.nodes.SetCaller({1, 0, "Ann Other", "support", kNoon + 60, "10.0.0.4", "telnet"});
  EXPECT_FALSE(t.nodes.Quiet(1));  // the next call on the node takes messages again
  EXPECT_TRUE(t.nodes.TakeMessages(1).empty());
}

TEST(NodeTableMessages, ControlBytesAndEscapeSequencesAreShownAsText) {
  Table t;
  t.nodes.SetCaller({1, 0, "Jane \x1b[5mDoe", "who", kNoon, "10.0.0.1", "telnet"});
  t.nodes.SetCaller({2, 0, "Tom Kowalski", "vote", kNoon, "10.0.0.2", "telnet"});
  ASSERT_EQ(t.nodes.PostMessage(1, "Jane \x1b[5mDoe", 2, "hi \x1b[2J\x07\x01\x7f\r\nthere \u00e9"), 1);
  const auto tom = MakeServerServices(t.nodes, 2, "vote", session::EventLog(t.board.home() + "quor.log", "2"));
  EXPECT_EQ(tom->TakeNodeMessages(),
            std::vector<std::string>{"Message from Jane ^[[5mDoe (node 1): hi ^[[2J^G^A^?^M^Jthere \x82"});
}

TEST(NodeTableFile, ABoardThatNeverRanTheServerGetsNoNodeTable) {
  testing::TestBoard board;
  NodeTable nodes(board.home());
  EXPECT_FALSE(nodes.exists());
  EXPECT_TRUE(nodes.List().empty());
  nodes.SetCaller({1, 0, "Jane Doe", "vote", kNoon, "10.0.0.1", "telnet"});
  nodes.AddFailure("10.0.0.1", "jane doe");
  EXPECT_EQ(nodes.SignUp("10.0.0.1", 1, 1, true), SignUpLimit::Ok);
  EXPECT_FALSE(board.Exists("nodes.db"));
  EXPECT_TRUE(nodes.Prepare());  // the listener's start makes it
  EXPECT_TRUE(board.Exists("nodes.db"));
}

}  // namespace
}  // namespace quor::serve
