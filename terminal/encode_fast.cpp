#include "terminal/encode_fast.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quor::terminal {
namespace {

// Telnet's IAC, the byte a telnet line doubles.
constexpr unsigned char kTelnetIac = 0xFF;

// One byte through the table: one load of the form and its length, one
// four-byte store.
inline char* Put(const TextTable& table, unsigned char c, char* to) {
  std::uint32_t form;
  std::memcpy(&form, &table.forms[c], sizeof form);
  std::memcpy(to, &form, sizeof form);
  return to + (std::endian::native == std::endian::little ? form >> 24 : form & 0xFF);
}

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

// The size (8 to 16) bytes left at p in one block, from two loads that
// overlap put together in registers: lanes from size on are zero.
Block LoadShort(const unsigned char* p, std::size_t size) {
  std::uint64_t low, high;
  std::memcpy(&low, p, 8);
  std::memcpy(&high, p + size - 8, 8);
  high = size > 8 ? high >> (8 * (16 - size)) : 0;
  using Words = std::uint64_t __attribute__((vector_size(16)));
  return reinterpret_cast<Block>(Words{low, high});
}

// Sixteen bytes at a time. A block without work is copied whole. In a block
// with work the bytes before the first such byte are copied, that byte goes
// through the table, and the next block starts after it; a block that
// starts with work (high bytes for a UTF-8 caller: box drawing) goes
// through the table whole.
template <bool kAnsi, bool kUtf8, bool kIac>
char* EncodePortable(const TextTable& table, const unsigned char* p, std::size_t n, char* to) {
  std::size_t i = 0;
  while (n - i >= 8) {
    const std::size_t size = std::min<std::size_t>(n - i, 16);
    Block v;
    if (size == 16) {
      std::memcpy(&v, p + i, sizeof v);
    } else {
      v = LoadShort(p + i, size);
    }
    const std::size_t clean = std::min(FirstSet(NeedsWork<kAnsi, kUtf8, kIac>(v)), size);
    if (clean == 0) {
      for (std::size_t k = 0; k < size; ++k) to = Put(table, p[i + k], to);
      i += size;
      continue;
    }
    std::memcpy(to, &v, sizeof v);
    to += clean;
    i += clean;
    if (clean < size) to = Put(table, p[i++], to);
  }
  for (; i < n; ++i) to = Put(table, p[i], to);
  return to;
}

#if defined(__x86_64__)
#define QUOR_SHUFFLES 1
// Sixteen bytes at once with the byte shuffles of SSSE3, chosen at run
// time: a block of box drawing (CP437 0xB0..0xDF, whose UTF-8 forms are
// all E2 X Y) becomes its forms in registers; rules and banners are long
// runs of it.
#define QUOR_SHUFFLE_TARGET __attribute__((target("ssse3")))

constexpr unsigned char kBoxFirst = 0xB0;
constexpr int kBoxCount = 0x30;
constexpr unsigned char kBoxLead = 0xE2;

// Where each byte of three registers of forms (E2 X Y for each of sixteen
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
      s.lead[at / 16][at % 16] = kBoxLead;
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

// The shuffles build the box forms from the table's planes but put the
// lead byte and the length themselves: a table whose box forms are not all
// three bytes from E2 gets another way.
bool BoxFormsFit(const TextTable& table) {
  for (int c = kBoxFirst; c < kBoxFirst + kBoxCount; ++c) {
    if (table.planes[3][c] != 3 || table.planes[0][c] != kBoxLead) return false;
  }
  return true;
}

QUOR_SHUFFLE_TARGET inline __m128i Load16(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

QUOR_SHUFFLE_TARGET inline void Store16(char* to, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v); }

QUOR_SHUFFLE_TARGET inline __m128i Splat16(unsigned char b) { return _mm_set1_epi8(static_cast<char>(b)); }

// The n bytes left at p (n < 16, and the piece at least 16 long, so that
// the sixteen before p + n are there), from lane 0 on; lanes n on are zero.
QUOR_SHUFFLE_TARGET inline __m128i LoadTail(const unsigned char* p, std::size_t n) {
  return _mm_shuffle_epi8(Load16(p + n - 16), Load16(kTailShift.data() + (16 - n)));
}

// Lanes below limit, unsigned: a signed compare on bytes with the top bit
// flipped.
QUOR_SHUFFLE_TARGET inline __m128i Below(__m128i v, unsigned char limit) {
  return _mm_cmplt_epi8(_mm_xor_si128(v, Splat16(0x80)), Splat16(limit ^ 0x80));
}

// The lanes whose byte does not go out as it is, as NeedsWork, for CP437.
template <bool kAnsi, bool kIac>
QUOR_SHUFFLE_TARGET inline unsigned ShuffleWork(__m128i v) {
  __m128i work = _mm_or_si128(_mm_cmpeq_epi8(v, Splat16('\n')), _mm_cmpeq_epi8(v, _mm_setzero_si128()));
  if constexpr (!kAnsi) work = _mm_or_si128(work, _mm_cmpeq_epi8(v, Splat16(0x1B)));
  if constexpr (kIac) work = _mm_or_si128(work, _mm_cmpeq_epi8(v, Splat16(kTelnetIac)));
  return static_cast<unsigned>(_mm_movemask_epi8(work));
}

// One block of CP437 text, left bytes from p on, v their first sixteen:
// copied whole up to its first byte with work, which goes through the
// table. Returns how many bytes it took.
template <bool kAnsi, bool kIac>
QUOR_SHUFFLE_TARGET inline std::size_t ShuffledCp437(const TextTable& table, __m128i v, const unsigned char* p,
                                                     std::size_t left, char*& to) {
  const unsigned limit = left >= 16 ? 0xFFFFu : (1u << left) - 1;
  const unsigned work = ShuffleWork<kAnsi, kIac>(v) & limit;
  Store16(to, v);
  // A branch, not the count, moves on past a clean block: taken as
  // predicted, the next block's load need not wait for this one's.
  if (work == 0 && left >= 16) {
    to += 16;
    return 16;
  }
  const auto clean = static_cast<std::size_t>(__builtin_ctz(work | ~limit));
  to += clean;
  if (clean == left) return clean;
  to = Put(table, p[clean], to);
  return clean + 1;
}

// Byte k (1 or 2) of the forms of sixteen box drawing bytes: the plane's
// three rows of sixteen, each looked up by the low nibble and kept in the
// lanes whose high nibble is that row's.
QUOR_SHUFFLE_TARGET inline __m128i BoxPlane(const TextTable& table, int k, __m128i low, const __m128i (&row)[3]) {
  const unsigned char* plane = table.planes[k].data() + kBoxFirst;
  __m128i got = _mm_setzero_si128();
  for (int t = 0; t < 3; ++t) {
    got = _mm_or_si128(got, _mm_and_si128(_mm_shuffle_epi8(Load16(plane + 16 * t), low), row[t]));
  }
  return got;
}

// The forms of sixteen box drawing bytes, 48 bytes at to; returns the end.
QUOR_SHUFFLE_TARGET inline char* BoxForms(const TextTable& table, __m128i v, char* to) {
  const __m128i low = _mm_and_si128(v, Splat16(0x0F));
  const __m128i high = _mm_and_si128(v, Splat16(0xF0));
  __m128i row[3];
  for (int t = 0; t < 3; ++t) row[t] = _mm_cmpeq_epi8(high, Splat16(static_cast<unsigned char>(kBoxFirst + 16 * t)));
  const __m128i x = BoxPlane(table, 1, low, row), y = BoxPlane(table, 2, low, row);
  const __m128i xyLow = _mm_unpacklo_epi8(x, y), xyHigh = _mm_unpackhi_epi8(x, y);
  for (int r = 0; r < 3; ++r) {
    __m128i out = _mm_or_si128(_mm_shuffle_epi8(xyLow, Load16(kBoxShuffles.low[r].data())),
                               _mm_shuffle_epi8(xyHigh, Load16(kBoxShuffles.high[r].data())));
    Store16(to + 16 * r, _mm_or_si128(out, Load16(kBoxShuffles.lead[r].data())));
  }
  return to + 48;
}

// One block of text for a UTF-8 caller, as ShuffledCp437: printable ASCII
// goes out as it is, box drawing through the shuffles, any other block
// through the table. Sorting the lanes of a mixed block in registers was
// tried and was slower than the table.
QUOR_SHUFFLE_TARGET inline std::size_t ShuffledUtf8(const TextTable& table, __m128i v, const unsigned char* p,
                                                    std::size_t left, char*& to) {
  const std::size_t lanes = std::min<std::size_t>(left, 16);
  const __m128i pastEnd = left >= 16 ? _mm_setzero_si128() : Load16(kPastEnd.data() + (16 - left));
  const __m128i ascii = _mm_or_si128(_mm_andnot_si128(Below(v, 0x20), Below(v, 0x7F)), pastEnd);
  if (_mm_movemask_epi8(ascii) == 0xFFFF) {
    Store16(to, v);
    to += lanes;
    return lanes;
  }
  const __m128i box = Below(_mm_sub_epi8(v, Splat16(kBoxFirst)), kBoxCount);
  if (_mm_movemask_epi8(box) != 0xFFFF) {
    for (std::size_t k = 0; k < lanes; ++k) to = Put(table, p[k], to);
    return lanes;
  }
  to = BoxForms(table, v, to);
  return 16;
}

template <bool kAnsi, bool kUtf8, bool kIac>
QUOR_SHUFFLE_TARGET char* EncodeShuffled(const TextTable& table, const unsigned char* p, std::size_t n, char* to) {
  if (n < 16) {
    // Too short for a register without reading past the text.
    for (std::size_t i = 0; i < n; ++i) to = Put(table, p[i], to);
    return to;
  }
  std::size_t i = 0;
  while (i < n) {
    const std::size_t left = n - i;
    const __m128i v = left >= 16 ? Load16(p + i) : LoadTail(p + i, left);
    if constexpr (kUtf8) {
      i += ShuffledUtf8(table, v, p + i, left, to);
    } else {
      i += ShuffledCp437<kAnsi, kIac>(table, v, p + i, left, to);
    }
  }
  return to;
}

bool HasShuffles() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif

#if defined(__x86_64__)
#define QUOR_WIDE 1
// Sixty-four bytes at once, with the byte permutes and the squeeze of
// AVX-512 (VBMI, VBMI2), chosen at run time.
#define QUOR_WIDE_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))
// gcc 12 takes the undefined lanes an AVX-512 insert starts from
// (_mm512_undefined_epi32) for an uninitialized read.
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

QUOR_WIDE_TARGET inline __m512i Splat(unsigned char b) { return _mm512_set1_epi8(static_cast<char>(b)); }

QUOR_WIDE_TARGET inline __m512i Load64(const void* p) { return _mm512_loadu_si512(p); }

// Lanes 0 .. n-1 (n <= 64).
QUOR_WIDE_TARGET inline std::uint64_t FirstLanes(std::size_t n) { return _bzhi_u64(~std::uint64_t{0}, n); }

// Lane k of an index counting up from 0.
constexpr std::array<unsigned char, 64> kLanes = [] {
  std::array<unsigned char, 64> lanes{};
  for (int k = 0; k < 64; ++k) lanes[k] = static_cast<unsigned char>(k);
  return lanes;
}();

// The lanes bytes at p (0 < lanes <= 64) in one register, lanes from there
// on zero, read without reading past them and without a masked load, which
// costs dozens of cycles on some processors. from: how many bytes before p
// may be read (past whole blocks of this piece of text). Two loads of a
// width w that overlap (lanes w .. 2w-1 from p + lanes - w), or one that
// ends at the text's end, shifted down.
QUOR_WIDE_TARGET inline __m512i LoadPart(const unsigned char* p, std::size_t lanes, std::size_t from) {
  if (lanes == 64) return Load64(p);
  const __m512i count = Load64(kLanes.data());
  const __mmask64 valid = FirstLanes(lanes);
  if (from + lanes >= 64) {
    const __m512i shift = _mm512_add_epi8(count, Splat(static_cast<unsigned char>(64 - lanes)));
    return _mm512_maskz_permutexvar_epi8(valid, shift, Load64(p + lanes - 64));
  }
  __m512i both;
  std::size_t width;
  if (lanes >= 32) {
    width = 32;
    // The masked insert, all lanes kept: the plain one passes gcc an
    // undefined register it then warns of.
    const __m512i low = _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    both = _mm512_mask_inserti64x4(low, 0xFF, low, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + lanes - 32)),
                                   1);
  } else if (lanes >= 16) {
    width = 16;
    both = _mm512_castsi256_si512(_mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + lanes - 16),
                                                      reinterpret_cast<const __m128i*>(p)));
  } else if (lanes >= 8) {
    width = 8;
    std::uint64_t low, high;
    std::memcpy(&low, p, 8);
    std::memcpy(&high, p + lanes - 8, 8);
    both = _mm512_castsi128_si512(_mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low)));
  } else {
    std::uint64_t bytes = 0;
    for (std::size_t k = 0; k < lanes; ++k) bytes |= std::uint64_t{p[k]} << (8 * k);
    return _mm512_castsi128_si512(_mm_cvtsi64_si128(static_cast<long long>(bytes)));
  }
  const __mmask64 upper = ~FirstLanes(width);
  const __m512i at = _mm512_mask_add_epi8(count, upper, count, Splat(static_cast<unsigned char>(2 * width - lanes)));
  return _mm512_maskz_permutexvar_epi8(valid, at, both);
}

