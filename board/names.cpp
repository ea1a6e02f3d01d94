#include "board/names.h"

#include <unicase.h>
#include <unictype.h>
#include <uninorm.h>
#include <unistr.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "host/cp437.h"

namespace quor::board {
namespace {

bool IsAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Runs of blanks as one, none at the edges.
std::string Collapsed(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out.push_back(c);
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

const std::uint8_t* Bytes(std::string_view text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

// What libunistring made (malloc'd, length bytes), as a string; text itself
// when it could not (no memory).
std::string Taken(std::uint8_t* made, std::size_t length, std::string_view text) {
  if (made == nullptr) return std::string(text);
  std::string out(reinterpret_cast<const char*>(made), length);
  std::free(made);
  return out;
}

std::string Normalized(uninorm_t form, std::string_view utf8) {
  std::size_t length = 0;
  std::uint8_t* made = u8_normalize(form, Bytes(utf8), utf8.size(), nullptr, &length);
  return Taken(made, length, utf8);
}

std::string Folded(std::string_view utf8) {
  std::size_t length = 0;
  std::uint8_t* made = u8_casefold(Bytes(utf8), utf8.size(), nullptr, UNINORM_NFKC, nullptr, &length);
  return Taken(made, length, utf8);
}

// Each code point of utf8 through map, which returns the one to keep, or
// 0 to drop it.
template <typename Map>
std::string Mapped(std::string_view utf8, Map map) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    ucs4_t code = 0;
    at += static_cast<std::size_t>(u8_mbtouc(&code, Bytes(utf8) + at, utf8.size() - at));
    code = map(code);
    if (code == 0) continue;
    std::uint8_t bytes[6];
    const int length = u8_uctomb(bytes, code, sizeof bytes);
    if (length > 0) out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
  }
  return out;
}

bool IsBlank(ucs4_t code) {
  return code == ' ' || uc_is_general_category(code, UC_SPACE_SEPARATOR);
}

// The ASCII form of punctuation that looks like it, else code itself.
ucs4_t PlainPunctuation(ucs4_t code) {
  switch (code) {
    case 0x0060: case 0x00B4: case 0x02B9: case 0x02BB: case 0x02BC: case 0x02BD: case 0x02C8: case 0x02CA:
    case 0x02CB: case 0x2018: case 0x2019: case 0x201A: case 0x201B: case 0x2032: case 0x2035:
      return '\'';
    case 0x02BA: case 0x02DD: case 0x201C: case 0x201D: case 0x201E: case 0x201F: case 0x2033: case 0x2036:
      return '"';
    case 0x02D7: case 0x2010: case 0x2011: case 0x2012: case 0x2013: case 0x2014: case 0x2015: case 0x2043:
    case 0x2212:
      return '-';
    default:
      return code;
  }
}

// Controls and invisible characters are nothing; white space a blank.
ucs4_t Visible(ucs4_t code) {
  if (uc_is_property_white_space(code)) return ' ';
  if (code < 0x20 || (code >= 0x7F && code < 0xA0)) return 0;
  return uc_is_property_default_ignorable_code_point(code) ? 0 : code;
}

std::string AsciiKey(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      out.push_back(' ');
    } else if (c == '`') {
      out.push_back('\'');
    } else if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (c > 0x20 && c < 0x7F) {
      out.push_back(c);
    }
  }
  return Collapsed(out);
}

}  // namespace

std::string NormalName(std::string_view text) {
  const std::string utf8 = AsUtf8(text);
  if (IsAscii(utf8)) return Collapsed(utf8);
  return Collapsed(Mapped(Normalized(UNINORM_NFC, utf8), [](ucs4_t code) { return IsBlank(code) ? ' ' : code; }));
}

std::string ComposedText(std::string_view text) {
  // Every character NFC may change is at U+0300 or later: lead bytes from 0xCC.
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0xCC; });
  if (plain || !IsUtf8(text)) return std::string(text);
  return Normalized(UNINORM_NFC, text);
}

std::string NameFromCp437(std::string_view cp437) { return NormalName(Cp437ToUtf8(cp437)); }

std::string NameKey(std::string_view text) {
  const std::string utf8 = AsUtf8(text);
  // Most names are plain ASCII: the same key without the tables.
  if (IsAscii(utf8)) return AsciiKey(utf8);
  // Compatibility forms first, so that a letter they give ("ℌ" is "H") is
  // folded too.
  const std::string folded = Folded(Normalized(UNINORM_NFKC, Mapped(utf8, Visible)));
  return Collapsed(Mapped(folded, [](ucs4_t code) { return PlainPunctuation(Visible(code)); }));
}

}  // namespace quor::board
