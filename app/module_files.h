// What quor vote, quor wall, quor flame and quor log share: a subcommand
// that runs on the loaded board with the modules' own file code, a file read
// as stored, its lines, and CP437 shown on the sysop's terminal. They are
// safe while callers are on line: they read and write the files as the
// modules do, under the same locks.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.h"

namespace quor {

// Adds subcommand name to parent with --home into home; run gets the board
// and its status ends the process.
CLI::App* AddBoardCommand(CLI::App& parent, const char* name, const char* help, std::string& home,
                          std::function<int(const board::BoardConfig&)> run);

// --format into format, one of formats.
void AddFormat(CLI::App* command, std::string& format, std::vector<std::string> formats);

// A module file as it is on disk (CR LF as stored); nullopt when missing.
std::optional<std::string> ReadStored(const std::string& path, bool& unreadable);
// The same, said on standard error with the status set when the file is
// there but cannot be read (false then).
bool ReadStored(const std::string& path, std::optional<std::string>& content, int& status);

// Calls take with each line of text, without its LF.
void ForEachLine(std::string_view text, const std::function<void(std::string_view)>& take);

// CP437 text of a module's file as the sysop's terminal shows it.
std::string ConsoleCp437(std::string_view cp437);

}  // namespace quor