// The lanes whose byte does not go out as it is, as NeedsWork.
template <bool kAnsi, bool kUtf8, bool kIac>
QUOR_WIDE_TARGET std::uint64_t WideWork(__m512i v) {
  if constexpr (kUtf8) {
    return _mm512_cmplt_epu8_mask(v, Splat(0x20)) | _mm512_cmpge_epu8_mask(v, Splat(0x7F));
  } else {
    std::uint64_t work = _mm512_cmpeq_epi8_mask(v, Splat('\n')) | _mm512_cmpeq_epi8_mask(v, Splat(0));
    if constexpr (!kAnsi) work |= _mm512_cmpeq_epi8_mask(v, Splat(0x1B));
    if constexpr (kIac) work |= _mm512_cmpeq_epi8_mask(v, Splat(kTelnetIac));
    return work;
  }
}

// Byte k of each lane's form: its plane of 256 bytes, four registers,
// permuted by the lane's low seven bits, the half chosen by the top bit.
QUOR_WIDE_TARGET inline __m512i Look(const TextTable& table, int k, __m512i v, __mmask64 high) {
  const unsigned char* plane = table.planes[k].data();
  const __m512i low = _mm512_permutex2var_epi8(Load64(plane), v, Load64(plane + 64));
  const __m512i up = _mm512_permutex2var_epi8(Load64(plane + 128), v, Load64(plane + 192));
  return _mm512_mask_blend_epi8(high, low, up);
}

