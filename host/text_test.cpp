/*
 * Checks the shared text helpers, a few at compile time and the rest through tables of inputs and
 * expected results. The rows gather at the edges: the bytes beside a range, blanks against tabs,
 * bytes above 0x7F, and the first number past each limit. A row prints its input on failure, so
 * one loop can serve many cases.
 */
#include "host/text.h"

#include <gtest/gtest.h>

#include <climits>

namespace quor {
namespace {

// '`' and '{' are the bytes just before 'a' and just after 'z', so a range off by one stops the
// build.
static_assert(Upper('a') == 'A' && Upper('z') == 'Z' && Upper('`') == '`' && Upper('{') == '{');
static_assert(Trim(" \t x y\t ") == "x y");
// Digits are subtracted as they are read (-9, -92, -922), so the lowest value is reached without
// its positive twin, which long cannot hold. The literal expects a 64-bit long.
static_assert(Number("-9223372036854775808") == LONG_MIN);

TEST(TextTest, UpperChangesAsciiLettersOnly) {
  EXPECT_EQ(Upper(""), "");
  EXPECT_EQ(Upper("door32.sys"), "DOOR32.SYS");
  EXPECT_EQ(Upper("Ab@[`{z~"), "AB@[`{Z~");
  // CP437 letters (\x81 is u-umlaut, \xA4 n-tilde) and UTF-8 bytes stay.
  EXPECT_EQ(Upper("\x81\xA4\xC3\xA9\xFF"), "\x81\xA4\xC3\xA9\xFF");
  // The explicit length keeps the NUL inside the text; from the bare pointer the view would end
  // after "a".
  EXPECT_EQ(Upper(std::string_view("a\0b", 3)), std::string("A\0B", 3));
}

TEST(TextTest, ControlBytesAndCodePoints) {
  struct Case {
    unsigned code;
    bool byte;   // IsControl of the byte
    bool point;  // IsControlCode of the code point
  };
  // The two rules part at 0x80 to 0x9F: glyphs as CP437 bytes, C1 controls as code points.
  for (const Case& c : {Case{0x00, true, true}, Case{0x09, true, true}, Case{0x1B, true, true},
                        Case{0x1F, true, true}, Case{0x20, false, false}, Case{0x7E, false, false},
                        Case{0x7F, true, true}, Case{0x80, false, true}, Case{0x9F, false, true},
                        Case{0xA0, false, false}, Case{0xB3, false, false}, Case{0xFF, false, false}}) {
    // Where char is signed, 0x80 becomes negative here; IsControl must compare it as unsigned or
    // it would pass for a byte below 0x20.
    EXPECT_EQ(IsControl(static_cast<char>(c.code)), c.byte) << c.code;
    EXPECT_EQ(IsControlCode(c.code), c.point) << c.code;
  }
  // The house glyph CP437 shows for byte 0x7F: a control as that byte, but not as this code point.
  EXPECT_FALSE(IsControlCode(0x2302));
}

TEST(TextTest, TrimsTakeTheirOwnBlanks) {
  struct Case {
    std::string_view text, trim, left, blanks;
  };
  for (const Case& c : {
           // In " \t \t" TrimBlanks takes the first blank and stops at the tab, leaving "\t \t".
           // Line ends are not trimmed by any of the three.
           Case{"", "", "", ""},
           Case{"   ", "", "", ""},
           Case{" \t \t", "", "", "\t \t"},
           Case{"x", "x", "x", "x"},
           Case{"  a b  ", "a b", "a b  ", "a b"},
           Case{"\ta\t", "a", "a\t", "\ta\t"},
           Case{" \r\n", "\r\n", "\r\n", "\r\n"},
           Case{"\xFF \xFF", "\xFF \xFF", "\xFF \xFF", "\xFF \xFF"},  // 0xFF is no blank in CP437 here
       }) {
    EXPECT_EQ(Trim(c.text), c.trim) << '"' << c.text << '"';
    EXPECT_EQ(TrimLeft(c.text), c.left) << '"' << c.text << '"';
    EXPECT_EQ(TrimBlanks(c.text), c.blanks) << '"' << c.text << '"';
  }
}

TEST(TextTest, NumberReadsAsStrtolDoes) {
  struct Case {
    std::string_view text;
    std::optional<long> value;
  };
  for (const Case& c : {
           // One sign is taken, then only digits may follow, so "+-1" fails at its '-'. "\xB3" and
           // "1" are separate literals because a hex escape would swallow the digit.
           Case{"", std::nullopt},
           Case{"   ", std::nullopt},
           Case{"0", 0},
           Case{"007", 7},
           Case{"42", 42},
           Case{"+42", 42},
           Case{"-42", -42},
           Case{" \t\n\v\f\r42", 42},
           Case{"42 ", std::nullopt},
           Case{"4 2", std::nullopt},
           Case{"+", std::nullopt},
           Case{"-", std::nullopt},
           Case{"+-1", std::nullopt},
           Case{"--1", std::nullopt},
           Case{"- 1", std::nullopt},
           Case{"0x10", std::nullopt},
           Case{"1e3", std::nullopt},
           Case{"\xB3" "1", std::nullopt},
           Case{"1\xFF", std::nullopt},
           Case{"9223372036854775807", LONG_MAX},
           Case{"9223372036854775808", std::nullopt},
           Case{"-9223372036854775808", LONG_MIN},
           Case{"-9223372036854775809", std::nullopt},
           Case{"99999999999999999999999", std::nullopt},
       }) {
    // An empty optional equals only another empty one, so a refused text cannot pass for 0.
    EXPECT_EQ(Number(c.text), c.value) << '"' << c.text << '"';
  }
}

TEST(TextTest, NumberBoundsAreInclusive) {
  EXPECT_EQ(Number("1", 1, 9), 1);
  EXPECT_EQ(Number("9", 1, 9), 9);
  EXPECT_EQ(Number("0", 1, 9), std::nullopt);
  EXPECT_EQ(Number("10", 1, 9), std::nullopt);
  EXPECT_EQ(Number("-32768", -32768, 32767), -32768);
  // Reads well as a long and is refused by the low bound alone.
  EXPECT_EQ(Number("-32769", -32768, 32767), std::nullopt);
}

TEST(TextTest, StrictNumberTakesOnlyAMinusAndDigits) {
  struct Case {
    std::string_view text;
    std::optional<int> value;
  };
  for (const Case& c : {
           // For "2147483648" the value reaches -2147483648, which fits, and is refused only
           // because no minus was given. For "-2147483649" the check before the last digit
           // refuses: -214748364 is below (-2147483648 + 9) / 10, which is -214748363.
           Case{"", std::nullopt},
           Case{" ", std::nullopt},
           Case{"0", 0},
           Case{"-0", 0},
           Case{"2323", 2323},
           Case{"-5", -5},
           Case{"+5", std::nullopt},
           Case{" 5", std::nullopt},
           Case{"5 ", std::nullopt},
           Case{"-", std::nullopt},
           Case{"--5", std::nullopt},
           Case{"5\xFF", std::nullopt},
           Case{"2147483647", INT_MAX},
           Case{"2147483648", std::nullopt},
           Case{"-2147483648", INT_MIN},
           Case{"-2147483649", std::nullopt},
       }) {
    EXPECT_EQ(StrictNumber(c.text), c.value) << '"' << c.text << '"';
  }
  // The limits follow the type asked for: as the default int, this text would give none.
  EXPECT_EQ(StrictNumber<long long>("-9223372036854775808"), LLONG_MIN);
  EXPECT_EQ(StrictNumber<long long>("9223372036854775808"), std::nullopt);
}

}  // namespace
}  // namespace quor
