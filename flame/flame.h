#pragma once

#include <string>

namespace quor::flame {

// The flame file in the text directory: who left the flame, then the flame,
// a line each.
inline constexpr const char* kFlameFile = "FlameMsg.Asc";

// The flame file's two lines as stored: without their line ends and CRs,
// whatever other bytes they hold.
struct StoredFlame {
  std::string author, text;
};

enum class FlameRead { kRead, kMissing, kUnreadable };

// Reads the flame file in textDir (through the host's file layer). What
// cannot be read past is taken as the file's end.
FlameRead ReadFlameFile(const std::string& textDir, StoredFlame& flame);

// Replaces the stored flame with text signed by author, through a temporary
// and under the text directory's lock, as a caller's save does; false when
// the flame file was left as it was. An empty text stores no flame.
bool StoreFlame(const std::string& textDir, const char* author, const char* text);

// Entry point; argv[1] is the menu entry's parameter text.
int main(int argc, char* argv[]);

}  // namespace quor::flame