// Sixteen lanes' three form bytes side by side, byte j of lane i at 3i + j:
// where each comes from in bytes 0 and 1 (the second register from 64 on),
// and in byte 2, for each group of sixteen lanes.
struct SideBySide {
  std::array<std::array<unsigned char, 64>, 4> first{}, third{};
};
constexpr SideBySide MakeSideBySide() {
  SideBySide s;
  for (int group = 0; group < 4; ++group) {
    for (int at = 0; at < 48; ++at) {
      const int lane = 16 * group + at / 3;
      if (at % 3 == 2) {
        s.third[group][at] = static_cast<unsigned char>(lane);
      } else {
        s.first[group][at] = static_cast<unsigned char>(lane + 64 * (at % 3));
      }
    }
  }
  return s;
}
constexpr SideBySide kSideBySide = MakeSideBySide();
// Bit 3i + j of a group's 48 bytes, for j = 0.
constexpr std::uint64_t kEveryThird = 0x249249249249;

// The forms of the lanes of v (those past the text are zero, which has no
// form): each form's three bytes looked up, put side by side sixteen lanes
// at a time, and the bytes past each form's length squeezed out.
// Apart from the loop that calls it, which then keeps no register of 64
// bytes over a call and needs no frame aligned for one: v is read again.
[[gnu::noinline]] QUOR_WIDE_TARGET char* WideForms(const TextTable& table, const unsigned char* p, std::size_t lanes,
                                                   std::size_t from, char* to) {
  const __m512i v = LoadPart(p, lanes, from);
  const __mmask64 high = _mm512_movepi8_mask(v);
  const __m512i first = Look(table, 0, v, high), second = Look(table, 1, v, high), third = Look(table, 2, v, high);
  const __m512i length = Look(table, 3, v, high);
  const std::uint64_t longer[3] = {_mm512_cmpge_epu8_mask(length, Splat(1)), _mm512_cmpge_epu8_mask(length, Splat(2)),
                                   _mm512_cmpge_epu8_mask(length, Splat(3))};
  for (std::size_t group = 0; 16 * group < lanes; ++group) {
    __m512i side = _mm512_permutex2var_epi8(first, Load64(kSideBySide.first[group].data()), second);
    side = _mm512_mask_permutexvar_epi8(side, kEveryThird << 2, Load64(kSideBySide.third[group].data()), third);
    std::uint64_t keep = 0;
    for (int j = 0; j < 3; ++j) keep |= _pdep_u64((longer[j] >> (16 * group)) & 0xFFFF, kEveryThird << j);
    _mm512_storeu_si512(to, _mm512_maskz_compress_epi8(keep, side));
    to += std::popcount(keep);
  }
  return to;
}

