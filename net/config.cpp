#include "net/config.h"

#include <strings.h>

#include <algorithm>
#include <map>

#include "host/text.h"

namespace quor::net {
namespace {

std::string Directory(const board::BoardConfig& board, const std::string& path) {
  if (path.empty()) return "";
  return board::WithSlash(path.front() == '/' ? path : board.home + path);
}

// "section name.key" keys of quor.ini grouped by the name after prefix.
std::map<std::string, std::map<std::string, std::string>> Sections(const board::BoardConfig& board,
                                                                   const std::string& prefix) {
  std::map<std::string, std::map<std::string, std::string>> sections;
  for (const auto& [key, value] : board.values) {
    const auto dot = key.rfind('.');
    if (key.rfind(prefix, 0) != 0 || dot == std::string::npos || dot <= prefix.size()) continue;
    sections[Upper(key.substr(prefix.size(), dot - prefix.size()))][key.substr(dot + 1)] = value;
  }
  return sections;
}

bool ReadNetwork(const board::BoardConfig& board, const std::string& name,
                 const std::map<std::string, std::string>& keys, Network& network, std::string& error) {
  auto get = [&](const char* key) {
    const auto it = keys.find(key);
    return it == keys.end() ? std::string() : it->second;
  };
  const std::string where = "[Network " + name + "] ";
  network.name = name;
  for (auto [key, field] : {std::pair{"address", &network.address}, std::pair{"uplink", &network.uplink}}) {
    const auto address = ParseAddress(get(key));
    if (!address) {
      error = where + key + "= is not an address zone:net/node[.point]: '" + get(key) + "'";
      return false;
    }
    *field = *address;
  }
  network.password = get("password");
  if (network.password.size() > 8 ||
      network.password.find_first_of(" \t\"#;") != std::string::npos) {
    error = where + "Password= has at most 8 characters, none of them blanks, quotes, # or ;";
    return false;
  }
  network.inbound = Directory(board, get("inbound"));
  network.outbound = Directory(board, get("outbound"));
  if (network.inbound.empty() || network.outbound.empty()) {
    error = where + "needs Inbound= and Outbound=";
    return false;
  }
  network.origin = get("origin").empty() ? board.bbsName : get("origin");
  return true;
}

}  // namespace

const Network* NetConfig::FindNetwork(const std::string& name) const {
  for (const auto& network : networks) {
    if (::strcasecmp(network.name.c_str(), name.c_str()) == 0) return &network;
  }
  return nullptr;
}

const EchoArea* NetConfig::FindEcho(const std::string& network, const std::string& tag) const {
  for (const auto& echo : echoes) {
    if (echo.network == network && ::strcasecmp(echo.tag.c_str(), tag.c_str()) == 0) return &echo;
  }
  return nullptr;
}

std::optional<NetConfig> LoadNetConfig(const board::BoardConfig& board, std::string& error) {
  NetConfig config;
  config.badDir = board.home + "net/bad/";
  for (const auto& [name, keys] : Sections(board, "network ")) {
    Network& network = config.networks.emplace_back();
    if (!ReadNetwork(board, name, keys, network, error)) return std::nullopt;
  }
  for (const auto& [area, keys] : Sections(board, "messagearea ")) {
    const auto network = keys.find("network");
    if (network == keys.end()) continue;
    const Network* known = config.FindNetwork(network->second);
    if (known == nullptr) {
      error = "[MessageArea " + area + "] Network=" + network->second + " names no [Network] section";
      return std::nullopt;
    }
    if (area == "MAIL") {
      config.mailNetwork = known->name;
      continue;
    }
    const auto echo = keys.find("echo");
    if (echo == keys.end() || echo->second.empty()) {
      error = "[MessageArea " + area + "] has Network= but no Echo=TAG";
      return std::nullopt;
    }
    config.echoes.push_back({area, Upper(echo->second), known->name});
  }
  return config;
}

}  // namespace quor::net
