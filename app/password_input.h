// A new password typed by the sysop: on a terminal twice without echo,
// else one line of standard input. Never on the command line.
#pragma once

#include <string>

namespace quor {

// The password for name into password, at least board::kMinPassword long.
// Else false with a one-line reason (nothing typed, two different ones, too
// short) and password wiped.
bool ReadNewPassword(const std::string& name, std::string& password, std::string& error);

}  // namespace quor
