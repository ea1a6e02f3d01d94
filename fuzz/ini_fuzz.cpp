// HostIniValue over arbitrary INI bytes, for keys of every shape it is asked for.
#include <cstring>

#include "board/board.h"
#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& board = quor::fuzz::Board();
  board.Write("data/FUZZ.INI", quor::fuzz::Bytes(data, size));
  for (const char* key : {"PEX1NAME", "FPATH", "CLUB1", "LEVL4", "", "MSG"}) {
    std::string value;
    quor::board::IniLookup(board.data() + "FUZZ.INI", key, value);
  }
  return 0;
}
