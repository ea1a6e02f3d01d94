// Small rules on text bytes that several parts of the host share, each with
// one meaning. Bytes are CP437 or UTF-8: what lies above 0x7F is never a
// letter to change or a control, and no locale is looked at.
#pragma once

#include <climits>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace quor {

// a..z to A..Z, every other byte as it is.
constexpr char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Upper(c);
  return out;
}

// A C0 control byte or DEL; CP437's bytes from 0x80 are glyphs.
constexpr bool IsControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// A control code point: C0, DEL and, in Unicode text, C1 (U+0080..U+009F).
constexpr bool IsControlCode(char32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

// Blanks and tabs off both ends, as a line of a drop file or of quor.ini is read.
constexpr std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Blanks and tabs off the start only.
constexpr std::string_view TrimLeft(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

// Blanks only off both ends: a tab is kept, where it is text of its own.
constexpr std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

namespace text_detail {

// Digits to the end of text, at least one, as T; none past T's range. The
// value is built on the negative side, which holds T's lowest.
template <class T>
constexpr std::optional<T> Digits(std::string_view text, bool negative) {
  static_assert(std::is_signed_v<T>);
  if (text.empty()) return std::nullopt;
  T value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const T digit = static_cast<T>(c - '0');
    if (value < (std::numeric_limits<T>::min() + digit) / 10) return std::nullopt;
    value = static_cast<T>(value * 10 - digit);
  }
  if (!negative && value < -std::numeric_limits<T>::max()) return std::nullopt;
  return negative ? value : static_cast<T>(-value);
}

}  // namespace text_detail

// A whole decimal number as strtol reads one: white space before it, a
// sign, digits to the end of text; none when text is empty, is no number or
// is outside [low, high]. Typed numbers and quor.ini's are read so.
constexpr std::optional<long> Number(std::string_view text, long low = LONG_MIN, long high = LONG_MAX) {
  while (!text.empty() && (text.front() == ' ' || (text.front() >= '\t' && text.front() <= '\r'))) {
    text.remove_prefix(1);
  }
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  const auto value = text_detail::Digits<long>(text, negative);
  if (!value || *value < low || *value > high) return std::nullopt;
  return value;
}

// A number that is nothing else: a minus or none, then digits to the end
// of text (no blanks, no plus), within T.
template <class T = int>
constexpr std::optional<T> StrictNumber(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  return text_detail::Digits<T>(text, negative);
}

}  // namespace quor
