// Module bytes (CP437 text and the host's colour codes) turned into what the
// caller's terminal understands: ANSI or plain, CP437 or UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "terminal/encode_fast.h"

namespace quor::terminal {

struct TerminalMode {
  bool ansi = true;   // false: a plain caller gets no escape sequences
  bool utf8 = false;  // false: CP437 bytes go out as they are
};

// The byte that ends an escape sequence in display-file content (an SGR or
// CSI sequence ends at its final byte), as Raw passes such sequences.
constexpr bool EndsEscape(unsigned char c) { return c >= 0x40 && c <= 0x7E && c != '['; }

// Builds terminal bytes. Each call returns what to send.
class TerminalEncoder {
 public:
  // most: the fastest way Text may take (FastEncoder); only tests and
  // benchmarks ask for a slower one.
  explicit TerminalEncoder(TerminalMode mode, FastWay most = FastWay::kWide);
  const TerminalMode& mode() const { return mode_; }

  // Printable text: LF becomes CR LF, CP437 becomes UTF-8 where asked.
  // CR, BS and BEL stay controls, ESC passes to ANSI callers only, NUL is
  // dropped; the other low bytes are CP437 symbols.
  std::string Text(std::string_view cp437) const;
  // The same, appended to out: a caller that keeps out saves an allocation
  // for every piece of text.
  void AppendText(std::string& out, std::string_view cp437) const;
  // For a line that encodes into a buffer of its own: the most bytes Text
  // makes of n bytes, and Text's bytes written at to, which has room for
  // MostBytes(cp437.size()); returns their end. doubleIac: every 0xFF that
  // goes out is doubled on the way, as a telnet line sends data (only
  // CP437 text makes one); MostBytes has room for that too.
  std::size_t MostBytes(std::size_t n) const { return n * (mode_.utf8 ? 3 : 2) + kEncodeSlack; }
  char* EncodeTo(char* to, std::string_view cp437, bool doubleIac = false) const {
    const auto* p = reinterpret_cast<const unsigned char*>(cp437.data());
    return encode_[doubleIac](*tables_[doubleIac], p, cp437.size(), to);
  }
  // Display-file content: like Text, but ESC sequences pass (ANSI callers)
  // and a lone LF is only turned into CR LF when no CR precedes it.
  std::string Raw(std::string_view cp437) const;
  // Where Raw is between two pieces of one file, so a file can be sent a
  // block at a time: inside an ESC sequence or not, and the byte before.
  struct RawState {
    bool inEscape = false;
    unsigned char previous = 0;
  };
  std::string Raw(std::string_view cp437, RawState& state) const;
  // The terminal's own attributes again (SGR 0); nothing for a plain caller.
  std::string Reset() const;
  std::string Color(int code) const;      // host colour 1..7
  std::string Attribute(int attr) const;  // PC text attribute
  std::string Clear() const;
  std::string GotoXY(int column, int row) const;
  std::string ClearEol() const;

 private:
  void RawByte(std::string& out, unsigned char c, RawState& state) const;
  TerminalMode mode_;
  // Text's table and fast way, as it is and with IAC doubled: picked once.
  const TextTable* tables_[2];
  EncodeFn encode_[2];
};

}  // namespace quor::terminal
