// The fortune cookie's sayings, in the fixed order the clock steps through.
#pragma once

namespace quor::fortune {

inline constexpr int kSayingCount = 399;

// Entry index (0 .. kSayingCount - 1) as CP437 text, NUL-terminated; a line
// break inside a saying is a single '\n'.
const char* Saying(int index);

}  // namespace quor::fortune
