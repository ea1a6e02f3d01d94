#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "gossip/phrases.h"
#include "testing/testing.h"

namespace quor::gossip {
namespace {

using testing::RunVisit;
using testing::TestBoard;
using testing::VisitResult;

struct Form {
  std::size_t shortest, longest;
  const char* opens;  // the characters an entry may begin with; "": any but a blank
  bool blankLast;   // else no blank after it
};

int Count(std::span<const char* const> table, bool (*pred)(const std::string&)) {
  return static_cast<int>(std::count_if(table.begin(), table.end(), [&](const char* e) { return pred(e); }));
}

void ExpectForm(const char* what, std::span<const char* const> table, const Form& form) {
  for (const std::string entry : table) {
    ASSERT_FALSE(entry.empty()) << what;
    EXPECT_GE(entry.size(), form.shortest) << what << ": " << entry;
    EXPECT_LE(entry.size(), form.longest) << what << ": " << entry;
    EXPECT_EQ(entry.find('\n'), std::string::npos) << what << ": " << entry;
    if (*form.opens != '\0') {
      EXPECT_NE(std::strchr(form.opens, entry.front()), nullptr) << what << ": " << entry;
    } else {
      EXPECT_NE(entry.front(), ' ') << what << ": " << entry;
    }
    EXPECT_EQ(entry.back() == ' ', form.blankLast) << what << ": " << entry;
    std::size_t word = 0;
    for (const char c : entry) {
      word = c == ' ' ? 0 : word + 1;
      EXPECT_LE(word, 19u) << what << ": " << entry;
    }
  }
  EXPECT_EQ(std::set<std::string>(table.begin(), table.end()).size(), table.size()) << what;
}

bool Has(std::span<const char* const> table, const char* entry) {
  return std::any_of(table.begin(), table.end(), [&](const char* e) { return std::strcmp(e, entry) == 0; });
}

TEST(PhraseTables, HaveTheirCountsAndForms) {
  static_assert(kPersons.size() == 39 && kActions.size() == 28 && kTimes.size() == 10 &&
                kComments.size() == 22 && kRemarks.size() == 40 && kWeather.size() == 22);
  ExpectForm("person", kPersons, {8, 18, "", false});
  ExpectForm("time", kTimes, {6, 41, " ", false});
  ExpectForm("comment", kComments, {44, 145, "", true});
  ExpectForm("weather", kWeather, {10, 106, "", false});
  ExpectForm("action", kActions, {13, 60, " ,", true});
  EXPECT_EQ(Count(kActions, [](const std::string& e) { return e.rfind(", ", 0) == 0; }), 1);
  EXPECT_TRUE(Has(kActions, ", in a fit of passion, wedded "));
  for (const std::string e : kActions) {
    EXPECT_NE(e[e.size() - 2], ' ') << e;  // a word, then exactly one blank
  }
  for (const std::string e : kTimes) EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(e.back()))) << e;
  for (const std::string e : kComments) EXPECT_EQ(e.substr(e.size() - 2), ". ") << e;

  // Remarks follow the surname directly.
  ExpectForm("remark", kRemarks, {30, 117, " ,'", false});
  for (const std::string e : kRemarks) EXPECT_TRUE(e.back() == '.' || e.back() == '"') << e;
  EXPECT_EQ(Count(kRemarks, [](const std::string& e) { return e[0] == ' '; }), 36);
  EXPECT_EQ(Count(kRemarks, [](const std::string& e) { return e[0] == ','; }), 3);
  EXPECT_EQ(Count(kRemarks, [](const std::string& e) { return e.rfind("'s", 0) == 0; }), 1);

  for (const char* sample : {"The Sysop", "Your Mama"}) EXPECT_TRUE(Has(kPersons, sample));
  for (const char* sample : {" found true love with ", " went for a walk about the town with ",
                             " did a belly dance for "}) {
    EXPECT_TRUE(Has(kActions, sample)) << sample;
  }
  for (const char* sample : {" early this morning", " today", " late this afternoon"}) {
    EXPECT_TRUE(Has(kTimes, sample)) << sample;
  }
  EXPECT_TRUE(Has(kComments, "It was quite a surprise for the both of them. "));
  EXPECT_TRUE(Has(kComments, "The parents of both were on hand to offer needed advice. "));
  for (const char* sample : {" hopes to settle the entire matter out of court.",
                             " refused to comment on the matter.", " would be interested in doing it again."}) {
    EXPECT_TRUE(Has(kRemarks, sample)) << sample;
  }
  for (const char* sample : {"Snow. Snow. Snow.", "Sunny and bright.  Good golfing weather.", "ACiD rain.",
                             "Hot and dry.  Humidity: 140%"}) {
    EXPECT_TRUE(Has(kWeather, sample)) << sample;
  }
}

