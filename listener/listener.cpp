/*
 * Takes calls on telnet, SSH and web addresses and forks a process for each one, keeping a map
 * from node number to process that decides who gets in. One poll loop drives it: signals come as
 * bytes through a pipe, telnet and SSH calls from the listening sockets, and web calls from a
 * separate front process that hands over their streams. Both routes meet in Take, which refuses a
 * call or passes it on to be forked. Order matters: the board lock comes before the node table and
 * the sockets, the front is forked before signal handlers are set, and at shutdown the nodes end
 * before the front that carries web streams.
 */
#include "listener/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "board/exit_status.h"
#include "fileareas/files.h"
#include "listener/ssh.h"
#include "listener/web_front.h"
#include "listener/web_line.h"
#include "serve/node.h"
#include "serve/nodes.h"
#include "session/eventlog.h"
#include "suite/modules.h"

namespace quor::listener {
namespace {

using Clock = std::chrono::steady_clock;

// Signals reach the loop as bytes through a pipe.
int signalPipe[2] = {-1, -1};

// Calls only write, which a handler may do at any point. errno is put back because the signal can
// land between a failed call in the loop and the test of its errno.
void OnSignal(int signal) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
  errno = saved;
}

enum class Kind { Telnet, Ssh, Web };

// A plain value: copies share the descriptor and no destructor closes it, so whoever holds the
// Listener must.
struct Listener {
  Kind kind;
  int fd;
  std::string shown;  // address as bound, with the real port
};

// "1 node", "8 nodes".
std::string Count(std::size_t n, const char* thing) {
  return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

// An accept that failed for want of descriptors or memory: the call waits
// in the queue and the next poll says so again at once.
bool OutOfResources(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// Returns the text with the port, for display, and sets address to the host alone, so that two
// calls from one host on different ports compare equal.
std::string Peer(const sockaddr_storage& peer, std::string& address) {
  char host[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  if (peer.ss_family == AF_INET6) {
    const auto& six = reinterpret_cast<const sockaddr_in6&>(peer);
    ::inet_ntop(AF_INET6, &six.sin6_addr, host, sizeof host);
    port = ntohs(six.sin6_port);
    // Built before host is overwritten below: the shown text keeps the mapped IPv6 form, while
    // address gets the plain IPv4 one.
    const std::string shown = "[" + std::string(host) + "]:" + std::to_string(port);
    // An IPv4 caller on an IPv6 socket is the same address as on an IPv4
    // one: calls and failures count together.
    if (IN6_IS_ADDR_V4MAPPED(&six.sin6_addr)) ::inet_ntop(AF_INET, &six.sin6_addr.s6_addr[12], host, sizeof host);
    address = host;
    return shown;
  }
  const auto& four = reinterpret_cast<const sockaddr_in&>(peer);
  ::inet_ntop(AF_INET, &four.sin_addr, host, sizeof host);
  port = ntohs(four.sin_port);
  address = host;
  return address + ":" + std::to_string(port);
}

// Gives back a bound, listening socket, or nullopt with error filled in and nothing left open.
std::optional<Listener> Listen(Kind kind, const serve::Address& at, std::string& error) {
  // The port is held apart from the host, so a colon in the host can only mean IPv6.
  const bool six = at.host.find(':') != std::string::npos;
  sockaddr_storage storage{};
  socklen_t length;
  if (six) {
    auto& a = reinterpret_cast<sockaddr_in6&>(storage);
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<std::uint16_t>(at.port));
    ::inet_pton(AF_INET6, at.host.c_str(), &a.sin6_addr);
    length = sizeof a;
  } else {
    auto& a = reinterpret_cast<sockaddr_in&>(storage);
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(at.port));
    ::inet_pton(AF_INET, at.host.c_str(), &a.sin_addr);
    length = sizeof a;
  }
  // Non-blocking because Accept keeps taking calls until accept4 fails; on a blocking socket the
  // empty queue would stop the whole loop there.
  const int fd = ::socket(six ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const int on = 1;
  const std::string name = (six ? "[" + at.host + "]" : at.host) + ":" + std::to_string(at.port);
  // The steps run left to right and stop at the first failure, so errno below belongs to the step
  // that failed. SO_REUSEADDR has to precede bind to let a restart use a port whose old
  // connections are still winding down.
  if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, 128) != 0) {
    error = "cannot listen on " + name + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return std::nullopt;
  }
  // Asks the kernel for the address, since with port 0 it picked the port itself.
  sockaddr_storage bound{};
  socklen_t boundLength = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
  std::string ignored;
  return Listener{kind, fd, Peer(bound, ignored)};
}

class Server {
 public:
  Server(std::string home, serve::Overrides overrides) : home_(std::move(home)), overrides_(std::move(overrides)) {}
  int Run();

