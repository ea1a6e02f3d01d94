// The board services behind the menu functions that reach past a module:
// log-off, message areas, file areas and transfers, running another module.
// There is one implementation per kind of board (the sysop's console, a door
// under somebody else's BBS, the suite's own server), picked where the mode
// is known, so a new kind of board is a new class and not a flag in Visit.
// The message and file areas sit below the visit and see only this.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.h"
#include "host/host.h"
#include "terminal/line.h"
#include "terminal/terminal.h"

namespace quor::services {

// What a board service may do with the caller while it runs. The visit
// implements it: the call's limits (time, idle, carrier) hold in every call
// and end the visit from inside it, as they do for a module. Nothing here is
// traced; the menu function that led here is.
class CallerLink {
 public:
  virtual ~CallerLink() = default;

  // Module-style CP437 text: colour codes 1-7, LF for a new line.
  virtual void Show(std::string_view text) = 0;
  virtual int Key() = 0;
  // One edited line, as HostInputLine reads it (mode: kInput*).
  virtual std::string Input(int maxLength, int mode) = 0;
  // Text a screen at a time with the host's "More (Y/n)?" prompt, then a
  // wait for Enter.
  virtual void ShowPaged(std::string_view text) = 0;
  // A one-line message the module's next screen may clear at once: held long
  // enough to be read.
  virtual void HeldNotice(std::string_view text) = 0;

  virtual const CurrentUserRecord& Caller() = 0;
  // The caller's name as the user base spells it (UTF-8, its stored form),
  // which the record's CP437 may not hold exactly.
  virtual const std::string& CallerName() = 0;
  virtual int CallerLevel() = 0;
  // Whole minutes left in the call (HostMinutesLeft).
  virtual int MinutesLeft() = 0;
  virtual const board::BoardConfig& Board() = 0;
  virtual const terminal::TerminalMode& Terminal() = 0;
  // The caller's line for a transfer: the visit reads no keys while the
  // service holds it, and carries on with it afterwards.
  virtual terminal::Line& RawLine() = 0;

  // Ends the visit as a log-off (function 9).
  [[noreturn]] virtual void EndAsLogoff() = 0;
  // Runs a module of the suite from a command text ("BULL.PEX QUOR").
  virtual void RunCommand(const char* command) = 0;
  // A key within ms milliseconds, else -1; midLine as for a typed line.
  virtual int KeyWithin(int ms, bool midLine) { (void)ms, (void)midLine; return Key(); }
  // Time spent that the caller's time does not count (a chat with the sysop).
  virtual void CreditTime(std::int64_t seconds) { (void)seconds; }
  // One event for the board's log (quor.log), where the visit keeps one: a
  // post, a transfer. Never a password or a private text.
  virtual void Log(const std::string& event) { (void)event; }
};

class BoardServices {
 public:
  virtual ~BoardServices() = default;

  virtual void LogOff(CallerLink& caller);                             // 9
  virtual void ReadMessages(CallerLink& caller, const char* area) = 0;  // 23
  virtual void WriteMessage(CallerLink& caller, const char* area) = 0;  // 27
  virtual void ListFiles(CallerLink& caller, const char* area) = 0;     // 31
  virtual void Download(CallerLink& caller, const char* data) = 0;      // 32
  virtual void Upload(CallerLink& caller, const char* directory) = 0;   // 33
  virtual void RunModule(CallerLink& caller, const char* command);      // 60

  // Who is on the board, for HostOnlineNodes: the console and a door know
  // only their own caller, on node 0.
  virtual std::vector<OnlineNode> Online(CallerLink& caller);
  // Today's logins, newest first (HostRecentLogins): none where the board
  // takes no logins.
  virtual std::vector<RecentLogin> RecentLogins(CallerLink& caller, int max);

  // Node messages (HostSendNodeMessage, HostNodeMessages): none where the
  // caller is alone on the board.
  virtual int SendNodeMessage(CallerLink& caller, int node, std::string_view text);
  virtual bool NodeMessages(CallerLink& caller, int turn);
  // Whether waits for a key look for messages, and those due, each a
  // line of CP437 text to show as it is.
  virtual bool TakesNodeMessages() const { return false; }
  virtual std::vector<std::string> TakeNodeMessages() { return {}; }
  // HostPageSysop: -1 where there is no sysop to page.
  virtual int PageSysop(CallerLink& caller) { (void)caller; return -1; }
};

// Copies text into a host record's field of size bytes, cut, NUL-terminated.
void CopyField(char* field, std::size_t size, std::string_view text);

}  // namespace quor::services
