// The node table: who is on which node, in nodes.db beside users.db, so that
// every node process can write its own row and `quor who` can read them all.
// The same file keeps what the front door counts: failed logins per address
// and per name, the addresses a name logged in from, and sign-ups.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "board/sqlite.h"

namespace quor::serve {

struct NodeRow {
  int node = 0;
  long pid = 0;
  std::string caller;  // empty while logging in
  std::string module;
  std::time_t since = 0;
  std::string address;
  std::string line;  // "telnet" or "ssh"
  std::string page = {};  // the call's page of the sysop: "", "waiting", "chat", "over"
};

struct LoginRow {
  int node = 0;
  std::string caller;
  std::time_t at = 0;
};

// A node message as its recipient gets it.
struct NodeMessage {
  int fromNode = 0;
  std::string sender;   // UTF-8; empty for a message that came back
  std::string text;     // UTF-8
  bool returned = false;  // one of the recipient's own that never arrived, as a sentence
};

// How tries of one name slow down once it has failed often, whatever
// address the tries come from.
struct NameRule {
  int failures = 5;        // failures of the name within window before its tries slow down
  int window = 900;        // seconds
  int longestWait = 30;    // seconds a try may be held; a try that would wait longer is turned away
};

// What a try of a name has to do before its password is checked.
struct NameTurn {
  int waitSeconds = 0;    // until the try's turn
  bool refused = false;   // the name's tries are booked further ahead than the longest wait
  int failures = 0;       // the name's within the window
};

enum class SignUpLimit { Ok, Address, Board };

class NodeTable {
 public:
  // nodes.db in the board's home. Only the listener makes the file
  // (Prepare); everybody else opens the one that is there, at its first
  // use, and read-only when it cannot be written, so a board that never ran
  // the server keeps none. Each process uses its own: a connection must not
  // be used on both sides of a fork.
  // readOnly (`quor who`): never opened for writing, and while no server
  // holds it read as it lies, as even a read-only open would make its -wal
  // and -shm files then.
  explicit NodeTable(std::string home, bool readOnly = false)
      : path_(std::move(home) + "nodes.db"), readOnly_(readOnly) {}
  ~NodeTable();
  NodeTable(const NodeTable&) = delete;
  NodeTable& operator=(const NodeTable&) = delete;

  // Makes the file and its tables (the listener, at its start); false when
  // it cannot.
  bool Prepare();
  bool ok() { return Db() != nullptr; }
  // Whether the file is there at all.
  bool exists() const;
  // Whether a server holds it (in WAL mode: its -wal file is there), or one
  // that was killed did.
  bool inUse() const;

  // The listener's: a call taken on a node by a process, and its end, which
  // sends the call's undelivered messages back to their senders.
  void Start(const NodeRow& row);
  void End(int node);
  void Clear();  // rows of a listener that went away without cleaning up

  // The node's own: who it serves (caller, module, node, address, line and
  // since of row) and what runs.
  void SetCaller(const NodeRow& row);
  void SetModule(int node, const std::string& module);
  // A caller's login, for the on-line screen's last callers; logins older
  // than two days are forgotten on the way.
  void AddLogin(int node, const std::string& caller, std::time_t at = std::time(nullptr));
  // Logins from since on, newest first, at most max.
  std::vector<LoginRow> Logins(std::time_t since, int max);

  // Node messages, each for one call (the node's row as it is now). to
  // kToAll: every other node with a caller who takes them. How many it went
  // to, or kNotInUse (nobody logged in there, or the sender's own node),
  // kQuiet (its caller turned them off). The sender's call gets back what
  // never reached its recipient (see End).
  static constexpr int kToAll = -1;
  static constexpr int kNotInUse = -1;
  static constexpr int kQuiet = -2;
  int PostMessage(int from, const std::string& sender, int to, const std::string& text);
  // The messages for the node's call, oldest first; they are gone after.
  std::vector<NodeMessage> TakeMessages(int node);
  // Whether the node's caller turned node messages off; for this call only.
  bool Quiet(int node);
  void SetQuiet(int node, bool quiet);

  // Paging the sysop, for the node's call: the caller pages ("waiting"),
  // the sysop answers ("chat") and ends it ("over"); the caller's node
  // removes the page when it is done with it. "" when the call has none.
  void Page(int node);
  std::string PageState(int node);
  bool Answer(int node);  // false unless the call's page is waiting
  void EndChat(int node);
  void EndPage(int node);
  // The chat's lines (UTF-8), each read once by the other side: sysop says
  // who wrote them.
  void Say(int node, bool sysop, const std::string& text);
  std::vector<std::string> Hear(int node, bool sysop);

  std::vector<NodeRow> List();

  // Failed logins from address within the last window seconds.
  int RecentFailures(const std::string& address, int windowSeconds, std::time_t now = std::time(nullptr));
  // One more, of the name tried (its key: board::NameKey) from address.
  void AddFailure(const std::string& address, const std::string& nameKey = {}, std::time_t now = std::time(nullptr));
  // A login of the name from address: its owner's address, which the
  // name's slowing down spares.
  void AddGoodLogin(const std::string& nameKey, const std::string& address, std::time_t now = std::time(nullptr));
  // Books the try of a name from address. Once the name failed
  // rule.failures times within the window, from whatever addresses, each
  // try waits 1, 2, 4, ... seconds (at most rule.longestWait) after now or
  // after the try booked before it, so tries come one at a time; a try
  // that would wait longer is turned away. An address the name logged in
  // from in the last 30 days is spared.
  NameTurn BookNameTry(const std::string& nameKey, const std::string& address, const NameRule& rule,
                       std::time_t now = std::time(nullptr));

  // Takes a sign-up for address when fewer than perAddress were taken from
  // it and fewer than perHour from all within the last hour (0: no limit);
  // take false only asks. Which limit was met otherwise.
  SignUpLimit SignUp(const std::string& address, int perAddress, int perHour, bool take,
                     std::time_t now = std::time(nullptr));

 private:
  void Run(const char* sql, const std::vector<std::string>& texts, const std::vector<long long>& numbers = {});
  long long Number(const char* sql, const std::vector<std::string>& texts, const std::vector<long long>& numbers);
  board::Database* Db();  // nullptr when the table cannot be opened
  // The connection, opened when it can be; a transaction on one that is
  // not does nothing.
  board::Database& Opened();
  std::string path_;
  bool readOnly_;
  board::Database db_;
};

// Prints the table as `quor who` shows it.
std::string FormatWho(const std::vector<NodeRow>& rows);

}  // namespace quor::serve
