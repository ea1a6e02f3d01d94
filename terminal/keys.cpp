#include "terminal/keys.h"

#include <algorithm>
#include <chrono>
#include <climits>

#include "host/cp437.h"

namespace quor::terminal {

std::int64_t SteadyMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

namespace {

int ClampedMs(std::int64_t ms) { return static_cast<int>(std::clamp<std::int64_t>(ms, 0, INT_MAX)); }

}  // namespace

int KeyReader::Byte(int timeoutMs) {
  if (!pending_.empty()) {
    const auto b = static_cast<unsigned char>(pending_[0]);
    pending_.erase(0, 1);
    return b;
  }
  if (closed_) return Line::kClosed;
  const int b = line_.Read(timeoutMs);
  if (b == Line::kClosed) closed_ = true;  // a line says so once; it stays so
  return b;
}

void KeyReader::Begin(State state, std::int64_t startMs) {
  state_ = state;
  sequenceStart_ = startMs;
  sequenceEnd_ = startMs + (state == State::Escape ? kLoneEscapeMs : kSequenceMs);
  sequenceBytes_ = 1;
}

int KeyReader::SequenceEnds() {
  const State was = state_;
  state_ = State::Ground;
  return was == State::Escape ? kKeyEscape : kNoKey;
}

int KeyReader::Utf8Key() {
  if (!IsUtf8Character(code_, utf8Length_)) return kNoKey;
  const int key = UnicodeToCp437(code_);
  return key < 0 ? kNoKey : key;
}

int KeyReader::WholeUtf8(int lead) {
  const int extra = Utf8Extra(static_cast<unsigned char>(lead));
  if (extra <= 0) return lead;
  std::string ahead;
  char32_t code = Utf8LeadBits(static_cast<unsigned char>(lead), extra);
  while (static_cast<int>(ahead.size()) < extra) {
    const int b = Byte(0);  // only what is at hand: see the class comment
    if (b < 0) break;
    ahead.push_back(static_cast<char>(b));
    if (!IsUtf8Continuation(static_cast<unsigned char>(b))) break;
    code = (code << 6) | static_cast<char32_t>(b & 0x3F);
  }
  const bool whole = static_cast<int>(ahead.size()) == extra && IsUtf8Continuation(static_cast<unsigned char>(ahead.back()));
  if (!whole || !IsUtf8Character(code, extra + 1)) {
    Unread(ahead);  // CP437 text after all: each byte is a key of its own
    return lead;
  }
  const int key = UnicodeToCp437(code);
  return key < 0 ? kNoKey : key;
}

int KeyReader::Ground(int b) {
  const bool wasCr = afterCr_;
  afterCr_ = false;
  if (b == '\r') {
    afterCr_ = true;
    return kKeyEnter;
  }
  if (b == '\n') return wasCr ? kNoKey : kKeyEnter;  // LF alone, or the second half of CR LF
  if (b == 0) return kNoKey;                          // CR NUL, or padding
  if (b == 0x7F || b == kKeyBackspace) return kKeyBackspace;
  if (b == kKeyEscape) {
    Begin(State::Escape, clock_());
    return kNoKey;
  }
  if (b < 0x80) return b;
  if (!utf8_) return WholeUtf8(b);
  const int extra = Utf8Extra(static_cast<unsigned char>(b));
  if (extra <= 0) return kNoKey;  // no character starts with it
  utf8Left_ = extra;
  utf8Length_ = extra + 1;
  code_ = Utf8LeadBits(static_cast<unsigned char>(b), extra);
  Begin(State::Utf8, clock_());
  return kNoKey;
}

int KeyReader::Feed(int b) {
  switch (state_) {
    case State::Ground: return Ground(b);
    case State::Escape:
      if (b == '[' || b == 'O') {
        // The sequence's time counts from its ESC.
        const std::int64_t start = sequenceStart_;
        Begin(b == '[' ? State::Csi : State::Ss3, start);
        sequenceBytes_ = 2;
        return kNoKey;
      }
      state_ = State::Ground;
      Unread(std::string(1, static_cast<char>(b)));  // ESC, then this byte as a key of its own
      return kKeyEscape;
    case State::Csi:
      if (b < 0x20 || b > 0x7E) break;
      // Parameters and intermediates, then one final byte.
      if (b >= 0x40 || ++sequenceBytes_ >= kSequenceBytes) state_ = State::Ground;
      return kNoKey;
    case State::Ss3:
      if (b < 0x20 || b > 0x7E) break;
      state_ = State::Ground;
      return kNoKey;
    case State::Utf8:
      if (!IsUtf8Continuation(static_cast<unsigned char>(b))) break;
      code_ = (code_ << 6) | static_cast<char32_t>(b & 0x3F);
      if (--utf8Left_ > 0) return kNoKey;
      state_ = State::Ground;
      return Utf8Key();
  }
  // A byte that cannot go on the sequence ends it and is read afresh.
  state_ = State::Ground;
  return Ground(b);
}

int KeyReader::Next(int timeoutMs) {
  const std::int64_t deadline = clock_() + std::max(timeoutMs, 0);
  int pastDeadline = 0;
  for (;;) {
    const std::int64_t now = clock_();
    if (state_ != State::Ground && now >= sequenceEnd_) {
      if (const int key = SequenceEnds(); key != kNoKey) return key;
    }
    const int callerWait = timeoutMs < 0 ? -1 : ClampedMs(deadline - now);
    int wait = callerWait;
    if (state_ != State::Ground) {
      const int left = ClampedMs(sequenceEnd_ - now);
      if (wait < 0 || left < wait) wait = left;
    }
    const int b = Byte(wait);
    if (b == Line::kClosed) {
      // What came before the hang-up still counts: a lone ESC is one.
      return state_ == State::Escape ? SequenceEnds() : Line::kClosed;
    }
    if (b == Line::kTimeout) {
      if (wait == callerWait) return Line::kTimeout;
      if (const int key = SequenceEnds(); key != kNoKey) return key;
      continue;
    }
    if (const int key = Feed(b); key != kNoKey) return key;
    // Bytes that make no key must not hold the caller's wait open, but those
    // already here are still read, or a poll with no wait would take one
    // byte of a sequence per call and leave the rest in the socket.
    if (timeoutMs >= 0 && clock_() >= deadline && ++pastDeadline > kSequenceBytes) return Line::kTimeout;
  }
}

}  // namespace quor::terminal
