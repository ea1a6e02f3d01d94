#include "gossip/wrap.h"

namespace quor::gossip {

void WrapWriter::PutCharHoldingBlanks(char ch) {
  if (ch == '\0') {
    heldBlanks_ = 0;
  } else if (ch == ' ') {
    ++heldBlanks_;
  } else {
    for (; heldBlanks_ > 0; --heldBlanks_) put_(' ');
    put_(static_cast<unsigned char>(ch));
  }
}

// Leaves s on the first character of the new line.
void WrapWriter::BreakLine(const char*& s) {
  column_ = 0;
  for (; *s == '.' || *s == ','; ++s) PutCharHoldingBlanks(*s);
  PutCharHoldingBlanks('\n');
  if (*s == '\n') ++s;
  while (*s == ' ') ++s;
}

void WrapWriter::WrapPrint(const char* text) {
  if (text == nullptr) {
    column_ = 0;
    return;
  }
  const char* s = text;
  const char* p = text;
  while (*s != '\0') {
    const bool lineStart = column_ == 0;
    for (; *p != ' ' && *p != '\0'; ++p) ++column_;
    // A word wider than a whole line is written as it is rather than
    // broken for ever.
    if (column_ > kWrapColumns && !lineStart) {
      BreakLine(s);
      p = s;
      continue;
    }
    for (; s < p; ++s) PutCharHoldingBlanks(*s);
    if (*p == ' ') {
      ++p;
      ++column_;
    }
  }
}

}  // namespace quor::gossip
