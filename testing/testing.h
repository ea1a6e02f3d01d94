// Scripted visits for tests: a throw-away board, keys in, output and the
// call trace out.
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "session/visit.h"

namespace quor::testing {

// A board in a fresh temporary directory, removed again at the end.
// quor.ini: SysopName=Sysop Person, BBSName=Test Board, ScreenLength=24,
// MinutesLeft=60; text/, data/ and rip/ exist and are empty.
class TestBoard {
 public:
  TestBoard();
  ~TestBoard();
  TestBoard(const TestBoard&) = delete;
  TestBoard& operator=(const TestBoard&) = delete;

  const std::string& home() const { return home_; }  // each ends in '/'
  std::string text() const { return home_ + "text/"; }
  std::string data() const { return home_ + "data/"; }
  std::string rip() const { return home_ + "rip/"; }

  // Files by path relative to the home ("text/ANSI.CFG"); bytes as given.
  void Write(const std::string& relative, const std::string& bytes) const;
  std::string Read(const std::string& relative) const;
  bool Exists(const std::string& relative) const;
  void Remove(const std::string& relative) const;
  // Appends "key=value" lines to quor.ini under [section].
  void Setting(const std::string& section, const std::string& key, const std::string& value) const;
  void AddUser(const std::string& name, int level = 10, const std::string& comment = "",
               int screenLength = 24) const;

  static constexpr const char* kSysop = "Sysop Person";

 private:
  std::string home_;
};

struct VisitSpec {
  std::string module = {};
  std::vector<std::string> args = {};  // args[0] is argv[1]
  std::string keys = {};          // bytes the caller types; their end is carrier loss
  std::string user = {};          // empty: the sysop
  std::time_t time = 1798000000;  // 2026-12-23 04:26:40 UTC
  std::optional<int> minutes = {};
  std::optional<int> screenLength = {};
  std::optional<CallDate> lastCall = {};
  bool rip = false;
  bool plain = false;
  bool utf8 = false;
  bool log = false;  // the visit's events go to the board's quor.log, as node 1's
  // Called with n before the caller's key n (0-based) is read, and with
  // keys.size() before the end of the keys: lets a test run another visit
  // at that moment, as a caller on another node would.
  std::function<void(std::size_t key)> beforeKey = {};
  // The board's services (other nodes, their logins); the console's when null.
  std::shared_ptr<services::BoardServices> services = {};
};

struct VisitResult {
  session::EndHow how = session::EndHow::Return;
  std::string output;               // the bytes the caller's terminal got
  std::vector<std::string> trace;   // one JSON object per line
  // Only the trace lines that are calls of the given service.
  std::vector<std::string> Calls(const std::string& service) const;
  // The concatenated "text" of every output call, as traced (JSON-escaped,
  // without quotes): handy for "contains" checks.
  std::string Printed() const;
};

// Runs one visit of module on board with the suite's module table.
VisitResult RunVisit(const TestBoard& board, const VisitSpec& spec);

// Trace lines to compare with: testing/trace_lines.h builds them from the
// module's bytes; a fixed line reads best as a literal string.

// Path of the built quor command (for tests that start processes).
std::string QuorBinary();
// Runs the built quor command with args (words split by the shell) and
// input on its standard input; its exit status and what it printed
// (standard output, then standard error when stderr is true).
struct QuorRun {
  int status;
  std::string out;
};
QuorRun RunQuor(const std::string& args, const std::string& input = "", bool stderrToo = true);

// The source tree (for fixtures kept beside the tests).
std::string SourceDir();

}  // namespace quor::testing
