// The board's networks and its linked areas, from quor.ini:
//   [Network NAME] Address= Uplink= Password= Inbound= Outbound= Origin=
//   [MessageArea X] Echo=TAG Network=NAME   (MAIL with Network= carries netmail)
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "net/address.h"

namespace quor::net {

struct Network {
  std::string name;  // upper case
  Address address;
  Address uplink;
  std::string password;  // the session's and the packets'; never logged
  std::string inbound;   // binkd's secure inbound, absolute, ends in '/'
  std::string outbound;  // binkd's BSO outbound for the board's zone
  std::string origin;    // the Origin line's text
};

struct EchoArea {
  std::string area;     // the message area, upper case
  std::string tag;      // upper case; tags match in any letter case
  std::string network;  // a Network's name
};

struct NetConfig {
  std::vector<Network> networks;
  std::vector<EchoArea> echoes;
  std::string mailNetwork;  // the network MAIL carries netmail of; empty for none
  std::string badDir;       // where refused packets are kept: net/bad/ in the board

  const Network* FindNetwork(const std::string& name) const;
  const EchoArea* FindEcho(const std::string& network, const std::string& tag) const;
};

// The settings, or nullopt with one line saying which setting is wrong.
std::optional<NetConfig> LoadNetConfig(const board::BoardConfig& board, std::string& error);

}  // namespace quor::net
