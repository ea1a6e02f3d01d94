// The two-line heading that most modules print below a form feed.
#pragma once

#include "host/cp437.h"

namespace quor {

// "\4   ╓", the upper row of the QUOR logo in colour 7, "\4╖\5", 29 blanks and
// the production line, with its line feed.
inline constexpr auto kBannerLine1 =
    Cp437("\4   ╓\7╔╗╥╔╗╔\4╖\5                             Another Quorvale Production\n");
// "\4▀▀▀║", the lower logo row in colour 7, "\4║" and 67 upper half blocks.
inline constexpr auto kBannerLine2 = Cp437(
    "\4▀▀▀║\7╚╬╨╚╝╨\4║"
    "▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀\n");

}  // namespace quor
