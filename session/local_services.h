// The board services of a visit with no server of the suite behind it: the
// sysop's console and a door under another BBS.
#pragma once

#include <memory>
#include <string>

#include "services/services.h"
#include "session/eventlog.h"

namespace quor::session {

// The sysop at the board's own machine (quor run, scripted visits).
std::unique_ptr<services::BoardServices> MakeConsoleServices();
// A door under a BBS: messages are the BBS's, in the menu named bbsMenu;
// file areas and transfers the door does itself, over its line, and logs
// each transfer in log.
std::unique_ptr<services::BoardServices> MakeDoorServices(std::string bbsMenu, EventLog log);

}  // namespace quor::session
