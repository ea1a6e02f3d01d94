#include "listener/ssh.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>

#include "board/credentials.h"
#include "board/names.h"
#include "board/users.h"
#include "serve/detect.h"
#include "serve/nodes.h"

namespace quor::listener {
namespace {

constexpr const char* kSshVersion = "QUOR_" QUOR_VERSION;

using Clock = std::chrono::steady_clock;

constexpr int kTries = 3;
// Requests to authenticate of any method (none and public keys too) on one
// connection: room for a client's none, a few keys and three passwords.
constexpr int kMaxAttempts = 10;
// How long the end of a call may wait for the client to take it.
constexpr int kGoodbyeMs = 2000;

// The caller's line over the session's one channel. The session is
// non-blocking: a blocking channel write waits for good on a client that
// stops taking output, so every wait here goes through WaitForCaller and
// its bounds instead.
class SshLine final : public terminal::Line {
 public:
  SshLine(ssh_session session, ssh_channel channel, int fd) : session_(session), channel_(channel), fd_(fd) {
    ssh_set_blocking(session_, 0);
  }
  ~SshLine() override { Flush(); }

  int Read(int timeoutMs) override {
    if (next_ < input_.size()) return static_cast<unsigned char>(input_[next_++]);
    Flush();
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
      if (closed_ || terminal::HangupSignalled()) return kClosed;
      if (TakeInput()) return static_cast<unsigned char>(input_[next_++]);
      if (closed_) continue;
      const int left = MillisecondsUntil(deadline);
      if (timeoutMs >= 0 && left <= 0) return kTimeout;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, timeoutMs < 0 ? -1 : left) < 0 && errno != EINTR) closed_ = true;
    }
  }

  bool Write(std::string_view bytes) override {
    if (closed_ || terminal::HangupSignalled()) return false;
    pending_.append(bytes);
    if (pending_.size() >= 64 * 1024) Flush();
    return !closed_;
  }

  void Flush() override {
    since_ = Clock::now();
    if (!closed_ && !(SendPending() && Drain())) closed_ = true;
    pending_.clear();
  }

  int PollDescriptor() const override { return fd_; }
  bool closed() const { return closed_; }

 private:
  // What the channel holds from the caller into input_; false when nothing
  // came (closed_ tells whether nothing will).
  bool TakeInput() {
    char buffer[4096];
    const int n = ssh_channel_read_nonblocking(channel_, buffer, sizeof buffer, 0);
    if (n > 0) {
      input_.assign(buffer, static_cast<std::size_t>(n));
      next_ = 0;
      return true;
    }
    if (n == SSH_ERROR || ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_)) closed_ = true;
    return false;
  }

  // pending_ into the channel as fast as the client's window opens.
  bool SendPending() {
    std::string_view rest = pending_;
    while (!rest.empty()) {
      if (terminal::HangupSignalled()) return false;
      const int n = ssh_channel_write(channel_, rest.data(),
                                      static_cast<std::uint32_t>(std::min<std::size_t>(rest.size(), 32768)));
      if (n < 0) return false;
      if (n > 0) {
        rest.remove_prefix(static_cast<std::size_t>(n));
        since_ = Clock::now();
      } else if (!WaitForSession()) {
        return false;
      }
    }
    return true;
  }

  // What libssh still holds for the socket, out to it.
  bool Drain() {
    for (;;) {
      const int flushed = ssh_blocking_flush(session_, 0);
      if (flushed == SSH_OK) return true;
      if (flushed == SSH_ERROR || !WaitForCaller(fd_, POLLIN | POLLOUT, since_)) return false;
    }
  }

  // Until a window change can come in (readable) or the socket takes what
  // libssh holds (writable).
  bool WaitForSession() {
    const int flushed = ssh_blocking_flush(session_, 0);
    if (flushed == SSH_ERROR) return false;
    return WaitForCaller(fd_, static_cast<short>(POLLIN | (flushed == SSH_AGAIN ? POLLOUT : 0)), since_);
  }

  ssh_session session_;
  ssh_channel channel_;
  int fd_;
  bool closed_ = false;
  std::string input_;
  std::size_t next_ = 0;
  std::string pending_;
  Clock::time_point since_ = Clock::now();  // when the caller last took a byte
};

