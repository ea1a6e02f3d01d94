// quor web --serve as a stranger meets it: many idle sockets, requests sent
// a byte at a time, requests for what is not a page.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "serve/nodes.h"
#include "testing/processes.h"
#include "testing/testing.h"

namespace quor {
namespace {

using testing::TestBoard;

std::string WallOf(int entries) {
  std::string wall;
  for (int i = 0; i < entries; ++i) wall += "entry\r\n\x1b[1m\x1b[31m" + std::string(9, '\xc4') + "\x1b[0m\x1b[1m\r\n\r\n";
  return wall;
}

// quor web --serve on a free loopback port, stopped at the end.
class WebServer {
 public:
  explicit WebServer(const TestBoard& board) {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    testing::CloseOnExec(out[0]);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    child_ = testing::Spawn({"web", "--home", board.home(), "--serve", "127.0.0.1:0"}, null, out[1], null);
    ::close(out[1]);
    ::close(null);
    std::string line;
    EXPECT_TRUE(testing::ReadUntil(out[0], line, "/\n")) << line;
    ::close(out[0]);
    port_ = std::atoi(line.substr(line.rfind(':') + 1).c_str());
  }
  ~WebServer() {
    ::kill(child_.pid, SIGTERM);
    child_.Wait();
  }
  int port() const { return port_; }

 private:
  testing::Child child_;
  int port_ = 0;
};

int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<std::uint16_t>(port));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  return fd;
}

// True when the server closed fd within timeoutMs.
bool ClosedByServer(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return false;
  char byte;
  return ::recv(fd, &byte, 1, 0) <= 0;
}

// The whole response to request, or "(no answer)" after 5 s.
std::string Ask(int port, const std::string& request) {
  const int fd = Connect(port);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string response;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) {
      response = "(no answer)";
      break;
    }
    char buffer[65536];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    response.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return response;
}

std::string Get(int port, const std::string& path) {
  return Ask(port, "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
}

TEST(WebServe, AnswersAGetWhileHundredsOfSocketsSitIdle) {
  TestBoard board;
  board.Setting("Web", "RequestSeconds", "60");
  WebServer server(board);
  std::vector<int> idle;
  for (int i = 0; i < 300; ++i) {
    idle.push_back(Connect(server.port()));
    if (i % 6 == 0) ::send(idle.back(), "GET / HTTP/1.1\r\nHost: x\r\n", 26, MSG_NOSIGNAL);  // never finished
  }
  EXPECT_TRUE(Get(server.port(), "/vote.html").starts_with("HTTP/1.1 200 OK\r\n"));
  // The idle ones were not dropped to make room: they are below the cap.
  int open = 0;
  for (const int fd : idle) open += ClosedByServer(fd, 0) ? 0 : 1;
  EXPECT_EQ(open, 300);
  for (const int fd : idle) ::close(fd);
}

TEST(WebServe, AtTheCapTheOldestWaitingSocketsMakeRoom) {
  TestBoard board;
  board.Setting("Web", "RequestSeconds", "60");
  board.Setting("Web", "Connections", "32");
  WebServer server(board);
  std::vector<int> idle;
  for (int i = 0; i < 200; ++i) idle.push_back(Connect(server.port()));
  EXPECT_TRUE(Get(server.port(), "/").starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(ClosedByServer(idle.front(), 5000)) << "the oldest idle socket was kept";
  for (const int fd : idle) ::close(fd);
}

TEST(WebServe, CutsRequestsThatTakeLongerThanTheirTime) {
  TestBoard board;
  board.Setting("Web", "RequestSeconds", "1");
  WebServer server(board);
  const int silent = Connect(server.port());
  const int slow = Connect(server.port());
  const std::string request = "GET / HTTP/1.1\r\nHost: localhost\r\nX-Slow: " + std::string(100, 'a');
  bool cut = false;
  // A byte every 100 ms keeps each read short of any per-read limit.
  for (std::size_t i = 0; i < request.size() && !cut; ++i) {
    cut = ::send(slow, &request[i], 1, MSG_NOSIGNAL) != 1 || ClosedByServer(slow, 100);
  }
  EXPECT_TRUE(cut) << "a request sent a byte at a time was never cut";
  EXPECT_TRUE(ClosedByServer(silent, 5000));
  ::close(silent);
  ::close(slow);
  EXPECT_TRUE(Get(server.port(), "/").starts_with("HTTP/1.1 200 OK\r\n"));
}

TEST(WebServe, AnswersOnlyItsOwnPagesAndOnlyToGet) {
  TestBoard board;
  board.Setting("System", "BBSName", "Night Owl BBS \u2014 Caf\u00e9 Edition");
  board.Write("text/Graffiti.ans", WallOf(60));
  WebServer server(board);
  const struct {
    std::string request;
    const char* status;
    std::vector<std::string> has = {};
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK",
       {"Content-Security-Policy: default-src 'none'", "text/html; charset=utf-8",
        "<title>Welcome - Night Owl BBS \u2014 Caf\u00e9 Edition</title>"}},
      {"GET /wall-2.html HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK", {"page 2 of 2"}},
      {"GET /wall-3.html HTTP/1.1\r\n\r\n", "HTTP/1.1 404"},
      {"GET /../quor.ini HTTP/1.1\r\n\r\n", "HTTP/1.1 404"},
      {"GET /%2e%2e/quor.ini HTTP/1.1\r\n\r\n", "HTTP/1.1 404"},
      {"GET /users.db HTTP/1.1\r\n\r\n", "HTTP/1.1 404"},
      {"GET /text/Graffiti.ans HTTP/1.1\r\n\r\n", "HTTP/1.1 404"},
      {"POST /vote.html HTTP/1.1\r\nContent-Length: 1\r\n\r\nx", "HTTP/1.1 4"},
      {"GET / HTTP/1.1\r\nX-Big: " + std::string(9000, 'a') + "\r\n\r\n", "HTTP/1.1 431"},
      {"nonsense\r\n\r\n", "HTTP/1.1 400"},
  };
  for (const auto& c : cases) {
    const std::string response = Ask(server.port(), c.request);
    EXPECT_TRUE(response.starts_with(c.status)) << c.request.substr(0, 40) << " -> " << response.substr(0, 80);
    for (const auto& text : c.has) EXPECT_NE(response.find(text), std::string::npos) << c.request << ": " << text;
  }
  const std::string head = Ask(server.port(), "HEAD /vote.html HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK")) << head;
  EXPECT_EQ(head.find("<html"), std::string::npos) << "HEAD has no body";
}

