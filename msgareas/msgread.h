// Reading messages (menu function 23).
#pragma once

#include "msgareas/messages.h"
#include "services/services.h"

namespace quor::msgareas {

// Lets the caller read the area selection names (any letter case), or one
// picked from the areas the caller may read. Unread private mail to the
// caller comes first, then the area from the first message after the
// caller's last-read one. A failing message base is one line to the caller,
// and the visit goes on.
void ReadMessages(services::CallerLink& caller, MessageBase& base, const char* selection);

}  // namespace quor::msgareas