// What the session's callbacks learn while the call is set up.
struct Setup {
  const serve::Call* call = nullptr;
  const session::EventLog* log = nullptr;
  serve::NodeTable* nodes = nullptr;
  const serve::LoginPlace* place = nullptr;
  int socket = -1;
  std::optional<serve::Caller> caller;  // with no name for the sign-up
  int wrong = 0;
  int attempts = 0;
  ssh_channel channel = nullptr;
  bool shell = false;
  std::string term;
  int rows = 0;
  std::function<void(int)> onRows;
  ssh_channel_callbacks_struct channelCallbacks{};
  ssh_server_callbacks_struct serverCallbacks{};  // libssh keeps pointers to both
};

// The SSH user name is the board's name; as blanks are awkward on an ssh
// command line, "Jane_Doe" is Jane Doe too.
std::string BoardName(const std::string& user, const std::string& usersPath) {
  if (user.find('_') == std::string::npos || board::UserBase(usersPath).Find(user)) return board::NormalName(user);
  std::string name = user;
  std::replace(name.begin(), name.end(), '_', ' ');
  return board::NormalName(name);
}

// Every request to authenticate counts, whatever its method: a client
// that floods "none" or keys is sent away like one that guesses.
bool CountAttempt(ssh_session session, Setup& setup) {
  if (++setup.attempts <= kMaxAttempts) return true;
  setup.log->Write("login failed: " + std::to_string(kMaxAttempts) + " requests to authenticate");
  ssh_disconnect(session);
  return false;
}

// The user NEW signs up in the call, as NEW does at the telnet login, with
// whatever password (or none) the client offers.
bool AsksForSignUp(const char* user, const Setup& setup) {
  return user != nullptr && serve::IsNewName(user, setup.call->settings);
}

int AcceptSignUp(Setup& setup) {
  setup.caller = serve::Caller{};
  return SSH_AUTH_SUCCESS;
}

int OnNone(ssh_session session, const char* user, void* data) {
  auto& setup = *static_cast<Setup*>(data);
  if (!CountAttempt(session, setup)) return SSH_AUTH_DENIED;
  return AsksForSignUp(user, setup) ? AcceptSignUp(setup) : SSH_AUTH_DENIED;
}

int OnPublicKey(ssh_session session, const char*, ssh_key_struct*, char, void* data) {
  CountAttempt(session, *static_cast<Setup*>(data));
  return SSH_AUTH_DENIED;
}

// Requests no callback takes (other methods, forwarding): counted when
// they ask to authenticate, and refused.
int OnOtherMessage(ssh_session session, ssh_message message, void* data) {
  if (ssh_message_type(message) == SSH_REQUEST_AUTH) CountAttempt(session, *static_cast<Setup*>(data));
  return 1;
}

int OnPassword(ssh_session session, const char* user, const char* password, void* data) {
  auto& setup = *static_cast<Setup*>(data);
  if (!CountAttempt(session, setup)) return SSH_AUTH_DENIED;
  if (AsksForSignUp(user, setup)) return AcceptSignUp(setup);
  const auto& call = *setup.call;
  const std::string users = call.board.home + "users.db";
  const std::string name = BoardName(user != nullptr ? user : "", users);
  std::string secret = password != nullptr ? password : "";
  serve::PasswordTry attempt{*setup.place, setup.socket, [](const std::string&) {}, true};
  std::string stored;
  switch (serve::TryPassword(attempt, name, secret, stored)) {
    case serve::TryResult::Ok: {
      const auto known = board::UserBase(users).Find(stored);
      setup.caller = serve::Caller{stored, known ? known->level : 0, false};
      return SSH_AUTH_SUCCESS;
    }
    case serve::TryResult::Unusable:
    case serve::TryResult::Gone:
      ssh_disconnect(session);
      return SSH_AUTH_DENIED;
    case serve::TryResult::Refused:
    case serve::TryResult::TurnedAway:
      break;
  }
  if (++setup.wrong >= kTries) {
    setup.log->Write("login failed three times");
    ssh_disconnect(session);
  }
  return SSH_AUTH_DENIED;
}

