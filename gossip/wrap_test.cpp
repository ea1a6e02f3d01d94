#include "gossip/wrap.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace quor::gossip {
namespace {

std::string& Written() {
  static std::string written;
  return written;
}

void Capture(int c) { Written().push_back(static_cast<char>(c)); }

// Runs the fragments through a fresh writer; what it wrote, by lines.
std::vector<std::string> Wrap(const std::vector<const char*>& fragments) {
  Written().clear();
  WrapWriter writer(Capture);
  writer.WrapPrint();
  writer.PutCharHoldingBlanks('\0');
  for (const char* fragment : fragments) writer.WrapPrint(fragment);
  std::vector<std::string> lines;
  std::istringstream in(Written());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<const char*> Gossip(const char* name, const char* surname) {
  return {name, " found true love with ", "The Sysop", " early this morning", ".  ",
          "It was quite a surprise for the both of them. ", surname,
          " hopes to settle the entire matter out of court."};
}

TEST(WrapPrint, WorkedExampleGivesThreeLines) {
  const auto lines = Wrap(Gossip("Jane Doe", " Doe"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "Jane Doe found true love with The Sysop early this morning.  It was quite a");
  EXPECT_EQ(lines[1],
            "surprise for the both of them.  Doe hopes to settle the entire matter out of");
  EXPECT_EQ(lines[2], "court.");
  EXPECT_EQ(lines[0].size(), 75u);
  EXPECT_EQ(lines[1].size(), 76u);
}

TEST(WrapPrint, NamesWithoutASurnameOrWithoutAnything) {
  // A single name is repeated whole, after the comment's own blank only.
  auto lines = Wrap(Gossip("Zed", "Zed"));
  EXPECT_EQ(lines[0].substr(0, 4), "Zed ");
  EXPECT_NE(Written().find("them. Zed hopes"), std::string::npos);
  // An empty name: the action's blank opens the line.
  lines = Wrap(Gossip("", ""));
  EXPECT_EQ(lines[0].substr(0, 7), " found ");
  EXPECT_NE(Written().find("them.  hopes"), std::string::npos);
}

TEST(WrapPrint, BreaksBeforeAWordThatWouldPassColumn78) {
  const std::string seventyEight(78, 'a');
  const std::string seventySeven(77, 'b');
  struct Case {
    std::vector<const char*> fragments;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      // Exactly 78 fits; the blank in front of the next word is dropped.
      {{seventyEight.c_str(), " next"}, {seventyEight, "next"}},
      // 77 + blank + "x" would end in column 79.
      {{seventySeven.c_str(), " x"}, {seventySeven, "x"}},
      // Punctuation that opens a fragment stays on the full line.
      {{seventyEight.c_str(), ".  It was"}, {seventyEight + ".", "It was"}},
      {{seventyEight.c_str(), ", said"}, {seventyEight + ",", "said"}},
      // A remark opened by "'s" is a word of its own kind and moves down.
      {{seventySeven.c_str(), "'s mother"}, {seventySeven, "'s mother"}},
      // The column carries over: a fragment continues the line.
      {{"abc", "def", " ghi"}, {"abcdef ghi"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Wrap(c.fragments), c.lines) << c.lines[0];
}

TEST(WrapPrint, HeldBlanksAreWrittenBeforeTheLineFeed) {
  const std::string seventy(70, 'a');
  // The comment's trailing blank is held when the next word breaks.
  EXPECT_EQ(Wrap({seventy.c_str(), " them. ", "Surname"}),
            (std::vector<std::string>{seventy + " them. ", "Surname"}));
}

TEST(WrapPrint, OverlongWordIsWrittenWholeOnItsOwnLine) {
  const std::string wide(90, 'w');
  EXPECT_EQ(Wrap({"short", (" " + wide + " tail").c_str()}),
            (std::vector<std::string>{"short", wide, "tail"}));
  EXPECT_EQ(Wrap({wide.c_str()}), std::vector<std::string>{wide});
}

TEST(PutCharHoldingBlanks, HoldsBlanksUntilSomethingFollows) {
  Written().clear();
  WrapWriter writer(Capture);
  for (char c : std::string("a  b   ")) writer.PutCharHoldingBlanks(c);
  EXPECT_EQ(Written(), "a  b");
  writer.PutCharHoldingBlanks('\0');
  writer.PutCharHoldingBlanks('%');
  EXPECT_EQ(Written(), "a  b%");
}

}  // namespace
}  // namespace quor::gossip
