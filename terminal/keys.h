// Raw input bytes from the caller's line turned into keys.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "host/host.h"  // the key codes
#include "terminal/line.h"

namespace quor::terminal {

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