int OnPty(ssh_session, ssh_channel, const char* term, int, int height, int, int, void* data) {
  auto& setup = *static_cast<Setup*>(data);
  setup.term = serve::CleanTerminalType(term != nullptr ? term : "");
  setup.rows = height;
  return 0;
}

int OnWindowChange(ssh_session, ssh_channel, int, int height, int, int, void* data) {
  auto& setup = *static_cast<Setup*>(data);
  if (height <= 0) return 0;
  setup.rows = height;
  if (setup.onRows) setup.onRows(height);
  return 0;
}

int OnShell(ssh_session, ssh_channel, void* data) {
  static_cast<Setup*>(data)->shell = true;
  return 0;
}

// A call is the board, nothing else: commands, subsystems and variables
// are refused.
int Refuse(ssh_session, ssh_channel, const char*, void*) { return 1; }
int RefuseVariable(ssh_session, ssh_channel, const char*, const char*, void*) { return 1; }

ssh_channel OnChannelOpen(ssh_session session, void* data) {
  auto& setup = *static_cast<Setup*>(data);
  if (setup.channel != nullptr || !setup.caller) return nullptr;  // one channel per call
  setup.channel = ssh_channel_new(session);
  auto& callbacks = setup.channelCallbacks;
  callbacks.userdata = &setup;
  callbacks.channel_pty_request_function = OnPty;
  callbacks.channel_shell_request_function = OnShell;
  callbacks.channel_pty_window_change_function = OnWindowChange;
  callbacks.channel_exec_request_function = Refuse;
  callbacks.channel_subsystem_request_function = Refuse;
  callbacks.channel_env_request_function = RefuseVariable;
  ssh_callbacks_init(&callbacks);
  ssh_set_channel_callbacks(setup.channel, &callbacks);
  return setup.channel;
}

// A client that stalls the handshake or the login is ended by the clock:
// libssh's waits do not look at the hang-up flag.
void OnSetupTimeout(int) { ::_exit(serve::kNoLoginInTime); }

// The login deadline, as on telnet, counts from connect.
void ArmSetupClock(const serve::Settings& settings) {
  struct sigaction timeout {};
  timeout.sa_handler = OnSetupTimeout;
  ::sigaction(SIGALRM, &timeout, nullptr);
  ::alarm(static_cast<unsigned>(std::max(settings.loginSeconds, 1)));
}

bool HasShell(const Setup& setup) { return setup.caller && setup.channel != nullptr && setup.shell; }

// The session's events until the caller has logged in and asked for a
// shell, or cannot any more.
bool WaitForShell(ssh_session session, Setup& setup) {
  ssh_event event = ssh_event_new();
  ssh_event_add_session(event, session);
  while (!HasShell(setup) && setup.wrong < kTries && setup.attempts <= kMaxAttempts && !terminal::HangupSignalled() &&
         ssh_is_connected(session)) {
    if (ssh_event_dopoll(event, 200) == SSH_ERROR) break;
  }
  ssh_event_remove_session(event, session);
  ssh_event_free(event);
  return HasShell(setup);
}

// The handshake and the login on socket; true once there is a shell to
// serve the call on. Failures are logged.
bool SetUpSession(ssh_bind bind, ssh_session session, int socket, Setup& setup) {
  bool processConfig = false;
  ssh_bind_options_set(bind, SSH_BIND_OPTIONS_PROCESS_CONFIG, &processConfig);
  // The version line names the board's software, not the library's.
  ssh_bind_options_set(bind, SSH_BIND_OPTIONS_BANNER, kSshVersion);
  if (ssh_bind_options_set(bind, SSH_BIND_OPTIONS_HOSTKEY, setup.call->settings.hostKey.c_str()) != SSH_OK ||
      ssh_bind_accept_fd(bind, session, socket) != SSH_OK) {
    setup.log->Write(std::string("error ssh: ") + ssh_get_error(bind));
    return false;
  }
  auto& callbacks = setup.serverCallbacks;
  callbacks.userdata = &setup;
  callbacks.auth_password_function = OnPassword;
  callbacks.auth_none_function = OnNone;
  callbacks.auth_pubkey_function = OnPublicKey;
  callbacks.channel_open_request_session_function = OnChannelOpen;
  ssh_callbacks_init(&callbacks);
  ssh_set_server_callbacks(session, &callbacks);
  ssh_set_message_callback(session, OnOtherMessage, &setup);
  ssh_set_auth_methods(session, SSH_AUTH_METHOD_PASSWORD);
  if (ssh_handle_key_exchange(session) != SSH_OK) {
    setup.log->Write(std::string("ssh handshake failed: ") + ssh_get_error(session));
    return false;
  }
  return WaitForShell(session, setup);
}

