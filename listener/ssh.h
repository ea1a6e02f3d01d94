// The SSH side of `quor serve` (libssh): the board's host key, and a call
// over one session channel after password authentication against the user
// base. No shell, no exec, no forwarding of ports or agents.
#pragma once

#include <string>

#include "serve/node.h"

namespace quor::listener {

// Makes the host key at path (Ed25519, mode 0600) when there is none.
bool PrepareHostKey(const std::string& path, std::string& error);

// Serves an SSH caller on socket until the call is over.
void ServeSshCall(int socket, const serve::Call& call);

}  // namespace quor::listener
