// quor net toss: the packets of each network's secure inbound into
// messages.db. A packet is stored whole in one transaction and removed only
// after it is committed, so a toss killed at any point loses nothing, and
// run again stores nothing twice (every MSGID and digest is remembered).
// A packet that cannot be taken whole is moved to the bad directory, never
// removed unread.
#pragma once

#include <functional>
#include <string>

#include "board/board.h"
#include "net/config.h"

namespace quor::net {

// The most text one message may bring; a longer one sets its packet aside.
inline constexpr std::size_t kMaxMessageText = 64 * 1024;
// The largest packet read at all.
inline constexpr std::size_t kMaxPacket = 64 * 1024 * 1024;

struct TossCounts {
  int packets = 0;
  int stored = 0;
  int dupes = 0;
  int setAside = 0;
};

// log gets one line per packet ("net toss 0000abcd.pkt: ..."), without the
// password. Throws msgareas::MessageBaseError when messages.db cannot be used;
// the packet then stays where it is.
TossCounts Toss(const board::BoardConfig& board, const NetConfig& config,
                const std::function<void(const std::string&)>& log);

}  // namespace quor::net