TEST(WebPages, ShowWhoIsOnFromTheNodeTableAndMakeNone) {
  TestBoard board;
  const std::string args = "web --home " + board.home() + " --out " + board.home() + "site";
  ASSERT_EQ(testing::RunQuor(args).status, 0);
  const std::string before = board.Read("site/index.html");
  EXPECT_NE(before.find("Nobody is on line now."), std::string::npos);
  EXPECT_NE(before.find("<code>telnet 127.0.0.1 2323</code>"), std::string::npos) << "[Serve]'s default";
  EXPECT_FALSE(board.Exists("nodes.db")) << "reading who is on made the node table";

  // A server's table: a caller in the booth, one logging in, one whose
  // process is gone.
  const pid_t gone = testing::SpawnProgram({"true"}, 0, 1, 2).pid;
  ::waitpid(gone, nullptr, 0);
  serve::NodeTable nodes(board.home());
  ASSERT_TRUE(nodes.Prepare());
  const std::time_t now = std::time(nullptr);
  nodes.Start({1, ::getpid(), "", "", now, "10.9.8.7", "telnet"});
  nodes.SetCaller({1, 0, "Jane Doe", "vote", now, "10.9.8.7", "telnet"});
  nodes.Start({2, ::getpid(), "", "", now, "10.1.1.1", "ssh"});
  nodes.Start({3, gone, "", "", now, "10.2.2.2", "telnet"});
  nodes.SetCaller({3, 0, "Ghost Caller", "graffiti", now, "10.2.2.2", "telnet"});
  board.Setting("Serve", "SshListen", "0.0.0.0:2222");
  ASSERT_EQ(testing::RunQuor(args).status, 0);
  const std::string index = board.Read("site/index.html");
  EXPECT_NE(index.find("On line now: <span class=\"who\">Jane Doe</span> (vote)</p>"), std::string::npos) << index;
  EXPECT_NE(index.find("<code>ssh -p 2222 Your_Name@"), std::string::npos);
  EXPECT_EQ(index.find("ssh -p 2222 Your_Name@0.0.0.0"), std::string::npos) << "the wildcard is no address to call";
  for (const char* secret : {"Ghost Caller", "10.9.8.7", "10.1.1.1", "logging in"}) {
    EXPECT_EQ(index.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace quor
