// One visit: the host object that serves a caller through the modules. It
// keeps the contract (every Host* service, each traced) and the visit's
// course (modules started, nested, ended); the jobs behind the services
// are its parts: the call's clock (call_timer.h), what the caller types
// (caller_input.h) and sees (caller_output.h), display files and paging
// (screens.h), and the board's own services (services.h).
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/display.h"
#include "board/file_service.h"
#include "board/users.h"
#include "host/service.h"
#include "session/call_end.h"
#include "session/call_timer.h"
#include "session/caller_input.h"
#include "session/caller_output.h"
#include "session/eventlog.h"
#include "session/screens.h"
#include "services/services.h"
#include "session/trace.h"
#include "terminal/terminal.h"

namespace quor::session {

using ModuleMain = int (*)(int argc, char** argv);

// A module of the suite as the host knows it.
struct SuiteModule {
  const char* name;  // as traced: "vote", "BULL", ...
  ModuleMain main;
};

// The module named by a command word ("bull", "BULL.PEX", "Vote"), or null.
const SuiteModule* FindModule(std::span<const SuiteModule> modules, std::string_view word);

struct VisitOptions {
  board::BoardConfig board;
  std::string userName;  // empty: the sysop at the keyboard
  std::optional<std::time_t> fixedTime;
  std::optional<int> minutes;
  std::optional<int> screenLength;
  std::optional<CallDate> lastCall;
  bool rip = false;
  terminal::TerminalMode terminal;
  bool noPause = false;
  std::span<const SuiteModule> modules;
  std::ostream* trace = nullptr;
  // Ends the visit when the caller's time is up (door mode).
  bool enforceTime = false;
  // No key for that long ends the visit, with a warning 30 seconds before
  // (half the time before, for a limit under a minute). 0: no idle limit.
  int idleSeconds = 0;
  // The time limit and the idle limit are measured on it.
  terminal::Clock clock = terminal::SteadyMilliseconds;
  // Door mode: the BBS whose menu has the message and file areas ("BBS"
  // when its name is not known). Empty outside door mode.
  std::string bbsMenu;
  // The caller's security level when the user base does not know the caller.
  std::optional<int> level;
  // Messages, files, transfers and log-off; the console's when null.
  std::shared_ptr<services::BoardServices> services;
  // The user base already open, to read it once; else the board's users.db.
  board::UserBase* users = nullptr;
  // quor.log of a node or a door run; none on the console.
  const EventLog* log = nullptr;
};

// A process serves one visit at a time, and keeps it so: quor run and quor
// door are one caller each, and the server forks a process per caller. A
// visit therefore leans on state that is the process's own: the active
// host (host.cpp), the saved terminal mode and the hang-up flag
// (terminal/line.h), the file layer's fault hook (board/files.h) and the C
// library's rand behind HostSrand. The user base is opened in the process
// that serves the caller, here or by whoever starts the visit: an SQLite
// handle must not cross a fork.
// A module started by another one (menu function 60) is part of the same
// visit. Two visits at once in one process (from threads, say) are not
// supported: visits in one process come one after the other.
class Visit final : public HostService, private services::CallerLink {
 public:
  Visit(VisitOptions options, terminal::Line& line);
  ~Visit() override;

  // Runs the module with args (args[0] becomes argv[1]); how it ended.
  EndHow Run(const SuiteModule& module, const std::vector<std::string>& args);

  CurrentUserRecord& User() override { return user_; }
  const SystemConfigRecord& Config() override { return config_; }
  std::int32_t CountUsers() override;

  void Print(std::string_view formatted) override;
  void PutChar(int c) override;
  void PutString(const char* s) override;
  void SetColor(int code) override;
  void SetAttribute(int attr) override;
  void GotoXY(int column, int row) override;
  void ClearEol() override;
  int WaitKey() override;
  int GetKey() override;
  char WaitForKeys(const char* keys) override;
  void InputLine(char* buffer, int maxLength, int mode) override;
  int MinutesLeft() override;
  void Pause(std::int32_t seconds) override;
  void HangUp() override;
  bool RipActive() override;
  int MenuFunction(int number, const char* data) override;
  bool ReadUser(UserRecord& record, std::int32_t index) override;
  int IniValue(const char* file, const char* key, char* value, int maxLength) override;
  [[noreturn]] void Exit() override;
  int BoardSetting(const char* section, const char* key, char* value, int maxLength) override;
  int OnlineNodes(OnlineNode* nodes, int max) override;
  int RecentLogins(RecentLogin* logins, int max) override;
  int SendNodeMessage(int node, const char* text) override;
  bool NodeMessages(int turn) override;
  int PageSysop() override;

  std::time_t Time() override;
  void Srand(unsigned seed) override;
  int Rand() override;
  FileService& Files() override { return files_; }

 private:
  struct Ended {
    EndHow how;
    bool endsVisit;  // the call ended inside the module
  };
  Ended Call(const SuiteModule& module, const std::vector<std::string>& args);
  void Emit(std::string_view moduleBytes);  // module text, its TAB waits included
  void ShowPaged(std::string_view text) override { screens_.ShowPaged(text); }
  // Carrier loss, unless the line gave up on a caller who stopped reading.
  EndHow LineGone() const;
  void TakeCaller();  // the caller's record and level
  // [Vote] MakerName as the account of that name spells it; "" when the
  // base has no such account.
  std::string MakerAccount(const std::string& setting);
  board::Graphics GraphicsMode() const;

  // What the board services see of the caller.
  void Show(std::string_view text) override { Emit(text); }
  int Key() override { return input_.Key(); }
  std::string Input(int maxLength, int mode) override { return input_.EditLine(maxLength, mode); }
  void HeldNotice(std::string_view text) override;
  const CurrentUserRecord& Caller() override { return user_; }
  const std::string& CallerName() override { return callerName_; }
  int CallerLevel() override { return level_; }
  const board::BoardConfig& Board() override { return options_.board; }
  const terminal::TerminalMode& Terminal() override { return options_.terminal; }
  terminal::Line& RawLine() override;
  [[noreturn]] void EndAsLogoff() override;
  void RunCommand(const char* command) override;
  void Log(const std::string& event) override;
  int KeyWithin(int ms, bool midLine) override { return input_.KeyWithin(ms, midLine); }
  void CreditTime(std::int64_t seconds) override;

  VisitOptions options_;
  terminal::Line& line_;
  Trace trace_;
  std::unique_ptr<board::UserBase> ownUsers_;
  board::UserBase& users_;
  board::BoardFileService files_;
  std::shared_ptr<services::BoardServices> services_;
  CurrentUserRecord user_{};
  std::string callerName_;  // UTF-8, as the user base spells it
  int level_ = 0;
  SystemConfigRecord config_{};
  CallTimer timer_;
  CallerOutput output_;
  CallerInput input_;
  Screens screens_;
  int depth_ = 0;
};

}  // namespace quor::session
