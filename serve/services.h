// The board services of the suite's own server: the node table follows the
// module a caller runs; messages and files are the console's until the
// server has areas of its own.
#pragma once

#include <memory>

#include "serve/nodes.h"
#include "session/eventlog.h"
#include "services/services.h"

namespace quor::serve {

// Transfers are logged in log.
std::shared_ptr<services::BoardServices> MakeServerServices(NodeTable& nodes, int node, std::string startModule, session::EventLog log);

}  // namespace quor::serve