// The call on the shell's channel, then its end: the exit status, end of
// file and close, given a moment to reach a client still taking output.
void PlaySshCall(ssh_session session, int socket, Setup& setup) {
  const serve::Call& call = *setup.call;
  SshLine ssh(session, setup.channel, socket);
  serve::NodeLine line(ssh, socket);
  const serve::Detected detected = DetectTerminal(line);
  terminal::TerminalMode mode = detected.mode;
  if (setup.caller->name.empty()) {
    // The sign-up is part of the login: what is left of its deadline.
    const auto used = static_cast<int>(std::time(nullptr) - call.since);
    serve::ArmLoginDeadline(std::max(call.settings.loginSeconds - used, 1));
    serve::Talk talk(line, mode, call.settings.idleSeconds);
    setup.caller = Login(talk, *setup.place, true);
    mode = talk.mode();
    line.SkipLineFeedOfEnter();
    serve::DisarmLoginDeadline();
    if (serve::LoginTimedOut()) {
      // The line reads and writes as closed by now: the notice goes to the channel as it is.
      const std::string notice = "\r\n" + serve::LoginDeadlineText(call.settings.loginSeconds) + "\r\n";
      ssh_channel_write(setup.channel, notice.data(), static_cast<std::uint32_t>(notice.size()));
      setup.log->Write("hangup before login (no login in time)");
      setup.caller.reset();
    }
  }
  if (setup.caller) {
    serve::PlayCall(line, call, *setup.caller, mode, "ssh" + (setup.term.empty() ? "" : " " + setup.term), setup.rows,
             [&setup](std::function<void(int)> f) { setup.onRows = std::move(f); }, *setup.log);
  } else if (!serve::LoginTimedOut()) {
    setup.log->Write("hangup before login");
  }
  line.Flush();
  ssh_channel_request_send_exit_status(setup.channel, 0);
  ssh_channel_send_eof(setup.channel);
  ssh_channel_close(setup.channel);
  if (!ssh.closed()) ssh_blocking_flush(session, kGoodbyeMs);
}

}  // namespace

bool PrepareHostKey(const std::string& path, std::string& error) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  ssh_key key = nullptr;
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK) {
    error = "cannot make an SSH host key";
    return false;
  }
  const mode_t before = ::umask(077);
  const int written = ssh_pki_export_privkey_file(key, nullptr, nullptr, nullptr, path.c_str());
  ::umask(before);
  ssh_key_free(key);
  if (written != SSH_OK || ::chmod(path.c_str(), 0600) != 0) {
    error = "cannot write the SSH host key " + path;
    return false;
  }
  return true;
}

void ServeSshCall(int socket, const serve::Call& call) {
  session::EventLog log(call.board.home + "quor.log", std::to_string(call.node));
  log.SetPeer(call.peer);
  log.Write("connect ssh");
  serve::NodeTable nodes(call.board.home);
  ArmSetupClock(call.settings);
  ssh_bind bind = ssh_bind_new();
  ssh_session session = ssh_new();
  const serve::LoginPlace place{call.board, call.settings, nodes, log, call.address};
  Setup setup;
  setup.call = &call;
  setup.log = &log;
  setup.nodes = &nodes;
  setup.place = &place;
  setup.socket = socket;
  const bool ready = SetUpSession(bind, session, socket, setup);
  ::alarm(0);
  if (!ready) {
    log.Write("hangup before login");
  } else {
    PlaySshCall(session, socket, setup);
  }
  if (setup.channel != nullptr) ssh_channel_free(setup.channel);
  ssh_disconnect(session);
  ssh_free(session);
  ssh_bind_free(bind);
}

}  // namespace quor::listener
