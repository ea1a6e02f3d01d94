// What every quor subcommand shares: exit statuses and one-line errors.
#pragma once

#include <cstdio>
#include <string>

namespace quor {

inline constexpr int kUsage = 2;     // bad arguments
inline constexpr int kUnusable = 1;  // a board, drop file or socket that cannot be used

// Prints "quor: message" on standard error; returns status.
inline int Fail(const std::string& message, int status) {
  std::fprintf(stderr, "quor: %s\n", message.c_str());
  return status;
}

}  // namespace quor
