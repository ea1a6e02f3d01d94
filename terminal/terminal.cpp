#include "terminal/terminal.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "host/cp437.h"

namespace quor::terminal {
namespace {

// Host colour codes 1..7 as SGR, bright colours that read well on black.
constexpr const char* kColorSgr[8] = {
    "",          "\x1b[0;37m", "\x1b[0;1;33m", "\x1b[0;1;36m",
    "\x1b[0;1;34m", "\x1b[0;1;35m", "\x1b[0;1;32m", "\x1b[0;1;37m",
};

// PC colour order (blue first) to ANSI order (red first).
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Telnet's IAC, which a telnet line sends doubled when it is data.
constexpr unsigned char kTelnetIac = 0xFF;

// What Text sends for one byte: up to three bytes (none for a byte that is
// dropped), the length last, so that one four-byte store puts any form.
struct TextForm {
  char bytes[3] = {};
  std::uint8_t length = 0;
};
using TextTable = std::array<TextForm, 256>;

constexpr TextForm Utf8Form(char32_t code) {
  TextForm form;
  form.length = static_cast<std::uint8_t>(EncodeUtf8(code, form.bytes));
  return form;
}

constexpr TextTable MakeTextTable(bool ansi, bool utf8, bool doubleIac = false) {
  TextTable table{};
  for (int c = 0; c < 256; ++c) {
    TextForm& form = table[c];
    if (c == '\n') {
      form.bytes[0] = '\r';
      form.bytes[1] = '\n';
      form.length = 2;
    } else if (c == kTelnetIac && doubleIac && !utf8) {
      form.bytes[0] = form.bytes[1] = static_cast<char>(c);
      form.length = 2;
    } else if (c == 0 || (c == 0x1B && !ansi)) {
      form.length = 0;
    } else if (c == '\r' || c == '\b' || c == '\a' || c == 0x1B || !utf8 || (c >= 0x20 && c < 0x7F)) {
      form.bytes[0] = static_cast<char>(c);
      form.length = 1;
    } else {
      form = Utf8Form(Cp437Glyph(static_cast<unsigned char>(c)));
    }
  }
  return table;
}

// Indexed by ansi + 2 * utf8.
constexpr TextTable kTextTables[4] = {MakeTextTable(false, false), MakeTextTable(true, false),
                                      MakeTextTable(false, true), MakeTextTable(true, true)};
// CP437 for a telnet line, 0xFF doubled; indexed by ansi. UTF-8 makes no
// 0xFF.
constexpr TextTable kIacTables[2] = {MakeTextTable(false, false, true), MakeTextTable(true, false, true)};

// Sixteen bytes at once (SSE2, NEON).
using Block = unsigned char __attribute__((vector_size(16)));

// 0xFF in each lane whose byte does not go out as it is.
template <bool kAnsi, bool kUtf8, bool kIac>
Block NeedsWork(Block v) {
  if constexpr (kUtf8) {
    return static_cast<Block>((v < 0x20) | (v >= 0x7F));
  } else {
    // CP437 bytes go out as they are, but for the line ends and NUL, ESC
    // without ANSI, and an IAC to double.
    Block work = static_cast<Block>((v == '\n') | (v == 0));
    if constexpr (!kAnsi) work |= static_cast<Block>(v == 0x1B);
    if constexpr (kIac) work |= static_cast<Block>(v == kTelnetIac);
    return work;
  }
}

// The first lane of work that is set, or 16.
std::size_t FirstSet(Block work) {
  std::uint64_t half[2];
  std::memcpy(half, &work, sizeof half);
  if (half[0] != 0) return static_cast<std::size_t>(__builtin_ctzll(half[0])) / 8;
  if (half[1] != 0) return 8 + static_cast<std::size_t>(__builtin_ctzll(half[1])) / 8;
  return 16;
}

// Text's bytes for n bytes at p, written at to; returns the end. A block
// without work is copied whole. In a block with work the bytes before the
// first such byte are copied, that byte goes through the table (one store
// for any form), and the next block starts after it; a block that starts
// with work (high bytes for a UTF-8 caller: box drawing) goes through the
// table whole.
template <bool kAnsi, bool kUtf8, bool kIac = false>
char* Encode(const unsigned char* p, std::size_t n, char* to) {
  const TextTable& table = kIac ? kIacTables[kAnsi ? 1 : 0] : kTextTables[(kAnsi ? 1 : 0) + (kUtf8 ? 2 : 0)];
  auto put = [&](unsigned char c) {
    // One load for the form and its length.
    std::uint32_t form;
    std::memcpy(&form, &table[c], sizeof form);
    std::memcpy(to, &form, sizeof form);
    to += std::endian::native == std::endian::little ? form >> 24 : form & 0xFF;
  };
  std::size_t i = 0;
  while (i < n) {
    Block v;
    const std::size_t size = std::min<std::size_t>(n - i, 16);
    if (size == 16) {
      std::memcpy(&v, p + i, sizeof v);
    } else if (size >= 8) {
      // The last eight to fifteen bytes from two loads that overlap, put
      // together in registers: lanes from size on are zero, and not looked at.
      std::uint64_t low, high;
      std::memcpy(&low, p + i, 8);
      std::memcpy(&high, p + i + size - 8, 8);
      high = size > 8 ? high >> (8 * (16 - size)) : 0;
      using Words = std::uint64_t __attribute__((vector_size(16)));
      v = reinterpret_cast<Block>(Words{low, high});
    } else {
      for (; i < n; ++i) put(p[i]);
      break;
    }
    const std::size_t clean = std::min(FirstSet(NeedsWork<kAnsi, kUtf8, kIac>(v)), size);
    if (clean == 0) {
      for (std::size_t k = 0; k < size; ++k) put(p[i + k]);
      i += size;
      continue;
    }
    std::memcpy(to, &v, sizeof v);
    to += clean;
    i += clean;
    if (clean < size) put(p[i++]);
  }
  return to;
}


#if defined(__x86_64__) || defined(__i386__)
#define QUOR_SHUFFLES 1

// With byte shuffles (SSSE3, chosen at run time): a run of box drawing
// bytes, CP437 0xB0..0xDF, becomes its three-byte UTF-8 forms sixteen at a
// time. All of them are U+2500 + k with k < 0xA0: E2, 0x94 + k / 64,
// 0x80 + k % 64.
constexpr unsigned char kBoxFirst = 0xB0;
constexpr int kBoxCount = 0x30;
constexpr char32_t kBoxBase = 0x2500;

constexpr std::array<unsigned char, kBoxCount> MakeBoxOffsets() {
  std::array<unsigned char, kBoxCount> k{};
  for (int i = 0; i < kBoxCount; ++i) {
    k[i] = static_cast<unsigned char>(Cp437Glyph(static_cast<unsigned char>(kBoxFirst + i)) - kBoxBase);
  }
  return k;
}
constexpr auto kBoxOffsets = MakeBoxOffsets();
static_assert([] {
  for (int i = 0; i < kBoxCount; ++i) {
    const char32_t glyph = Cp437Glyph(static_cast<unsigned char>(kBoxFirst + i));
    if (glyph < kBoxBase || glyph >= kBoxBase + 0xA0) return false;
  }
  return true;
}());

// Where each byte of three registers of output (E2 X Y for each of sixteen
// lanes) comes from: lane i's X and Y sit at 2i and 2i+1 of X and Y
// interleaved, lanes 0..7 in the low register and 8..15 in the high one.
// -1: from neither (zero, or the E2 put in after).
struct BoxShuffles {
  std::array<std::array<signed char, 16>, 3> low{}, high{};
  std::array<std::array<unsigned char, 16>, 3> lead{};
};
constexpr BoxShuffles MakeBoxShuffles() {
  BoxShuffles s;
  for (int at = 0; at < 48; ++at) {
    auto& low = s.low[at / 16][at % 16];
    auto& high = s.high[at / 16][at % 16];
    low = high = -1;
    const int lane = at / 3, part = at % 3;
    if (part == 0) {
      s.lead[at / 16][at % 16] = 0xE2;
      continue;
    }
    const int from = 2 * (lane % 8) + (part - 1);
    (lane < 8 ? low : high) = static_cast<signed char>(from);
  }
  return s;
}
constexpr BoxShuffles kBoxShuffles = MakeBoxShuffles();

// Masks that move the last n (1..16) bytes of a register to its front.
constexpr std::array<signed char, 32> kTailShift = [] {
  std::array<signed char, 32> m{};
  for (int i = 0; i < 32; ++i) m[i] = static_cast<signed char>(i < 16 ? i : -1);
  return m;
}();

// Lanes from n on set, for a block that ends before its sixteenth lane.
constexpr std::array<signed char, 32> kPastEnd = [] {
  std::array<signed char, 32> m{};
  for (int i = 0; i < 32; ++i) m[i] = static_cast<signed char>(i < 16 ? 0 : -1);
  return m;
}();

__attribute__((target("ssse3"))) inline __m128i Load(const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

// The n bytes left at p (n < 16, and the piece at least 16 long, so that
// the sixteen before p + n are there), from lane 0 on; lanes n on are zero.
__attribute__((target("ssse3"))) inline __m128i LoadTail(const unsigned char* p, std::size_t n) {
  const __m128i last = Load(p + n - 16);
  return _mm_shuffle_epi8(last, Load(kTailShift.data() + (16 - n)));
}

template <bool kAnsi, bool kUtf8, bool kIac>
__attribute__((target("ssse3"))) char* EncodeShuffled(const unsigned char* p, std::size_t n, char* to) {
  const TextTable& table = kIac ? kIacTables[kAnsi ? 1 : 0] : kTextTables[(kAnsi ? 1 : 0) + (kUtf8 ? 2 : 0)];
  auto put = [&](unsigned char c) {
    std::uint32_t form;
    std::memcpy(&form, &table[c], sizeof form);
    std::memcpy(to, &form, sizeof form);
    to += form >> 24;
  };
  if (n < 16) {
    // Too short for a register without reading past the text.
    for (std::size_t i = 0; i < n; ++i) put(p[i]);
    return to;
  }
  const __m128i sign = _mm_set1_epi8(static_cast<char>(0x80));
  // Unsigned byte compares as signed ones on bytes with the top bit
  // flipped.
  auto below = [&](__m128i v, unsigned char limit) {
    return _mm_cmplt_epi8(_mm_xor_si128(v, sign), _mm_set1_epi8(static_cast<char>(limit ^ 0x80)));
  };
  std::size_t i = 0;
  while (i < n) {
    const std::size_t left = n - i;
    const __m128i v = left >= 16 ? Load(p + i) : LoadTail(p + i, left);
    const unsigned limit = left >= 16 ? 0xFFFFu : (1u << left) - 1;
    if constexpr (!kUtf8) {
      __m128i work = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(v, _mm_setzero_si128()));
      if constexpr (!kAnsi) work = _mm_or_si128(work, _mm_cmpeq_epi8(v, _mm_set1_epi8(0x1B)));
      if constexpr (kIac) work = _mm_or_si128(work, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(kTelnetIac))));
      const unsigned workMask = static_cast<unsigned>(_mm_movemask_epi8(work)) & limit;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);
      // A branch, not the count, moves on past a clean block: taken as
      // predicted, the next block's load need not wait for this one's.
      if (workMask == 0 && left >= 16) {
        to += 16;
        i += 16;
        continue;
      }
      const unsigned clean = static_cast<unsigned>(__builtin_ctz(workMask | ~limit));
      to += clean;
      i += clean;
      if (i < n && clean < 16) put(p[i++]);
      continue;
    }
    // UTF-8: a block of printable ASCII goes out as it is, one of box
    // drawing through the shuffles (rules and banners are long runs of it),
    // any other through the table. Sorting the lanes of a mixed block in
    // registers was tried and was slower than the table.
    const __m128i flipped = _mm_xor_si128(v, sign);
    const __m128i pastEnd = left >= 16 ? _mm_setzero_si128() : Load(kPastEnd.data() + (16 - left));
    const __m128i ascii = _mm_or_si128(_mm_andnot_si128(below(v, 0x20), _mm_cmplt_epi8(flipped, _mm_set1_epi8(0x7F ^ 0x80))), pastEnd);
    const unsigned asciiMask = static_cast<unsigned>(_mm_movemask_epi8(ascii));
    if (asciiMask == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);
      if (left < 16) return to + left;
      to += 16;
      i += 16;
      continue;
    }
    const __m128i box = below(_mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(kBoxFirst))), kBoxCount);
    const unsigned boxMask = static_cast<unsigned>(_mm_movemask_epi8(box));
    if (boxMask != 0xFFFF) {
      const std::size_t lanes = std::min<std::size_t>(left, 16);
      for (std::size_t k = 0; k < lanes; ++k) put(p[i + k]);
      i += lanes;
      continue;
    }
    // k for each lane, from three tables of sixteen picked by the high
    // nibble.
    const __m128i low = _mm_and_si128(v, _mm_set1_epi8(0x0F));
    const __m128i high = _mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xF0)));
    __m128i k = _mm_setzero_si128();
    for (int t = 0; t < 3; ++t) {
      const __m128i part = _mm_shuffle_epi8(Load(kBoxOffsets.data() + 16 * t), low);
      const __m128i here = _mm_cmpeq_epi8(high, _mm_set1_epi8(static_cast<char>(kBoxFirst + 16 * t)));
      k = _mm_or_si128(k, _mm_and_si128(part, here));
    }
    const __m128i x = _mm_add_epi8(_mm_and_si128(_mm_srli_epi16(k, 6), _mm_set1_epi8(0x03)), _mm_set1_epi8(static_cast<char>(0x94)));
    const __m128i y = _mm_or_si128(_mm_and_si128(k, _mm_set1_epi8(0x3F)), sign);
    const __m128i xyLow = _mm_unpacklo_epi8(x, y);
    const __m128i xyHigh = _mm_unpackhi_epi8(x, y);
    for (int r = 0; r < 3; ++r) {
      __m128i out = _mm_or_si128(_mm_shuffle_epi8(xyLow, Load(kBoxShuffles.low[r].data())),
                                 _mm_shuffle_epi8(xyHigh, Load(kBoxShuffles.high[r].data())));
      out = _mm_or_si128(out, Load(kBoxShuffles.lead[r].data()));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16 * r), out);
    }
    to += 48;
    i += 16;
  }
  return to;
}

