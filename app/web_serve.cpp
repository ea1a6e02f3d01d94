#include "app/web_serve.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <list>
#include <memory>
#include <unordered_map>

#include "app/cli.h"
#include "app/web_cmd.h"
#include "listener/web_front.h"
#include "web/site.h"

namespace quor {
namespace {

// `quor serve --web` serves the same pages as `quor web --serve`.
const bool kWebLinePages = (listener::SetWebPages([](const board::BoardConfig& board) -> listener::WebPages {
                              auto site = std::make_shared<web::Site>(board, ReadLobby, LobbyFiles());
                              return [site](const std::string& name) { return site->Get(name, std::time(nullptr)); };
                            }),
                            true);

using Clock = std::chrono::steady_clock;

// A request is its header block; browsers send a few hundred bytes.
constexpr std::size_t kMaxRequest = 8 * 1024;
// From the end of the request the page must be taken within this time, and
// after it the connection is closed within this one.
constexpr auto kSendTime = std::chrono::seconds(30);
constexpr auto kLingerTime = std::chrono::seconds(2);
// Bytes of pages waiting for slow readers, all connections together.
constexpr std::size_t kMaxPending = 64 * 1024 * 1024;

struct WebSettings {
  std::chrono::seconds requestTime{10};  // from connect to the whole request
  std::size_t connections = 4096;
};

WebSettings ReadSettings(const board::BoardConfig& board) {
  WebSettings settings;
  const auto number = [&](const char* key, long fallback, long low, long high) {
    try {
      return std::clamp(std::stol(board.Setting("Web", key, std::to_string(fallback))), low, high);
    } catch (const std::exception&) {
      return fallback;
    }
  };
  settings.requestTime = std::chrono::seconds(number("RequestSeconds", 10, 1, 3600));
  settings.connections = static_cast<std::size_t>(number("Connections", 4096, 16, 1000000));
  return settings;
}

bool SplitAddress(const std::string& text, std::string& host, int& port) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  try {
    std::size_t used = 0;
    port = std::stoi(text.substr(colon + 1), &used);
    return used == text.size() - colon - 1 && port >= 0 && port < 65536;
  } catch (const std::exception&) {
    return false;
  }
}

// A whole request in memory as httplib's stream: httplib parses it, routes
// it and writes the response here, while the sockets stay the front's.
class BufferStream : public httplib::Stream {
 public:
  BufferStream(const std::string& request, std::string& response) : in_(request), out_(response) {}
  bool is_readable() const override { return at_ < in_.size(); }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override {
    const std::size_t n = std::min(size, in_.size() - at_);
    std::copy_n(in_.data() + at_, n, ptr);
    at_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    out_.append(ptr, size);
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { ip = "", port = 0; }
  void get_local_ip_and_port(std::string& ip, int& port) const override { ip = "", port = 0; }
  socket_t socket() const override { return INVALID_SOCKET; }

 private:
  const std::string& in_;
  std::string& out_;
  std::size_t at_ = 0;
};

// httplib's request handling without its sockets and threads: one request
// in, one response out.
class Responder : public httplib::Server {
 public:
  std::string Answer(const std::string& request) {
    std::string response;
    BufferStream stream(request, response);
    bool closed = false;
    process_request(stream, true, closed, [](httplib::Request&) {});
    return response;
  }
};

// The sockets: one thread waits on all of them (epoll), so an idle
// connection costs a descriptor and a few bytes, never a thread. A
// connection has requestTime from connect to send its whole request, which
// cuts idle sockets and headers sent a byte at a time alike; with the cap
// reached, the oldest connection still waiting for its request makes room
// for the newest, so a stranger's idle sockets cannot keep others out.
class Front {
 public:
  using Answer = std::function<std::string(const std::string& request)>;

  Front(int listener, WebSettings settings, Answer answer)
      : listener_(listener), settings_(settings), answer_(std::move(answer)), epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
    Watch(listener_, EPOLLIN, EPOLL_CTL_ADD);
  }
  [[noreturn]] void Run();

 private:
  enum class Phase { kReading, kWriting, kLingering };
  struct Connection {
    int fd = -1;
    Phase phase = Phase::kReading;
    Clock::time_point deadline;
    std::string in;
    std::string out;
    std::size_t sent = 0;
    bool inQueue = false;
    std::list<int>::iterator queued;  // in the queue of its phase, once inQueue
  };

