#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/testing.h"

namespace quor::support {
namespace {

using testing::RunVisit;
using testing::TestBoard;
using testing::VisitResult;

// The key and maximum of every HostIniValue call, as "KEY/max".
std::vector<std::string> IniKeys(const VisitResult& r) {
  std::vector<std::string> keys;
  for (const auto& call : r.Calls("HostIniValue")) {
    const auto key = call.find("\"key\":\"") + 7;
    const auto max = call.find("\"max\":") + 6;
    keys.push_back(call.substr(key, call.find('"', key) - key) + "/" +
                   call.substr(max, call.find(',', max) - max));
  }
  return keys;
}

std::vector<std::string> NameKeysWith(std::vector<int> configured) {
  std::vector<std::string> keys = {"MSG/5", "FIL/5", "FPATH/80"};
  for (int n = 1; n <= 10; ++n) {
    const std::string pex = "PEX" + std::to_string(n);
    keys.push_back(pex + "NAME/12");
    if (std::find(configured.begin(), configured.end(), n) != configured.end()) {
      keys.push_back(pex + "DESC/80");
      keys.push_back(pex + "DATA/80");
    }
  }
  return keys;
}

// Trace lines from the first line starting with `from` (inclusive) on.
std::vector<std::string> From(const VisitResult& r, const std::string& from, int count) {
  std::size_t i = 0;
  while (i < r.trace.size() && r.trace[i].rfind(from, 0) != 0) ++i;
  std::vector<std::string> out;
  for (; i < r.trace.size() && static_cast<int>(out.size()) < count; ++i) out.push_back(r.trace[i]);
  return out;
}

std::vector<std::string> MenuFunctions(const VisitResult& r) { return r.Calls("HostMenuFunction"); }

constexpr const char* kWaitMain = R"({"call":"HostWaitForKeys","keys":"123456789-!\r\n","result":")";

TEST(SupportConfig, LoaderAsksForEachKeyInOrderBeforeAnyOutput) {
  struct Case {
    const char* what;
    const char* ini;  // nullptr: no file
    std::vector<int> configured;
  };
  const Case cases[] = {
      {"no file", nullptr, {}},
      {"entries 2 and 7", "PEX2NAME=TWO.PEX\nPEX7NAME=SEVEN.PEX\nPEX7DATA=x\n", {2, 7}},
      {"desc and data without name", "PEX4DESC=Four\nPEX4DATA=four\n", {}},
      {"entry 10 only", "[Any]\nPEX10NAME=TEN.PEX\n", {10}},
  };
  for (const auto& c : cases) {
    TestBoard board;
    if (c.ini != nullptr) board.Write("data/QUORSUPT.INI", c.ini);
    const auto r = RunVisit(board, {.module = "support", .keys = "-"});
    EXPECT_EQ(IniKeys(r), NameKeysWith(c.configured)) << c.what;
    for (const auto& call : r.Calls("HostIniValue")) {
      EXPECT_NE(call.find("\"file\":\"" + board.data() + "QUORSUPT.INI\""), std::string::npos);
    }
    // Nothing is shown before the file has been read.
    const std::size_t iniCalls = IniKeys(r).size();
    for (std::size_t i = 1; i <= iniCalls; ++i) {
      EXPECT_EQ(r.trace[i].rfind(R"({"call":"HostIniValue")", 0), 0u) << c.what << " line " << i;
    }
  }
}

TEST(SupportMenu, MainMenuIsDrawnExactly) {
  TestBoard board;
  const auto r = RunVisit(board, {.module = "support", .keys = "-"});
  const std::vector<std::string> expected = {
      R"({"call":"HostPrint","text":"\f"})",
      R"({"call":"HostPrint","text":"\n"})",
      R"({"call":"HostPrint","text":"\u0004   ╓\u0007╔╗╥╔╗╔\u0004╖\u0005                             Another Quorvale Production\n"})",
      R"({"call":"HostPrint","text":"\u0004▀▀▀║\u0007╚╬╨╚╝╨\u0004║▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀\n"})",
      R"({"call":"HostPrint","text":"\n"})",
      R"({"call":"HostSetAttribute","attr":91})",
      R"({"call":"HostPrint","text":"  ┌┬─────────────────────────────────────────────────────────────────────┬┐\n"})",
      R"({"call":"HostPrint","text":"  └┴─────────────────────────────────────────────────────────────────────┴┘\n"})",
      R"({"call":"HostSetAttribute","attr":15})",
      R"({"call":"HostPrint","text":"\n      \u0004(\u0005 1 \u0004)\u0006 Read Quor Mail    \u0004(\u0005 3 \u0004)\u0006 Bulletins       \u0004(\u0005 5 \u0004)\u0006 Online Pex"})",
      R"({"call":"HostPrint","text":"\n      \u0004(\u0005 2 \u0004)\u0006 Post Quor Mail    \u0004(\u0005 4 \u0004)\u0006 Information     \u0004(\u0005 6 \u0004)\u0006 File list"})",
      R"({"call":"HostPrint","text":"\n"})",
      R"({"call":"HostPrint","text":"\n      \u0004(\u0005 7 \u0004)\u0006 Download Quor Pex Files"})",
      R"({"call":"HostPrint","text":"\n      \u0004(\u0005 8 \u0004)\u0006 Upload Quor Pex Files"})",
      R"j({"call":"HostPrint","text":"\n      \u0004(\u0005 9 \u0004)\u0006 Delete Quor Pex Files (FUTURE Function)"})j",
      R"({"call":"HostPrint","text":"\n\n                            \u0004(\u0005 - \u0004)\u0006 Previous Menu"})",
      R"({"call":"HostPrint","text":"\n                            \u0004(\u0005 ! \u0004)\u0006 Logoff  "})",
      std::string(kWaitMain) + R"(-"})",
      R"({"call":"HostExit"})",
      R"({"event":"end","module":"support","how":"exit"})",
  };
  EXPECT_EQ(From(r, R"({"call":"HostPrint")", 100), expected);
  EXPECT_EQ(r.how, session::EndHow::Exit);
}

