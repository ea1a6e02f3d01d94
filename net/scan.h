// quor net scan: the local messages of linked areas not sent yet, and
// netmail, as one Type-2+ packet per network for the uplink, queued for
// binkd in the BSO outbound (FTS-5005).
//
// A packet is written under its own temporary name and synced, then its
// name is recorded together with the messages it carries in one
// transaction; only then is it renamed and listed in the flow file. A scan
// killed before the commit sent nothing (the next one sends it all); killed
// after it, the next scan finishes the queueing. Names come from a counter
// in messages.db and are never given twice.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "board/board.h"
#include "net/config.h"

namespace quor::net {

inline constexpr const char* kProgram = "QUOR 0.1";

struct ScanCounts {
  int echomail = 0;
  int netmail = 0;
  int packets = 0;
};

// now is the clock (a seam for tests). Throws msgareas::MessageBaseError.
ScanCounts Scan(const board::BoardConfig& board, const NetConfig& config, std::time_t now,
                const std::function<void(const std::string&)>& log);

// Marks every linked area (and MAIL) that no scan has seen yet as scanned
// up to its newest message: what a board held before it joined the network
// (the sample board's welcome) stays local. Returns the areas marked.
int MarkLinkedAreas(const board::BoardConfig& board, const NetConfig& config);

// The directory of a network's packets inside its outbound, and the flow
// file that lists them for the uplink.
std::string PacketDir(const Network& network);
std::string FlowFile(const Network& network);

}  // namespace quor::net
