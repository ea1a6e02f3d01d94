#include "terminal/terminal.h"

#include <gtest/gtest.h>

#include <string>

#include "host/cp437.h"

namespace quor {
namespace {

// Text's rules spelled out one byte at a time.
std::string Reference(std::string_view cp437, TerminalMode mode) {
  static constexpr char16_t kLow[32] = {
      0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
      0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
      0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
  };
  std::string out;
  for (const char ch : cp437) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      out += "\r\n";
    } else if (c == 0 || (c == 0x1B && !mode.ansi)) {
    } else if (c == '\r' || c == '\b' || c == '\a' || c == 0x1B || !mode.utf8 || (c >= 0x20 && c < 0x7F)) {
      out.push_back(ch);
    } else {
      AppendUtf8(out, c == 0x7F ? 0x2302 : c < 0x20 ? char32_t{kLow[c]} : Cp437ToUnicode(c));
    }
  }
  return out;
}

TEST(TerminalText, EveryByteAtEveryOffsetInEveryMode) {
  for (const TerminalMode mode : {TerminalMode{false, false}, TerminalMode{true, false}, TerminalMode{false, true},
                                  TerminalMode{true, true}}) {
    const TerminalEncoder encoder(mode);
    for (int c = 0; c < 256; ++c) {
      // The byte alone, and at each place in and around an eight-byte word.
      for (std::size_t before = 0; before <= 17; before += 1) {
        std::string text(before, 'a');
        text.push_back(static_cast<char>(c));
        text += "plain text after it";
        EXPECT_EQ(encoder.Text(text), Reference(text, mode))
            << "byte " << c << " after " << before << " ansi " << mode.ansi << " utf8 " << mode.utf8;
      }
    }
    std::string out = "kept ";
    encoder.AppendText(out, "\xC9\xCD\xBB\n");
    EXPECT_EQ(out, "kept " + Reference("\xC9\xCD\xBB\n", mode));
  }
}

// A file sent a block at a time looks the same as sent whole, with an ESC
// sequence or a CR LF cut by the block end.
TEST(TerminalRaw, PiecesWithStateEqualTheWhole) {
  const std::string file = "\x1b[1;33mTitle\r\nline\nnext\r\r\n\fpage\x1b[0m\xdb\xb1 end\n";
  for (const TerminalMode mode : {TerminalMode{false, false}, TerminalMode{true, true}}) {
    const TerminalEncoder encoder(mode);
    const std::string whole = encoder.Raw(file);
    for (std::size_t cut = 0; cut <= file.size(); ++cut) {
      TerminalEncoder::RawState state;
      std::string pieces = encoder.Raw(std::string_view(file).substr(0, cut), state);
      pieces += encoder.Raw(std::string_view(file).substr(cut), state);
      EXPECT_EQ(pieces, whole) << "cut at " << cut;
    }
  }
}

}  // namespace
}  // namespace quor
