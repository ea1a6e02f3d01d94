// quor web: the board's public pages, written to a directory or served.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "board/board.h"
#include "web/pages.h"

namespace quor {

void AddWebCommand(CLI::App& app);

// How to call the board (the addresses `quor serve` takes from [Serve], a
// wildcard address shown as this machine's name) and who is on line now
// (nodes.db, read only; nobody when no server holds it open).
web::Lobby ReadLobby(const board::BoardConfig& board);

// The files besides quor.ini that ReadLobby reads, relative to the home.
std::vector<std::string> LobbyFiles();

}  // namespace quor
