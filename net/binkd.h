// binkd's settings for the board, made from quor.ini: the board's address
// and domain, the uplink with its session password, the inbounds, and an
// exec line that tosses what arrives.
#pragma once

#include <string>

#include "board/board.h"
#include "net/config.h"

namespace quor::net {

// binkd.cfg's text for network, running quor (an absolute path) to toss.
// From [Network NAME]: Domain= (default the name in lower case; binkd wants
// the uplink's), UplinkHost= (host[:port] to call; none: only answer),
// Listen= ([addr:]port, default 24554), Location=; from [System] the BBS and sysop names.
std::string BinkdConfig(const board::BoardConfig& board, const Network& network, const std::string& quor);

// The settings file's path: binkd.cfg in the board, or binkd-NAME.cfg for
// a second network.
std::string BinkdConfigPath(const board::BoardConfig& board, const NetConfig& config, const Network& network);

}  // namespace quor::net
