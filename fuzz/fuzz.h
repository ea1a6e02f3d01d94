// Shared pieces of the fuzz targets: one board for the whole run (fresh
// boards per input would spend the time in mkdtemp), bytes split in two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "testing/testing.h"

namespace quor::fuzz {

inline testing::TestBoard& Board() {
  static testing::TestBoard board;
  return board;
}

inline std::string Bytes(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// Splits at the first 0x00 byte: a file and the keys typed after it.
inline std::pair<std::string, std::string> FileAndKeys(const std::string& input) {
  const auto at = input.find('\0');
  if (at == std::string::npos) return {input, ""};
  return {input.substr(0, at), input.substr(at + 1)};
}

}  // namespace quor::fuzz
