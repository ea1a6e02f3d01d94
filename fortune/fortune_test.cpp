#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fortune/sayings.h"
#include "testing/testing.h"
#include "testing/trace_lines.h"

namespace quor::fortune {
namespace {

using quor::testing::RunVisit;
using quor::testing::TestBoard;

constexpr char kDash = '\xC4';  // CP437 for U+2500
const std::string kAttribution = "\xC4\xC4 ";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines(1);
  for (const char c : text) {
    if (c == '\n') {
      lines.emplace_back();
    } else {
      lines.back() += c;
    }
  }
  return lines;
}

std::vector<std::string> Table() {
  std::vector<std::string> table;
  for (int i = 0; i < kSayingCount; ++i) table.emplace_back(Saying(i));
  return table;
}

TEST(FortuneTable, HasTheSayingsInTheirForms) {
  const auto table = Table();
  ASSERT_EQ(table.size(), 399u);
  EXPECT_EQ(std::set<std::string>(table.begin(), table.end()).size(), 399u) << "all different";

  std::size_t shortest = 999, longest = 0, longestLine = 0;
  int multiLine = 0, twoLines = 0, attributed = 0, needStop = 0;
  int mostLines = 0;
  std::string tallest;
  for (const auto& s : table) {
    SCOPED_TRACE(s);
    shortest = std::min(shortest, s.size());
    longest = std::max(longest, s.size());
    for (const char c : s) {
      const auto u = static_cast<unsigned char>(c);
      EXPECT_TRUE(c == '\n' || c == kDash || (u >= 0x20 && u < 0x7F)) << "byte " << int(u);
    }
    const auto lines = Lines(s);
    // As shown: the first line indented three blanks, a full stop added.
    const auto end = static_cast<unsigned char>(s.back());
    const bool stop = end >= 0x41 && end <= 0x7F;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::size_t shown = lines[i].size() + (i == 0 ? 3 : 0) + (i + 1 == lines.size() && stop ? 1 : 0);
      longestLine = std::max(longestLine, shown);
    }
    const int count = static_cast<int>(lines.size());
    multiLine += count > 1;
    twoLines += count == 2;
    if (count > mostLines) mostLines = count, tallest = s;

    // The dash appears only as the attribution mark, once, on the last line:
    // after the text or opening a line of its own.
    const auto dashes = std::count(s.begin(), s.end(), kDash);
    if (dashes > 0) {
      ++attributed;
      EXPECT_EQ(dashes, 2);
      const auto& last = lines.back();
      const auto at = last.find(kAttribution);
      ASSERT_NE(at, std::string::npos);
      EXPECT_TRUE(at == 0 || last[at - 1] == ' ');
      EXPECT_TRUE(std::isupper(static_cast<unsigned char>(last[at + 3])));
    }
    needStop += stop;
  }
  EXPECT_EQ(shortest, 7u);
  EXPECT_EQ(longest, 148u);
  EXPECT_LE(longestLine, 79u) << "no line folds on an 80-column terminal";
  EXPECT_EQ(multiLine, 48);
  EXPECT_EQ(twoLines, 45);
  EXPECT_EQ(mostLines, 7);
  EXPECT_NE(tallest.find("\n\n"), std::string::npos);
  EXPECT_EQ(tallest.substr(tallest.size() - 2), "\n\n");
  EXPECT_EQ(attributed, 25);
  EXPECT_GT(needStop, 399 * 2 / 5);
  EXPECT_LT(needStop, 399 * 3 / 5);
  for (const char* sample : {"Instant gratification has its merits.",
                             "Every absurdity has a champion to defend it",
                             "Early to bed, early to rise,\nWork like hell, and advertise!"}) {
    EXPECT_NE(std::find(table.begin(), table.end(), sample), table.end()) << sample;
  }
}

// A clock reading that picks entry index.
std::time_t AtIndex(int index) {
  const std::time_t base = 1798000000;
  return base - base % kSayingCount + index;
}

using testing::trace::PutChar;

std::vector<std::string> ExpectedChars(const std::string& saying, bool fullStop) {
  std::vector<std::string> lines;
  for (const char c : saying) lines.push_back(PutChar(c));
  if (fullStop) lines.push_back(PutChar('.'));
  lines.push_back(PutChar('\n'));
  return lines;
}

std::vector<std::string> VisitChars(std::time_t clock) {
  TestBoard board;
  auto r = RunVisit(board, {.module = "fortune", .keys = "\r", .time = clock});
  EXPECT_EQ(r.how, session::EndHow::Return);
  return r.Calls("HostPutChar");
}

