// FTN addresses: zone:net/node[.point], as quor.ini, kludges and Origin
// lines write them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quor::net {

struct Address {
  std::uint16_t zone = 0;
  std::uint16_t net = 0;
  std::uint16_t node = 0;
  std::uint16_t point = 0;

  bool operator==(const Address&) const = default;
  // "2:5020/1042", with ".7" for a point.
  std::string Text() const;
  // "5020/1042", as SEEN-BY and PATH abbreviate it.
  std::string NetNode() const;
};

// zone:net/node[.point] with an optional "@domain" after it; every number
// in 0..65535 and the zone not 0. Zone-less forms are refused: a packet or
// setting without its zone cannot be routed across zones safely.
std::optional<Address> ParseAddress(std::string_view text);

}  // namespace quor::net
