// The encoder's fast ways over module text, a block of bytes at a time, each
// giving the bytes that its table gives one byte at a time. Which way runs
// is chosen in one place, FastEncoder, by what the processor has.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quor::terminal {

// What one byte becomes on the way out: up to three bytes (none for a byte
// that is dropped), the length last, so that one four-byte store puts any
// form.
struct TextForm {
  char bytes[3] = {};
  std::uint8_t length = 0;
};

// The forms of all 256 bytes for one kind of caller. The rules say which
// bytes go out as they are, so that a block of them is found and copied at
// once; the planes hold the forms again, byte k of every form in plane k
// and the lengths in plane 3, for the ways that look up many bytes at once.
struct TextTable {
  bool ansi = false;
  bool utf8 = false;
  bool doubleIac = false;
  std::array<TextForm, 256> forms{};
  std::array<std::array<unsigned char, 256>, 4> planes{};
};

// Room a fast way may write past the end of what it gives: a register
// stored whole.
constexpr std::size_t kEncodeSlack = 64;

// Writes the forms of the n bytes at p at to, which has room for the
// longest forms of all n and kEncodeSlack more; returns the end.
using EncodeFn = char* (*)(const TextTable& table, const unsigned char* p, std::size_t n, char* to);

// The fast ways, slowest first: the way for a processor without
// instructions of its own (what the others are checked against), 16-byte
// byte shuffles (SSSE3), 64-byte permutes (AVX-512 VBMI2).
enum class FastWay { kPortable, kShuffle, kWide };

// The fastest way this processor has.
FastWay BestWay();

// The fastest way for table on this processor, no faster than most: tests
// and benchmarks ask for each slower way by name.
EncodeFn FastEncoder(const TextTable& table, FastWay most = FastWay::kWide);

// How many bytes from p on are printable, as display-file content passes
// them: 0x20 and up, for a UTF-8 caller below 0x7F only.
std::size_t PlainRun(const unsigned char* p, std::size_t n, bool utf8);

}  // namespace quor::terminal
