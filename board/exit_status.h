// The exit statuses of the board's programs and their one-line error, for
// every command, door mode and the server alike.
#pragma once

#include <cstdio>
#include <string>

namespace quor::board {

inline constexpr int kUsage = 2;     // bad arguments
inline constexpr int kUnusable = 1;  // a board, drop file or socket that cannot be used

// Prints "quor: message" on standard error; returns status.
inline int Fail(const std::string& message, int status) {
  std::fprintf(stderr, "quor: %s\n", message.c_str());
  return status;
}

}  // namespace quor::board