bool HasShuffles() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif

}  // namespace

void TerminalEncoder::AppendChar(std::string& out, unsigned char c) const {
  if (!mode_.utf8 || (c >= 0x20 && c < 0x7F)) {
    out.push_back(static_cast<char>(c));
  } else {
    AppendUtf8(out, Cp437Glyph(c));
  }
}

std::string TerminalEncoder::Text(std::string_view cp437) const {
  std::string out;
  AppendText(out, cp437);
  return out;
}

void TerminalEncoder::AppendText(std::string& out, std::string_view cp437) const {
  // Gathered on the stack a part at a time and appended at once: a module
  // printing line by line costs one append per line.
  constexpr std::size_t kPart = 4096;
  char gathered[kPart * 3 + TerminalEncoder::kEncodeSlack];
  for (std::size_t at = 0; at < cp437.size(); at += kPart) {
    const std::string_view part = cp437.substr(at, kPart);
    out.append(gathered, static_cast<std::size_t>(EncodeTo(gathered, part) - gathered));
  }
}

char* TerminalEncoder::EncodeTo(char* to, std::string_view cp437, bool doubleIac) const {
#ifdef QUOR_SHUFFLES
  if (HasShuffles()) {
    const auto* p = reinterpret_cast<const unsigned char*>(cp437.data());
    const std::size_t n = cp437.size();
    if (mode_.utf8) return mode_.ansi ? EncodeShuffled<true, true, false>(p, n, to) : EncodeShuffled<false, true, false>(p, n, to);
    if (doubleIac) return mode_.ansi ? EncodeShuffled<true, false, true>(p, n, to) : EncodeShuffled<false, false, true>(p, n, to);
    return mode_.ansi ? EncodeShuffled<true, false, false>(p, n, to) : EncodeShuffled<false, false, false>(p, n, to);
  }
#endif
  return EncodePortableTo(to, cp437, doubleIac);
}