TEST(SupportMenu, EnterAndNineOnlyRedraw) {
  TestBoard board;
  const auto once = RunVisit(board, {.module = "support", .keys = "-"});
  const auto r = RunVisit(board, {.module = "support", .keys = "\r9-"});
  const auto menu = From(once, R"({"call":"HostPrint")", 17);
  std::vector<std::string> expected;
  for (const char* key : {"\\r", "9", "-"}) {
    expected.insert(expected.end(), menu.begin(), menu.end());
    expected.push_back(std::string(kWaitMain) + key + "\"}");
  }
  expected.push_back(R"({"call":"HostExit"})");
  EXPECT_EQ(From(r, R"({"call":"HostPrint")", static_cast<int>(expected.size())), expected);
}

TEST(SupportMenu, ChoicesHandTheirDataToTheHost) {
  TestBoard board;
  board.Write("data/QUORSUPT.INI", "MSG=12\nFIL=3\nFPATH=/up/load/\n");
  // Enter leaves the host's list of message areas, which an unknown area shows.
  const auto r = RunVisit(board, {.module = "support", .keys = "1\r2\r678"});
  const std::vector<std::string> expected = {
      R"({"call":"HostMenuFunction","number":23,"data":"12"})",
      R"({"call":"HostMenuFunction","number":27,"data":"12"})",
      R"({"call":"HostMenuFunction","number":31,"data":"3"})",
      R"({"call":"HostMenuFunction","number":32,"data":"3"})",
      R"({"call":"HostMenuFunction","number":33,"data":"/up/load/"})",
  };
  EXPECT_EQ(MenuFunctions(r), expected);
  // Each choice comes back to a freshly drawn menu.
  EXPECT_EQ(r.Calls("HostWaitForKeys").size(), 5u);
}

TEST(SupportMenu, EmptyConfigurationHandsEmptyTexts) {
  TestBoard board;
  const auto r = RunVisit(board, {.module = "support", .keys = "1\r8"});
  const std::vector<std::string> expected = {
      R"({"call":"HostMenuFunction","number":23,"data":""})",
      R"({"call":"HostMenuFunction","number":33,"data":""})",
  };
  EXPECT_EQ(MenuFunctions(r), expected);
}

TEST(SupportMenu, UploadPathIsHeldToEightyCharacters) {
  const std::string eighty(80, 'p');
  for (const std::string& value : {eighty, eighty + "TAIL"}) {
    TestBoard board;
    board.Write("data/QUORSUPT.INI", "FPATH=" + value + "\n");
    const auto r = RunVisit(board, {.module = "support", .keys = "8"});
    ASSERT_EQ(MenuFunctions(r).size(), 1u);
    EXPECT_EQ(MenuFunctions(r)[0], R"({"call":"HostMenuFunction","number":33,"data":")" + eighty + "\"}");
  }
}

TEST(SupportMenu, BulletinsRunInsideTheMenuAndComeBack) {
  TestBoard board;
  const auto r = RunVisit(board, {.module = "support", .keys = "3\r\r"});
  const auto run = From(r, R"({"call":"HostMenuFunction","number":60)", 2);
  ASSERT_EQ(run.size(), 2u);
  EXPECT_EQ(run[1], R"({"event":"enter","module":"BULL","args":["QUOR"]})");
  const auto back = From(r, R"({"event":"end","module":"BULL")", 2);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0], R"({"event":"end","module":"BULL","how":"return"})");
  EXPECT_EQ(back[1], R"({"call":"HostPrint","text":"\f"})");
}

