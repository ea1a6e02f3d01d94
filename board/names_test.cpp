#include "board/names.h"

#include <gtest/gtest.h>

namespace quor::board {
namespace {

TEST(Names, TheStoredForm) {
  struct Case {
    const char* given;
    const char* stored;
  };
  const Case cases[] = {
      {"Jane Doe", "Jane Doe"},
      {"  Jane   Doe ", "Jane Doe"},
      {"J\xc3\xb6rg M\xc3\xbcller", "J\xc3\xb6rg M\xc3\xbcller"},
      {"Jo\xcc\x88rg", "J\xc3\xb6rg"},                          // o + combining diaeresis: NFC
      {"J\x94rg M\x81ller", "J\xc3\xb6rg M\xc3\xbcller"},       // CP437 bytes, not UTF-8
      {"Jane\xc2\xa0\xe2\x80\x83" "Doe", "Jane Doe"},           // NBSP and EM SPACE are blanks
      {"O\xe2\x80\x99" "Brien", "O\xe2\x80\x99" "Brien"},       // the apostrophe is the caller's own
      {"\xef\xbc\xa1nn", "\xef\xbc\xa1nn"},                     // full-width A stays as typed
      {"Tab\there", "Tab\there"},                               // controls are for RefusalOf to see
      {"", ""},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalName(c.given), c.stored) << c.given;
}

TEST(Names, TypedAtACp437Terminal) {
  EXPECT_EQ(NameFromCp437(" J\x94rg  M\x81ller "), "J\xc3\xb6rg M\xc3\xbcller");
  // Bytes that happen to be UTF-8 too are still CP437: "├⌐".
  EXPECT_EQ(NameFromCp437("\xc3\xa9"), "\xe2\x94\x9c\xe2\x8c\x90");
  EXPECT_EQ(NameFromCp437("Ann\xff" "Lee"), "Ann Lee");  // CP437's 0xFF is a no-break space
}

// Names a stranger might take to pass for someone: each is one name with
// the first, and the last group's are not.
TEST(Names, OneNameByItsKey) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"Jane Doe", "jane doe", true},
      {"Jane Doe", " JANE   DOE ", true},
      {"J\xc3\xb6rg M\xc3\xbcller", "j\xc3\xb6rg  m\xc3\xbcller", true},
      {"J\xc3\xb6rg M\xc3\xbcller", "J\xc3\x96RG M\xc3\x9cLLER", true},
      {"J\xc3\xb6rg M\xc3\xbcller", "J\x94rg M\x81ller", true},              // CP437 bytes
      {"J\xc3\xb6rg", "Jo\xcc\x88rg", true},                                // decomposed
      {"O'Brien", "O\xe2\x80\x99" "Brien", true},                           // right single quote
      {"O'Brien", "O`Brien", true},
      {"O'Brien", "O\xca\xbc" "Brien", true},                               // modifier apostrophe
      {"Ann \"Bo\" Lee", "Ann \xe2\x80\x9c" "Bo\xe2\x80\x9d Lee", true},    // curly double quotes
      {"Mary-Ann", "Mary\xe2\x80\x93" "Ann", true},                         // en dash
      {"Mary-Ann", "Mary\xe2\x88\x92" "Ann", true},                         // minus sign
      {"Mary-Ann", "Mary\xe2\x80\x90" "Ann", true},                         // hyphen
      {"Jane Doe", "Jane\xc2\xa0" "Doe", true},                             // no-break space
      {"Jane Doe", "Jane\xe3\x80\x80" "Doe", true},                         // ideographic space
      {"Jane Doe", "Ja\xe2\x80\x8bne Doe", true},                           // zero-width space
      {"Jane Doe", "\xe2\x80\xae" "Jane Doe", true},                        // right-to-left override
      {"Jane Doe", "Ja\xc2\xadne Doe", true},                               // soft hyphen
      {"Jane Doe", "\xef\xbc\xaa\xef\xbd\x81ne Doe", true},                 // full-width "Ja"
      {"Jane Doe", "Jane\tDoe", true},
      {"Strauss", "Strau\xc3\x9f", true},                                   // ß folds to ss
      {"Hans", "\xe2\x84\x8c" "ans", true},                                 // black-letter H
      {"Sysop", "Sys0p", false},
      {"J\xc3\xb6rg", "Jorg", false},
      {"Jane Doe", "Jane Do", false},
      {"Jane Doe", "JaneDoe", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsSameName(c.a, c.b), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(NameKey(NormalName(c.b)), NameKey(c.b)) << c.b;  // storing changes no key
  }
}

// The plain-ASCII shortcut gives what the tables give.
TEST(Names, AsciiKeysAreTheTablesKeys) {
  for (int c = 0; c < 0x80; ++c) {
    const std::string ascii = std::string("a") + static_cast<char>(c) + "b";
    // The same text with a character outside ASCII that the key drops.
    const std::string wide = ascii + "\xe2\x80\x8b";
    EXPECT_EQ(NameKey(ascii), NameKey(wide)) << c;
  }
}

}  // namespace
}  // namespace quor::board