char* TerminalEncoder::EncodePortableTo(char* to, std::string_view cp437, bool doubleIac) const {
  const auto* p = reinterpret_cast<const unsigned char*>(cp437.data());
  const std::size_t n = cp437.size();
  if (mode_.utf8) return mode_.ansi ? Encode<true, true>(p, n, to) : Encode<false, true>(p, n, to);
  if (doubleIac) return mode_.ansi ? Encode<true, false, true>(p, n, to) : Encode<false, false, true>(p, n, to);
  return mode_.ansi ? Encode<true, false>(p, n, to) : Encode<false, false>(p, n, to);
}

std::string TerminalEncoder::Raw(std::string_view cp437) const {
  RawState state;
  return Raw(cp437, state);
}

std::string TerminalEncoder::Raw(std::string_view cp437, RawState& state) const {
  std::string out;
  out.reserve(cp437.size() + cp437.size() / 8);
  bool& inEscape = state.inEscape;
  unsigned char& previous = state.previous;
  const auto* p = reinterpret_cast<const unsigned char*>(cp437.data());
  const std::size_t n = cp437.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (!inEscape) {
      // Printable bytes go out as they are (for a UTF-8 caller, ASCII
      // only): a run of them at once, found sixteen at a time.
      std::size_t run = 0;
      for (; i + run + 16 <= n; run += 16) {
        Block v;
        std::memcpy(&v, p + i + run, sizeof v);
        const std::size_t clean = FirstSet(static_cast<Block>(mode_.utf8 ? (v < 0x20) | (v >= 0x7F) : (v < 0x20)));
        if (clean < 16) {
          run += clean;
          break;
        }
      }
      while (i + run < n && p[i + run] >= 0x20 && (!mode_.utf8 || p[i + run] < 0x7F)) ++run;
      if (run > 0) {
        out.append(cp437.data() + i, run);
        previous = p[i + run - 1];
        i += run;
        if (i == n) break;
      }
    }
    const char ch = static_cast<char>(p[i]);
    const unsigned char c = p[i];
    if (inEscape) {
      if (mode_.ansi) out.push_back(ch);
      if (EndsEscape(c)) inEscape = false;
    } else if (c == 0x1B) {
      inEscape = true;
      if (mode_.ansi) out.push_back(ch);
    } else if (c == '\n') {
      if (previous != '\r') out.push_back('\r');
      out.push_back('\n');
    } else if (c == '\f') {
      out += Clear();
    } else if (c == '\r' || c == '\b' || c == '\a' || c == '\t') {
      out.push_back(ch);
    } else if (c != 0) {
      AppendChar(out, c);
    }
    previous = c;
  }
  return out;
}

std::string TerminalEncoder::Color(int code) const {
  if (!mode_.ansi || code < 1 || code > 7) return {};
  return kColorSgr[code];
}

std::string TerminalEncoder::Attribute(int attr) const {
  if (!mode_.ansi) return {};
  std::string out = "\x1b[0";
  if (attr & 0x08) out += ";1";
  if (attr & 0x80) out += ";5";
  out += ";3" + std::to_string(kPcToAnsi[attr & 0x07]);
  out += ";4" + std::to_string(kPcToAnsi[(attr >> 4) & 0x07]);
  out += "m";
  return out;
}

std::string TerminalEncoder::Clear() const {
  if (!mode_.ansi) return "\r\n";
  return "\x1b[0m\x1b[2J\x1b[H";
}

std::string TerminalEncoder::Reset() const { return mode_.ansi ? "\x1b[0m" : ""; }

std::string TerminalEncoder::GotoXY(int column, int row) const {
  if (!mode_.ansi) return {};
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

std::string TerminalEncoder::ClearEol() const { return mode_.ansi ? "\x1b[K" : ""; }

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