 private:
  bool Load(std::string& error);
  bool Open(std::string& error);
  bool CatchSignals();
  void Announce();
  void ReadSignals();
  void Accept(const Listener& listener);
  void Take(Kind kind, int fd, serve::Call call);
  bool StartFront(const Listener& web, std::string& error);
  void TakeWebCallers();
  void StartNode(Kind kind, int fd, const serve::Call& call);
  void Refuse(int fd, const std::string& line, const std::string& peer, const std::string& why);
  bool Paused();
  void AcceptFailed(int error);
  int CallsFrom(const std::string& address) const;
  void Reap();
  void Shutdown();
  bool WaitForNodes(Clock::time_point deadline, bool untilSignal);
  void SignalNodes(int signal);
  void Close();

  std::string home_;
  serve::Overrides overrides_;
  board::BoardConfig board_;
  serve::Settings settings_;
  // Telnet and SSH only; the web socket goes to the front. While accepting is not paused, entry i
  // is polled as ready[i + 1] in Run.
  std::vector<Listener> listeners_;
  // The web front (web_front.h): its process, and the socket it hands
  // callers over on.
  pid_t front_ = -1;
  int frontControl_ = -1;
  std::string webShown_;
  struct NodeProcess {
    pid_t pid;
    std::string address;  // the caller's
  };
  // An entry stays from the fork until Reap has collected the process, so a node that has ended
  // still holds its number until then.
  std::map<int, NodeProcess> nodes_;  // by node number
  // Out of descriptors: no accept before this, and whether that was logged.
  std::optional<Clock::time_point> pausedUntil_;
  bool starved_ = false;
  int spare_ = -1;  // a descriptor kept back, so that the log can say so
  std::optional<session::EventLog> log_;
  std::optional<serve::NodeTable> table_;  // the listener's own connection
  // The flock belongs to the open file, which forked children share: each child must close its
  // copy, or the lock would outlive the server.
  int lock_ = -1;
  bool stopping_ = false;
  bool again_ = false;  // a second SIGTERM: end the calls at once
};

// Works on local copies and replaces board_ and settings_ only after every check has passed, so a
// failed reload leaves the running settings whole.
bool Server::Load(std::string& error) {
  auto board = board::LoadBoard(home_, error);
  if (!board) return false;
  serve::Settings settings;
  if (!serve::LoadSettings(*board, overrides_, settings, error)) return false;
  if (!settings.telnet && !settings.ssh && !settings.web) {
    error = "neither telnet nor SSH is switched on";
    return false;
  }
  if (session::FindModule(suite::SuiteModules(), settings.startModule) == nullptr) {
    error = "unknown start module '" + settings.startModule + "'";
    return false;
  }
  board_ = *board;
  settings_ = settings;
  return true;
}

// Returns an exit status: a failure before the loop ends here at once, while leaving the loop goes
// through Shutdown and gives 0.
int Server::Run() {
  std::string error;
  // Load reads the board again; this first try only tells an unusable board from bad settings,
  // which have another exit status.
  if (!board::LoadBoard(home_, error)) return board::Fail(error, board::kUnusable);
  if (!Load(error)) return board::Fail(error, board::kUsage);
  log_.emplace(board_.home + "quor.log", "-");
  if (!Open(error)) return board::Fail(error, board::kUnusable);
  if (!CatchSignals()) return board::Fail("cannot make a pipe", board::kUnusable);
  Announce();
  // Runs with the lock held and before the first call is taken, so no node of this server can have
  // a transfer under way.
  fileareas::RemoveTransferLeftovers(board_, [this](const std::string& event) { log_->Write(event); });
  while (!stopping_) {
    std::vector<pollfd> ready = {{signalPipe[0], POLLIN, 0}};
    // During a pause the listening sockets are left out of the poll set, as a waiting call would
    // make poll return at once every time.
    const bool paused = Paused();
    if (!paused) {
      for (const auto& listener : listeners_) ready.push_back({listener.fd, POLLIN, 0});
    }
    // The front's place if it is polled, else the size of the set. With two listeners it is 3;
    // during a pause it is 1, and the accept loop below does nothing.
    const std::size_t webAt = ready.size();
    if (frontControl_ >= 0) ready.push_back({frontControl_, POLLIN, 0});
    // At least 1 ms: the pause can run out between Paused and this line, and a negative timeout
    // would make poll wait without end.
    const int timeout = paused ? std::max(1, terminal::Line::MillisecondsUntil(*pausedUntil_)) : -1;
    // After EINTR the revents are still zero, so this pass does nothing and the next one finds the
    // signal's byte in the pipe.
    if (::poll(ready.data(), ready.size(), timeout) < 0 && errno != EINTR) break;
    if (ready[0].revents & POLLIN) ReadSignals();
    // stopping_ is tested each time because ReadSignals may just have set it.
    for (std::size_t i = 0; !stopping_ && i + 1 < webAt; ++i) {
      if (ready[i + 1].revents & POLLIN) Accept(listeners_[i]);
    }
    // Any event counts, not just POLLIN: a front that has gone shows as a hang-up, and poll would
    // keep reporting it until the descriptor is closed.
    if (!stopping_ && webAt < ready.size() && ready[webAt].revents != 0) TakeWebCallers();
  }
  Shutdown();
  return 0;
}

// The lock, the node table, the host key and the listening sockets.
bool Server::Open(std::string& error) {
  // One server per board: the node numbers and the node table are its own.
  lock_ = ::open((board_.home + "serve.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  // LOCK_NB makes a second server fail at once instead of waiting for the first to end.
  if (lock_ < 0 || ::flock(lock_, LOCK_EX | LOCK_NB) != 0) {
    error = "another quor serve is running on " + board_.home;
    return false;
  }
  table_.emplace(board_.home);
  if (!table_->Prepare()) {
    error = "cannot make " + board_.home + "nodes.db";
    return false;
  }
  // Only after the lock is held, so that it cannot empty the table of a server still running.
  table_->Clear();
  // Makes the key file if there is none. The listener does not read the key; each SSH node loads
  // it from this path.
  if (settings_.ssh && !PrepareHostKey(settings_.hostKey, error)) return false;
  for (const auto& [kind, at] : {std::pair{Kind::Telnet, settings_.telnet}, std::pair{Kind::Ssh, settings_.ssh}}) {
    if (!at) continue;
    auto listener = Listen(kind, *at, error);
    if (!listener) {
      Close();
      return false;
    }
    listeners_.push_back(*listener);
  }
  // The web comes last because StartFront reads the real telnet and SSH ports from listeners_.
  if (settings_.web) {
    auto web = Listen(Kind::Web, *settings_.web, error);
    // StartFront closes web->fd in this process whether it succeeds or fails, so Close need not
    // know of it.
    if (!web || !StartFront(*web, error)) {
      Close();
      return false;
    }
  }
  spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  return true;
}

// The front is forked before the listener catches any signal: it has
// none of the listener's handlers.
bool Server::StartFront(const Listener& web, std::string& error) {
  int control[2];
  // SOCK_SEQPACKET keeps message boundaries, so what the front sends in one piece is not run
  // together with the next.
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, control) != 0) {
    error = std::string("cannot start the web front: ") + std::strerror(errno);
    ::close(web.fd);
    return false;
  }
  // Output still buffered at the fork would exist in both processes and could be written twice.
  std::fflush(nullptr);
  front_ = ::fork();
  if (front_ == 0) {
    ::close(lock_);
    ::close(control[0]);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Its callers end with their nodes, after the going-down notice.
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    // The call page names the ports as bound (a port 0 asked for any).
    serve::Settings shown = settings_;
    for (const auto& listener : listeners_) {
      auto& at = listener.kind == Kind::Telnet ? shown.telnet : shown.ssh;
      // The port follows the last colon, in the bracketed IPv6 form too: a text ending in ":2323"
      // gives 2323.
      if (at) at->port = std::atoi(listener.shown.c_str() + listener.shown.rfind(':') + 1);
    }
    // Must follow the loop above, which still reads the entries. Copies kept open here would hold
    // the ports for as long as the front lives.
    for (const auto& listener : listeners_) ::close(listener.fd);
    RunWebFront(web.fd, control[1], board_, shown);
  }
  ::close(web.fd);
  ::close(control[1]);
  if (front_ < 0) {
    ::close(control[0]);
    error = std::string("cannot start the web front: ") + std::strerror(errno);
    return false;
  }
  frontControl_ = control[0];
  webShown_ = web.shown;
  return true;
}

bool Server::CatchSignals() {
  // Non-blocking at both ends: a full pipe cannot hang the handler, and an empty one ends the read
  // loops.
  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  return true;
}

void Server::Announce() {
  for (const auto& listener : listeners_) {
    const char* kind = listener.kind == Kind::Telnet ? "telnet" : "SSH";
    std::printf("quor serve: %s on %s\n", kind, listener.shown.c_str());
    log_->Write(std::string("serve ") + kind + " on " + listener.shown + ", " +
                Count(static_cast<std::size_t>(settings_.nodes), "node"));
  }
  if (frontControl_ >= 0) {
    std::printf("quor serve: web on %s\n", webShown_.c_str());
    log_->Write("serve web on " + webShown_ + ", " + Count(static_cast<std::size_t>(settings_.nodes), "node"));
  }
  // Standard output is buffered in blocks when it is not a terminal, so without this a program
  // reading the addresses would wait for them.
  std::fflush(stdout);
}

// Handles the signals in the loop, outside the handler, where logging and changing nodes_ are
// allowed.
void Server::ReadSignals() {
  unsigned char signal;
  while (::read(signalPipe[0], &signal, 1) == 1) {
    // Signals of one kind merge while pending, so one byte may stand for several ended children;
    // Reap collects them all.
    if (signal == SIGCHLD) Reap();
    if (signal == SIGTERM || signal == SIGINT) stopping_ = true;
    if (signal == SIGHUP) {
      std::string error;
      // New limits and settings apply to calls taken from now on. Running nodes keep the copies
      // they were forked with, and the listening sockets stay as they were opened.
      if (Load(error)) {
        log_->Write("reload quor.ini");
      } else {
        log_->Write("error reload: " + error + " (the settings before stay)");
      }
    }
  }
}

// One line to a caller who gets no node, and the socket closed.
void Server::Refuse(int fd, const std::string& line, const std::string& peer, const std::string& why) {
  const std::string text = line + "\r\n";
  // MSG_DONTWAIT keeps a caller who does not read from holding up the loop. An SSH caller gets the
  // plain line too, in place of a handshake.
  [[maybe_unused]] const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::close(fd);
  log_->Write("busy " + peer + " (" + why + ")");
}

int Server::CallsFrom(const std::string& address) const {
  return static_cast<int>(std::count_if(nodes_.begin(), nodes_.end(),
                                        [&](const auto& node) { return node.second.address == address; }));
}

// Whether accepting waits out a want of descriptors; the first accept
// after one says so in the log.
bool Server::Paused() {
  if (pausedUntil_ && Clock::now() < *pausedUntil_) return true;
  pausedUntil_.reset();
  return false;
}

// Out of descriptors the listener would spin on the waiting call: it logs
// once, and tries again a second later until the descriptors are back.
void Server::AcceptFailed(int error) {
  if (!OutOfResources(error)) return;  // nothing more waiting, or a call gone before it was taken
  // Set again on every failed retry, though only the first is logged: a failure at second 10 stops
  // accepting until second 11.
  pausedUntil_ = Clock::now() + std::chrono::seconds(1);
  if (starved_) return;
  starved_ = true;
  // Frees one descriptor so that the log has one to write with; it is taken back right after.
  if (spare_ >= 0) ::close(spare_);
  log_->Write("error cannot take calls: " + std::string(std::strerror(error)) + " (trying again every second)");
  spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// Empties the queue: it takes calls until accept4 fails, which is also how an empty queue shows
// itself.
void Server::Accept(const Listener& listener) {
  for (;;) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    // On Linux the new socket does not inherit the listener's non-blocking mode, so the node
    // starts with a blocking one.
    const int fd = ::accept4(listener.fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      AcceptFailed(errno);
      return;
    }
    if (starved_) {
      starved_ = false;
      log_->Write("calls taken again");
    }
    serve::Call call;
    call.peer = Peer(peer, call.address);
    Take(listener.kind, fd, std::move(call));
  }
}

void Server::TakeWebCallers() {
  for (;;) {
    bool gone = false;
    auto caller = ReceiveWebCaller(frontControl_, gone);
    // With the descriptor at -1, Run no longer polls it. The front's process is collected apart
    // from this, in Reap.
    if (gone) {
      ::close(frontControl_);
      frontControl_ = -1;
      return;
    }
    if (!caller) return;
    serve::Call call;
    call.peer = caller->peer;
    call.address = caller->address;
    Take(Kind::Web, caller->stream, std::move(call));
  }
}

// A call gets a node unless the nodes or its address's share are taken.
void Server::Take(Kind kind, int fd, serve::Call call) {
  // The lowest free number: with nodes 1 and 3 in use the call gets 2. With a limit of 2 and both
  // in use the search ends at 3 and the call is refused.
  int node = 1;
  while (nodes_.count(node) != 0) ++node;
  if (node > settings_.nodes) {
    const auto all = static_cast<std::size_t>(settings_.nodes);
    const std::string which = all == 1 ? "the only node" : "all " + Count(all, "node");
    const std::string line = all == 1 ? "The only node is busy" : "All " + Count(all, "node") + " are busy";
    Refuse(fd, line + ", call back later.", call.peer, which);
    return;
  }
  // Zero or less means no limit. With 2, the third call at once from an address is refused.
  const int most = settings_.nodesPerAddress;
  if (most > 0 && CallsFrom(call.address) >= most) {
    const auto calls = Count(static_cast<std::size_t>(most), "call");
    Refuse(fd, "No more than " + calls + " at once from one address, call back later.", call.peer,
           calls + " from this address");
    return;
  }
  call.node = node;
  call.board = board_;
  call.settings = settings_;
  call.line = kind == Kind::Telnet ? "telnet" : kind == Kind::Ssh ? "ssh" : "web";
  // The SSH sign-up counts what is left of its login time from here.
  call.since = std::time(nullptr);
  StartNode(kind, fd, call);
}

void Server::StartNode(Kind kind, int fd, const serve::Call& call) {
  std::fflush(nullptr);
  // No handler of the listener may run in the child before it has its own.
  sigset_t all, before;
  sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, &before);
  // The child inherits the blocked mask, so a signal sent to it now stays pending instead of
  // running OnSignal, which would write into the listener's own pipe.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Drops the child's copies of the sockets, pipe and lock; otherwise a long call would keep the
    // ports and the board lock taken after the server has gone.
    Close();
    serve::PrepareNodeProcess();
    if (kind == Kind::Telnet) {
      serve::ServeTelnetCall(fd, call);
    } else if (kind == Kind::Web) {
      ServeWebCall(fd, call);
    } else {
      ServeSshCall(fd, call);
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    ::_exit(0);
  }
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  ::close(fd);
  if (pid < 0) {
    log_->Write("error cannot start a node: " + std::string(std::strerror(errno)));
    return;
  }
  // A child that has already ended is still found, because Reap runs from the loop and not from
  // the handler.
  nodes_[call.node] = {pid, call.address};
  // After the fork, so the caller's first byte does not wait for it.
  table_->Start({call.node, pid, "", "", call.since, call.peer, call.line});
}

