// Key streams through the key reader and HostInputLine: whatever a caller
// types, the line holds at most its maximum of printable characters.
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz.h"
#include "host/host.h"
#include "session/visit.h"

namespace {
using namespace quor;

int Reader(int, char**) {
  for (const int mode : {kInputAll, kInputNoField, kInputNumber}) {
    char buffer[61];
    std::memset(buffer, 'X', sizeof buffer);
    HostInputLine(buffer, mode == kInputNumber ? 2 : 59, mode);
    const std::size_t length = strnlen(buffer, sizeof buffer);
    if (length > (mode == kInputNumber ? 2u : 59u)) std::abort();
    for (std::size_t i = 0; i < length; ++i) {
      const auto c = static_cast<unsigned char>(buffer[i]);
      if (c < 0x20 || c == 0x7F || c == 0xFF) std::abort();
      if (mode == kInputNumber && (c < '0' || c > '9')) std::abort();
    }
    HostWaitKey();
    HostWaitForKeys("AaBb\r");
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& board = quor::fuzz::Board();
  std::string error;
  quor::session::VisitOptions options;
  options.board = *quor::board::LoadBoard(board.home(), error);
  options.fixedTime = 0;
  options.noPause = true;
  options.terminal.utf8 = size > 0 && (data[0] & 1);
  quor::terminal::ScriptLine line(quor::fuzz::Bytes(data, size));
  quor::session::Visit visit(options, line);
  visit.Run({"reader", Reader}, {});
  return 0;
}
