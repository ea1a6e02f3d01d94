#include "support/config.h"

#include <cstdio>
#include <string>

#include "host/host.h"

namespace quor::support {
namespace {

// "PEX<n><part>", n without a leading zero.
std::string EntryKey(int number, const char* part) {
  return "PEX" + std::to_string(number) + part;
}

void LoadEntry(const std::string& path, int number, ModuleEntry& entry) {
  if (!HostIniValue(path.c_str(), EntryKey(number, "NAME").c_str(), entry.name, kNameLength)) {
    return;
  }
  HostIniValue(path.c_str(), EntryKey(number, "DESC").c_str(), entry.description, kTextLength);
  HostIniValue(path.c_str(), EntryKey(number, "DATA").c_str(), entry.parameters, kTextLength);
  entry.configured = true;
}

}  // namespace

void LoadSupportConfig(SupportConfig& config) {
  const std::string path = std::string(SystemConfig().dataPath) + "QUORSUPT.INI";
  HostIniValue(path.c_str(), "MSG", config.messageArea, kAreaLength);
  HostIniValue(path.c_str(), "FIL", config.fileArea, kAreaLength);
  HostIniValue(path.c_str(), "FPATH", config.uploadPath, kPathLength);
  for (int number = 1; number <= kEntryCount; ++number) {
    LoadEntry(path, number, config.entries[number - 1]);
  }
}

}  // namespace quor::support
