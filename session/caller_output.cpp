#include "session/caller_output.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "host/host.h"
#include "session/call_end.h"

namespace quor::session {
namespace {

// Far below the screen: the row estimate stops counting here.
constexpr int kRowLimit = 0xFFFF;

// Whether SendModuleText acts on or counts c: a colour code, TAB, LF or
// form feed.
constexpr bool IsTextCode(unsigned char c) { return (c >= 1 && c <= 7) || c == '\t' || c == '\n' || c == '\f'; }

// From at on, the first byte SendModuleText acts on or counts, or the end;
// sixteen bytes at a time, as most text has one in a line (and a backspace,
// which erases a progress text, is none).
std::size_t NextControl(std::string_view bytes, std::size_t at) {
  using Block = unsigned char __attribute__((vector_size(16)));
  for (; at + sizeof(Block) <= bytes.size(); at += sizeof(Block)) {
    Block v;
    std::memcpy(&v, bytes.data() + at, sizeof v);
    const auto low = static_cast<Block>((v - 1 < 7) | (v == '\t') | (v == '\n') | (v == '\f'));
    std::uint64_t half[2];
    std::memcpy(half, &low, sizeof half);
    if (half[0] != 0) return at + static_cast<std::size_t>(__builtin_ctzll(half[0])) / 8;
    if (half[1] != 0) return at + 8 + static_cast<std::size_t>(__builtin_ctzll(half[1])) / 8;
  }
  while (at < bytes.size() && !IsTextCode(static_cast<unsigned char>(bytes[at]))) ++at;
  return at;
}

}  // namespace

void CallerOutput::Send(std::string_view bytes) {
  if (hungUp_ || bytes.empty()) return;
  if (!escaped_) escaped_ = bytes.find('\x1b') != std::string_view::npos;
  if (!line_.Write(bytes)) throw CallEnd{EndHow::Carrier};
}

void CallerOutput::SendText(std::string_view text) {
  if (hungUp_ || text.empty()) return;
  // ESC goes out as it is, to an ANSI caller only.
  if (!escaped_) escaped_ = encoder_.mode().ansi && text.find('\x1b') != std::string_view::npos;
  if (!line_.WriteText(encoder_, text)) throw CallEnd{EndHow::Carrier};
}

bool CallerOutput::SendModuleText(std::string_view& text) {
  // Text goes to the line as the encoder makes it, into the line's own
  // buffer: a module printing line by line costs no copy per line.
  std::size_t start = 0;
  for (std::size_t i = NextControl(text, 0); i < text.size(); i = NextControl(text, i + 1)) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n' && row_ < kRowLimit) ++row_;
    if ((c >= 1 && c <= 7) || c == '\f' || c == kKeyTab) {
      SendText(text.substr(start, i - start));
      start = i + 1;
      if (c == kKeyTab) {
        text.remove_prefix(start);  // the prompt is out before the wait
        return true;
      }
      if (c == '\f') {
        row_ = 0;
        Send(encoder_.Clear());
      } else {
        Send(encoder_.Color(c));
      }
    }
  }
  SendText(text.substr(start));
  text = {};
  return false;
}

void CallerOutput::Notice(std::string_view text) {
  const std::string shown = "\n" + std::string(text) + "\n";
  SendText(shown);
  // Its rows count, so a file shown next still pages at the screen's end.
  row_ = std::min<int>(row_ + static_cast<int>(std::count(shown.begin(), shown.end(), '\n')), kRowLimit);
}

void CallerOutput::GotoXY(int column, int row) {
  row_ = std::max(row, 1) - 1;
  Send(encoder_.GotoXY(std::max(column, 1), std::max(row, 1)));
}

void CallerOutput::RestoreAttributes() {
  if (escaped_) line_.Write(encoder_.Reset());
}

}  // namespace quor::session
