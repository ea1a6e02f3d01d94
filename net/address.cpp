#include "net/address.h"

#include <charconv>

namespace quor::net {
namespace {

// A decimal number up to 65535 at the start of text, moved past.
std::optional<std::uint16_t> Number(std::string_view& text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data() || value > 65535) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return static_cast<std::uint16_t>(value);
}

bool Take(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

std::string Address::Text() const {
  std::string text = std::to_string(zone) + ":" + NetNode();
  if (point != 0) text += "." + std::to_string(point);
  return text;
}

std::string Address::NetNode() const { return std::to_string(net) + "/" + std::to_string(node); }

std::optional<Address> ParseAddress(std::string_view text) {
  if (const auto at = text.find('@'); at != std::string_view::npos) text = text.substr(0, at);
  Address address;
  const auto zone = Number(text);
  if (!zone || *zone == 0 || !Take(text, ':')) return std::nullopt;
  const auto net = Number(text);
  if (!net || !Take(text, '/')) return std::nullopt;
  const auto node = Number(text);
  if (!node) return std::nullopt;
  address = {*zone, *net, *node, 0};
  if (Take(text, '.')) {
    const auto point = Number(text);
    if (!point) return std::nullopt;
    address.point = *point;
  }
  if (!text.empty()) return std::nullopt;
  return address;
}

}  // namespace quor::net
