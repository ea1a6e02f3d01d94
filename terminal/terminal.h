// What the caller's terminal understands: module bytes (CP437 text and the
// host's colour codes) turned into ANSI or plain output, and raw input bytes
// turned into keys.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "host/host.h"  // the key codes
#include "terminal/line.h"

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
  explicit TerminalEncoder(TerminalMode mode) : mode_(mode) {}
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
  char* EncodeTo(char* to, std::string_view cp437, bool doubleIac = false) const;
  // The same bytes without the processor's byte shuffles, as on a machine
  // that has none; what the shuffles are checked against.
  char* EncodePortableTo(char* to, std::string_view cp437, bool doubleIac = false) const;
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
  // Room the encoding may write past what it gives: a form is stored four
  // bytes at once, a run sixteen, a run of box drawing forty-eight.
  static constexpr std::size_t kEncodeSlack = 48;
  void AppendChar(std::string& out, unsigned char c) const;
  TerminalMode mode_;
};

// Milliseconds on a clock that never goes back. A seam, so that tests can
// play a caller who types slowly without waiting for him.
using Clock = std::function<std::int64_t()>;
std::int64_t SteadyMilliseconds();

// Reads keys from a line: CR, LF and CR LF are one Enter; DEL is Backspace;
// ESC [ ... and ESC O x sequences (arrows, function keys) are dropped; an
// ESC with nothing after it for a moment is a key of its own.
//
// Only the line says the caller is gone. Every other byte sequence is a key
// or nothing: what is not a key is dropped whole and reading goes on.
// - UTF-8 caller: a character with a CP437 form is that key; a character
//   without one, a stray or cut-short sequence, an overlong form (so no
//   UTF-8 form smuggles in Enter, ESC or DEL), a surrogate or anything past
//   U+10FFFF is nothing.
// - CP437 caller: a high byte is that CP437 character, except that a
//   well-formed UTF-8 sequence of two to four bytes arriving in one piece is
//   taken as its character (CP437 form, else nothing): a BBS that converts
//   only its output passes a UTF-8 caller's keys on as they are. "In one
//   piece" means the rest of the sequence is already at hand when its first
//   byte is read (in the line's buffer or the system's, read without
//   waiting); a CP437 caller types one character at a time.
// - A sequence that runs over kSequenceBytes or kSequenceMs is dropped whole
//   at that point and the bytes after it are read afresh, as a terminal
//   does; a control byte inside an escape sequence ends it and counts.
class KeyReader {
 public:
  static constexpr int kLoneEscapeMs = 50;
  static constexpr int kSequenceMs = 500;
  static constexpr int kSequenceBytes = 32;

  KeyReader(Line& line, bool utf8, Clock clock = SteadyMilliseconds)
      : line_(line), utf8_(utf8), clock_(std::move(clock)) {}
  // Next key, Line::kClosed once the line is closed, or Line::kTimeout once
  // timeoutMs (< 0: no limit) has passed, also while bytes keep coming that
  // make no key. A sequence half read then is kept for the next call.
  int Next(int timeoutMs);

 private:
  enum class State { Ground, Escape, Csi, Ss3, Utf8 };
  static constexpr int kNoKey = -100;
  int Byte(int timeoutMs);
  void Unread(std::string_view bytes) { pending_.insert(0, bytes); }
  int Feed(int b);  // a key or kNoKey
  int Ground(int b);
  int SequenceEnds();  // what a sequence gives when its time is up
  void Begin(State state, std::int64_t endMs);
  int Utf8Key();       // the character just completed, or kNoKey
  int WholeUtf8(int lead);  // CP437 mode: see the class comment
  Line& line_;
  bool utf8_;
  Clock clock_;
  std::string pending_;  // bytes read ahead and given back
  bool closed_ = false;
  bool afterCr_ = false;
  State state_ = State::Ground;
  std::int64_t sequenceStart_ = 0;
  std::int64_t sequenceEnd_ = 0;
  int sequenceBytes_ = 0;
  int utf8Left_ = 0;
  int utf8Length_ = 0;
  char32_t code_ = 0;
};

}  // namespace quor::terminal
