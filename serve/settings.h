// What `quor serve` reads from [Serve] and [Levels] in quor.ini, with the
// command line's overrides on top.
#pragma once

#include <optional>
#include <string>

#include "board/board.h"

namespace quor::serve {

struct Address {
  std::string host;  // numeric IPv4 or IPv6
  int port = 0;      // 0: any free port
};

// "127.0.0.1:2323", "[::1]:2323", ":2323" (all IPv4 addresses); nothing for
// anything else.
std::optional<Address> ParseAddress(const std::string& text);

struct Settings {
  std::optional<Address> telnet;  // nothing: no telnet
  std::optional<Address> ssh;     // nothing: no SSH
  std::optional<Address> web;     // nothing: no web line (the page and its WebSocket)
  // The reverse proxy whose X-Forwarded-For names the web caller's address;
  // empty: the header is never believed.
  std::string webProxy;
  // The page's origin as the browser sends it ("https://bbs.example.org");
  // empty: the scheme and the Host header of the request itself.
  std::string webOrigin;
  std::string webFiles;  // where npm put @xterm/xterm and @xterm/addon-fit
  std::string webFont;   // the terminal's font (TrueType), with CP437's box and block characters
  int nodes = 8;
  std::string startModule = "support";
  bool newUsers = true;
  int newUserLevel = 10;
  int idleSeconds = 300;       // 0: no limit
  int shutdownSeconds = 60;    // between the going-down notice and the end
  int lockoutSeconds = 30;     // each try of an address with many failures
  // From connect to a finished login; a call still at the login then ends,
  // so silence cannot hold a node.
  int loginSeconds = 60;
  // Calls at once from one address; 0: no limit.
  int nodesPerAddress = 2;
  std::string hostKey;         // the SSH host key, a path in the board
  // Password checks (64 MiB of Argon2id each) at once across all nodes;
  // 0 until loaded, then the number of cores unless set.
  int passwordChecks = 0;
  int signUpsPerAddress = 3;   // within an hour, from one address; 0: no limit
  int signUpsPerHour = 30;     // within an hour, from all addresses; 0: no limit
  int nameFailures = 5;        // of one name in 15 minutes before its tries slow down; 0: never
  int nameWaitSeconds = 30;    // the longest such a try waits
};

// What the command line gives; unset fields leave quor.ini's.
struct Overrides {
  std::optional<std::string> telnet, ssh, web, startModule;
  std::optional<int> nodes;
};

// Settings from the board and the overrides; false with a one-line error.
bool LoadSettings(const board::BoardConfig& board, const Overrides& overrides, Settings& settings,
                  std::string& error);

// Minutes per call for a level: the [Levels] entry of the highest level at
// or below it (20=60 gives level 20 and above an hour), else [Caller]
// MinutesLeft.
int MinutesForLevel(const board::BoardConfig& board, int level);

}  // namespace quor::serve