// The characters written one at a time, as traced (JSON-escaped).
std::string PutChars(const VisitResult& r) {
  std::string text;
  for (const auto& call : r.Calls("HostPutChar")) {
    const auto at = call.find("\"text\":\"") + 8;
    text += call.substr(at, call.size() - at - 2);
  }
  return text;
}

// Text without its blanks and line breaks; JSON escapes undone.
std::string WithoutBlanks(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      if (text[++i] != 'n') out += text[i];
    } else if (text[i] != ' ' && text[i] != '\n') {
      out += text[i];
    }
  }
  return out;
}

TEST(Newsletter, HeaderThenItemAndWeatherInDrawOrder) {
  TestBoard board;
  const char* names[] = {"Ann Able", "Mary Ann Smith", "Cher", "Dan Dare"};
  for (const char* name : names) board.AddUser(name);
  const std::time_t time = 1798000001;  // Wed Dec 23 2026, user 1 of 4
  const auto r = RunVisit(board, {.module = "gossip", .keys = "\r", .time = time});

  const std::vector<std::string> header = {
      R"({"call":"HostPrint","text":"\f\n"})",
      R"({"call":"HostPrint","text":"\u0004   ╓\u0007╔╗╥╔╗╔\u0004╖\u0005                             Another Quorvale Production\n"})",
      R"({"call":"HostPrint","text":"\u0004▀▀▀║\u0007╚╬╨╚╝╨\u0004║▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀\n"})",
      R"({"call":"HostPrint","text":"\n                \u0006 DAILY GOSSIP NEWSLETTER for "})",
      R"({"call":"HostPrint","text":"\u0004Wed Dec 23\n\n"})",
      R"({"call":"HostPrint","text":"\u0005───── \u0004■ \u0007Today's Hot Gossip \u0004■ \u0005─────\u0007 \n\n"})",
      R"({"call":"HostReadUser","index":1})",
  };
  ASSERT_GE(r.trace.size(), header.size() + 1);
  EXPECT_EQ(std::vector<std::string>(r.trace.begin() + 1, r.trace.begin() + 1 + header.size()), header);

  // Replays the generator: the tables are drawn action, person, time,
  // comment, remark, weather.
  std::srand(static_cast<unsigned>(time) & 0xFFFFu);
  const char* action = kActions[std::rand() % kActions.size()];
  const char* person = kPersons[std::rand() % kPersons.size()];
  const char* when = kTimes[std::rand() % kTimes.size()];
  const char* comment = kComments[std::rand() % kComments.size()];
  const char* remark = kRemarks[std::rand() % kRemarks.size()];
  const char* weather = kWeather[std::rand() % kWeather.size()];
  const std::string item = std::string("Mary Ann Smith") + action + person + when + ".  " + comment +
                           " Ann Smith" + remark;
  // The weather is written after the item's last character and its heading.
  const auto calls = r.trace;
  const auto heading = std::find_if(calls.begin(), calls.end(), [](const std::string& l) {
    return l.find("THE WEATHER") != std::string::npos;
  });
  ASSERT_NE(heading, calls.end());
  EXPECT_EQ(*heading, R"({"call":"HostPrint","text":"\n\n\u0005───── \u0004■ \u0007THE WEATHER \u0004■ \u0005────── \u0007\n\n"})");
  EXPECT_EQ(WithoutBlanks(PutChars(r)), WithoutBlanks(item + weather));
  EXPECT_EQ(r.trace[r.trace.size() - 2], R"({"call":"HostPrint","text":"\n\n\u0005[\u0006ENTER\u0005]\t"})");
  EXPECT_EQ(r.how, session::EndHow::Return);
}

TEST(Newsletter, SameSecondSameNewsletterAndDaysBelowTenKeepTheirBlank) {
  TestBoard board;
  board.AddUser("Ann Able");
  const std::time_t third = 1772539200;  // Tue Mar  3 2026 12:00 UTC
  const auto a = RunVisit(board, {.module = "gossip", .keys = "\r", .time = third});
  const auto b = RunVisit(board, {.module = "gossip", .keys = "\r", .time = third});
  EXPECT_EQ(a.trace, b.trace);
  EXPECT_NE(a.Printed().find(R"(\u0004Tue Mar  3\n\n)"), std::string::npos);
}

TEST(Newsletter, WithoutUsersShowsTheHeaderAndANotice) {
  TestBoard board;
  const auto r = RunVisit(board, {.module = "gossip", .keys = "\r"});
  EXPECT_TRUE(r.Calls("HostReadUser").empty());
  EXPECT_TRUE(r.Calls("HostPutChar").empty());
  EXPECT_NE(r.Printed().find("Today's Hot Gossip"), std::string::npos);
  EXPECT_NE(r.Printed().find("No gossip today: this board has no users yet."), std::string::npos);
  EXPECT_EQ(r.how, session::EndHow::Return);
}

}  // namespace
}  // namespace quor::gossip
