#include "serve/settings.h"

#include <arpa/inet.h>
#include <sched.h>

#include <algorithm>
#include <climits>

#include "host/text.h"

namespace quor::serve {
namespace {

bool Flag(const std::string& text, bool fallback) {
  const std::string v = board::Lower(text);
  if (v == "yes" || v == "true" || v == "on" || v == "1") return true;
  if (v == "no" || v == "false" || v == "off" || v == "0") return false;
  return fallback;
}

// A number setting within [low, high]; error names the key when it is not.
bool Bounded(const std::string& text, const char* key, int low, int high, int& field, std::string& error) {
  if (text.empty()) return true;
  const auto value = StrictNumber(text);
  if (!value || *value < low || *value > high) {
    error = std::string(key) + " wants a number from " + std::to_string(low) + " to " + std::to_string(high) +
            ", not '" + text + "'";
    return false;
  }
  field = *value;
  return true;
}

bool Listen(const std::string& text, const char* what, std::optional<Address>& field, std::string& error) {
  if (text.empty() || board::Lower(text) == "off") {
    field.reset();
    return true;
  }
  field = ParseAddress(text);
  if (!field) error = std::string(what) + " wants ADDRESS:PORT, not '" + text + "'";
  return field.has_value();
}

int Cores() {
  cpu_set_t cores;
  return ::sched_getaffinity(0, sizeof cores, &cores) == 0 ? std::max(CPU_COUNT(&cores), 1) : 1;
}

}  // namespace

std::optional<Address> ParseAddress(const std::string& text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string host = text.substr(0, colon);
  const auto port = StrictNumber(text.substr(colon + 1));
  if (!port || *port < 0 || *port > 65535) return std::nullopt;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    in6_addr six;
    if (::inet_pton(AF_INET6, host.c_str(), &six) != 1) return std::nullopt;
    return Address{host, *port};
  }
  if (host.empty()) host = "0.0.0.0";
  in_addr four;
  if (::inet_pton(AF_INET, host.c_str(), &four) != 1) return std::nullopt;
  return Address{host, *port};
}

namespace {

// The limits on password checks, sign-ups and guessed names.
template <typename Get>
bool LoadFrontDoor(const Get& get, Settings& settings, std::string& error) {
  settings.passwordChecks = Cores();
  return Bounded(get("PasswordChecks"), "[Serve] PasswordChecks", 1, 1024, settings.passwordChecks, error) &&
         Bounded(get("SignUpsPerAddress"), "[Serve] SignUpsPerAddress", 0, 100000, settings.signUpsPerAddress,
                 error) &&
         Bounded(get("SignUpsPerHour"), "[Serve] SignUpsPerHour", 0, 100000, settings.signUpsPerHour, error) &&
         Bounded(get("NameFailures"), "[Serve] NameFailures", 0, 1000, settings.nameFailures, error) &&
         Bounded(get("NameWaitSeconds"), "[Serve] NameWaitSeconds", 0, 3600, settings.nameWaitSeconds, error);
}

}  // namespace

bool LoadSettings(const board::BoardConfig& board, const Overrides& overrides, Settings& settings,
                  std::string& error) {
  auto get = [&](const char* key, const std::string& fallback = {}) { return board.Setting("Serve", key, fallback); };
  settings = Settings{};
  if (!Listen(overrides.telnet.value_or(get("TelnetListen", "127.0.0.1:2323")), "the telnet address",
              settings.telnet, error) ||
      !Listen(overrides.ssh.value_or(get("SshListen")), "the SSH address", settings.ssh, error) ||
      !Listen(overrides.web.value_or(get("WebListen")), "the web address", settings.web, error)) {
    return false;
  }
  if (overrides.nodes) {
    settings.nodes = *overrides.nodes;
  } else if (!Bounded(get("Nodes"), "[Serve] Nodes", 1, 999, settings.nodes, error)) {
    return false;
  }
  settings.startModule = overrides.startModule.value_or(get("StartModule", "support"));
  settings.newUsers = Flag(get("NewUsers"), true);
  settings.webProxy = get("WebProxy");
  settings.webOrigin = get("WebOrigin");
  settings.webFiles = get("WebFiles", QUOR_WEB_FILES);
  settings.webFont = get("WebFont", QUOR_WEB_FONT);
  settings.hostKey = get("HostKey");
  if (settings.hostKey.empty()) settings.hostKey = "ssh_host_ed25519_key";
  if (settings.hostKey.front() != '/') settings.hostKey = board.home + settings.hostKey;
  return Bounded(get("NewUserLevel"), "[Serve] NewUserLevel", -32768, 32767, settings.newUserLevel, error) &&
         Bounded(get("IdleSeconds"), "[Serve] IdleSeconds", 0, 86400, settings.idleSeconds, error) &&
         Bounded(get("ShutdownSeconds"), "[Serve] ShutdownSeconds", 0, 3600, settings.shutdownSeconds, error) &&
         Bounded(get("LockoutSeconds"), "[Serve] LockoutSeconds", 0, 3600, settings.lockoutSeconds, error) &&
         LoadFrontDoor(get, settings, error) &&
         Bounded(get("LoginSeconds"), "[Serve] LoginSeconds", 1, 3600, settings.loginSeconds, error) &&
         Bounded(get("NodesPerAddress"), "[Serve] NodesPerAddress", 0, 999, settings.nodesPerAddress, error);
}

int MinutesForLevel(const board::BoardConfig& board, int level) {
  int best = INT_MIN;
  int minutes = board.minutesLeft;
  constexpr std::string_view kPrefix = "levels.";
  for (const auto& [key, value] : board.values) {
    if (key.compare(0, kPrefix.size(), kPrefix) != 0) continue;
    const auto at = StrictNumber(key.substr(kPrefix.size()));
    const auto given = StrictNumber(value);
    if (at && given && *given >= 0 && *at <= level && *at > best) {
      best = *at;
      minutes = *given;
    }
  }
  return minutes;
}

}  // namespace quor::serve