// Serves a failed Open, each forked node and the end of Shutdown. Descriptors are set to -1 as
// they are closed, so that a later call does not close a number since reused.
void Server::Close() {
  for (const auto& listener : listeners_) ::close(listener.fd);
  listeners_.clear();
  if (signalPipe[0] >= 0) {
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
  }
  if (lock_ >= 0) ::close(lock_);
  lock_ = -1;
  if (frontControl_ >= 0) ::close(frontControl_);
  frontControl_ = -1;
  if (spare_ >= 0) ::close(spare_);
  spare_ = -1;
}

// Collects children until waitpid has no more ended ones, without waiting for those still running.
void Server::Reap() {
  int status = 0;
  pid_t pid;
  while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
    if (pid == front_) {
      // Forgotten at once, so that Shutdown does not signal or wait for a process already
      // collected.
      front_ = -1;
      if (!stopping_) log_->Write("error the web front ended: no more web calls");
      continue;
    }
    for (auto it = nodes_.begin(); it != nodes_.end(); ++it) {
      if (it->second.pid != pid) continue;
      // Written under the node's number, as the process can no longer log its own end. An exit
      // status of 0 adds no line.
      session::EventLog nodeLog(board_.home + "quor.log", std::to_string(it->first));
      if (WIFSIGNALED(status)) {
        nodeLog.Write("died of signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")");
      } else if (WIFEXITED(status) && WEXITSTATUS(status) == serve::kNoLoginInTime) {
        nodeLog.Write("hangup before login (no login in time)");
      } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        nodeLog.Write("ended with status " + std::to_string(WEXITSTATUS(status)));
      }
      table_->End(it->first);
      nodes_.erase(it);
      break;
    }
  }
}

