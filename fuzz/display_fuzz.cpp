// The display-file sender: SAUCE and ^Z cut, ANSI pass-through, paging, for
// every kind of caller.
#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& board = quor::fuzz::Board();
  const auto [file, keys] = quor::fuzz::FileAndKeys(quor::fuzz::Bytes(data, size));
  board.Write("text/FUZZ.ANS", file);
  board.Write("text/FUZZ.ASC", file);
  board.Write("text/ANSI.CFG", "FUZZ\n");
  for (const bool plain : {false, true}) {
    quor::testing::RunVisit(board, {.module = "randscreen", .keys = keys, .plain = plain, .utf8 = !plain});
  }
  board.Write("text/QUOR.ANS", file);
  board.Write("text/QUOR1.ANS", file);
  quor::testing::RunVisit(board, {.module = "BULL", .args = {"QUOR"}, .keys = keys, .screenLength = 5});
  return 0;
}
