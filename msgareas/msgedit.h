// Writing a message (menu function 27): recipient, subject and the line
// editor. Nothing is stored before /S, so a call that ends while the caller
// writes (carrier loss, time up) leaves the base as it was.
#pragma once

#include <cstdint>

#include "msgareas/messages.h"
#include "services/services.h"

namespace quor::msgareas {

// Lets the caller write a message in the area selection names (any letter
// case), or in one picked from the areas the caller may write in. A failing
// message base is one line to the caller, and the visit goes on.
void WriteMessage(services::CallerLink& caller, MessageBase& base, const char* selection);

// Writes one message in area, a reply to original when it is given (To and
// "Re: subject" are then offered). The number stored, or 0 when the caller
// gave up. Throws MessageBaseError.
std::int64_t Compose(services::CallerLink& caller, MessageBase& base, const MessageArea& area, const Message* original);

}  // namespace quor::msgareas
