#include "board/board.h"

#include <ini.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "board/files.h"
#include "host/text.h"

namespace quor::board {
namespace {

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int CollectValue(void* user, const char* section, const char* name, const char* value) {
  auto& values = *static_cast<std::map<std::string, std::string>*>(user);
  values[Lower(section) + "." + Lower(name)] = value;  // a later line overrides
  return 1;
}

struct Lookup {
  const std::string* key;
  std::string* value;
  bool found = false;
};

int FindValue(void* user, const char*, const char* name, const char* value) {
  auto& lookup = *static_cast<Lookup*>(user);
  if (!lookup.found && ::strcasecmp(name, lookup.key->c_str()) == 0) {
    *lookup.value = value;
    lookup.found = true;
  }
  return 1;
}

// A relative home as seen from the working directory.
std::string Absolute(const std::string& home) {
  if (home.empty() || home.front() == '/') return home;
  char* cwd = ::getcwd(nullptr, 0);
  if (cwd == nullptr) return home;
  const std::string absolute = std::string(cwd) + "/" + home;
  std::free(cwd);
  return absolute;
}

// Every directory within the host records' length, and there.
bool CheckDirectories(const BoardConfig& config, const std::string& ini, std::string& error) {
  for (const auto* d : {&config.textDir, &config.dataDir, &config.ripDir}) {
    if (d->size() >= kMaxDirectory) {
      error = "directory " + d->substr(0, 40) + "... is too long (at most " +
              std::to_string(kMaxDirectory - 1) + " characters)";
      return false;
    }
    if (!IsDirectory(*d)) {
      error = "directory " + *d + " named in " + ini + " does not exist";
      return false;
    }
  }
  return true;
}

// A number of [Caller], fallback when it is missing, no number or out of range.
int CallerNumber(const BoardConfig& config, const char* key, int fallback, int low, int high) {
  return static_cast<int>(Number(config.Setting("Caller", key), low, high).value_or(fallback));
}

}  // namespace

std::string WithSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir.push_back('/');
  return dir;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string BoardConfig::Setting(const std::string& section, const std::string& key,
                                 const std::string& fallback) const {
  const auto it = values.find(Lower(section) + "." + Lower(key));
  return it == values.end() ? fallback : it->second;
}

std::string ChooseHome(const std::string& homeOption) {
  if (!homeOption.empty()) return homeOption;
  if (const char* env = std::getenv("QUOR_HOME"); env != nullptr && *env != '\0') return env;
  // A sysop who went into the board means that board, not one inside it.
  if (::access("quor.ini", F_OK) == 0) return ".";
  return "bbs";
}

std::optional<BoardConfig> LoadBoard(const std::string& homeGiven, std::string& error) {
  BoardConfig config;
  config.home = WithSlash(Absolute(homeGiven));
  if (!IsDirectory(config.home)) {
    error = "no board at " + homeGiven + " (run 'quor init " + homeGiven + "' to make one)";
    return std::nullopt;
  }
  const std::string ini = ResolveCase(config.home + "quor.ini");
  const int parsed = ReadIni(ini, config.values);
  if (parsed < 0) {
    error = "cannot read " + ini;
    return std::nullopt;
  }
  if (parsed != 0) {
    error = ini + ": line " + std::to_string(parsed) + " is not valid INI";
    return std::nullopt;
  }
  config.sysopName = config.Setting("System", "SysopName", "Sysop");
  config.bbsName = config.Setting("System", "BBSName", "QUOR Board");
  SetDirectories(config);
  if (!CheckDirectories(config, ini, error)) return std::nullopt;
  config.screenLength = CallerNumber(config, "ScreenLength", 24, 0, 65535);
  config.minutesLeft = CallerNumber(config, "MinutesLeft", 60, 0, 1440 * 7);
  return config;
}

int ReadIni(const std::string& path, std::map<std::string, std::string>& values) {
  std::FILE* file = std::fopen(ResolveCase(path).c_str(), "r");
  if (file == nullptr) return -1;
  const int parsed = ::ini_parse_file(file, CollectValue, &values);
  std::fclose(file);
  return parsed;
}

void SetDirectories(BoardConfig& config) {
  auto dir = [&](const char* key, const char* fallback) {
    std::string value = config.Setting("System", key, fallback);
    if (value.empty() || value.front() != '/') value = config.home + value;
    return WithSlash(value);
  };
  config.textDir = dir("TextDir", "text/");
  config.dataDir = dir("DataDir", "data/");
  config.ripDir = dir("RipDir", "rip/");
}

bool IniLookup(const std::string& path, const std::string& key, std::string& value) {
  std::FILE* file = std::fopen(ResolveCase(path).c_str(), "r");
  if (file == nullptr) return false;
  Lookup lookup{&key, &value};
  ::ini_parse_file(file, FindValue, &lookup);
  std::fclose(file);
  return lookup.found;
}

}  // namespace quor::board
