// The real `quor serve` on loopback: telnet callers log in, sign up, fail,
// find the board full, vote, drop carrier and are sent home by a shutdown.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sodium.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sys/stat.h>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <memory>
#include <thread>
#include <vector>

#include "board/credentials.h"
#include "board/users.h"
#include "msgareas/messages.h"
#include "serve/login.h"
#include "testing/processes.h"
#include "testing/telnet_client.h"
#include "testing/testing.h"
#include "vote/votedata.h"

extern char** environ;

namespace quor {
namespace {

using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

using testing::ReadUntil;

// A board made by `quor init`, with a server on it that the test stops (or
// kills, with every node, whatever happens).
class Board {
 public:
  Board() {
    const std::string init = testing::QuorBinary() + " init " + home() + " > /dev/null";
    EXPECT_EQ(std::system(init.c_str()), 0);
    board_.Setting("Serve", "IdleSeconds", "20");
    // The test callers all call from 127.0.0.1, and one that has just hung
    // up may hold its node a moment longer; the limit has tests of its own.
    board_.Setting("Serve", "NodesPerAddress", "0");
  }
  ~Board() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);  // the listener and every node: they share its group
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  const std::string& home() const { return board_.home(); }
  const testing::TestBoard& files() const { return board_; }
  void Setting(const std::string& key, const std::string& value) const { board_.Setting("Serve", key, value); }
  void Password(const std::string& name, const std::string& password) const {
    std::string error;
    ASSERT_TRUE(board::Credentials(home() + "users.db").SetPassword(name, password, error)) << error;
  }

  // Starts the server on a free loopback port.
  void Start(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {testing::QuorBinary(), "serve", "--home", home()};
    if (std::find(more.begin(), more.end(), "--telnet") == more.end()) more.insert(more.begin(), {"--telnet", "127.0.0.1:0"});
    args.insert(args.end(), more.begin(), more.end());
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    ASSERT_EQ(::posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipe[1]);
    out_ = pipe[0];
    // One line per address: "quor serve: telnet on 127.0.0.1:PORT".
    const bool ssh = std::find(more.begin(), more.end(), "--ssh") != more.end();
    std::string shown;
    ASSERT_TRUE(ReadUntil(out_, shown, ssh ? "SSH on " : "telnet on ") && ReadUntil(out_, shown, "\n"))
        << "the server did not start: " << shown;
    auto port = [&](const char* kind) {
      const std::size_t at = shown.find(kind);
      return at == std::string::npos ? 0 : std::atoi(shown.c_str() + shown.find(':', at + std::strlen(kind)) + 1);
    };
    port_ = port("telnet on ");
    sshPort_ = port("SSH on ");
    ASSERT_GT(ssh ? sshPort_ : port_, 0) << shown;
  }
  int port() const { return port_; }
  int sshPort() const { return sshPort_; }
  pid_t pid() const { return pid_; }

  // The server's exit status after sig, -1 when it had to be killed.
  int Stop(int sig = SIGTERM, int timeoutMs = 10000) {
    ::kill(pid_, sig);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string Log() const { return board_.Read("quor.log"); }
  // Waits until the log holds text (a node writes it after the caller
  // saw the screen before).
  bool LogHas(const std::string& text, int timeoutMs = 5000) const {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!Has(Log(), text)) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  std::string Who() const {
    std::string out;
    FILE* p = ::popen((testing::QuorBinary() + " who --home " + home()).c_str(), "r");
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    ::pclose(p);
    return out;
  }

 private:
  testing::TestBoard board_;
  pid_t pid_ = -1;
  int out_ = -1;
  int port_ = 0;
  int sshPort_ = 0;
};

// How a test caller's terminal answers the cursor-position requests.
enum class Term { Plain, Cp437, Utf8 };

// A telnet caller that answers the server's cursor-position requests as its
// terminal would.
class Caller : public testing::TelnetClient {
 public:
  // from: the loopback address to call from ("127.0.0.2"), as callers from
  // many addresses do.
  Caller(int port, Term term = Term::Utf8, const char* from = nullptr)
      : TelnetClient(Connect(port, from)), term_(term) {}

  // Logs in and waits for the first screen of the start module.
  bool Login(const std::string& name, const std::string& password, const std::string& screen) {
    if (!WaitFor("Name: ")) return false;
    Send(name + "\r");
    if (!WaitFor("Password: ")) return false;
    Send(password + "\r");
    return WaitFor(screen);
  }

 private:
  static int Connect(int port, const char* from) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (from != nullptr) {
      sockaddr_in source{};
      source.sin_family = AF_INET;
      ::inet_pton(AF_INET, from, &source.sin_addr);
      EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source), 0) << from;
    }
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    return fd;
  }
  void Answer() override {
    for (std::size_t at; (at = data.find("\x1b[6n", asked_)) != std::string::npos;) {
      asked_ = at + 4;
      if (term_ == Term::Plain) continue;
      // At the first request the cursor is at column 1; after the two-byte
      // probe a UTF-8 terminal is one column on, a CP437 one two.
      Send(++answers_ == 1 ? "\x1b[1;1R" : term_ == Term::Utf8 ? "\x1b[1;2R" : "\x1b[1;3R");
    }
  }
  Term term_;
  std::size_t asked_ = 0;
  int answers_ = 0;
};

constexpr const char* kFortuneEnd = "to continue";

// --- Logging in ---------------------------------------------------------------

TEST(Serve, ExistingUserLogsInRunsTheStartModuleAndIsRecorded) {
  Board board;
  board.Password("Jane Doe", "correct horse");
  board.files().Setting("Levels", "100", "45");
  board.files().Setting("Levels", "300", "90");
  board.Start({"--start", "fortune"});
  {
    Caller jane(board.port());
    ASSERT_TRUE(jane.Login("jane doe", "correct horse", kFortuneEnd)) << jane.data;
    EXPECT_TRUE(Has(jane.data, "Password: *************\r\n"));  // typed as stars
    EXPECT_TRUE(Has(board.Who(), "   1  Jane Doe                             fortune  ")) << board.Who();
    jane.Send("\r");
    ASSERT_TRUE(jane.WaitFor("Goodbye, Jane Doe. Thanks for calling Test Board!\r\n")) << jane.data;
    EXPECT_TRUE(jane.Closed());
  }
  ASSERT_TRUE(board.LogHas(" goodbye\n"));
  const std::string log = board.Log();
  EXPECT_TRUE(Has(log, " node 1 127.0.0.1:")) << log;
  // Level 200: the [Levels] entry of 100 holds, not the one of 300.
  EXPECT_TRUE(Has(log, " login \"Jane Doe\" level 200 (telnet, ANSI, UTF-8, 45 min)\n")) << log;
  EXPECT_TRUE(Has(log, " start fortune\n"));
  EXPECT_TRUE(Has(log, " end fortune return\n"));
  EXPECT_FALSE(Has(log, "horse"));
  EXPECT_EQ(board.Stop(), 0);
  EXPECT_TRUE(Has(board.Who(), "Nobody is on line."));
  const auto jane = board::UserBase(board.home() + "users.db").Find("Jane Doe");
  ASSERT_TRUE(jane && jane->lastCall);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  EXPECT_EQ(jane->lastCall->day, local.tm_mday);  // this call, not the sample's of yesterday
}

TEST(Serve, WrongPasswordsUnknownNamesAndUsersWithoutPasswordAreRefused) {
  Board board;
  board.Password("Jane Doe", "correct horse");
  board.Start({"--start", "fortune"});
  Caller caller(board.port());
  // The sysop has no password yet; Marcus has none at all.
  const std::pair<const char*, const char*> tries[] = {
      {"Jane Doe", "wrong horse"}, {"Sysop Person", "anything1"}, {"Nobody Atall", "secret-one"}};
  for (const auto& [name, password] : tries) {
    ASSERT_TRUE(caller.WaitFor("Name: ")) << caller.data;
    caller.Send(std::string(name) + "\r");
    ASSERT_TRUE(caller.WaitFor("Password: "));
    caller.Send(std::string(password) + "\r");
    ASSERT_TRUE(caller.WaitFor("Wrong name or password.\r\n")) << name;
  }
  ASSERT_TRUE(caller.WaitFor("Three wrong tries: goodbye.\r\n"));
  EXPECT_TRUE(caller.Closed());
  ASSERT_TRUE(board.LogHas(" hangup before login\n"));
  const std::string log = board.Log();
  EXPECT_TRUE(Has(log, " login refused \"Jane Doe\"\n")) << log;
  EXPECT_TRUE(Has(log, " login refused \"Sysop Person\"\n")) << log;
  EXPECT_TRUE(Has(log, " login refused (unknown name)\n")) << log;  // the name may be a password
  EXPECT_TRUE(Has(log, " login failed three times\n"));
  for (const char* secret : {"horse", "anything1", "secret-one", "Nobody"}) EXPECT_FALSE(Has(log, secret)) << secret;
}

TEST(Serve, TerminalDetectionAndTheCallersOverride) {
  Board board;
  board.Password("Jane Doe", "correct horse");
  board.Start({"--start", "fortune"});
  struct Case {
    Term term;
    const char* shown;
    const char* corner;  // the banner's upper left, as the caller gets it
  };
  const Case cases[] = {
      {Term::Utf8, "Your terminal: ANSI, UTF-8.", "\u2553"},
      {Term::Cp437, "Your terminal: ANSI, CP437.", "\xd6"},
      {Term::Plain, "Your terminal: plain, CP437.", "\xd6"},
  };
  for (const auto& c : cases) {
    Caller caller(board.port(), c.term);
    ASSERT_TRUE(caller.Login("Jane Doe", "correct horse", kFortuneEnd)) << c.shown;
    EXPECT_TRUE(Has(caller.data, c.shown)) << c.shown;
    EXPECT_TRUE(Has(caller.data, c.corner)) << c.shown;
    const std::string afterProbe = caller.data.substr(caller.data.find("Welcome"));
    EXPECT_EQ(Has(afterProbe, "\x1b["), c.term != Term::Plain) << c.shown;
  }
  // A plain caller switches to ANSI and UTF-8 by hand.
  Caller caller(board.port(), Term::Plain);
  ASSERT_TRUE(caller.WaitFor("Name: "));
  caller.Send("/ansi\r");
  ASSERT_TRUE(caller.WaitFor("Terminal: ANSI, CP437.\r\n"));
  caller.Send("/UTF8\r");
  ASSERT_TRUE(caller.WaitFor("Terminal: ANSI, UTF-8.\r\n"));
  ASSERT_TRUE(caller.Login("Jane Doe", "correct horse", kFortuneEnd));
  EXPECT_TRUE(Has(caller.data, "\u2553"));
  EXPECT_TRUE(board.LogHas("(telnet, ANSI, UTF-8, 60 min)"));
}

