// Word-wrapped output of phrase fragments, one character at a time.
#pragma once

#include <cstdint>

#include "host/host.h"

namespace quor::gossip {

inline constexpr int kWrapColumns = 78;

class WrapWriter {
 public:
  using Put = void (*)(int c);
  explicit WrapWriter(Put put = HostPutChar) : put_(put) {}

  // Blanks are held back until something else follows, so that a line
  // break can drop them; the character 0 forgets them.
  void PutCharHoldingBlanks(char ch);
  // Writes text, breaking the line before a word that would pass column
  // 78. Blanks at a break are dropped; a "." or "," that opens the text
  // at a break stays on the old line. The column carries over between
  // calls, so fragments flow on; no text (nullptr) sets it back to 0.
  void WrapPrint(const char* text = nullptr);

 private:
  void BreakLine(const char*& s);

  Put put_;
  std::int16_t column_ = 0;
  std::uint16_t heldBlanks_ = 0;
};

}  // namespace quor::gossip