TEST(SupportMenu, OnlineSubMenuListsConfiguredEntriesByNumberMinusOne) {
  TestBoard board;
  board.Write("data/QUORSUPT.INI",
              "PEX2NAME=TWO.PEX\nPEX2DESC=Second door\nPEX2DATA=-a -b\n"
              "PEX5NAME=FIVE.PEX\n"
              "PEX7NAME=SEVEN.PEX\nPEX7DESC=Seventh door\nPEX7DATA=QUOR\n"
              "PEX9DESC=No name\nPEX9DATA=none\n");
  // "0" and "8" name no entry, "4" is entry 5 (no parameters), "6" is entry 7.
  const auto r = RunVisit(board, {.module = "support", .keys = "50585456"});
  const auto sub = From(r, R"({"call":"HostPrint","text":"  \u0006Pex files)", 10);
  const std::vector<std::string> rows = {
      R"({"call":"HostPrint","text":"  \u0006Pex files currently configured by your sysop are:\n"})",
      R"({"call":"HostPrint","text":" \u0004─────────────────────────────────────────────────────────────────\n"})",
      R"({"call":"HostPrint","text":"  \u0004(\u00051\u0004) Second door\n"})",
      R"({"call":"HostPrint","text":"  \u0004(\u00054\u0004) \n"})",
      R"({"call":"HostPrint","text":"  \u0004(\u00056\u0004) Seventh door\n"})",
      R"({"call":"HostPrint","text":"\n \u0004(\u0005-\u0004) Previous Menu "})",
      R"({"call":"HostWaitForKeys","keys":"0123456789-\r\n","result":"0"})",
      R"({"call":"HostPrint","text":"\f"})",
  };
  EXPECT_EQ(std::vector<std::string>(sub.begin(), sub.begin() + 8), rows);
  const std::vector<std::string> started = {
      R"({"call":"HostMenuFunction","number":60,"data":"FIVE.PEX "})",
      R"({"call":"HostMenuFunction","number":60,"data":"SEVEN.PEX QUOR"})",
  };
  EXPECT_EQ(MenuFunctions(r), started);
}

TEST(SupportMenu, LongestCommandIsPassedWholeAndUnknownModulesComeBack) {
  TestBoard board;
  const std::string name = "ABCDEFGH.PEX";  // 12 characters
  const std::string params(80, 'q');
  board.Write("data/QUORSUPT.INI", "PEX1NAME=" + name + "XYZ\nPEX1DATA=" + params + "MORE\n");
  const auto r = RunVisit(board, {.module = "support", .keys = "50"});
  ASSERT_EQ(MenuFunctions(r).size(), 1u);
  const std::string command = name + " " + params;
  ASSERT_EQ(command.size(), 93u);
  EXPECT_EQ(MenuFunctions(r)[0], R"({"call":"HostMenuFunction","number":60,"data":")" + command + "\"}");
  EXPECT_NE(r.output.find("is not installed"), std::string::npos);
  // The main menu follows the host's notice.
  const auto after = From(r, R"({"call":"HostMenuFunction","number":60)", 2);
  EXPECT_EQ(after[1], R"({"call":"HostPrint","text":"\f"})");
}

TEST(SupportMenu, InformationScreenThenMenu) {
  TestBoard board;
  const auto r = RunVisit(board, {.module = "support", .keys = "4\r-"});
  auto shown = From(r, R"({"call":"HostSetAttribute","attr":94})", 16);
  ASSERT_EQ(shown.size(), 16u);
  const std::vector<std::string> order = {
      "attr", "╒", "│", "│", "│", "│", "attr", "│", "╞", "│", "╘", "attr", "Press", "attr", "\\f", "\\n"};
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_NE(shown[i].find(order[i]), std::string::npos) << i << ": " << shown[i];
  }
  EXPECT_EQ(shown[6], R"({"call":"HostSetAttribute","attr":94})");
  EXPECT_EQ(shown[11], R"({"call":"HostSetAttribute","attr":15})");
  EXPECT_EQ(shown[12], R"({"call":"HostPrint","text":"\u0007  Press \u0004[\u0005Enter\u0004]\u0007 to return. \t"})");
  EXPECT_EQ(shown[13], R"({"call":"HostSetAttribute","attr":15})");
  EXPECT_EQ(r.how, session::EndHow::Exit);
}

TEST(SupportMenu, LogoffSaysGoodbyeThenAsksTheHost) {
  TestBoard board;
  const auto r = RunVisit(board, {.module = "support", .keys = "!"});
  const std::vector<std::string> expected = {
      R"({"call":"HostPrint","text":"\u0006Thanks for using the QUOR Support Menu.  Suggestions are welcome!\n"})",
      R"({"call":"HostPrint","text":"See ya next time... "})",
      R"({"call":"HostPause","seconds":3})",
      R"({"call":"HostMenuFunction","number":9,"data":null})",
  };
  EXPECT_EQ(From(r, R"({"call":"HostPrint","text":"\u0006Thanks)", 4), expected);
  EXPECT_EQ(r.how, session::EndHow::Logoff);
}

}  // namespace
}  // namespace quor::support
