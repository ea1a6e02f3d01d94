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
    both = _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))),
                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + lanes - 32)), 1);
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

#ifdef QUOR_WIDE
template <bool kAnsi, bool kUtf8, bool kIac>
struct WideWay {
  static constexpr EncodeFn kFn = EncodeWide<kAnsi, kUtf8, kIac>;
};
#endif

}  // namespace

EncodeFn FastEncoder(const TextTable& table, bool portable) {
#ifdef QUOR_WIDE
  if (!portable && HasWide()) return Pick<WideWay>(table);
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
