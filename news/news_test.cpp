#include <gtest/gtest.h>
#include <utime.h>

#include <ctime>
#include <string>

#include "testing/testing.h"

namespace quor::news {
namespace {

using quor::testing::RunVisit;
using quor::testing::TestBoard;

constexpr const char* kShown = R"({"call":"HostMenuFunction","number":15,"data":"QUORNEWS"})";

struct Moment {
  int year, month, day, hour, minute, second;
};

std::time_t Utc(const Moment& m) {
  std::tm t{};
  t.tm_year = m.year - 1900;
  t.tm_mon = m.month - 1;
  t.tm_mday = m.day;
  t.tm_hour = m.hour;
  t.tm_min = m.minute;
  t.tm_sec = m.second;
  return timegm(&t);
}

CallDate Call(const Moment& m) {
  return {static_cast<std::uint8_t>(m.day), static_cast<std::uint8_t>(m.month),
          static_cast<std::uint8_t>(m.year - 1900), static_cast<std::uint8_t>(m.hour),
          static_cast<std::uint8_t>(m.minute)};
}

void WriteNews(const TestBoard& board, const std::string& name, const Moment& written) {
  board.Write("text/" + name, "\x1b[2J News!\r\n");
  const std::time_t when = Utc(written);
  const utimbuf times{when, when};
  ASSERT_EQ(::utime((board.text() + name).c_str(), &times), 0);
}

// The visit's whole trace between its enter and end events.
std::vector<std::string> Calls(const TestBoard& board, const Moment& lastCall) {
  // Enter for the host's bulletin viewer, should it show the news
  auto r = RunVisit(board, {.module = "news", .keys = "\r", .lastCall = Call(lastCall)});
  EXPECT_EQ(r.how, session::EndHow::Return);
  EXPECT_EQ(r.trace.front(), R"({"event":"enter","module":"news","args":[]})");
  EXPECT_EQ(r.trace.back(), R"({"event":"end","module":"news","how":"return"})");
  return {r.trace.begin() + 1, r.trace.end() - 1};
}

struct Case {
  const char* what;
  Moment lastCall;
  Moment written;
  bool shown;
};

TEST(News, ShownOnlyWhenWrittenInALaterMinuteThanTheLastCall) {
  const Case cases[] = {
      {"a minute later", {1993, 6, 30, 21, 49, 0}, {1993, 6, 30, 21, 50, 0}, true},
      {"same minute, late second", {1993, 6, 30, 21, 49, 0}, {1993, 6, 30, 21, 49, 59}, false},
      {"a minute earlier", {1993, 6, 30, 21, 49, 0}, {1993, 6, 30, 21, 48, 59}, false},
      {"next day, earlier hour", {1993, 6, 30, 21, 49, 0}, {1993, 7, 1, 9, 0, 0}, true},
      {"day before, later hour", {1993, 7, 1, 9, 0, 0}, {1993, 6, 30, 21, 49, 0}, false},
      {"next year, earlier month", {1993, 12, 31, 23, 59, 0}, {1994, 1, 1, 0, 0, 0}, true},
      {"into 2000", {1999, 12, 31, 23, 59, 0}, {2000, 1, 1, 0, 0, 0}, true},
      {"back into 1999", {2000, 1, 1, 0, 0, 0}, {1999, 12, 31, 23, 59, 0}, false},
      {"call in 2026, news an hour later", {2026, 3, 14, 10, 5, 0}, {2026, 3, 14, 11, 0, 0}, true},
      {"call in 2026, news of 1999", {2026, 3, 14, 10, 5, 0}, {1999, 3, 14, 11, 0, 0}, false},
      {"call in 2026, same minute", {2026, 3, 14, 10, 5, 0}, {2026, 3, 14, 10, 5, 30}, false},
      {"call in 2099, news of 2100", {2099, 12, 31, 23, 59, 0}, {2100, 1, 1, 0, 0, 0}, true},
      {"last year a byte holds", {2155, 1, 1, 0, 0, 0}, {2154, 12, 31, 23, 0, 0}, false},
      {"never called before", {1900, 0, 0, 0, 0, 0}, {1980, 1, 1, 0, 0, 0}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestBoard board;
    WriteNews(board, "QUORNEWS.ANS", c.written);
    const auto calls = Calls(board, c.lastCall);
    if (c.shown) {
      EXPECT_EQ(calls, std::vector<std::string>{kShown});
    } else {
      EXPECT_TRUE(calls.empty());
    }
  }
}

TEST(News, FindsTheAnsiFileInAnyLetterCaseAndNothingElse) {
  const Moment lastCall{2026, 3, 14, 10, 5, 0};
  const Moment later{2026, 3, 15, 8, 0, 0};
  {
    TestBoard board;
    WriteNews(board, "quornews.ans", later);
    EXPECT_EQ(Calls(board, lastCall), std::vector<std::string>{kShown});
  }
  {
    TestBoard board;  // the plain form alone is not the news file
    WriteNews(board, "QUORNEWS.ASC", later);
    EXPECT_TRUE(Calls(board, lastCall).empty());
  }
  {
    TestBoard board;  // no news file: nothing shown, nothing printed
    EXPECT_TRUE(Calls(board, lastCall).empty());
  }
}

TEST(News, ShowsTheScreenThroughTheHost) {
  TestBoard board;
  WriteNews(board, "QUORNEWS.ANS", {2026, 3, 15, 8, 0, 0});
  auto r = RunVisit(board, {.module = "news", .keys = "\r", .lastCall = Call({2026, 3, 14, 10, 5, 0})});
  EXPECT_NE(r.output.find("News!"), std::string::npos);
}

}  // namespace
}  // namespace quor::news
