// The records' format and the [InterBBS] settings, without a network.
#include <gtest/gtest.h>

#include "net/interbbs.h"

namespace quor::net::interbbs {
namespace {

// The empty second line and the leading blanks of the third line matter: a reader that trimmed
// text, or stopped at the next empty line, would fail the round trip below.
Record Sample() {
  Record r;
  r.kind = kWallEntry;
  r.Set("Origin", "2:5020/1042");
  r.Set("Board", "Leaf A");
  r.Set("Time", "2027-01-01T04:15:00Z");
  r.lines = {"first line", "", "  third, after an empty one"};
  return r;
}

TEST(InterbbsRecord, WrittenAsPlainTextAndReadBackTheSame) {
  const Record r = Sample();
  // The version comes first, then the kind. Sample() sets no version, so the 1 is what a new
  // Record starts with.
  EXPECT_EQ(KludgeValue(r), "1 WALL");
  const std::string body = Body(r);
  // Fields stand in the order they were set. The first empty line ends them; the one after "first
  // line" is already text and must survive.
  EXPECT_EQ(body,
            "Origin: 2:5020/1042\nBoard: Leaf A\nTime: 2027-01-01T04:15:00Z\n\n"
            "first line\n\n  third, after an empty one\n");
  Record back;
  std::string error;
  ASSERT_EQ(ReadRecord(KludgeValue(r), body, back, error), ReadResult::kRecord) << error;
  EXPECT_EQ(back.kind, r.kind);
  EXPECT_EQ(back.fields, r.fields);
  EXPECT_EQ(back.lines, r.lines);
  EXPECT_EQ(back.Field("Board"), "Leaf A");
  EXPECT_EQ(back.Field("board"), std::nullopt) << "field names are matched as written";

  Record empty;
  empty.kind = kWallRemoval;
  empty.Set("Entry", "2:5020/1042 0000abcd");
  ASSERT_EQ(ReadRecord(KludgeValue(empty), Body(empty), back, error), ReadResult::kRecord) << error;
  // `back` still held the three lines of the first read, so this also shows that a read replaces
  // what the record had before.
  EXPECT_TRUE(back.lines.empty());
  // A reader that drops the final line end loses nothing.
  const std::string cut = Body(r).substr(0, Body(r).size() - 1);
  // Here the last text line has no line end and must still count as a line.
  ASSERT_EQ(ReadRecord("1 WALL", cut, back, error), ReadResult::kRecord) << error;
  EXPECT_EQ(back.lines, r.lines);
}

TEST(InterbbsRecord, TheStrictReaderRefusesWhatIsNotQuiteARecord) {
  const std::string good = "Origin: 2:5020/1042\n\ntext\n";
  struct Case {
    std::string kludge, body;
    const char* why;
  } cases[] = {
      {"1", good, "kludge without a kind"},
      {"WALL", good, "kludge without a kind"},
      {"0 WALL", good, "version"},
      {"01 WALL", good, "version"},
      {"-1 WALL", good, "version"},
      {"1 wall", good, "capital letters"},
      {"1 WALL ", good, "capital letters"},
      {"1 " + std::string(17, 'W'), good, "capital letters"},
      {"1 WALL", "Origin: 2:5020/1042\ntext\n", "not 'Name: value'"},
      {"1 WALL", "Origin: 2:5020/1042\n", "no empty line"},
      {"1 WALL", "Origin:2:5020/1042\n\n", "not 'Name: value'"},
      {"1 WALL", "Ori gin: x\n\n", "not 'Name: value'"},
      {"1 WALL", "9Origin: x\n\n", "not 'Name: value'"},
      {"1 WALL", "Origin: \n\n", "empty, long or unprintable"},
      {"1 WALL", "Origin: a\x1b[2Jb\n\n", "empty, long or unprintable"},
      {"1 WALL", "Origin: " + std::string(241, 'x') + "\n\n", "empty, long or unprintable"},
      {"1 WALL", "Origin: a\nOrigin: b\n\n", "field 'Origin' twice"},
      {"1 WALL", "Origin: a\n\nline\x07\n", "text line 3 is long or unprintable"},
      {"1 WALL", "Origin: a\n\nline\x7f\n", "unprintable"},
      {"1 WALL", "Origin: a\n\n" + std::string(241, 'x') + "\n", "long or unprintable"},
  };
  for (const Case& c : cases) {
    Record r;
    std::string error;
    EXPECT_EQ(ReadRecord(c.kludge, c.body, r, error), ReadResult::kBad) << c.kludge << " / " << c.body;
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
  }
  std::string many;
  // The names F0 to F32 all differ, so it is the number of fields that is refused here and not a
  // repeated name.
  for (int i = 0; i < 33; ++i) many += "F" + std::to_string(i) + ": x\n";
  Record r;
  std::string error;
  EXPECT_EQ(ReadRecord("1 WALL", many + "\n", r, error), ReadResult::kBad);
  std::string lines = "A: b\n\n";
  // Each line is short and printable; 65 of them are too many.
  for (int i = 0; i < 65; ++i) lines += "x\n";
  EXPECT_EQ(ReadRecord("1 WALL", lines, r, error), ReadResult::kBad);
  // A value of 240 bytes is the longest taken, as 241 was refused above. Bytes over 0x7f pass as
  // text, though 0x7f itself does not.
  EXPECT_EQ(ReadRecord("1 WALL", "A: " + std::string(240, 'v') + "\n\n\xC3\xA4 UTF-8 is text\n", r, error),
            ReadResult::kRecord)
      << error;
}

TEST(InterbbsRecord, ANewerVersionIsToldApartWhateverItsBody) {
  Record r;
  std::string error;
  // The body has no field, no empty line and a control byte, yet the result is not kBad: a newer
  // version's body is not judged by this version's rules. Version and kind are still filled in for
  // the caller.
  EXPECT_EQ(ReadRecord("2 WALL", "anything at all\x01", r, error), ReadResult::kNewer);
  EXPECT_EQ(r.version, 2);
  EXPECT_EQ(r.kind, "WALL");
  EXPECT_EQ(ReadRecord("2 wall", "", r, error), ReadResult::kBad) << "the kludge itself stays strict";
}

TEST(InterbbsRecord, TimesAndCountsOnTheWireAreExact) {
  // 1798000000 is 20810 whole days and 16000 seconds, and 16000 seconds are 04:26:40.
  EXPECT_EQ(FormatTime(1798000000), "2026-12-23T04:26:40Z");
  EXPECT_EQ(ParseTime("2026-12-23T04:26:40Z"), 1798000000);
  // Zero is a valid time, so callers must test the optional itself and not its value.
  EXPECT_EQ(ParseTime("1970-01-01T00:00:00Z"), 0);
  // Shape alone is not enough: 30 February and hour 24 are well formed but do not exist, and
  // "+026" has the right length but a sign among the digits.
  for (const char* bad : {"2026-12-23 04:26:40Z", "2026-12-23T04:26:40", "2026-02-30T00:00:00Z",
                          "2026-13-01T00:00:00Z", "2026-12-23T24:00:00Z", "1969-12-31T23:59:59Z",
                          "2026-12-23T04:26:4aZ", "+026-12-23T04:26:40Z", ""}) {
    EXPECT_EQ(ParseTime(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(ParseCount("0", 50), 0);
  EXPECT_EQ(ParseCount("50", 50), 50);
  // A number has one spelling only, without sign, blanks or leading zero. The last one is too big
  // for 64 bits and must be refused, not wrapped round.
  for (const char* bad : {"51", "-1", "+1", "01", "1 ", " 1", "", "1e3", "99999999999999999999"}) {
    EXPECT_EQ(ParseCount(bad, 50), std::nullopt) << bad;
  }
}

// Keys are the section and the setting's name joined by a dot, in lower case.
board::BoardConfig Board(std::map<std::string, std::string> values) {
  board::BoardConfig board;
  board.home = "/nonexistent/";
  board.values = std::move(values);
  return board;
}

// The second string of each echo is the one WallArea= and BoothArea= are looked up by; the third
// ties it to the network.
NetConfig Net() {
  NetConfig config;
  Network fido;
  fido.name = "FIDONET";
  fido.address = *ParseAddress("2:5020/1042");
  config.networks.push_back(fido);
  config.echoes = {{"WALL", "QUOR.WALL", "FIDONET"}, {"VOTE", "QUOR.VOTE", "FIDONET"}, {"MAIN", "TEST", "FIDONET"}};
  return config;
}

TEST(InterbbsSettings, TheSectionNamesAnAreaOfTheNetworkForEachSharedPart) {
  std::string error;
  // No section and a bad section both give nullopt; only an empty `error` tells the first from the
  // second.
  EXPECT_EQ(LoadSettings(Board({{"network fidonet.address", "2:5020/1042"}}), Net(), error), std::nullopt);
  EXPECT_EQ(error, "") << "no section: nothing changes";

  const auto settings = LoadSettings(Board({{"interbbs.network", "FidoNet"},
                                            {"interbbs.wallarea", "quor.wall"},
                                            {"interbbs.boothanea", "ignored"},
                                            {"interbbs.name", "Leaf A"}}),
                                     Net(), error);
  ASSERT_TRUE(settings) << error;
  // Network and area are matched whatever their case, and come back spelled as in the network's
  // configuration.
  EXPECT_EQ(settings->network, "FIDONET");
  EXPECT_EQ(settings->wallArea, "QUOR.WALL");
  // An unknown key is no error and sets nothing.
  EXPECT_EQ(settings->boothArea, "");
  // No address is among the values given; it is taken from the network named.
  EXPECT_EQ(settings->address.Text(), "2:5020/1042");

  struct Case {
    std::map<std::string, std::string> values;
    const char* why;
  } cases[] = {
      {{{"interbbs.network", "Other"}, {"interbbs.wallarea", "QUOR.WALL"}, {"interbbs.name", "A"}},
       "Network=Other names no [Network] section"},
      {{{"interbbs.network", "FidoNet"}, {"interbbs.name", "A"}}, "needs WallArea= or BoothArea="},
      {{{"interbbs.network", "FidoNet"}, {"interbbs.wallarea", "NOPE"}, {"interbbs.name", "A"}},
       "WallArea=NOPE is no area's Echo="},
      {{{"interbbs.network", "FidoNet"}, {"interbbs.wallarea", "QUOR.WALL"}, {"interbbs.bootharea", "quor.wall"},
        {"interbbs.name", "A"}},
       "the same area"},
      {{{"interbbs.network", "FidoNet"}, {"interbbs.wallarea", "QUOR.WALL"}}, "Name= is 1 to 20"},
      {{{"interbbs.network", "FidoNet"}, {"interbbs.wallarea", "QUOR.WALL"}, {"interbbs.name", "A@B"}},
       "Name= is 1 to 20"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LoadSettings(Board(c.values), Net(), error), std::nullopt);
    // nullopt alone would also fit a missing section, so the message has to be checked as well.
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
  }
}

TEST(InterbbsSettings, BoardNamesAreShortAndPlain) {
  // The last name has 20 characters, the most allowed; the refused list below holds one of 21.
  for (const char* good : {"A", "Leaf A", "The_Board-2.0", "Joe's", "12345678901234567890"}) {
    EXPECT_TRUE(ValidBoardName(good)) << good;
  }
  // '@' has to stay out, as the wall signs another board's entry as author@board. Unlike a
  // record's text, a name takes no bytes beyond ASCII such as \xC3\xA4.
  for (const char* bad : {"", " A", "A ", "A@B", "A\x1b", "123456789012345678901", "A\xC3\xA4", "A/B", "A;B"}) {
    EXPECT_FALSE(ValidBoardName(bad)) << bad;
  }
}

}  // namespace
}  // namespace quor::net::interbbs
