#include "terminal/terminal.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/cp437.h"
#include "testing/clocked_line.h"

namespace quor::terminal {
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

// Every fast way this processor can run, not only the one it would pick.
std::vector<FastWay> WaysHere() {
  std::vector<FastWay> ways;
  for (const FastWay way : {FastWay::kPortable, FastWay::kShuffle, FastWay::kWide}) {
    if (way <= BestWay()) ways.push_back(way);
  }
  return ways;
}

TEST(TerminalText, EveryByteAtEveryOffsetInEveryMode) {
  for (const TerminalMode mode : {TerminalMode{false, false}, TerminalMode{true, false}, TerminalMode{false, true},
                                  TerminalMode{true, true}}) {
    for (const FastWay way : WaysHere()) {
      const TerminalEncoder encoder(mode, way);
      for (int c = 0; c < 256; ++c) {
        // The byte alone, and at each place in and around an eight-byte word.
        for (std::size_t before = 0; before <= 17; before += 1) {
          std::string text(before, 'a');
          text.push_back(static_cast<char>(c));
          text += "plain text after it";
          EXPECT_EQ(encoder.Text(text), Reference(text, mode)) << "byte " << c << " after " << before << " way "
                                                               << static_cast<int>(way) << " ansi " << mode.ansi
                                                               << " utf8 " << mode.utf8;
        }
      }
    }
    const TerminalEncoder encoder(mode);
    std::string out = "kept ";
    encoder.AppendText(out, "\xC9\xCD\xBB\n");
    EXPECT_EQ(out, "kept " + Reference("\xC9\xCD\xBB\n", mode));
  }
}

// Each of the encoder's fast ways this processor can run (64-byte permutes,
// 16-byte shuffles, a portable block of sixteen) against the byte-wise
// rules, on random text
// made of the runs module text has: ASCII, box drawing, every other byte,
// line feeds and IACs. Each piece is encoded into a buffer of exactly
// MostBytes, so a store past it shows under the address sanitizer.
TEST(TerminalText, FastWaysEqualTheRulesOnRandomPieces) {
  std::mt19937 random(19);
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int length = pick(0, round % 10 == 0 ? 400 : 90);
    while (static_cast<int>(text.size()) < length) {
      const int run = pick(1, 40);
      const int kind = pick(0, 4);
      for (int k = 0; k < run; ++k) {
        switch (kind) {
          case 0: text.push_back(static_cast<char>(pick(0x20, 0x7E))); break;
          case 1: text.push_back(static_cast<char>(pick(0xB0, 0xDF))); break;
          case 2: text.push_back(static_cast<char>(pick(0, 255))); break;
          case 3: text.push_back("\n\xFF\x1B\0\r"[pick(0, 4)]); break;
          default: text.push_back(static_cast<char>(pick(0xAF, 0xE0))); break;
        }
      }
    }
    text.resize(static_cast<std::size_t>(length));
    const TerminalMode mode{pick(0, 1) == 1, pick(0, 1) == 1};
    const bool doubleIac = pick(0, 1) == 1;
    std::string want;
    for (const char c : Reference(text, mode)) {
      want.push_back(c);
      if (doubleIac && c == '\xFF') want.push_back(c);
    }
    // Split at random points, each piece encoded on its own.
    for (const FastWay way : WaysHere()) {
      const TerminalEncoder encoder(mode, way);
      std::string got;
      for (std::size_t at = 0; at < text.size();) {
        const std::size_t size = std::min<std::size_t>(text.size() - at, static_cast<std::size_t>(pick(0, 70)));
        const std::string_view piece = std::string_view(text).substr(at, size);
        const std::size_t room = encoder.MostBytes(piece.size());
        auto buffer = std::make_unique<char[]>(room);
        got.append(buffer.get(), encoder.EncodeTo(buffer.get(), piece, doubleIac));
        at += size;
      }
      ASSERT_EQ(got, want) << "round " << round << " way " << static_cast<int>(way) << " ansi " << mode.ansi
                           << " utf8 " << mode.utf8 << " iac " << doubleIac;
    }
  }
}