// --- Signing up ---------------------------------------------------------------

TEST(Serve, NewCallerSignsUpOnceAndTheNameIsTheirs) {
  Board board;
  board.Start({"--start", "fortune"});
  {
    Caller nell(board.port());
    ASSERT_TRUE(nell.WaitFor("New here? Type NEW as your name.\r\n"));
    ASSERT_TRUE(nell.WaitFor("Name: "));
    nell.Send("new\r");
    struct Step {
      const char* send;
      const char* answer;
    };
    const Step steps[] = {
        {"sysop person", "That name is taken.\r\n"},    // the sysop's name, in any case
        {"JANE DOE", "That name is taken.\r\n"},        // a user's, in any case
        {"  Nell Newcomer  ", "Choose a password"},
        {"short", "That is too short.\r\n"},
        {"long enough 1", "The same password again: "},
        {"long enough 2", "The two were not the same.\r\n"},
        {"long enough 1", "The same password again: "},
        {"long enough 1", kFortuneEnd},
    };
    ASSERT_TRUE(nell.WaitFor("Your name (first and last): "));
    for (const auto& step : steps) {
      nell.Send(std::string(step.send) + "\r");
      ASSERT_TRUE(nell.WaitFor(step.answer)) << step.send << "\n" << nell.data;
    }
  }
  ASSERT_TRUE(board.LogHas(" end fortune "));
  EXPECT_TRUE(Has(board.Log(), " sign-up \"Nell Newcomer\" level 10\n")) << board.Log();
  EXPECT_TRUE(Has(board.Log(), " login \"Nell Newcomer\" level 10 ")) << board.Log();
  EXPECT_FALSE(Has(board.Log(), "long enough"));
  const auto nell = board::UserBase(board.home() + "users.db").Find("Nell Newcomer");
  ASSERT_TRUE(nell);
  EXPECT_EQ(nell->level, 10);
  // Stored as an Argon2id hash, never as typed.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((board.home() + "users.db").c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);  // the node may be recording the call
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(db, "SELECT password FROM users WHERE name = 'Nell Newcomer'", -1, &query, nullptr);
  ASSERT_EQ(sqlite3_step(query), SQLITE_ROW);
  const std::string hash = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
  sqlite3_finalize(query);
  sqlite3_close(db);
  EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u) << hash;
  // The new password logs in.
  Caller again(board.port());
  EXPECT_TRUE(again.Login("Nell Newcomer", "long enough 1", kFortuneEnd)) << again.data;
}

TEST(Serve, SignUpSwitchedOffMakesNewAnOrdinaryName) {
  Board board;
  board.Setting("NewUsers", "no");
  board.Start({"--start", "fortune"});
  Caller caller(board.port());
  ASSERT_TRUE(caller.WaitFor("Name: "));
  EXPECT_FALSE(Has(caller.data, "NEW"));
  caller.Send("NEW\r");
  ASSERT_TRUE(caller.WaitFor("Password: "));
}

// --- Names and the rights they carry ------------------------------------------

// What a sign-up of typed (the terminal's bytes) answers.
std::string SignUpAnswer(const Board& board, Term term, const std::string& typed) {
  Caller caller(board.port(), term);
  if (!caller.WaitFor("Name: ")) return "no login screen: " + caller.data;
  caller.Send("NEW\r");
  if (!caller.WaitFor("Your name (first and last): ")) return "no sign-up: " + caller.data;
  const std::size_t asked = caller.data.size();
  caller.Send(typed + "\r");
  for (int turn = 0; turn < 100; ++turn) {
    for (const char* answer : {"That name is taken.\r\n", "Please choose another name.\r\n", "Choose a password"}) {
      if (caller.WaitFor(answer, 20)) return answer;
    }
  }
  return caller.data.substr(asked);
}

// Strangers signing up as a name that carries a right, or as another
// caller's name in another form: every one is refused.
TEST(ServeNames, SignUpRefusesTheNamesOfRightsAndOfUsersInAnyForm) {
  Board board;
  board.files().Setting("System", "SysopName", "Sysop J\u00f6rg");
  board.files().Setting("Vote", "MakerName", "Carl Maker");  // nobody's account
  board.files().AddUser("J\u00f6rg M\u00fcller");
  board.files().AddUser("O'Brien");
  board.Start({"--start", "fortune"});
  const char* taken = "That name is taken.\r\n";
  const char* another = "Please choose another name.\r\n";
  const struct {
    Term term;
    std::string typed;
    const char* answer;
  } cases[] = {
      {Term::Utf8, "Carl Maker", taken},
      {Term::Cp437, "CARL  MAKER", taken},
      {Term::Utf8, "Sysop J\u00f6rg", taken},
      {Term::Cp437, "SYSOP J\x99RG", taken},  // CP437 bytes
      {Term::Cp437, "j\x94rg  m\x81ller", taken},
      {Term::Utf8, "j\u00f6rg m\u00fcller", taken},
      {Term::Utf8, "O`Brien", taken},
      {Term::Utf8, "All", another},
      {Term::Utf8, "sysop", another},
      {Term::Cp437, "NEW", another},
      {Term::Utf8, "J\u00f6rg M\u00fcllers", "Choose a password"},
  };
  for (const auto& c : cases) EXPECT_EQ(SignUpAnswer(board, c.term, c.typed), c.answer) << c.typed;
  // A name the modules' CP437 would take for the sysop's: '?' stands for
  // every character CP437 lacks.
  board::BoardConfig config;
  config.sysopName = "Sysop J\u0153rg";
  EXPECT_EQ(serve::NameProblem("Sysop J?rg", config), "That name is taken.");
  EXPECT_EQ(serve::NameProblem("Sysop J\u00f8rg", config), "That name is taken.");
  EXPECT_EQ(serve::NameProblem("Ja\u200bne", config), "");
  EXPECT_EQ(serve::NameProblem("Zo\u00eb\x7f", config), "A name has no control characters.");
  EXPECT_EQ(serve::NameProblem(std::string(36, 'x'), config), "A name has 1 to 35 characters.");
  EXPECT_EQ(serve::NameProblem(std::string(35, 'x'), config), "");
}

// A user the sysop added in UTF-8 logs in from a CP437 and a UTF-8
// terminal, sends mail under the one stored name and reads it back; a
// stranger cannot sign up as the CP437 form of the name, and the sysop
// (a name CP437 spells with 0x94) reads every mail.
TEST(ServeNames, AUtf8NameIsOneCallerOnEveryTerminal) {
  Board board;
  board.files().Setting("System", "SysopName", "Sysop J\u00f6rg");
  board.files().Write("data/QUORSUPT.INI", "MSG=MAIL\n");
  for (const char* name : {"  J\u00f6rg   M\u00fcller ", "Sysop J\u00f6rg"}) {
    const std::string add = testing::QuorBinary() + " users add '" + name + "' --level 20 --home " + board.home();
    ASSERT_EQ(std::system(add.c_str()), 0) << name;
  }
  board.Password("J\u00f6rg M\u00fcller", "correct horse");
  board.Password("sysop j\u00f6rg", "sysop's horse");
  board.Start({"--start", "support"});
  {
    Caller jorg(board.port(), Term::Cp437);
    ASSERT_TRUE(jorg.Login("J\x94rg M\x81ller", "correct horse", "Read Quor Mail")) << jorg.data;
    jorg.Send("2Jane Doe\rSecret plan\rpsst\r/s\r");
    ASSERT_TRUE(jorg.WaitFor("Message 1 saved in MAIL.")) << jorg.data;
  }
  const auto sent = msgareas::MessageBase(board.home() + msgareas::kMessageBaseFile).List(msgareas::kMailArea);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].from, "J\u00f6rg M\u00fcller");
  EXPECT_EQ(SignUpAnswer(board, Term::Cp437, "J\x94rg M\x81ller"), "That name is taken.\r\n");
  const struct {
    Term term;
    std::string name, password;
  } readers[] = {
      {Term::Utf8, "J\u00f6rg M\u00fcller", "correct horse"},
      {Term::Cp437, "sysop j\x94rg", "sysop's horse"},
  };
  for (const auto& r : readers) {
    Caller caller(board.port(), r.term);
    ASSERT_TRUE(caller.Login(r.name, r.password, "Read Quor Mail")) << r.name << caller.data;
    caller.Send("1");
    EXPECT_TRUE(caller.WaitFor("Subject: ") && caller.WaitFor("Secret plan")) << r.name << caller.data;
  }
}

// --- The front door: floods and guesses ---------------------------------------

TEST(ServeFrontDoor, ThirtySignUpsFromOneAddressStopAtTheLimitAndEachIsLogged) {
  Board board;
  board.Setting("SignUpsPerHour", "4");
  board.Start({"--start", "fortune"});
  // Each row: a caller from an address types NEW; made: the sign-up is let
  // through, else the line that refuses it.
  auto signUp = [&](const char* from, int n, const char* refusal) {
    Caller caller(board.port(), Term::Utf8, from);
    if (!caller.WaitFor("Name: ")) return "no login screen: " + caller.data;
    caller.Send("NEW\r");
    if (refusal != nullptr) return caller.WaitFor(refusal) && caller.Closed() ? std::string() : caller.data;
    const std::string name = "Junk Caller " + std::to_string(n);
    caller.Send(name + "\r");
    if (!caller.WaitFor("Choose a password")) return caller.data;
    caller.Send("junk password\rjunk password\r");
    return caller.WaitFor(kFortuneEnd) ? std::string() : caller.data;
  };
  const char* fromHere = "No more new callers from your address just now. Please call back later.\r\n";
  for (int n = 0; n < 30; ++n) EXPECT_EQ(signUp("127.0.0.1", n, n < 3 ? nullptr : fromHere), "") << n;
  EXPECT_EQ(signUp("127.0.0.2", 30, nullptr), "");  // another address: its own three
  EXPECT_EQ(signUp("127.0.0.3", 31, "No more new callers just now. Please call back later.\r\n"), "");  // four an hour
  ASSERT_TRUE(board.LogHas("sign-up \"Junk Caller 30\""));
  const std::string log = board.Log();
  auto count = [&](const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = log.find(text, at)) != std::string::npos; ++at) ++n;
    return n;
  };
  EXPECT_EQ(count(" sign-up \"Junk Caller "), 4u) << log;
  EXPECT_EQ(count(" sign-up refused: 3 from this address in the last hour\n"), 27u) << log;
  EXPECT_EQ(count(" sign-up refused: 4 from all addresses in the last hour\n"), 1u) << log;
  board::UserBase users(board.home() + "users.db");
  EXPECT_TRUE(users.Find("Junk Caller 2"));
  EXPECT_FALSE(users.Find("Junk Caller 3"));
}