void Server::SignalNodes(int signal) {
  // Every pid here is still uncollected, so the system cannot have given it to another process.
  for (const auto& [node, process] : nodes_) ::kill(process.pid, signal);
}

// Until every node has ended or the deadline (or, untilSignal, a second
// SIGTERM); false when nodes are left.
bool Server::WaitForNodes(Clock::time_point deadline, bool untilSignal) {
  while (!nodes_.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    // An ended child wakes the poll through its SIGCHLD byte. The wait is cut at one second so
    // that Reap also runs regularly without one.
    pollfd ready{signalPipe[0], POLLIN, 0};
    ::poll(&ready, 1, static_cast<int>(std::min<long long>(left, 1000)));
    unsigned char signal;
    while (::read(signalPipe[0], &signal, 1) == 1) {
      // SIGHUP is read and dropped here: no reload during a shutdown.
      if (signal == SIGTERM || signal == SIGINT) again_ = true;
    }
    Reap();
    if (again_ && untilSignal) return false;
  }
  return true;
}

// Ends the calls in three steps: notice and grace time, then SIGHUP with 10 seconds, then SIGKILL
// with 5. With a grace of 60 seconds that is at most about 75 for the nodes.
void Server::Shutdown() {
  for (const auto& listener : listeners_) ::close(listener.fd);
  listeners_.clear();
  if (frontControl_ >= 0) ::close(frontControl_);  // new web callers are turned away
  frontControl_ = -1;
  const int grace = settings_.shutdownSeconds;
  log_->Write("shutdown: " + Count(nodes_.size(), "call") + " on line, " +
              Count(static_cast<std::size_t>(grace), "second") + " to go");
  // sigqueue carries the number of seconds along with the signal, which kill cannot do.
  union sigval value {};
  value.sival_int = grace;
  for (const auto& [node, process] : nodes_) ::sigqueue(process.pid, SIGUSR1, value);
  // With a grace of 0 and calls on line this fails at once, and SIGHUP follows directly.
  if (!WaitForNodes(Clock::now() + std::chrono::seconds(grace), true)) {
    // What is left ends as carrier loss: nothing half-saved.
    SignalNodes(SIGHUP);
    if (!WaitForNodes(Clock::now() + std::chrono::seconds(10), false)) {
      SignalNodes(SIGKILL);
      WaitForNodes(Clock::now() + std::chrono::seconds(5), false);
    }
  }
  // The web callers' streams go through the front until their nodes end.
  if (front_ > 0) {
    ::kill(front_, SIGTERM);
    ::waitpid(front_, nullptr, 0);
  }
  // Emptied while the lock is still held; Close gives the lock up last, so a new server cannot
  // have its rows wiped here.
  table_->Clear();
  log_->Write("stopped");
  Close();
}

}  // namespace

std::string PeerName(const sockaddr_storage& peer, std::string& address) { return Peer(peer, address); }

int RunServer(const std::string& home, const serve::Overrides& overrides) { return Server(home, overrides).Run(); }

}  // namespace quor::listener