// Raw's rules spelled out one byte at a time.
std::string RawReference(std::string_view cp437, TerminalMode mode) {
  const TerminalEncoder encoder(mode);
  std::string out;
  bool inEscape = false;
  unsigned char previous = 0;
  for (const char ch : cp437) {
    const auto c = static_cast<unsigned char>(ch);
    if (inEscape) {
      if (mode.ansi) out.push_back(ch);
      if (EndsEscape(c)) inEscape = false;
    } else if (c == 0x1B) {
      inEscape = true;
      if (mode.ansi) out.push_back(ch);
    } else if (c == '\n') {
      out += previous == '\r' ? "\n" : "\r\n";
    } else if (c == '\f') {
      out += encoder.Clear();
    } else if (c == '\r' || c == '\b' || c == '\a' || c == '\t') {
      out.push_back(ch);
    } else if (c != 0) {
      out += encoder.Text(std::string_view(&ch, 1));  // a byte of text
    }
    previous = c;
  }
  return out;
}

TEST(TerminalRaw, EveryByteAtEveryOffsetInEveryMode) {
  for (const TerminalMode mode : {TerminalMode{false, false}, TerminalMode{true, false}, TerminalMode{false, true},
                                  TerminalMode{true, true}}) {
    const TerminalEncoder encoder(mode);
    for (int c = 0; c < 256; ++c) {
      for (std::size_t before = 0; before <= 33; ++before) {
        // The byte in a run of text, after a CR, and inside an ESC sequence.
        for (const std::string lead : {"", "\r", "\x1b[1;"}) {
          std::string text = lead + std::string(before, 'a');
          text.push_back(static_cast<char>(c));
          text += "\nplain text after it\xdb";
          EXPECT_EQ(encoder.Raw(text), RawReference(text, mode))
              << "byte " << c << " after " << before << " ansi " << mode.ansi << " utf8 " << mode.utf8;
        }
      }
    }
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

// Bytes that arrive together at a millisecond.
struct Arrival {
  std::int64_t ms;
  std::string bytes;
};

// Every key until the line closes; a negative value before that is a fault.
std::vector<int> Keys(const std::vector<Arrival>& arrivals, bool utf8) {
  testing::ClockedLine line;
  for (const auto& a : arrivals) line.At(a.ms, a.bytes);
  KeyReader keys(line, utf8, line.clock());
  std::vector<int> got;
  for (int key; (key = keys.Next(-1)) != Line::kClosed;) got.push_back(key);
  EXPECT_EQ(keys.Next(-1), Line::kClosed);
  return got;
}

TEST(KeyReader, ByteSequencesAreKeysOrNothingAndOnlyTheLineCloses) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    bool utf8;
    std::vector<Arrival> arrivals;
    std::vector<int> keys;
  };
  const std::vector<int> k1x10(10, '1');
  std::vector<int> longCsi = k1x10;
  longCsi.push_back('z');
  const Case cases[] = {
      {"every form of Enter, DEL, BS, NUL", true, {{0, "a\r\nb\r\0c\rd\ne\x7f\x08\0"s}},
       {'a', 13, 'b', 13, 'c', 13, 'd', 13, 'e', 8, 8}},
      {"stray bytes", true, {{0, "\x80x\xbfy\xf8\xff\xfez"}}, {'x', 'y', 'z'}},
      {"lead bytes followed by ASCII", true, {{0, "\xc3" "A\xe2\x82" "B\xf0\x9f\x98" "C"}}, {'A', 'B', 'C'}},
      {"characters with a CP437 form", true, {{0, "\xc3\xa9\xe2\x94\xac\xc3\x9f\xc2\xa0"}}, {0x82, 0xC2, 0xE1, 0xFF}},
      // Euro, l with stroke, an emoji, a C1 control; smiley and house have
      // CP437 glyphs, but only as control bytes, which no key may become.
      {"characters without one", true,
       {{0, "\xe2\x82\xac\xc5\x82\xf0\x9f\x98\x80\xc2\x80\xe2\x98\xba\xe2\x8c\x82k"}}, {'k'}},
      {"overlong forms of CR, ESC, DEL and of e acute", true,
       {{0, "\xc0\x8d\xe0\x80\x9b\xc1\xbf\xe0\x83\xa9\xf0\x80\x80\x8dq"}}, {'q'}},
      {"surrogates and code points past U+10FFFF", true,
       {{0, "\xed\xa0\x80\xed\xbf\xbf\xf4\x90\x80\x80\xf5\x80\x80\x80q"}}, {'q'}},
      {"a character a little apart", true, {{0, "\xc3"}, {200, "\xa9"}}, {0x82}},
      {"a character cut short by a pause", true, {{0, "\xe2\x94"}, {600, "\xac"}, {610, "x"}}, {'x'}},
      {"cut short by carrier loss", true, {{0, "a\xc3"}}, {'a'}},
      {"lone ESC, then a key", true, {{0, "\x1b"}, {100, "a"}}, {27, 'a'}},
      {"lone ESC before carrier loss", false, {{0, "\x1b"}}, {27}},
      {"arrows, function keys, modified keys", true, {{0, "\x1b[A\x1bOP\x1b[1;5C\x1b[15~\x1b[<0;12;5M"}}, {}},
      {"ESC and a letter", true, {{0, "\x1bx\x1b\x1b[B"}}, {27, 'x', 27}},
      {"a control byte ends a sequence and counts", true, {{0, "\x1b[12\r\x1bO\x08\x1b[1\x1b[A"}}, {13, 8}},
      {"a sequence in pieces", true, {{0, "\x1b"}, {30, "["}, {100, "2"}, {450, "~"}}, {}},
      {"ESC, then too late for a sequence", true, {{0, "\x1b"}, {80, "[A"}}, {27, '[', 'A'}},
      {"a sequence that takes too long", true, {{0, "\x1b[1"}, {600, "~"}}, {'~'}},
      {"a sequence that runs too long", true, {{0, "\x1b[" + std::string(40, '1') + "z"}}, longCsi},
      // A CP437 caller: high bytes are CP437, but UTF-8 in one piece is text.
      {"UTF-8 in one piece", false, {{0, "\xc3\xa9\xe2\x94\xac"}}, {0x82, 0xC2}},
      {"UTF-8 without a CP437 form", false, {{0, "\xe2\x82\xac\xf0\x9f\x98\x80k"}}, {'k'}},
      {"the same bytes apart are CP437", false, {{0, "\xc3"}, {10, "\xa9"}}, {0xC3, 0xA9}},
      {"not UTF-8: CP437", false,
       {{0, "\xed\xa0\x80\xc0\x8d\x82\xc3" "A\x80\xe9\xff"}},
       {0xED, 0xA0, 0x80, 0xC0, 0x8D, 0x82, 0xC3, 'A', 0x80, 0xE9, 0xFF}},
      {"a lead byte before carrier loss", false, {{0, "\xe2\x94"}}, {0xE2, 0x94}},
  };
  for (const auto& c : cases) EXPECT_EQ(Keys(c.arrivals, c.utf8), c.keys) << c.name;
}

