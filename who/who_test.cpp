#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "services/services.h"
#include "testing/testing.h"

namespace quor::who {
namespace {

using quor::testing::RunVisit;
using quor::testing::TestBoard;
using quor::testing::VisitSpec;

// A board with other nodes, as the server's node table gives them.
class Nodes final : public services::BoardServices {
 public:
  // Filled by the test before the visit; the module then gets these lists through the overrides
  // below.
  std::vector<OnlineNode> online;
  std::vector<RecentLogin> logins;
  void ReadMessages(services::CallerLink&, const char*) override {}
  void WriteMessage(services::CallerLink&, const char*) override {}
  void ListFiles(services::CallerLink&, const char*) override {}
  void Download(services::CallerLink&, const char*) override {}
  void Upload(services::CallerLink&, const char*) override {}
  std::vector<OnlineNode> Online(services::CallerLink&) override { return online; }
  std::vector<RecentLogin> RecentLogins(services::CallerLink&, int max) override {
    // Honours the limit asked for, and the smaller of the two numbers keeps the range inside a
    // shorter list.
    return {logins.begin(), logins.begin() + std::min<std::size_t>(max, logins.size())};
  }
};

OnlineNode Node(int number, const std::string& name, const std::string& doing, bool you = false) {
  OnlineNode node{};
  // The record starts zeroed, so fields not set here have known values. CopyField is given the
  // size of each fixed-length field.
  node.node = static_cast<std::int16_t>(number);
  services::CopyField(node.name, sizeof node.name, name);
  services::CopyField(node.activity, sizeof node.activity, doing);
  node.you = you;
  return node;
}

RecentLogin Login(int node, const std::string& name, int hour, int minute) {
  RecentLogin login{};
  login.node = static_cast<std::int16_t>(node);
  services::CopyField(login.name, sizeof login.name, name);
  // The date is the same for every login, as the screen shows only the hour and minute.
  login.at = {23, 12, 126, static_cast<std::uint8_t>(hour), static_cast<std::uint8_t>(minute)};
  return login;
}

// Returns only the printed text of one visit. Without services the visit runs as on the console,
// where the sysop is the one caller.
std::string Seen(const TestBoard& board, const std::string& keys, std::shared_ptr<services::BoardServices> services = {}) {
  VisitSpec spec;
  spec.module = "who";
  spec.keys = keys;
  spec.services = std::move(services);
  return RunVisit(board, spec).Printed();
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Who, OnTheConsoleTheSysopIsAloneAndNobodyLoggedIn) {
  TestBoard board;
  const std::string seen = Seen(board, "q");
  EXPECT_TRUE(Has(seen, "Who is on-line at Test Board"));
  EXPECT_TRUE(Has(seen, "  \\u0007   0  Sysop Person                         on-line  \\u0006(you)\\n"));
  EXPECT_TRUE(Has(seen, "Nobody has logged in today."));
}

TEST(Who, ListsTheNodesInUseAndTheDaysLogins) {
  TestBoard board;
  auto nodes = std::make_shared<Nodes>();
  // Node 2 has no name and must show "-". Node 4's name holds printf conversions, which must come
  // out unchanged.
  nodes->online = {Node(1, "Jane Doe", "vote"), Node(2, "", "logging in"), Node(3, "Tom Kowalski", "who", true),
                   Node(4, "%s%n", "message areas")};
  nodes->logins = {Login(3, "Tom Kowalski", 9, 5), Login(1, "Jane Doe", 8, 0)};
  // Enter quits after a single drawing.
  const std::string seen = Seen(board, "\r", nodes);
  for (const char* row : {
           "   1  Jane Doe                             vote\\n",
           "   2  -                                    logging in\\n",
           "   3  Tom Kowalski                         who  \\u0006(you)\\n",
           "   4  %s%n                                 message areas\\n",  // a name is never a format
           "09:05  Tom Kowalski                         node 3\\n",
           "08:00  Jane Doe                             node 1\\n",
       }) {
    EXPECT_TRUE(Has(seen, row)) << row;
  }
  EXPECT_FALSE(Has(seen, "Nobody has logged in today."));
}

TEST(Who, TheLastTenLoginsOnly) {
  TestBoard board;
  auto nodes = std::make_shared<Nodes>();
  // Makes Caller 0 to Caller 11. The module asks for ten, so Caller 9 is the last one shown and
  // Caller 10 the first left out. The space searched for after "Caller 9" comes from the padding
  // of the name column.
  for (int i = 0; i < 12; ++i) nodes->logins.push_back(Login(1, "Caller " + std::to_string(i), 8, i));
  const std::string seen = Seen(board, "q", nodes);
  EXPECT_TRUE(Has(seen, "Caller 9 "));
  EXPECT_FALSE(Has(seen, "Caller 10"));
}

TEST(Who, LooksAgainOnR) {
  TestBoard board;
  const std::string seen = Seen(board, "rq");
  // Looks for a second heading from one place past the first. If there were no heading at all,
  // npos + 1 wraps to 0, the search fails again and so does the test.
  EXPECT_EQ(seen.find("Who is on-line", seen.find("Who is on-line") + 1) != std::string::npos, true);
}

TEST(Who, ADisplayFileReplacesTheHeading) {
  TestBoard board;
  // Only the .ASC form is written, so this also covers the second half of the module's search for
  // the screen.
  board.Write("text/QUORWHO.ASC", "Our callers tonight\r\n");
  VisitSpec spec;
  spec.module = "who";
  spec.keys = "q";
  const auto result = RunVisit(board, spec);
  EXPECT_FALSE(Has(result.Printed(), "Who is on-line at"));
  ASSERT_FALSE(result.Calls("HostMenuFunction").empty());
  EXPECT_TRUE(Has(result.Calls("HostMenuFunction")[0], "\"data\":\"QUORWHO\""));
  // The file is shown by the host's menu function and not printed by the module, so its text is
  // looked for in the visit's output instead of in Printed().
  EXPECT_TRUE(Has(result.output, "Our callers tonight"));
}

}  // namespace
}  // namespace quor::who
