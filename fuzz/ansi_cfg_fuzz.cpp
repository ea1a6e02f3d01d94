// The random screen's list reader over arbitrary ANSI.CFG bytes.
#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& board = quor::fuzz::Board();
  board.Write("text/ANSI.CFG", quor::fuzz::Bytes(data, size));
  quor::testing::RunVisit(board, {.module = "randscreen", .keys = "\r"});
  return 0;
}