// A caller trickling bytes never holds a wait open: the key reader gives up
// a sequence after its time and hands the wait back while bytes still come.
TEST(KeyReader, TrickledBytesNeitherHoldASequenceNorTheWait) {
  testing::ClockedLine csi;
  csi.At(0, "\x1b[").Every(50, 50, 10000, '1');
  KeyReader csiKeys(csi, true, csi.clock());
  EXPECT_EQ(csiKeys.Next(100), Line::kTimeout);
  EXPECT_EQ(csi.now, 100);
  // The sequence went on through the timeout and ends at its time limit.
  EXPECT_EQ(csiKeys.Next(-1), '1');
  EXPECT_GE(csi.now, KeyReader::kSequenceMs);
  EXPECT_LT(csi.now, KeyReader::kSequenceMs + 100);

  testing::ClockedLine stray;
  stray.Every(0, 10, 100000, '\x80');
  KeyReader strayKeys(stray, true, stray.clock());
  EXPECT_EQ(strayKeys.Next(1000), Line::kTimeout);
  EXPECT_GE(stray.now, 1000);
  EXPECT_LT(stray.now, 1100);
}

// A poll that does not wait still takes a whole key whose bytes are all here,
// and what makes no key ahead of it: the bytes are not left in the socket.
TEST(KeyReader, APollWithNoWaitTakesWhatIsAlreadyHere) {
  testing::ClockedLine line;
  line.At(0, "\x80\x80\x1b[A\xe2\x94\x80z");
  KeyReader keys(line, true, line.clock());
  EXPECT_EQ(keys.Next(0), 0xC4);  // U+2500 in CP437
  EXPECT_EQ(keys.Next(0), 'z');
}

}  // namespace
}  // namespace quor::terminal