TEST(ServeFrontDoor, GuessesOfOneNameFromRotatingAddressesAreSlowedButNotItsOwner) {
  Board board;
  board.Password("Jane Doe", "correct horse");
  board.Setting("NameFailures", "2");
  board.Setting("NameWaitSeconds", "1");
  board.Start({"--start", "fortune"});
  {
    Caller jane(board.port(), Term::Utf8, "127.0.0.1");  // Jane's own address
    ASSERT_TRUE(jane.Login("Jane Doe", "correct horse", kFortuneEnd));
  }
  // Known and unknown names alike, so the wait tells nobody which exist.
  int address = 10;
  for (const char* name : {"Jane Doe", "Nobody Atall"}) {
    for (int guess = 0; guess < 3; ++guess) {
      const std::string from = "127.0.0." + std::to_string(++address);
      Caller stranger(board.port(), Term::Utf8, from.c_str());
      ASSERT_TRUE(stranger.WaitFor("Name: "));
      stranger.Send(std::string(name) + "\rguess " + std::to_string(guess) + "\r");
      ASSERT_TRUE(stranger.WaitFor("Wrong name or password.")) << name << guess << stranger.data;
      EXPECT_EQ(Has(stranger.data, "Many failed logins for this name: 1 second's wait...\r\n"), guess == 2)
          << name << guess << stranger.data;
    }
  }
  EXPECT_TRUE(Has(board.Log(), " login wait: 2 failures of the name in fifteen minutes\n")) << board.Log();
  Caller jane(board.port(), Term::Utf8, "127.0.0.1");
  ASSERT_TRUE(jane.Login("Jane Doe", "correct horse", kFortuneEnd));
  EXPECT_FALSE(Has(jane.data, "Many failed")) << jane.data;
}

TEST(ServeFrontDoor, TheBbsNameInUtf8ReachesTheLoginAndTheGoodbyeInTheCallersCharset) {
  Board board;
  board.Password("Jane Doe", "correct horse");
  board.files().Setting("System", "BBSName", "Night Owl BBS \u2014 Caf\u00e9 Edition");
  board.Start({"--start", "fortune"});
  struct Case {
    Term term;
    std::string name;  // as the caller's terminal gets it
  };
  const Case cases[] = {
      {Term::Utf8, "Night Owl BBS \u2014 Caf\u00e9 Edition"},
      {Term::Cp437, "Night Owl BBS ? Caf\x82 Edition"},  // CP437 has no dash that long
  };
  for (const auto& c : cases) {
    Caller caller(board.port(), c.term);
    ASSERT_TRUE(caller.Login("Jane Doe", "correct horse", kFortuneEnd)) << c.name;
    EXPECT_TRUE(Has(caller.data, "Welcome to " + c.name + ".\r\n")) << caller.data;
    caller.Send("\r");
    EXPECT_TRUE(caller.WaitFor("Goodbye, Jane Doe. Thanks for calling " + c.name + "!\r\n")) << caller.data;
  }
}

TEST(ServeFrontDoor, WhoMakesNoFileBeforeTheServerRanNorAfterItStopped) {
  Board board;
  auto files = [&] {
    std::string present;
    for (const char* name : {"nodes.db", "nodes.db-wal", "nodes.db-shm"}) present += board.files().Exists(name) ? "+" : "-";
    return present;
  };
  EXPECT_EQ(board.Who(), "Nobody is on line.\n");
  EXPECT_EQ(files(), "---");
  board.Start();
  EXPECT_EQ(board.Stop(), 0);
  const std::string after = files();
  EXPECT_EQ(after, "+--");  // the server's last close takes its WAL files away
  EXPECT_EQ(board.Who(), "Nobody is on line.\n");
  EXPECT_EQ(files(), after);
}

// --- Lock-out, nodes full -----------------------------------------------------

TEST(Serve, TenFailuresFromOneAddressMakeEveryTryWait) {
  Board board;
  board.Password("Jane Doe", "correct horse");
  board.Setting("LockoutSeconds", "1");
  board.Setting("NameFailures", "0");  // the address's limit alone
  board.Start({"--start", "fortune"});
  int failures = 0;
  while (failures < 10) {
    Caller caller(board.port());
    for (int i = 0; i < 3 && failures < 10; ++i, ++failures) {
      ASSERT_TRUE(caller.WaitFor("Name: "));
      caller.Send("Jane Doe\rbad password\r");
      ASSERT_TRUE(caller.WaitFor("Wrong name or password.")) << failures;
      EXPECT_FALSE(Has(caller.data, "Too many failed logins")) << failures;
    }
  }
  // The eleventh try waits, even with the right password, and then succeeds.
  Caller caller(board.port());
  ASSERT_TRUE(caller.WaitFor("Name: "));
  caller.Send("Jane Doe\rcorrect horse\r");
  ASSERT_TRUE(caller.WaitFor("Too many failed logins from your address: 1 second's wait...")) << caller.data;
  ASSERT_TRUE(caller.WaitFor(kFortuneEnd));
  EXPECT_TRUE(Has(board.Log(), " login wait: 10 failures from this address in ten minutes\n"));
}

TEST(Serve, CallerBeyondTheNodesGetsOneLineAndTheLowestFreeNodeIsTaken) {
  Board board;
  board.Start({"--nodes", "2"});
  auto first = std::make_unique<Caller>(board.port());
  Caller second(board.port());
  ASSERT_TRUE(first->WaitFor("Name: "));
  ASSERT_TRUE(second.WaitFor("Name: "));
  {
    Caller third(board.port());
    EXPECT_TRUE(third.Closed());
    EXPECT_EQ(third.data, "All 2 nodes are busy, call back later.\r\n");
  }
  EXPECT_TRUE(board.LogHas(" node - busy 127.0.0.1:"));
  const std::string who = board.Who();
  EXPECT_TRUE(Has(who, "   1  (logging in)") && Has(who, "   2  (logging in)")) << who;
  first.reset();  // node 1 is free again, node 2 is not
  ASSERT_TRUE(board.LogHas("node 1 127.0.0.1:", 100) && board.LogHas(" hangup before login\n"));
  for (int i = 0; i < 500 && Has(board.Who(), "   1  "); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Caller fourth(board.port());
  ASSERT_TRUE(fourth.WaitFor("Name: "));
  EXPECT_TRUE(Has(board.Who(), "   1  (logging in)")) << board.Who();
}

// --- Nodes held by silence -----------------------------------------------------

// A socket to port from 127.0.0.1 that never sends a byte.
int SilentSocket(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<std::uint16_t>(port));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  return fd;
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return n;
}

// 200 silent sockets from one address take two nodes; the other 198 are
// told in one line, and a caller from another address gets in.
TEST(ServeSilence, OneAddressHoldsNoMoreThanItsNodes) {
  constexpr int kSockets = 200;
  Board board;
  board.Password("Jane Doe", "correct horse");
  board.Setting("NodesPerAddress", "2");  // the default, which the fixture turns off
  board.Start({"--start", "fortune"});
  std::vector<int> silent;
  for (int i = 0; i < kSockets; ++i) silent.push_back(SilentSocket(board.port()));
  int refused = 0;
  for (const int fd : silent) {
    std::string seen;
    // A refused socket gets its line and is closed; a held one gets the
    // telnet offers and then nothing for a while.
    const bool closed = !ReadUntil(fd, seen, "never comes", 300) && seen.find('\xff') == std::string::npos;
    if (closed) {
      EXPECT_EQ(seen, "No more than 2 calls at once from one address, call back later.\r\n");
      ++refused;
    }
  }
  EXPECT_EQ(refused, kSockets - 2);
  const std::string who = board.Who();
  EXPECT_TRUE(Has(who, "   1  (logging in)") && Has(who, "   2  (logging in)") && !Has(who, "   3  ")) << who;
  Caller jane(board.port(), Term::Utf8, "127.0.0.2");
  EXPECT_TRUE(jane.Login("Jane Doe", "correct horse", kFortuneEnd)) << jane.data;
  EXPECT_TRUE(board.LogHas(" node 3 127.0.0.2:"));
  EXPECT_EQ(Occurrences(board.Log(), " (2 calls from this address)\n"), static_cast<std::size_t>(kSockets - 2));
  for (const int fd : silent) ::close(fd);
}