// Up to this many bytes with work in a block are put one by one, the plain
// bytes between them copied; more, and the whole block is looked up.
constexpr int kFewWork = 3;

template <bool kAnsi, bool kUtf8, bool kIac>
QUOR_WIDE_TARGET char* EncodeWide(const TextTable& table, const unsigned char* p, std::size_t n, char* to) {
  std::size_t i = 0;
  while (i < n) {
    const std::size_t lanes = std::min<std::size_t>(n - i, 64);
    const std::uint64_t valid = FirstLanes(lanes);
    const __m512i v = LoadPart(p + i, lanes, i);
    const std::uint64_t work = WideWork<kAnsi, kUtf8, kIac>(v) & valid;
    _mm512_storeu_si512(to, v);
    if (work == 0) {
      to += lanes;
      i += lanes;
    } else if (std::popcount(work) > kFewWork) {
      to = WideForms(table, p + i, lanes, i, to);
      i += lanes;
    } else {
      const auto clean = static_cast<std::size_t>(std::countr_zero(work));
      to = Put(table, p[i + clean], to + clean);
      i += clean + 1;
    }
  }
  return to;
}

bool HasWide() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
                          __builtin_cpu_supports("bmi2");
  return has;
}
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
#endif

// One way's six kernels, by the table's rules (a UTF-8 caller gets no 0xFF
// to double).
template <template <bool, bool, bool> class Way>
EncodeFn Pick(const TextTable& table) {
  if (table.utf8) return table.ansi ? Way<true, true, false>::kFn : Way<false, true, false>::kFn;
  if (table.doubleIac) return table.ansi ? Way<true, false, true>::kFn : Way<false, false, true>::kFn;
  return table.ansi ? Way<true, false, false>::kFn : Way<false, false, false>::kFn;
}

