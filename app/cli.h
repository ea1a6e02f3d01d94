// What every quor subcommand shares: exit statuses, one-line errors and the
// options they have in common. Each subcommand is a file of its own with an
// Add...Command function that main's table lists; its callback ends the
// process with the command's status.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

#include "board/exit_status.h"
#include "session/eventlog.h"

namespace quor {

// The exit statuses and the one-line error, which door mode and the server
// share with the commands.
using board::Fail;
using board::kUnusable;
using board::kUsage;

// Adds a subcommand to the quor command.
using AddCommand = void (*)(CLI::App& app);

inline constexpr const char* kHomeHelp = "Board directory (else $QUOR_HOME, else . when it has a quor.ini, else ./bbs)";

// --home DIR on command, into home (board::ChooseHome makes the default).
inline CLI::Option* AddHomeOption(CLI::App& command, std::string& home, const std::string& help = kHomeHelp) {
  return command.add_option("--home", home, help);
}

// A name in a message or the log, in quotes: names have blanks.
inline std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// The one-line error for a name the user base lacks.
inline std::string NoUser(const std::string& name) { return "no user " + Quoted(name) + " in the user base"; }

// A change the sysop made to the board's stored data, as one line of kind
// sysop in quor.log ("sysop users delete \"Jane Doe\""), node 0: the shell.
// Never a password. home is the board's, ending in '/'.
inline void LogSysop(const std::string& home, const std::string& command) {
  session::EventLog(home + "quor.log", "0").Write("sysop " + command);
}

}  // namespace quor