// Slow keys at the name prompt and an SSH version line that never ends:
// both are cut at the login deadline, as silence is.
TEST(ServeSilence, TheLoginDeadlineEndsCallsThatNeverLogIn) {
  Board board;
  board.Setting("LoginSeconds", "2");
  board.Start({"--ssh", "127.0.0.1:0"});
  {
    Caller drip(board.port());
    ASSERT_TRUE(drip.WaitFor("Name: "));
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (!drip.ended() && Clock::now() < until) {
      drip.Send("J");  // a key every 200 ms keeps the idle limit away
      drip.ReadSome();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(drip.ended());
    EXPECT_TRUE(Has(drip.data, "\r\nNo login within 2 seconds: goodbye.\r\n")) << drip.data;
  }
  {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(board.sshPort()));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    [[maybe_unused]] auto n = ::send(fd, "SSH-2.0-", 8, MSG_NOSIGNAL);
    std::string seen;
    EXPECT_FALSE(ReadUntil(fd, seen, "never comes", 10000));  // the server closes first
    ::close(fd);
  }
  ASSERT_TRUE(board.LogHas(" hangup before login (no login in time)\n"));
  for (int i = 0; i < 500 && !Has(board.Who(), "Nobody"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(Has(board.Who(), "Nobody is on line."));
  const std::string log = board.Log();
  EXPECT_EQ(Occurrences(log, " hangup before login (no login in time)\n"), 2u) << log;
  EXPECT_FALSE(Has(log, " died ")) << log;
}

// The deadline is for the login only: a caller who logged in stays on.
TEST(ServeSilence, ACallerWhoLoggedInOutlastsTheLoginDeadline) {
  Board board;
  board.Password("Jane Doe", "correct horse");
  board.Setting("LoginSeconds", "1");
  board.Start();
  Caller jane(board.port());
  ASSERT_TRUE(jane.Login("Jane Doe", "correct horse", "Previous Menu"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  jane.Send("5");
  EXPECT_TRUE(jane.WaitFor("Pex files currently configured")) << jane.data;
  EXPECT_FALSE(Has(board.Log(), "no login in time"));
}

// A terminal whose Enter is CR LF: the LF of the password's Enter is not
// taken as the start module's first key, which would pass its first
// screen's wait for Enter unseen.
TEST(Serve, TheLineFeedOfTheLoginsLastEnterIsNoKeyOfTheVisit) {
  Board board;
  board.Password("Jane Doe", "correct horse");
  board.Start({"--start", "fortune"});
  Caller jane(board.port());
  ASSERT_TRUE(jane.WaitFor("Name: "));
  jane.Send("Jane Doe\r\n");
  ASSERT_TRUE(jane.WaitFor("Password: "));
  jane.Send("correct horse\r\n");
  ASSERT_TRUE(jane.WaitFor(kFortuneEnd));
  EXPECT_FALSE(jane.WaitFor("Goodbye", 500)) << jane.data;  // the saying waits for its Enter
  jane.Send("\r\n");
  EXPECT_TRUE(jane.WaitFor("Goodbye, Jane Doe.")) << jane.data;
}

// A caller who types nothing and one whose time is up end alike on the
// screen of the trace, but not in the log.
TEST(Serve, TheLogTellsAnIdleEndFromATimeEnd) {
  struct Case {
    const char* minutes;  // [Levels] 0=
    const char* notice;
    const char* logged;
  };
  for (const Case& c : {Case{"60", "No key for too long: the call ends.", " end fortune idle\n"},
                        Case{"0", "Your time is up for this call.", " end fortune time\n"}}) {
    Board board;
    board.Password("Jane Doe", "correct horse");
    board.Setting("IdleSeconds", "1");
    board.files().Setting("Levels", "0", c.minutes);
    board.Start({"--start", "fortune"});
    Caller jane(board.port());
    ASSERT_TRUE(jane.Login("Jane Doe", "correct horse", c.notice)) << jane.data;
    EXPECT_TRUE(jane.Closed());
    EXPECT_TRUE(board.LogHas(c.logged)) << board.Log();
  }
}

// The listener out of descriptors neither spins nor goes quiet: it says so
// once, waits, and takes the waiting call when descriptors are back.
TEST(ServeSilence, OutOfDescriptorsTheListenerWaitsAndRecovers) {
  Board board;
  board.Start();
  // The lowest free descriptor is the next one the listener would get. A
  // file the listener holds for a moment (the log, the node table) would make
  // one look taken, so the least of many looks is the one it keeps free.
  auto lowestFree = [&] {
    int fd = 0;
    while (::access(("/proc/" + std::to_string(board.pid()) + "/fd/" + std::to_string(fd)).c_str(), F_OK) == 0) ++fd;
    return fd;
  };
  ASSERT_TRUE(board.LogHas(" node - serve telnet on "));
  int lowest = lowestFree();
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    lowest = std::min(lowest, lowestFree());
  }
  rlimit before{};
  ASSERT_EQ(::prlimit(board.pid(), RLIMIT_NOFILE, nullptr, &before), 0);
  const rlimit starved{static_cast<rlim_t>(lowest), before.rlim_max};
  ASSERT_EQ(::prlimit(board.pid(), RLIMIT_NOFILE, &starved, nullptr), 0);
  auto cpuSeconds = [&] {
    std::string stat;
    std::ifstream in("/proc/" + std::to_string(board.pid()) + "/stat");
    std::getline(in, stat);
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i >= 14) ticks += std::stol(field);  // utime and stime
    }
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  };
  Caller caller(board.port());
  ASSERT_TRUE(board.LogHas(" node - error cannot take calls: Too many open files (trying again every second)\n"));
  const double cpuBefore = cpuSeconds();
  const auto wallBefore = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const double cpu = cpuSeconds() - cpuBefore;
  const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
  EXPECT_LT(cpu, wall / 2) << "the listener spins";
  EXPECT_FALSE(caller.Seen("Name: "));
  ASSERT_EQ(::prlimit(board.pid(), RLIMIT_NOFILE, &before, nullptr), 0);
  EXPECT_TRUE(caller.WaitFor("Name: ")) << caller.data;
  EXPECT_TRUE(board.LogHas(" node - calls taken again\n"));
  EXPECT_EQ(Occurrences(board.Log(), "error cannot take calls"), 1u) << board.Log();
}

}  // namespace
}  // namespace quor