template <bool kAnsi, bool kUtf8, bool kIac>
struct PortableWay {
  static constexpr EncodeFn kFn = EncodePortable<kAnsi, kUtf8, kIac>;
};

#ifdef QUOR_SHUFFLES
template <bool kAnsi, bool kUtf8, bool kIac>
struct ShuffleWay {
  static constexpr EncodeFn kFn = EncodeShuffled<kAnsi, kUtf8, kIac>;
};
#endif

#ifdef QUOR_WIDE
template <bool kAnsi, bool kUtf8, bool kIac>
struct WideWay {
  static constexpr EncodeFn kFn = EncodeWide<kAnsi, kUtf8, kIac>;
};
#endif

}  // namespace

FastWay BestWay() {
#ifdef QUOR_WIDE
  if (HasWide()) return FastWay::kWide;
#endif
#ifdef QUOR_SHUFFLES
  if (HasShuffles()) return FastWay::kShuffle;
#endif
  return FastWay::kPortable;
}

EncodeFn FastEncoder(const TextTable& table, FastWay most) {
  [[maybe_unused]] const FastWay way = std::min(most, BestWay());
#ifdef QUOR_WIDE
  if (way == FastWay::kWide) return Pick<WideWay>(table);
#endif
#ifdef QUOR_SHUFFLES
  if (way == FastWay::kShuffle && (!table.utf8 || BoxFormsFit(table))) return Pick<ShuffleWay>(table);
#endif
  return Pick<PortableWay>(table);
}

std::size_t PlainRun(const unsigned char* p, std::size_t n, bool utf8) {
  std::size_t run = 0;
  for (; run + 16 <= n; run += 16) {
    Block v;
    std::memcpy(&v, p + run, sizeof v);
    const std::size_t clean = FirstSet(static_cast<Block>(utf8 ? (v < 0x20) | (v >= 0x7F) : (v < 0x20)));
    if (clean < 16) return run + clean;
  }
  while (run < n && p[run] >= 0x20 && (!utf8 || p[run] < 0x7F)) ++run;
  return run;
}

}  // namespace quor::terminal
