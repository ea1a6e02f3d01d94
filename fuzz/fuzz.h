// Shared pieces of the fuzz targets: one board for the whole run (fresh
// boards per input would spend the time in mkdtemp), bytes split in two.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "board/board.h"
#include "session/visit.h"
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

// The last byte says how many of the bytes before it (at most 63) are keys;
// the rest is the file, NUL bytes and all.
inline std::pair<std::string, std::string> FileAndTailKeys(const std::string& input) {
  if (input.empty()) return {"", ""};
  const std::size_t body = input.size() - 1;
  const std::size_t keys = std::min<std::size_t>(static_cast<unsigned char>(input.back()) % 64, body);
  return {input.substr(0, body - keys), input.substr(body - keys, keys)};
}

// Runs entry as a module of its own on the shared board, keys as typed.
inline void RunEntry(session::ModuleMain entry, const std::string& keys, bool utf8 = false) {
  std::string error;
  session::VisitOptions options;
  options.board = *board::LoadBoard(Board().home(), error);
  options.fixedTime = 0;
  options.noPause = true;
  options.terminal.utf8 = utf8;
  terminal::ScriptLine line(keys);
  session::Visit visit(options, line);
  visit.Run({"fuzz", entry}, {});
}

}  // namespace quor::fuzz