  void Watch(int fd, std::uint32_t events, int op) {
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    ::epoll_ctl(epoll_, op, fd, &event);
  }
  std::list<int>& Queue(Phase phase) { return queues_[static_cast<int>(phase)]; }
  void Enter(Connection& c, Phase phase, Clock::duration time);
  void Accept();
  void Close(int fd);
  bool EvictOldestReader();
  void Readable(Connection& c);
  void Respond(Connection& c);
  void Writable(Connection& c);
  void Expire(Clock::time_point now);
  int WaitMs(Clock::time_point now);

  int listener_;
  WebSettings settings_;
  Answer answer_;
  int epoll_;
  std::unordered_map<int, Connection> connections_;
  // Per phase, oldest first: each phase has one time limit, so the first
  // of its queue is always the next to run out.
  std::list<int> queues_[3];
  std::size_t pending_ = 0;  // bytes in out not yet sent, all connections
  bool paused_ = false;      // out of descriptors: accepting waits a moment
  Clock::time_point resume_;
  bool toldOutOfDescriptors_ = false;
};

void Front::Enter(Connection& c, Phase phase, Clock::duration time) {
  if (c.inQueue) Queue(c.phase).erase(c.queued);
  c.inQueue = true;
  c.phase = phase;
  c.deadline = Clock::now() + time;
  auto& queue = Queue(phase);
  c.queued = queue.insert(queue.end(), c.fd);
}

void Front::Close(int fd) {
  const auto it = connections_.find(fd);
  if (it == connections_.end()) return;
  Queue(it->second.phase).erase(it->second.queued);
  pending_ -= it->second.out.size() - it->second.sent;
  connections_.erase(it);
  ::close(fd);  // leaves the epoll set with it
}

bool Front::EvictOldestReader() {
  auto& readers = Queue(Phase::kReading);
  if (readers.empty()) return false;
  Close(readers.front());
  return true;
}

void Front::Accept() {
  for (;;) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        if (EvictOldestReader()) continue;
        // Nothing to give up: stop looking at the listener for a moment
        // rather than spin on it.
        if (!toldOutOfDescriptors_) std::fprintf(stderr, "quor web: out of descriptors, accepting waits\n");
        toldOutOfDescriptors_ = true;
        paused_ = true;
        resume_ = Clock::now() + std::chrono::milliseconds(100);
        Watch(listener_, 0, EPOLL_CTL_MOD);
      }
      return;
    }
    if (connections_.size() >= settings_.connections && !EvictOldestReader()) {
      ::close(fd);
      continue;
    }
    auto& c = connections_[fd];
    c.fd = fd;
    Enter(c, Phase::kReading, settings_.requestTime);
    Watch(fd, EPOLLIN | EPOLLRDHUP, EPOLL_CTL_ADD);
  }
}

void Front::Readable(Connection& c) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      Close(c.fd);
      return;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (c.phase == Phase::kLingering) continue;  // what comes after the request is dropped
    const std::size_t from = c.in.size() < 3 ? 0 : c.in.size() - 3;
    c.in.append(buffer, static_cast<std::size_t>(n));
    if (c.in.size() > kMaxRequest) {
      std::string().swap(c.in);
      c.out = "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      pending_ += c.out.size();
      Enter(c, Phase::kWriting, kSendTime);
      Writable(c);
      return;
    }
    if (c.in.find("\r\n\r\n", from) != std::string::npos || c.in.find("\n\n", from) != std::string::npos) {
      Respond(c);
      return;
    }
  }
}

void Front::Respond(Connection& c) {
  c.out = answer_(c.in);
  std::string().swap(c.in);
  pending_ += c.out.size();
  Enter(c, Phase::kWriting, kSendTime);
  Writable(c);
}

void Front::Writable(Connection& c) {
  while (c.sent < c.out.size()) {
    const ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A page a reader does not take stays only while all such pages fit.
      if (pending_ > kMaxPending) {
        Close(c.fd);
        return;
      }
      Watch(c.fd, EPOLLOUT | EPOLLRDHUP, EPOLL_CTL_MOD);
      return;
    }
    if (n < 0) {
      Close(c.fd);
      return;
    }
    c.sent += static_cast<std::size_t>(n);
    pending_ -= static_cast<std::size_t>(n);
  }
  // All sent: the client reads to our end of the stream. Closing at once
  // with bytes of theirs unread would reset the connection and could cut
  // the page short on their side, so their bytes are read and dropped a
  // moment first.
  std::string().swap(c.out);
  c.sent = 0;
  ::shutdown(c.fd, SHUT_WR);
  Enter(c, Phase::kLingering, kLingerTime);
  Watch(c.fd, EPOLLIN | EPOLLRDHUP, EPOLL_CTL_MOD);
}