TEST(Fortune, DrawsTheScreenAroundTheSaying) {
  TestBoard board;
  auto r = RunVisit(board, {.module = "fortune", .keys = "\r", .time = AtIndex(0)});
  EXPECT_EQ(r.how, session::EndHow::Return);
  const std::vector<std::string> frame(r.trace.begin(), r.trace.begin() + 9);
  const std::vector<std::string> expected = {
      R"({"event":"enter","module":"fortune","args":[]})",
      R"({"call":"HostPrint","text":"\f\n"})",
      R"({"call":"HostPrint","text":"\u0004   ╓\u0007╔╗╥╔╗╔\u0004╖\u0005                             Another Quorvale Production\n"})",
      R"({"call":"HostPrint","text":"\u0004▀▀▀║\u0007╚╬╨╚╝╨\u0004║▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀\n"})",
      R"({"call":"HostPrint","text":"\n\n\n\n"})",
      R"({"call":"HostPrint","text":"\n\u0004[\u0006Quote is\u0004]"})",
      R"({"call":"HostPrint","text":"\n\u0005   "})",
      R"({"call":"HostPutString","text":""})",
      PutChar(Saying(0)[0]),
  };
  EXPECT_EQ(frame, expected);
  EXPECT_EQ(r.trace[r.trace.size() - 2],
            R"({"call":"HostPrint","text":"\n\n\n\n\n\n\n\n\n  \u0004[\u0006Enter\u0004] \u0006to continue \t"})");
  EXPECT_EQ(r.trace.back(), R"({"event":"end","module":"fortune","how":"return"})");
  // The caller's Enter is taken at the TAB; without it the call drops.
  EXPECT_EQ(RunVisit(board, {.module = "fortune", .time = AtIndex(0)}).how, session::EndHow::Carrier);
}

TEST(Fortune, TheClockStepsThroughTheTableOneEntryASecond) {
  const auto first = VisitChars(AtIndex(5));
  EXPECT_EQ(VisitChars(AtIndex(5)), first) << "same second, same saying";
  EXPECT_NE(VisitChars(AtIndex(6)), first);

  struct Case {
    std::time_t clock;
    int index;
  };
  const Case cases[] = {
      {AtIndex(0), 0},
      {AtIndex(397), 397},
      {AtIndex(398), 398},
      {AtIndex(398) + 1, 0},
      {AtIndex(398) + 2, 1},
      {0, 0},                                      // the epoch itself
      {std::time_t{2147483647} + 1, 2147483648 % 399},  // past 32-bit seconds
      {-1, 398},                                   // a clock set before 1970
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clock);
    const std::string saying = Saying(c.index);
    const auto last = static_cast<unsigned char>(saying.back());
    EXPECT_EQ(VisitChars(c.clock), ExpectedChars(saying, last >= 0x41 && last <= 0x7F));
  }
}

int FirstIndex(const std::function<bool(const std::string&)>& match) {
  for (int i = 0; i < kSayingCount; ++i) {
    if (match(Saying(i))) return i;
  }
  return -1;
}

TEST(Fortune, AddsAFullStopOnlyAfterALetterOrLike) {
  struct Case {
    const char* what;
    std::function<bool(const std::string&)> ends;
    bool fullStop;
  };
  auto endsIn = [](const char* set) {
    return [set](const std::string& s) { return std::strchr(set, s.back()) != nullptr; };
  };
  const Case cases[] = {
      {"a lower-case letter", endsIn("abcdefghijklmnopqrstuvwxyz"), true},
      {"a capital letter", endsIn("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), true},
      {"a full stop", endsIn("."), false},
      {"an exclamation mark", endsIn("!"), false},
      {"a question mark", endsIn("?"), false},
      {"a double quote", endsIn("\""), false},
      {"a digit", endsIn("0123456789"), false},
      {"a blank", endsIn(" "), false},
      {"a line feed", endsIn("\n"), false},
      {"a closing parenthesis", endsIn(")"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int index = FirstIndex(c.ends);
    ASSERT_GE(index, 0) << "the table has such a saying";
    EXPECT_EQ(VisitChars(AtIndex(index)), ExpectedChars(Saying(index), c.fullStop));
  }
}

TEST(Fortune, LaterLinesStartAtTheLeftMarginAndLongLinesStayWhole) {
  const int threeLines = FirstIndex([](const std::string& s) { return Lines(s).size() == 3; });
  std::string longest;  // the longest line of any saying
  int longLine = -1;
  for (int i = 0; i < kSayingCount; ++i) {
    for (const auto& line : Lines(Saying(i))) {
      if (line.size() > longest.size()) longest = line, longLine = i;
    }
  }
  const int percent = FirstIndex([](const std::string& s) { return s.find('%') != std::string::npos; });
  ASSERT_GE(threeLines, 0);
  ASSERT_GE(longLine, 0);
  ASSERT_GE(percent, 0);
  TestBoard board;
  {
    const auto lines = Lines(Saying(threeLines));
    auto r = RunVisit(board, {.module = "fortune", .keys = "\r", .time = AtIndex(threeLines)});
    const std::string shown = "   " + lines[0] + "\r\n" + lines[1] + "\r\n" + lines[2] + ".\r\n";
    EXPECT_NE(r.output.find(shown), std::string::npos) << r.output;
  }
  {
    auto r = RunVisit(board, {.module = "fortune", .keys = "\r", .time = AtIndex(longLine)});
    EXPECT_NE(r.output.find(longest), std::string::npos) << "written unbroken";
  }
  {
    auto r = RunVisit(board, {.module = "fortune", .keys = "\r", .time = AtIndex(percent)});
    EXPECT_NE(r.output.find(Saying(percent)), std::string::npos) << "a percent sign goes out as is";
  }
}

}  // namespace
}  // namespace quor::fortune