namespace quor {
namespace {

// Jane puts a question up in the booth over the server and quits, which
// saves it; the file as it is then.
std::string BoothWithOneQuestion(Board& board) {
  board.files().Remove("data/braevote.dat");  // not the sample board's questions
  Caller jane(board.port());
  EXPECT_TRUE(jane.Login("Jane Doe", "correct horse", "Your choice")) << jane.data;
  jane.Send("APets?\rCat\rDog\r\rYQ\r");
  EXPECT_TRUE(jane.Closed()) << jane.data;
  EXPECT_TRUE(board.LogHas(" end vote return\n"));
  return board.files().Read("data/braevote.dat");
}

TEST(Serve, CarrierLossMidVoteKeepsTheBoothAsItWasAndRecordsTheCall) {
  Board board;
  board.Password("Jane Doe", "correct horse");
  board.files().AddUser("Tom Kowalski", 60);
  board.Password("Tom Kowalski", "tom's password");
  board.Start({"--start", "vote"});
  const std::string before = BoothWithOneQuestion(board);
  ASSERT_FALSE(before.empty());
  {
    Caller tom(board.port());
    ASSERT_TRUE(tom.Login("Tom Kowalski", "tom's password", "Your choice"));
    tom.Send("V1\r2\r");
    ASSERT_TRUE(tom.WaitFor("Press any key")) << tom.data;
  }  // carrier lost at the results, before Quit
  ASSERT_TRUE(board.LogHas(" end vote carrier\n"));
  EXPECT_EQ(board.files().Read("data/braevote.dat"), before);
  for (int i = 0; i < 500 && !Has(board.Who(), "Nobody"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto tom = board::UserBase(board.home() + "users.db").Find("Tom Kowalski");
  ASSERT_TRUE(tom && tom->lastCall);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  EXPECT_EQ(tom->lastCall->day, local.tm_mday);  // the dropped call counts as a call
}

// The booth's maker has no built-in name: a stranger who signs up as the
// name the booth once had gets no delete.
TEST(ServeNames, ASignUpAsTheOldMakerNameDeletesNothing) {
  Board board;
  board.Password("Jane Doe", "correct horse");
  board.Start({"--start", "vote"});
  const std::string before = BoothWithOneQuestion(board);
  ASSERT_FALSE(before.empty());
  Caller stranger(board.port());
  ASSERT_TRUE(stranger.WaitFor("Name: "));
  stranger.Send("NEW\rEdwina Thornbury\rlong enough 1\rlong enough 1\r");
  ASSERT_TRUE(stranger.WaitFor("Your choice")) << stranger.data;
  stranger.Send("D1\rYQ\r");
  EXPECT_TRUE(stranger.Closed()) << stranger.data;
  ASSERT_TRUE(board.LogHas(" sign-up \"Edwina Thornbury\""));
  const std::string stored = board.files().Read("data/braevote.dat");
  ASSERT_EQ(stored.size(), vote::kVoteDataSize);
  vote::VoteBytes bytes;
  std::copy(stored.begin(), stored.end(), bytes.begin());
  EXPECT_EQ(vote::DecodeVoteData(bytes).questionCount, 1);
}

TEST(Serve, ShutdownTellsEveryCallerThenEndsTheCallsAsCarrierLoss) {
  Board board;
  board.Password("Jane Doe", "correct horse");
  board.files().AddUser("Tom Kowalski", 60);
  board.Password("Tom Kowalski", "tom's password");
  board.Setting("ShutdownSeconds", "1");
  board.Start({"--start", "vote"});
  const std::string before = BoothWithOneQuestion(board);
  Caller tom(board.port());
  ASSERT_TRUE(tom.Login("Tom Kowalski", "tom's password", "Your choice"));
  tom.Send("V1\r2\r");
  ASSERT_TRUE(tom.WaitFor("Press any key"));
  Caller late(board.port());
  ASSERT_TRUE(late.WaitFor("Name: "));
  ::kill(board.pid(), SIGTERM);
  EXPECT_TRUE(tom.WaitFor("\r\nThe board is going down in 1 second.\r\n")) << tom.data;
  EXPECT_TRUE(late.WaitFor("\r\nThe board is going down in 1 second.\r\n")) << late.data;
  EXPECT_TRUE(tom.Closed());
  EXPECT_TRUE(late.Closed());
  EXPECT_EQ(board.Stop(0), 0);
  EXPECT_EQ(board.files().Read("data/braevote.dat"), before);  // the vote was never saved
  const std::string log = board.Log();
  EXPECT_TRUE(Has(log, " node - shutdown: 2 calls on line, 1 second to go\n")) << log;
  EXPECT_TRUE(Has(log, " end vote carrier\n")) << log;
  EXPECT_TRUE(Has(log, " node - stopped\n")) << log;
  EXPECT_TRUE(Has(board.Who(), "Nobody is on line."));
  // Nobody gets in any more.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<std::uint16_t>(board.port()));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ::close(fd);
}

// The pid of the node process serving node, from the node table.
long NodePid(const Board& board, int node) {
  sqlite3* db = nullptr;
  long pid = 0;
  if (sqlite3_open((board.home() + "nodes.db").c_str(), &db) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(db, "SELECT pid FROM nodes WHERE node = ?", -1, &query, nullptr);
    sqlite3_bind_int(query, 1, node);
    if (sqlite3_step(query) == SQLITE_ROW) pid = static_cast<long>(sqlite3_column_int64(query, 0));
    sqlite3_finalize(query);
  }
  sqlite3_close(db);
  return pid;
}

TEST(Serve, ANodeThatDiesEndsOneCallOnlyAndIsCleanedUp) {
  Board board;
  board.Password("Jane Doe", "correct horse");
  board.Start({"--start", "vote"});
  Caller doomed(board.port());
  Caller other(board.port());
  ASSERT_TRUE(doomed.Login("Jane Doe", "correct horse", "Your choice"));
  ASSERT_TRUE(other.WaitFor("Name: "));
  const long pid = NodePid(board, 1);
  ASSERT_GT(pid, 0);
  ::kill(static_cast<pid_t>(pid), SIGKILL);  // a crash, with no handler to soften it
  EXPECT_TRUE(doomed.Closed());
  EXPECT_TRUE(board.LogHas(" node 1 died of signal 9 (Killed)\n")) << board.Log();
  const std::string who = board.Who();
  EXPECT_FALSE(Has(who, "   1  ")) << who;
  EXPECT_TRUE(Has(who, "   2  (logging in)")) << who;
  other.Send("Jane Doe\rcorrect horse\r");
  EXPECT_TRUE(other.WaitFor("Your choice"));
}

TEST(Serve, BadClientsCostTheirOwnNodeOnly) {
  Board board;
  board.Password("Jane Doe", "correct horse");
  board.Setting("IdleSeconds", "1");
  board.Start({"--start", "fortune", "--nodes", "3"});
  {
    Caller silent(board.port(), Term::Plain);  // never answers, never types
    Caller flood(board.port());
    Caller broken(board.port());
    ASSERT_TRUE(flood.WaitFor("Name: "));
    ASSERT_TRUE(broken.WaitFor("Name: "));
    flood.Send(std::string(1 << 20, 'x'));  // a megabyte of keys, no Enter
    broken.Send("\xff\xfa\x1f\x00\xff\xff\xff\xf0\xff\xfa\xff\xfb"s + std::string(300, '\xfa'));
    EXPECT_TRUE(silent.Closed());  // the idle limit
    EXPECT_TRUE(flood.Closed());
    EXPECT_TRUE(broken.Closed());
    EXPECT_TRUE(Has(board.Who(), "Nobody") || board.LogHas(" hangup before login\n"));
  }
  for (int i = 0; i < 500 && !Has(board.Who(), "Nobody"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Caller jane(board.port());
  EXPECT_TRUE(jane.Login("Jane Doe", "correct horse", kFortuneEnd)) << jane.data;
  EXPECT_FALSE(Has(board.Log(), " died ")) << board.Log();
}

TEST(Serve, WhoFollowsTheModuleAndHangupSignalRereadsTheSettingsForNewCalls) {
  Board board;
  board.Password("Jane Doe", "correct horse");
  board.Start();
  {
    Caller jane(board.port());
    ASSERT_TRUE(jane.Login("Jane Doe", "correct horse", "Previous Menu"));  // the support menu
    EXPECT_TRUE(Has(board.Who(), "Jane Doe                             support ")) << board.Who();
    jane.Send("5");
    ASSERT_TRUE(jane.WaitFor("Previous Menu "));
    jane.Send("0");  // the booth, started by the menu
    ASSERT_TRUE(jane.WaitFor("V R A D F I G Q"));
    EXPECT_TRUE(Has(board.Who(), "Jane Doe                             vote ")) << board.Who();
    jane.Send("Q\r");
    ASSERT_TRUE(jane.WaitFor("Previous Menu"));
    for (int i = 0; i < 200 && !Has(board.Who(), " support "); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(Has(board.Who(), "Jane Doe                             support ")) << board.Who();
  }
  board.Setting("StartModule", "fortune");
  board.Setting("Nodes", "1");
  ::kill(board.pid(), SIGHUP);
  ASSERT_TRUE(board.LogHas(" node - reload quor.ini\n"));
  for (int i = 0; i < 500 && !Has(board.Who(), "Nobody"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Caller jane(board.port());
  EXPECT_TRUE(jane.Login("Jane Doe", "correct horse", kFortuneEnd));
  Caller second(board.port());
  EXPECT_TRUE(second.Closed());
  EXPECT_EQ(second.data, "The only node is busy, call back later.\r\n");
}

TEST(Serve, TwoCallersSeeEachOtherOnTheOnlineScreen) {
  Board board;
  board.Password("Jane Doe", "correct horse");
  board.files().AddUser("Tom Kowalski", 20);
  board.Password("Tom Kowalski", "battery staple");
  board.Start();
  Caller jane(board.port());
  ASSERT_TRUE(jane.Login("Jane Doe", "correct horse", "Previous Menu"));
  Caller tom(board.port());
  ASSERT_TRUE(tom.Login("Tom Kowalski", "battery staple", "Previous Menu"));
  jane.Send("5");
  ASSERT_TRUE(jane.WaitFor("Previous Menu "));
  jane.Send("7");  // the sample's eighth entry
  ASSERT_TRUE(jane.WaitFor("Quit ")) << jane.data;
  EXPECT_TRUE(Has(jane.data, "Jane Doe                             who")) << jane.data;
  EXPECT_TRUE(Has(jane.data, "Tom Kowalski                         support")) << jane.data;
  EXPECT_TRUE(Has(jane.data, "Tom Kowalski                         node ")) << jane.data;  // today's logins
  EXPECT_TRUE(Has(board.Who(), "Jane Doe                             who ")) << board.Who();
  jane.Send("q");
  ASSERT_TRUE(jane.WaitFor("Logoff"));
}

TEST(Serve, NodeMessagesReachTheOtherCallerAtHisNextWaitAndComeBackWhenHeLeft) {
  Board board;
  board.Password("Jane Doe", "correct horse");
  board.files().AddUser("Tom Kowalski", 20);
  board.Password("Tom Kowalski", "battery staple");
  board.Start();
  Caller jane(board.port());
  ASSERT_TRUE(jane.Login("Jane Doe", "correct horse", "Previous Menu"));  // node 1
  auto tom = std::make_unique<Caller>(board.port());
  ASSERT_TRUE(tom->Login("Tom Kowalski", "battery staple", "Previous Menu"));  // node 2
  jane.Send("57");  // the on-line screen
  ASSERT_TRUE(jane.WaitFor("Quit "));
  jane.Send("m");
  ASSERT_TRUE(jane.WaitFor("(Enter: all)? "));
  jane.Send("2\r");
  ASSERT_TRUE(jane.WaitFor("Message: "));
  jane.Send("Coffee at the wall?\r");
  ASSERT_TRUE(jane.WaitFor("Sent to node 2.")) << jane.data;
  // Tom waits at the support menu: the message comes on a line of its own.
  ASSERT_TRUE(tom->WaitFor("\r\nMessage from Jane Doe (node 1): Coffee at the wall?\r\n")) << tom->data;
  EXPECT_TRUE(board.LogHas(" message to node 2\n"));
  EXPECT_FALSE(Has(board.Log(), "Coffee"));  // never the text

  // Tom turns them off on his own on-line screen.
  tom->Send("57");
  ASSERT_TRUE(tom->WaitFor("Messages off"));
  tom->Send("o");
  ASSERT_TRUE(tom->WaitFor("Messages on"));
  jane.Send("m2\rStill there?\r");
  ASSERT_TRUE(jane.WaitFor("Node 2 takes no messages just now.")) << jane.data;
  tom->Send("o");
  ASSERT_TRUE(tom->WaitFor("Messages off"));

  // Tom starts to type a message of his own (messages wait in mid-line),
  // and hangs up before he sees Jane's.
  tom->Send("m1");
  ASSERT_TRUE(tom->WaitFor("(Enter: all)? "));
  const std::size_t prompt = tom->data.rfind("(Enter: all)? ") + 14;
  for (int i = 0; i < 400 && tom->data.find('1', prompt) == std::string::npos; ++i) tom->WaitFor("\x01", 20);
  ASSERT_NE(tom->data.find('1', prompt), std::string::npos);  // the echo: his node took the key
  jane.Send("m2\rLast call!\r");
  ASSERT_TRUE(jane.WaitFor("Sent to node 2."));
  tom.reset();
  ASSERT_TRUE(jane.WaitFor("Your message to node 2 (Tom Kowalski) was not delivered: the caller has left.\r\n"))
      << jane.data;
}

TEST(Serve, APageIsMarkedAnsweredByTheSysopsChatAndOfferedMailWhenNobodyAnswers) {
  Board board;
  board.Password("Jane Doe", "correct horse");
  board.Setting("PageSeconds", "1");
  board.Start();
  Caller jane(board.port());
  ASSERT_TRUE(jane.Login("Jane Doe", "correct horse", "Previous Menu"));
  jane.Send("57p");
  ASSERT_TRUE(jane.WaitFor("Paging the sysop"));
  ASSERT_TRUE(jane.WaitFor("Leave a message instead (Y/n)? ")) << jane.data;  // nobody answered in a second
  jane.Send("n");
  ASSERT_TRUE(jane.WaitFor("Quit "));
  EXPECT_TRUE(board.LogHas(" page not answered\n"));

  board.Setting("PageSeconds", "60");
  ::kill(board.pid(), SIGHUP);  // the next calls' settings; this call keeps its own
  ASSERT_TRUE(board.LogHas(" reload quor.ini\n"));
  jane.Send("q!");  // Jane calls again to page with the new wait
  ASSERT_TRUE(jane.WaitFor("See ya next time"));
  Caller again(board.port());
  ASSERT_TRUE(again.Login("Jane Doe", "correct horse", "Previous Menu"));
  again.Send("57p");
  ASSERT_TRUE(again.WaitFor("Paging the sysop"));
  std::string who;
  for (int i = 0; i < 300 && !Has(who = board.Who(), "PAGING: quor chat "); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::size_t mark = who.find("PAGING: quor chat ");
  ASSERT_NE(mark, std::string::npos) << who;
  const std::string node = who.substr(mark + 18, who.find('\n', mark) - mark - 18);

  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  testing::Child sysop = testing::Spawn({"chat", node, "--home", board.home()}, in[0], out[1], out[1]);
  ::close(in[0]);
  ::close(out[1]);
  std::string console;
  ASSERT_TRUE(testing::ReadUntil(out[0], console, "Chatting with Jane Doe on node " + node + "; /q ends it.\n"))
      << console;
  ASSERT_TRUE(again.WaitFor("The sysop is here.")) << again.data;
  ASSERT_TRUE(Has(board.Who(), "chatting with the sysop"));
  const std::string hello = "Hello Jane \x1b[2J\n";
  ASSERT_EQ(::write(in[1], hello.data(), hello.size()), static_cast<ssize_t>(hello.size()));
  ASSERT_TRUE(again.WaitFor("Sysop: ")) << again.data;
  ASSERT_TRUE(again.WaitFor("Hello Jane ^[[2J")) << again.data;
  again.Send("Hi sysop\r");
  ASSERT_TRUE(testing::ReadUntil(out[0], console, "Jane Doe: Hi sysop\n")) << console;
  ASSERT_EQ(::write(in[1], "/q\n", 3), 3);
  EXPECT_EQ(sysop.Wait(), 0);
  ASSERT_TRUE(again.WaitFor("The chat with the sysop is over.")) << again.data;
  ASSERT_TRUE(again.WaitFor("Quit "));
  ::close(in[1]);
  ::close(out[0]);
  EXPECT_TRUE(board.LogHas(" sysop chat " + node + "\n")) << board.Log();
  EXPECT_FALSE(Has(board.Log(), "Hi sysop"));
}

TEST(Passwd, ReadsStandardInputAndNeverShowsThePassword) {
  Board board;
  struct Case {
    const char* name;
    const char* input;
    int status;
    const char* error;
  };
  const Case cases[] = {
      {"Jane Doe", "a fine password\n", 0, ""},
      {"Jane Doe", "short\n", 2, "quor: a password has at least 8 characters\n"},
      {"Jane Doe", "", 2, "quor: no password on standard input\n"},
      {"No Such User", "a fine password\n", 2, "quor: no user \"No Such User\" in the user base\n"},
  };
  for (const auto& c : cases) {
    board.files().Write("input", c.input);
    const std::string command = testing::QuorBinary() + " users passwd \"" + c.name + "\" --home " + board.home() +
                                " < " + board.home() + "input > " + board.home() + "out 2> " + board.home() + "err";
    const int status = std::system(command.c_str());
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.input;
    EXPECT_EQ(board.files().Read("err"), c.error) << c.input;
    EXPECT_FALSE(Has(board.files().Read("out") + board.files().Read("err"), "fine password"));
  }
  std::string stored;
  EXPECT_EQ(board::Credentials(board.home() + "users.db").Check("jane doe", "a fine password", stored),
            board::LoginCheck::Ok);
  EXPECT_EQ(stored, "Jane Doe");
}

}  // namespace
}  // namespace quor

namespace quor {
namespace {

TEST(Serve, TwoCallersInTheBoothAtOnceBothVotesAreKept) {
  Board board;
  board.Password("Jane Doe", "correct horse");
  board.files().AddUser("Tom Kowalski", 60);
  board.Password("Tom Kowalski", "tom's password");
  board.files().AddUser("Rita Okafor", 60);
  board.Password("Rita Okafor", "rita's password");
  board.Start({"--start", "vote"});
  BoothWithOneQuestion(board);
  Caller tom(board.port());
  Caller rita(board.port());
  // Both have the booth loaded before either saves.
  ASSERT_TRUE(tom.Login("Tom Kowalski", "tom's password", "Your choice"));
  ASSERT_TRUE(rita.Login("Rita Okafor", "rita's password", "Your choice"));
  tom.Send("V1\r1\r");
  rita.Send("V1\r2\r");
  ASSERT_TRUE(tom.WaitFor("Press any key"));
  ASSERT_TRUE(rita.WaitFor("Press any key"));
  for (Caller* caller : {&tom, &rita}) {
    caller->Send(" \rQ\r");
    EXPECT_TRUE(caller->Closed()) << caller->data;
  }
  const std::string data = board.files().Read("data/braevote.dat");
  ASSERT_EQ(data.size(), 29604u);
  auto count = [&](std::size_t at) { return static_cast<unsigned char>(data[at]) | (static_cast<unsigned char>(data[at + 1]) << 8); };
  EXPECT_EQ(count(25962), 2);  // total votes of question 1
  EXPECT_EQ(count(26002), 1);  // Cat
  EXPECT_EQ(count(26004), 1);  // Dog
  EXPECT_EQ(count(26802), 3);  // Jane, Tom and Rita on the voter list
}

}  // namespace
}  // namespace quor

namespace quor {
namespace {

// --- Load -----------------------------------------------------------------------

// One caller's call as steps: wait for a text, then type.
struct Step {
  std::string expect;
  std::string send;
};

std::vector<Step> LoadScript(int n, bool votes) {
  const std::string name = "Load Caller " + std::to_string(n);
  std::vector<Step> steps = {{"Name: ", name + "\r"}, {"Password: ", "load password\r"}, {"Previous Menu", "5"}};
  if (votes) {
    steps.push_back({"Previous Menu ", "0"});  // the booth
    steps.push_back({"V R A D F I G Q", "V1\r" + std::to_string(1 + n % 2) + "\r"});
    steps.push_back({"Press any key", " \rQ\r"});
    steps.push_back({"Previous Menu", "5"});
  }
  steps.push_back({"Previous Menu ", "1"});  // the wall
  steps.push_back({"R W E", "W" + name + " was here\x1bY"});
  steps.push_back({"R W E", "E"});
  steps.push_back({"to return", "\r"});
  steps.push_back({"Previous Menu", "-"});
  steps.push_back({"Goodbye, " + name + ".", ""});
  return steps;
}

TEST(ServeLoad, AHundredCallersAtOnceLogInWriteOnTheWallAndVote) {
  constexpr int kCallers = 100;
  constexpr int kVoters = 45;
  Board board;
  board.Password("Jane Doe", "correct horse");  // makes the password column
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((board.home() + "users.db").c_str(), &db), SQLITE_OK);
    // At the lowest cost libsodium takes: this test is about a hundred calls
    // at once, not their password checks, which at the full cost queue at
    // the gate past the fixture's idle limit on a busy two-core machine.
    char cheap[crypto_pwhash_STRBYTES];
    const std::string password = "load password";
    ASSERT_EQ(crypto_pwhash_str(cheap, password.data(), password.size(), crypto_pwhash_OPSLIMIT_MIN,
                                crypto_pwhash_MEMLIMIT_MIN),
              0);
    const std::string hash = cheap;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int n = 0; n < kCallers; ++n) {
      sqlite3_stmt* insert = nullptr;
      sqlite3_prepare_v2(db, "INSERT INTO users (name, level, password) VALUES (?, 20, ?)", -1, &insert, nullptr);
      const std::string name = "Load Caller " + std::to_string(n);
      sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, hash.c_str(), -1, SQLITE_TRANSIENT);
      ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
      sqlite3_finalize(insert);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  vote::VoteData booth;  // one question, nobody on the voter list yet
  booth.questionCount = 1;
  vote::CopyText(booth.author[0], vote::kNameSize, "Jane Doe");
  vote::CopyText(booth.question[0], vote::kTextSize, "Pets?");
  vote::AddAnswer(booth, 0, "Cat");
  vote::AddAnswer(booth, 0, "Dog");
  const auto bytes = vote::EncodeVoteData(booth);
  board.files().Write("data/braevote.dat", std::string(bytes.begin(), bytes.end()));
  board.Start({"--nodes", std::to_string(kCallers)});

  std::vector<std::unique_ptr<Caller>> callers;
  std::vector<std::vector<Step>> scripts;
  std::vector<std::size_t> next(kCallers, 0);
  for (int n = 0; n < kCallers; ++n) {
    callers.push_back(std::make_unique<Caller>(board.port()));
    scripts.push_back(LoadScript(n, n < kVoters));
  }
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  int done = 0;
  while (done < kCallers && Clock::now() < deadline) {
    std::vector<pollfd> ready;
    for (int n = 0; n < kCallers; ++n) {
      if (next[n] < scripts[n].size() && !callers[n]->ended()) ready.push_back({callers[n]->fd(), POLLIN, 0});
    }
    if (ready.empty()) break;
    ::poll(ready.data(), ready.size(), 200);
    done = 0;
    for (int n = 0; n < kCallers; ++n) {
      Caller& caller = *callers[n];
      if (next[n] < scripts[n].size()) caller.ReadSome();
      while (next[n] < scripts[n].size() && caller.Seen(scripts[n][next[n]].expect)) {
        caller.Send(scripts[n][next[n]].send);
        ++next[n];
      }
      if (next[n] == scripts[n].size()) ++done;
    }
  }
  for (int n = 0; n < kCallers; ++n) {
    EXPECT_EQ(next[n], scripts[n].size()) << "caller " << n << " stuck at: " << scripts[n][std::min(next[n], scripts[n].size() - 1)].expect
                                          << "\nsaw: " << callers[n]->data.substr(callers[n]->data.size() > 400 ? callers[n]->data.size() - 400 : 0);
  }
  callers.clear();
  for (int i = 0; i < 1000 && !Has(board.Who(), "Nobody"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(Has(board.Who(), "Nobody is on line."));
  EXPECT_EQ(board.Stop(), 0);

  std::string stored = board.files().Read("data/braevote.dat");
  ASSERT_EQ(stored.size(), vote::kVoteDataSize);
  vote::VoteBytes image{};
  std::copy(stored.begin(), stored.end(), image.begin());
  const vote::VoteData result = vote::DecodeVoteData(image);
  EXPECT_EQ(result.totalVotes[0], kVoters);
  EXPECT_EQ(result.answerVotes[0][0] + result.answerVotes[0][1], kVoters);
  EXPECT_EQ(result.voterCount, kVoters);
  const std::string wall = board.files().Read("text/Graffiti.asc");
  for (int n = 0; n < kCallers; ++n) {
    EXPECT_TRUE(Has(wall, "Load Caller " + std::to_string(n) + " was here")) << n;
  }
  const std::string log = board.Log();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n') > 0, true);
  std::size_t goodbyes = 0;
  for (std::size_t at = 0; (at = log.find(" goodbye\n", at)) != std::string::npos; ++at) ++goodbyes;
  EXPECT_EQ(goodbyes, static_cast<std::size_t>(kCallers));
  EXPECT_FALSE(Has(log, " died ")) << log;
  EXPECT_FALSE(Has(log, " error ")) << log;
}

}  // namespace
}  // namespace quor

namespace quor {
namespace {

// --- SSH ------------------------------------------------------------------------

// What the scripted SSH caller printed.
std::string SshClient(const Board& board, const std::string& user, const std::string& password,
                      const std::string& mode) {
  const std::string command = "timeout 30 /usr/bin/python3 " + testing::SourceDir() + "/listener/ssh_client.py " +
                              std::to_string(board.sshPort()) + " '" + user + "' '" + password + "' " + mode +
                              " 2>/dev/null";
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  ::pclose(p);
  return out;
}

TEST(ServeSsh, PasswordLoginRunsTheCallOnOneChannelAndNothingElse) {
  Board board;
  board.Password("Jane Doe", "correct horse");
  board.Start({"--start", "fortune", "--ssh", "127.0.0.1:0"});
  struct stat key {};
  ASSERT_EQ(::stat((board.home() + "ssh_host_ed25519_key").c_str(), &key), 0);  // made on first start
  EXPECT_EQ(key.st_mode & 0777, 0600u);

  EXPECT_EQ(SshClient(board, "Jane_Doe", "correct horse", "call"), "fortune\ngoodbye\nexit 0\nutf8\n");
  ASSERT_TRUE(board.LogHas(" goodbye\n"));
  EXPECT_TRUE(Has(board.Log(), " connect ssh\n"));
  EXPECT_TRUE(Has(board.Log(), " login \"Jane Doe\" level 200 (ssh xterm, ANSI, UTF-8, 60 min)\n")) << board.Log();

  EXPECT_EQ(SshClient(board, "Jane Doe", "correct horse", "refusals"),
            "exec refused\nforwarding refused\nlistening refused\n");
  EXPECT_EQ(SshClient(board, "Jane Doe", "not it", "wrong"), "refused\nrefused\nrefused\nclosed\n");
  ASSERT_TRUE(board.LogHas(" login failed three times\n"));
  EXPECT_TRUE(Has(board.Log(), " login refused \"Jane Doe\"\n"));
  EXPECT_FALSE(Has(board.Log(), "not it"));
  EXPECT_FALSE(Has(board.Log(), "horse"));
  EXPECT_EQ(board.Stop(), 0);
}

// The SSH user name in any form of the board name: underscores for blanks,
// any letter case.
TEST(ServeSsh, AUtf8NameLogsInWithUnderscoresInAnyCase) {
  Board board;
  board.files().AddUser("J\u00f6rg M\u00fcller", 20);
  board.Password("J\u00f6rg M\u00fcller", "correct horse");
  board.Start({"--start", "fortune", "--ssh", "127.0.0.1:0"});
  // The client looks for Jane's goodbye: only the start module counts here.
  EXPECT_EQ(SshClient(board, "j\u00f6rg_M\u00dcLLER", "correct horse", "call").rfind("fortune\n", 0), 0u);
  ASSERT_TRUE(board.LogHas(" goodbye\n"));
  EXPECT_TRUE(Has(board.Log(), " login \"J\u00f6rg M\u00fcller\" level 20 (ssh ")) << board.Log();
}

TEST(ServeSsh, EveryRequestToAuthenticateCountsAndTheVersionLineNamesOnlyTheBoard) {
  Board board;
  board.Password("Jane Doe", "correct horse");
  board.Start({"--start", "fortune", "--ssh", "127.0.0.1:0"});
  // A flood of requests that check no password ends at ten, as guesses do.
  for (const char* method : {"none", "interactive"}) {
    EXPECT_EQ(SshClient(board, "Jane Doe", "-", method), "refused 10\nclosed\n") << method;
  }
  ASSERT_TRUE(board.LogHas(" login failed: 10 requests to authenticate\n"));
  // A refused SSH name is logged as tried, known or not.
  EXPECT_EQ(SshClient(board, "Nobody_Here", "guess", "wrong"), "refused\nrefused\nrefused\nclosed\n");
  ASSERT_TRUE(board.LogHas(" login refused \"Nobody Here\" (unknown name)\n")) << board.Log();
  EXPECT_FALSE(Has(board.Log(), "guess"));

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<std::uint16_t>(board.sshPort()));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  std::string version;
  ASSERT_TRUE(ReadUntil(fd, version, "\r\n"));
  ::close(fd);
  EXPECT_EQ(version, "SSH-2.0-QUOR_0.1\r\n");
}

TEST(ServeSsh, TheUserNewInAnyLetterCaseSignsUpAsOverTelnet) {
  Board board;
  board.Start({"--start", "fortune", "--ssh", "127.0.0.1:0"});
  EXPECT_EQ(SshClient(board, "nEw", "Sam Shellby", "signup"),
            "saw Your name (first and last):\nsaw Choose a password\nsaw again:\nsaw to continue\ngoodbye\n");
  ASSERT_TRUE(board.LogHas(" goodbye\n"));
  const std::string log = board.Log();
  EXPECT_TRUE(Has(log, " sign-up \"Sam Shellby\" level 10\n")) << log;
  EXPECT_TRUE(Has(log, " login \"Sam Shellby\" level 10 (ssh xterm, ")) << log;
  EXPECT_FALSE(Has(log, "ssh password"));
  std::string stored;
  EXPECT_EQ(board::Credentials(board.home() + "users.db").Check("Sam Shellby", "ssh password", stored),
            board::LoginCheck::Ok);
}

// A client that stops taking output holds its node no longer than the idle
// limit: the news, a screen of 5000 rows, fills its window and waits there.
TEST(ServeSsh, ACallerWhoTakesNoOutputIsEndedByTheIdleLimit) {
  Board board;
  board.Password("Jane Doe", "correct horse");
  board.Setting("IdleSeconds", "1");
  std::string news;
  for (int i = 0; i < 3000; ++i) news += "All the news that fits, and then some more of it, line " + std::to_string(i) + "\r\n";
  board.files().Write("text/QUORNEWS.ASC", news);
  board.files().Write("text/QUORNEWS.ANS", news);
  board.Start({"--start", "news", "--ssh", "127.0.0.1:0"});
  EXPECT_EQ(SshClient(board, "Jane Doe", "correct horse", "stall"), "closed\n");
  EXPECT_TRUE(board.LogHas(" end news idle\n")) << board.Log();
  EXPECT_EQ(board.Stop(), 0);
}

// The sign-up over SSH comes after the handshake, and is part of the login
// all the same: a stranger who types nothing there is cut at the deadline.
TEST(ServeSsh, ASignUpThatStallsEndsAtTheLoginDeadline) {
  Board board;
  board.Setting("LoginSeconds", "2");
  board.Start({"--ssh", "127.0.0.1:0"});
  EXPECT_EQ(SshClient(board, "new", "-", "signup-stall"), "No login within 2 seconds: goodbye.\n");
  EXPECT_TRUE(board.LogHas(" hangup before login (no login in time)\n")) << board.Log();
}

TEST(ServeSsh, MalformedOrSilentClientsEndWithALogLine) {
  Board board;
  board.Setting("IdleSeconds", "1");
  board.Setting("LockoutSeconds", "0");
  board.Setting("LoginSeconds", "3");
  board.Start({"--telnet", "off", "--ssh", "127.0.0.1:0"});
  for (const std::string& bytes : {"SSH-2.0-x\r\n"s + std::string(2000, '\x07'), "garbage\r\n"s, ""s}) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(board.sshPort()));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    if (!bytes.empty()) [[maybe_unused]] auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string seen;
    ReadUntil(fd, seen, "never comes", 8000);  // until the server closes
    ::close(fd);
  }
  for (int i = 0; i < 500 && !Has(board.Who(), "Nobody"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(Has(board.Who(), "Nobody is on line."));
  const std::string log = board.Log();
  EXPECT_TRUE(Has(log, " ssh handshake failed: ")) << log;
  EXPECT_TRUE(Has(log, " hangup before login (no login in time)\n")) << log;
  EXPECT_FALSE(Has(log, " died ")) << log;
  EXPECT_EQ(board.Stop(), 0);
}

}  // namespace
}  // namespace quor

namespace quor {
namespace {

// --- A real telnet client -------------------------------------------------------

// `telnet` on a pty whose other end plays the caller's terminal: it answers
// the cursor-position requests as a UTF-8 terminal would.
TEST(ServeTelnetClient, TheSystemsTelnetLogsInAndNamesItsTerminal) {
  if (::access("/usr/bin/telnet", X_OK) != 0) GTEST_SKIP() << "no telnet client installed";
  Board board;
  board.Password("Jane Doe", "correct horse");
  board.files().Write("text/LOGIN.ANS", "\x1b[1;33mThe sysop's own login screen\r\n");
  board.Start({"--start", "fortune"});
  int master = -1, slave = -1;
  winsize size{30, 80, 0, 0};
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  std::vector<std::string> args = {"/usr/bin/telnet", "127.0.0.1", std::to_string(board.port())};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = {"TERM=xterm", "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (const int fd : {0, 1, 2}) posix_spawn_file_actions_adddup2(&actions, slave, fd);
  pid_t telnet = -1;
  ASSERT_EQ(::posix_spawn(&telnet, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(slave);

  std::string screen;
  std::size_t answered = 0;
  auto until = [&](const std::string& text) {
    const auto deadline = Clock::now() + std::chrono::seconds(8);
    while (!Has(screen, text) && Clock::now() < deadline) {
      ReadUntil(master, screen, text, 100);
      for (std::size_t at; (at = screen.find("\x1b[6n", answered)) != std::string::npos;) {
        answered = at + 4;
        const std::string reply = answered == screen.find("\x1b[6n") + 4 ? "\x1b[5;1R" : "\x1b[5;2R";
        [[maybe_unused]] auto n = ::write(master, reply.data(), reply.size());
      }
    }
    return Has(screen, text);
  };
  auto type = [&](const std::string& keys) { [[maybe_unused]] auto n = ::write(master, keys.data(), keys.size()); };
  ASSERT_TRUE(until("Name: ")) << screen;
  EXPECT_TRUE(Has(screen, "The sysop's own login screen")) << screen;
  type("Jane Doe\r");
  ASSERT_TRUE(until("Password: ")) << screen;
  type("correct horse\r");
  ASSERT_TRUE(until("to continue")) << screen;
  type("\r");
  EXPECT_TRUE(until("Goodbye, Jane Doe."));
  ::kill(telnet, SIGKILL);
  ::waitpid(telnet, nullptr, 0);
  ::close(master);
  ASSERT_TRUE(board.LogHas(" goodbye\n"));
  const std::string log = board.Log();
  // The client told its terminal type, and the probes found ANSI and UTF-8.
  EXPECT_TRUE(Has(log, "(telnet XTERM, ANSI, UTF-8, 60 min)")) << log;
}

}  // namespace
}  // namespace quor

namespace quor {
namespace {

TEST(ServeRefusals, BadSettingsAndASecondServerAreOneLineErrors) {
  Board board;
  board.Start();
  struct Case {
    std::vector<std::string> args;
    std::string ini;  // a [Serve] line, or nothing
    int status;
    std::string error;
  };
  const Case cases[] = {
      {{"--telnet", "127.0.0.1:0"}, "", 1, "quor: another quor serve is running on " + board.home() + "\n"},
      {{"--telnet", "localhost:23"}, "", 2, "quor: the telnet address wants ADDRESS:PORT, not 'localhost:23'\n"},
      {{"--telnet", "127.0.0.1:0", "--start", "nosuch"}, "", 2, "quor: unknown start module 'nosuch'\n"},
      {{"--telnet", "off"}, "", 2, "quor: neither telnet nor SSH is switched on\n"},
      {{"--nodes", "0"}, "", 2, ""},
  };
  for (const auto& c : cases) {
    std::string command = testing::QuorBinary() + " serve --home " + board.home();
    for (const auto& arg : c.args) command += " '" + arg + "'";
    command += " > /dev/null 2> " + board.home() + "err";
    const int status = std::system(command.c_str());
    EXPECT_EQ(WEXITSTATUS(status), c.status) << command;
    const std::string err = board.files().Read("err");
    if (!c.error.empty()) {
      EXPECT_EQ(err, c.error);
    }
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

}  // namespace
}  // namespace quor

namespace quor {
namespace {

// A locked user's right password is refused as a wrong one would be, over
// telnet and SSH alike; unlocked, the same password logs in again.
TEST(ServeLocked, ALockedUserCannotLogInUntilUnlocked) {
  Board board;
  board.Password("Jane Doe", "correct horse");
  auto users = [&](const std::string& command) {
    EXPECT_EQ(testing::RunQuor("users " + command + " 'Jane Doe' --home " + board.home()).status, 0) << command;
  };
  users("lock");
  board.Start({"--start", "fortune", "--ssh", "127.0.0.1:0"});
  {
    Caller jane(board.port());
    ASSERT_TRUE(jane.WaitFor("Name: "));
    jane.Send("Jane Doe\r");
    ASSERT_TRUE(jane.WaitFor("Password: "));
    jane.Send("correct horse\r");
    EXPECT_TRUE(jane.WaitFor("Wrong name or password.\r\n")) << jane.data;
  }
  EXPECT_EQ(SshClient(board, "Jane_Doe", "correct horse", "wrong"), "refused\nrefused\nrefused\nclosed\n");
  users("unlock");
  Caller jane(board.port());
  EXPECT_TRUE(jane.Login("Jane Doe", "correct horse", kFortuneEnd)) << jane.data;
  EXPECT_FALSE(Has(board.Log(), "horse"));
}

// The sysop's own programs as doors of the board: offered on the support
// menu's Online Pex list beside the modules, run on the caller's line, and
// the menu back afterwards.
class DoorBoard : public Board {
 public:
  DoorBoard() {
    Password("Jane Doe", "correct horse");
    // A test door: it names its caller from the drop file and takes a key.
    files().Write("door.sh", "#!/bin/sh\necho \"door for $(sed -n 10p \"$1\" | tr -d '\\r') on node $2\"\n"
                             "read key\necho \"got $key\"\n");
    files().Write("hang.sh", "#!/bin/sh\ntrap '' HUP\necho $$ > hang.pid\necho ready\n"
                             "while :; do sleep 1; done\n");
    ::chmod((home() + "door.sh").c_str(), 0755);
    ::chmod((home() + "hang.sh").c_str(), 0755);
    const std::string quor = testing::QuorBinary() + " door fortune --dropfile {dropfile} --home " + home();
    Door("TESTDOOR", {{"Command", "./door.sh {dropfile} {node}"}, {"DropFile", "DOOR.SYS"}});
    Door("QSTDIO", {{"Command", quor + " --stdio"}});
    Door("QSOCKET", {{"Command", quor + " --socket {socket}"}, {"Io", "socket"}});
    Door("HANG", {{"Command", home() + "hang.sh"}, {"DropFile", "DORINFO1.DEF"}});
    // Online Pex keys 7, 8, 9 and 6.
    std::istringstream sample(files().Read("data/QUORSUPT.INI"));
    std::string menu;
    for (std::string line; std::getline(sample, line);) {
      const bool ours = line.rfind("PEX7", 0) == 0 || line.rfind("PEX8", 0) == 0 || line.rfind("PEX9", 0) == 0 ||
                        line.rfind("PEX10", 0) == 0;
      if (!ours) menu += line + "\n";
    }
    files().Write("data/QUORSUPT.INI",
                  menu + "PEX7NAME=hang\nPEX8NAME=TestDoor\nPEX9NAME=QSTDIO\nPEX10NAME=QSOCKET\n");
  }
  void Door(const std::string& name, const std::vector<std::pair<std::string, std::string>>& keys) {
    for (const auto& [key, value] : keys) files().Setting("Door " + name, key, value);
  }
};

TEST(ServeDoors, AnExternalDoorRunsTakesKeysEndsAndGivesTheMenuBack) {
  struct Case {
    const char* key;      // on the Online Pex list
    const char* screen;   // the door's
    const char* answer;   // what the caller then types
    const char* after;    // what the door says to it
    const char* logged;
  };
  for (const Case& c : {
           Case{"7", "door for Jane Doe on node 1", "x\r", "got x", "door \"TestDoor\" end exit 0"},
           Case{"8", "to continue", "\r", "", "door \"QSTDIO\" end exit 0"},
           Case{"9", "to continue", "\r", "", "door \"QSOCKET\" end exit 0"},
       }) {
    DoorBoard board;
    board.Start();
    Caller jane(board.port());
    ASSERT_TRUE(jane.Login("Jane Doe", "correct horse", "Previous Menu")) << jane.data;
    jane.Send("5");
    ASSERT_TRUE(jane.WaitFor("Previous Menu")) << jane.data;
    jane.Send(c.key);
    ASSERT_TRUE(jane.WaitFor(c.screen)) << c.key << ": " << jane.data;
    jane.Send(c.answer);
    EXPECT_TRUE(jane.WaitFor(c.after)) << jane.data;
    ASSERT_TRUE(jane.WaitFor("Online Pex")) << c.key << ": " << jane.data;
    EXPECT_TRUE(board.LogHas(c.logged)) << board.Log();
    // The menu works as before: the list again, then another module.
    jane.Send("5");
    ASSERT_TRUE(jane.WaitFor("Pex files currently configured")) << jane.data;
    jane.Send("5");
    EXPECT_TRUE(jane.WaitFor("Quote is")) << jane.data;
  }
}

// A caller who hangs up in a door that ignores the hang-up signal: the door
// is ended all the same, and so is the call.
TEST(ServeDoors, CarrierLossEndsADoorThatIgnoresSigHup) {
  for (const char* io : {"stdio", "socket"}) {
    DoorBoard board;
    // The same program either way: on the socket it writes to descriptor 3.
    if (std::string(io) == "socket") {
      board.files().Write("hang.sh", "#!/bin/sh\ntrap '' HUP\necho $$ > hang.pid\necho ready >&3\n"
                                     "while :; do sleep 1; done\n");
    }
    board.Door("hang", {{"Io", io}});
    board.Start();
    auto jane = std::make_unique<Caller>(board.port());
    ASSERT_TRUE(jane->Login("Jane Doe", "correct horse", "Previous Menu")) << jane->data;
    jane->Send("5");
    ASSERT_TRUE(jane->WaitFor("Previous Menu"));
    jane->Send("6");
    ASSERT_TRUE(jane->WaitFor("ready")) << io << ": " << jane->data;
    jane->HangUp();
    EXPECT_TRUE(board.LogHas("door \"hang\" end carrier")) << board.Log();
    EXPECT_TRUE(board.LogHas("end support carrier")) << board.Log();
    const int pid = std::atoi(board.files().Read("nodes/1/hang.pid").c_str());
    ASSERT_GT(pid, 0);
    EXPECT_NE(::kill(pid, 0), 0) << io << ": the door is still running";
  }
}

// Level= and Nodes= keep a caller out, with a line that says why, and the
// menu comes back at once.
TEST(ServeDoors, LevelAndPlacesAreKeptToBeforeTheDoorStarts) {
  DoorBoard board;
  board.Door("hang", {{"Nodes", "1"}});
  board.Door("TestDoor", {{"Level", "32767"}});
  board.Start();
  Caller jane(board.port()), ann(board.port());
  ASSERT_TRUE(jane.Login("Jane Doe", "correct horse", "Previous Menu")) << jane.data;
  jane.Send("57");
  EXPECT_TRUE(jane.WaitFor("TestDoor is for callers of a higher level.")) << jane.data;
  jane.Send("56");
  ASSERT_TRUE(jane.WaitFor("ready")) << jane.data;
  ASSERT_TRUE(ann.Login("Jane Doe", "correct horse", "Previous Menu")) << ann.data;
  ann.Send("56");
  EXPECT_TRUE(ann.WaitFor("hang is in use on another node. Please try again later.")) << ann.data;
  EXPECT_TRUE(ann.WaitFor("Online Pex")) << ann.data;
  jane.HangUp();  // the door goes with the call, not with the test's server
  EXPECT_TRUE(board.LogHas("door \"hang\" end carrier")) << board.Log();
}

}  // namespace
}  // namespace quor
