// The graffiti wall shared over the network: entries written on any board
// stand on every board's three walls, ordered by their writing time, then
// their origin (then their MSGID's serial), each once.
//
// Records: WALL (Origin, Board, Time, Author; the entry's lines, and
// "Open-End: yes" when its last line was left with ESC) and WALLDEL
// (Origin, Board, Entry: the entry's MSGID), which only the entry's own
// board sends. Local changes are found by comparing the walls with what
// the state base knows of them: an entry it does not know was written
// here; one it knows that is gone was taken off by the sysop.
#pragma once

#include <memory>

#include "net/interbbs_link.h"

namespace quor::net::interbbs {

// The entries a wall may hold from other boards' clocks: a Time further
// ahead of this board's than this is refused.
inline constexpr std::time_t kWallClockSlack = 24 * 60 * 60;

std::unique_ptr<Part> MakeWallPart(const board::BoardConfig& board, const Settings& settings);

}  // namespace quor::net::interbbs
