// The flame file reader over arbitrary FlameMsg.Asc bytes, and a retort
// typed from the input's keys on top: the file saved is always the writer's
// name and one line of at most 80 characters.
#include <cstdlib>
#include <string>

#include "fuzz/fuzz.h"

namespace {

void CheckSaved(const std::string& saved) {
  const std::string name = std::string(quor::testing::TestBoard::kSysop) + "\r\n";
  if (saved.compare(0, name.size(), name) != 0) std::abort();
  const std::string text = saved.substr(name.size());
  if (text.size() < 2 || text.size() > 82 || text.compare(text.size() - 2, 2, "\r\n") != 0) std::abort();
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& board = quor::fuzz::Board();
  const auto [file, keys] = quor::fuzz::FileAndTailKeys(quor::fuzz::Bytes(data, size));
  board.Write("text/FlameMsg.Asc", file);
  quor::testing::RunVisit(board, {.module = "flame", .keys = "\rW\r"});
  quor::testing::RunVisit(board, {.module = "flame", .keys = "F" + keys + "\ry\r"});
  const std::string after = board.Read("text/FlameMsg.Asc");
  if (after != file) CheckSaved(after);
  return 0;
}
