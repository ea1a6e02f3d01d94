// The two INI files that sysops write by hand, QUORSUPT.INI and Club.Ini,
// as arbitrary bytes under the modules that read them: every entry of the
// support menu started (with its name and parameters handed to the host),
// every club listed. The input's last keys drive one more visit of each.
#include <string>

#include "fuzz/fuzz.h"

namespace {

void AddMembers() {
  static const bool added = [] {
    auto& board = quor::fuzz::Board();
    for (int level : {0, 5, 10, 20, 32767}) board.AddUser("Member " + std::to_string(level), level, "a %s comment");
    return true;
  }();
  (void)added;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& board = quor::fuzz::Board();
  AddMembers();
  const auto [file, keys] = quor::fuzz::FileAndTailKeys(quor::fuzz::Bytes(data, size));
  board.Write("data/QUORSUPT.INI", file);
  board.Write("data/Club.Ini", file);
  quor::testing::RunVisit(board, {.module = "support", .keys = "501\r2\r3\r4\r56789-\r5\r6\r7\r8\r9\r-"});
  quor::testing::RunVisit(board, {.module = "support", .keys = keys + "-"});
  for (const char* club : {"A", "B", "C", "D", "\r"}) {
    quor::testing::RunVisit(board, {.module = "club", .keys = std::string(club) + "yc\r", .screenLength = 6});
  }
  quor::testing::RunVisit(board, {.module = "club", .keys = keys});
  return 0;
}
