// The gossip newsletter's phrase tables. Each fragment carries its own
// leading and trailing separators, so an item is their plain concatenation;
// no fragment holds a line feed and no word in one is longer than 19
// characters.
#pragma once

#include <array>

namespace quor::gossip {

// A full name, no blank before or after it.
extern const std::array<const char*, 39> kPersons;
// Begins with a blank (one with a comma) and ends with a preposition or
// verb and one blank.
extern const std::array<const char*, 28> kActions;
// Begins with a blank, no punctuation after it.
extern const std::array<const char*, 10> kTimes;
// Whole sentences, ending with a full stop and one blank.
extern const std::array<const char*, 22> kComments;
// The rest of a sentence whose subject is the surname: begins with a blank,
// a comma or "'s".
extern const std::array<const char*, 40> kRemarks;
// A whole joke weather report, no blank before or after it.
extern const std::array<const char*, 22> kWeather;

}  // namespace quor::gossip
