#include "graffiti/line_wrap.h"

#include <algorithm>
#include <cstring>

#include "host/host.h"

namespace quor::graffiti {
namespace {

constexpr int kLineFeed = 10;
constexpr int kSpace = 32;

class Editor {
 public:
  // echo: the caller's screen follows; without it the keys come from
  // elsewhere (an entry from another board) and nothing is shown.
  Editor(Outbuf& entry, int maxLines, int width, bool echo = true)
      : entry_(entry), maxLines_(maxLines), width_(width), echo_(echo) {}

  bool Done() const { return line_ >= maxLines_; }
  // Acts on one key; false when the key has finished the entry.
  bool Take(std::int16_t key);

 private:
  char* Line(int number) { return entry_.line[number < maxLines_ ? number : kSpillLine]; }
  void EndLine();
  void Put(char c);
  void Wrap();
  int BreakColumn();
  template <typename... Args>
  void Echo(const char* format, Args... args) {
    if (echo_) HostPrint(format, args...);
  }
  void EchoErase() { Echo("%c%c%c", kKeyBackspace, kSpace, kKeyBackspace); }

  Outbuf& entry_;
  const int maxLines_;
  const int width_;
  const bool echo_;
  std::int16_t line_ = 0;
  std::int16_t column_ = 0;  // where the next character goes
};

bool Editor::Take(std::int16_t key) {
  char* text = Line(line_);
  switch (key) {
    case kKeyEscape:
      text[column_] = '\0';
      return false;
    case kKeyEnter:
    case kLineFeed:
      if (column_ == 0) {
        text[0] = '\n';
        text[1] = '\0';
        return false;
      }
      EndLine();
      return true;
    case kSpace:
      if (column_ >= width_) {
        EndLine();
      } else {
        text[column_++] = ' ';
        Echo("%c", kSpace);
      }
      return true;
    case kKeyBackspace:
      if (column_ > 0) {
        --column_;
        EchoErase();
        text[column_] = '\0';
      }
      return true;
    default:
      if (key >= 33 && key <= 127) Put(static_cast<char>(key));
      return true;  // other control codes and 128..255 are ignored
  }
}

void Editor::EndLine() {
  char* text = Line(line_);
  text[column_] = '\n';
  text[column_ + 1] = '\0';
  Echo("  %c", '\n');
  ++line_;
  column_ = 0;
}

void Editor::Put(char c) {
  Line(line_)[column_] = c;
  Echo("%c", c);
  if (column_ > width_) {
    Wrap();
  } else {
    ++column_;
  }
}

// The line feed of a wrapped line replaces its last blank. A line with no
// blank of its own after its first column (a word as long as the line, or
// a word whose only space was typed on an earlier line) breaks at the
// margin, and only the character that overflowed moves down.
int Editor::BreakColumn() {
  const char* text = Line(line_);
  for (int at = column_ - 1; at > 0; --at) {
    if (text[at] == ' ') return at;
  }
  return column_;
}

void Editor::Wrap() {
  char* text = Line(line_);
  const int cut = BreakColumn();
  const int from = cut < column_ ? cut + 1 : column_;  // the carried word
  char carried[kLineRoom + 1] = {'\n'};
  std::memcpy(carried + 1, text + from, static_cast<std::size_t>(column_ - from + 1));
  for (int i = from; i <= column_; ++i) EchoErase();
  std::fill(text + cut, text + kLineRoom, '\0');
  text[cut] = '\n';
  ++line_;
  Echo("  %s", carried);
  std::strcpy(Line(line_), carried + 1);
  column_ = static_cast<std::int16_t>(std::strlen(carried + 1));
}

}  // namespace

void line_wrap(Outbuf& entry, std::int16_t max_lines, std::int16_t width) {
  entry = Outbuf{};
  if (width > kMaxWidth) {
    HostPrint("\nline_wrap() Wrap Length Error ");
    return;
  }
  Editor editor(entry, std::min<int>(max_lines, kEntryLines), width);
  while (!editor.Done()) {
    // Keys count as signed characters, so codes 128..255 fall outside the text range.
    const auto key = static_cast<std::int16_t>(static_cast<signed char>(HostGetKey()));
    if (!editor.Take(key)) return;
  }
}

void TypeEntry(Outbuf& entry, std::string_view keys, int maxLines, int width) {
  entry = Outbuf{};
  Editor editor(entry, std::min(maxLines, kEntryLines), std::min(width, kMaxWidth), false);
  for (const char key : keys) {
    if (editor.Done() || !editor.Take(static_cast<std::int16_t>(static_cast<signed char>(key)))) return;
  }
}

}  // namespace quor::graffiti
