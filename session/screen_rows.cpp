#include "session/screen_rows.h"

#include <algorithm>

#include "terminal/terminal.h"

namespace quor::session {

void ScreenRows::EndSequence(unsigned char final) {
  const auto at = [this](int i) { return std::max(parameters_[i], 1) - 1; };
  if (final == 'J' && parameters_[0] == 2) {
    // ANSI.SYS homes the cursor on a clear; files follow it with CSI H anyway.
    row_ = 0;
    column_ = 0;
  } else if (final == 'H' || final == 'f') {
    row_ = std::min(at(0), rows_);  // the screen's last row is the prompt's
    column_ = std::min(at(1), kColumns - 1);
  }
}

std::size_t ScreenRows::Fit(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (escape_ != Escape::None) {
      InEscape(c);
    } else if (!Takes(c)) {
      return i;
    }
  }
  return text.size();
}

void ScreenRows::InEscape(unsigned char c) {
  if (escape_ == Escape::Started && c == '[') {
    escape_ = Escape::Csi;
    parameters_[0] = parameters_[1] = 0;
    parameter_ = 0;
  } else if (terminal::EndsEscape(c)) {
    if (escape_ == Escape::Csi) EndSequence(c);
    escape_ = Escape::None;
  } else if (escape_ == Escape::Csi && c >= '0' && c <= '9' && parameter_ < 2) {
    parameters_[parameter_] = std::min(parameters_[parameter_] * 10 + (c - '0'), 9999);
  } else if (escape_ == Escape::Csi && c == ';') {
    ++parameter_;
  }
}

bool ScreenRows::Takes(unsigned char c) {
  switch (c) {
    case 0x1B: escape_ = Escape::Started; break;
    case '\n':
      if (row_ >= rows_) return false;
      ++row_;
      column_ = 0;
      break;
    case '\r': column_ = 0; break;
    case '\b': column_ = std::max(column_ - 1, 0); break;
    case '\t': column_ = std::min((column_ / 8 + 1) * 8, kColumns - 1); break;
    case '\f': NextPage(); break;
    case '\a':
    case 0: break;
    default: {
      const bool wraps = column_ >= kColumns;
      if (row_ + (wraps ? 1 : 0) >= rows_) return false;
      if (wraps) {
        ++row_;
        column_ = 0;
      }
      ++column_;
    }
  }
  return true;
}

}  // namespace quor::session
