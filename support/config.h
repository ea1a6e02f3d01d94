// The support menu's configuration: QUORSUPT.INI in the data directory.
#pragma once

namespace quor::support {

inline constexpr int kAreaLength = 5;
inline constexpr int kPathLength = 80;
inline constexpr int kNameLength = 12;  // one DOS 8.3 file name
inline constexpr int kTextLength = 80;
inline constexpr int kEntryCount = 10;

// A further module the caller may start from the "Online Pex" sub-menu.
struct ModuleEntry {
  char name[kNameLength + 1] = {};
  char description[kTextLength + 1] = {};
  char parameters[kTextLength + 1] = {};
  bool configured = false;
};

struct SupportConfig {
  char messageArea[kAreaLength + 1] = {};
  char fileArea[kAreaLength + 1] = {};
  char uploadPath[kPathLength + 1] = {};
  ModuleEntry entries[kEntryCount];  // entry n is entries[n - 1]
};

// Reads every key the menu uses, in a fixed order; an entry counts as
// configured when its NAME key is present, and only then are its DESC and
// DATA keys asked for. Values are kept exactly as the host returns them.
void LoadSupportConfig(SupportConfig& config);

}  // namespace quor::support