void Front::Expire(Clock::time_point now) {
  for (auto& queue : queues_) {
    while (!queue.empty() && connections_.at(queue.front()).deadline <= now) Close(queue.front());
  }
  if (paused_ && now >= resume_) {
    paused_ = false;
    Watch(listener_, EPOLLIN, EPOLL_CTL_MOD);
  }
}

int Front::WaitMs(Clock::time_point now) {
  auto next = now + std::chrono::seconds(1);
  for (auto& queue : queues_) {
    if (!queue.empty()) next = std::min(next, connections_.at(queue.front()).deadline);
  }
  if (paused_) next = std::min(next, resume_);
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
  return static_cast<int>(std::max<long long>(ms, 0));
}

void Front::Run() {
  epoll_event events[256];
  for (;;) {
    const int n = ::epoll_wait(epoll_, events, 256, WaitMs(Clock::now()));
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == listener_) {
        Accept();
        continue;
      }
      const auto it = connections_.find(fd);
      if (it == connections_.end()) continue;
      Connection& c = it->second;
      if ((events[i].events & EPOLLERR) != 0) {
        Close(fd);
      } else if (c.phase == Phase::kWriting) {
        if ((events[i].events & (EPOLLOUT | EPOLLHUP)) != 0) Writable(c);
      } else {
        Readable(c);
      }
    }
    Expire(Clock::now());
  }
}

// As many descriptors as the system lets this process have: each
// connection holds one.
std::size_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  return static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur, 1u << 20));
}

// A listening socket on host:port, non-blocking; -1 when there is none.
int Listen(const std::string& host, int port, std::string& shown) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* at = found; at != nullptr && fd < 0; at = at->ai_next) {
    fd = ::socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, at->ai_protocol);
    if (fd < 0) continue;
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, at->ai_addr, at->ai_addrlen) != 0 || ::listen(fd, 4096) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) return -1;
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size);
  char text[INET6_ADDRSTRLEN] = {};
  if (bound.ss_family == AF_INET6) {
    const auto* six = reinterpret_cast<const sockaddr_in6*>(&bound);
    ::inet_ntop(AF_INET6, &six->sin6_addr, text, sizeof text);
    shown = "[" + std::string(text) + "]:" + std::to_string(ntohs(six->sin6_port));
  } else {
    const auto* four = reinterpret_cast<const sockaddr_in*>(&bound);
    ::inet_ntop(AF_INET, &four->sin_addr, text, sizeof text);
    shown = std::string(text) + ":" + std::to_string(ntohs(four->sin_port));
  }
  return fd;
}

}  // namespace

int ServeWebPages(const board::BoardConfig& board, const std::string& address) {
  std::string host;
  int port = 0;
  if (!SplitAddress(address, host, port)) return Fail("--serve wants ADDR:PORT, not '" + address + "'", kUsage);
  std::signal(SIGPIPE, SIG_IGN);
  WebSettings settings = ReadSettings(board);
  // Room beside the connections for the listener, epoll and the files read.
  const std::size_t descriptors = RaiseDescriptorLimit();
  settings.connections = std::min(settings.connections, descriptors > 96 ? descriptors - 64 : 32);
  std::string shown;
  const int listener = Listen(host, port, shown);
  if (listener < 0) return Fail("cannot listen on " + address, kUnusable);

  auto site = std::make_shared<web::Site>(board, ReadLobby, LobbyFiles());
  auto responder = std::make_shared<Responder>();
  // Only the generated pages, by exact name: no files, no listings, no paths.
  responder->Get(R"(/([a-z0-9-]*\.html)?)", [site](const httplib::Request& request, httplib::Response& response) {
    const std::string name = request.matches[1].length() > 0 ? request.matches[1].str() : "index.html";
    const auto page = site->Get(name, std::time(nullptr));
    if (!page) {
      response.status = 404;
      response.set_content("Not found\n", "text/plain");
      return;
    }
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
    response.set_header("Cache-Control", "no-cache");
    response.set_content(*page, "text/html; charset=utf-8");
  });
  std::printf("Serving the board's pages on http://%s/\n", shown.c_str());
  std::fflush(stdout);
  Front front(listener, settings, [responder](const std::string& request) { return responder->Answer(request); });
  front.Run();
}

}  // namespace quor
