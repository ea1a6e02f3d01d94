// Packets, addresses and message texts: exact bytes out, every damaged form in.
#include "net/packet.h"

#include <gtest/gtest.h>

#include "net/address.h"
#include "net/text.h"

namespace quor::net {
namespace {

// One echomail message from 2:5020/1042 to 2:5020/1. The header and byte-layout tests depend on
// these exact values: month 11 is December counted from 0, and dateTime is 19 characters, which
// fills its 20-byte field with the NUL.
Packet Sample() {
  Packet packet;
  packet.header = {{2, 5020, 1042, 0}, {2, 5020, 1, 0}, "SECRET", 2026, 11, 31, 23, 59, 58};
  PackedMessage& m = packet.messages.emplace_back();
  m.origNet = 5020;
  m.origNode = 1042;
  m.destNet = 5020;
  m.destNode = 1;
  m.dateTime = "31 Dec 26  23:59:58";
  m.to = "All";
  m.from = "Jane Doe";
  m.subject = "Hello";
  m.text = "AREA:TEST\r\x01MSGID: 2:5020/1042 0000abcd\rHi\r";
  return packet;
}

// Accepted forms come back through Text(), which leaves off the domain, so 1:1/0@fidonet returns
// as 1:1/0. Node 0 is accepted and zone 0 is not; 65536 is one more than 16 bits hold. Blanks in
// front and anything left over at the end refuse the whole text.
TEST(Address, ReadsAndWritesTheFormsOfQuorIniAndKludges) {
  struct Case {
    const char* text;
    const char* back;  // nullptr: refused
  } cases[] = {
      {"2:5020/1042", "2:5020/1042"}, {"2:5020/1042.7", "2:5020/1042.7"}, {"1:1/0@fidonet", "1:1/0"},
      {"5020/1042", nullptr},         {"0:1/1", nullptr},                 {"2:5020", nullptr},
      {"2:65536/1", nullptr},         {"2:1/1.", nullptr},                {"2:1/1x", nullptr},
      {"", nullptr},                  {" 2:1/1", nullptr},                {"2:-1/1", nullptr},
  };
  for (const Case& c : cases) {
    const auto address = ParseAddress(c.text);
    if (c.back == nullptr) {
      EXPECT_FALSE(address) << c.text;
    } else {
      // ASSERT stops the test here, since the next line dereferences address.
      ASSERT_TRUE(address) << c.text;
      EXPECT_EQ(address->Text(), c.back);
    }
  }
}

// Compares bytes at literal offsets instead of reading them back with ReadPacket, so a mistake
// shared by writer and reader would still show.
TEST(Packet, HeaderBytesAreTheType2PlusLayout) {
  const std::string bytes = WritePacket(Sample());
  const std::string header = bytes.substr(0, kHeaderSize);
  auto u16 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(header[at]) |
                                 (static_cast<unsigned char>(header[at + 1]) << 8));
  };
  EXPECT_EQ(u16(0), 1042u);   // origNode
  EXPECT_EQ(u16(2), 1u);      // destNode
  EXPECT_EQ(u16(4), 2026u);   // year
  EXPECT_EQ(u16(6), 11u);     // month, 0-based
  EXPECT_EQ(u16(18), 2u);     // version
  EXPECT_EQ(u16(20), 5020u);  // origNet
  // The explicit length of 8 keeps the two padding NULs, which a plain literal would lose.
  EXPECT_EQ(header.substr(26, 8), std::string("SECRET\0\0", 8));
  EXPECT_EQ(u16(34), 2u);          // qOrigZone
  EXPECT_EQ(u16(40), 0x0100u);     // capability word, swapped
  EXPECT_EQ(u16(44), 0x0001u);     // capability word
  EXPECT_EQ(u16(46), 2u);          // origZone
  EXPECT_EQ(u16(50), 0u);          // origPoint
  // The first message's type word comes right after the header.
  EXPECT_EQ(bytes.substr(kHeaderSize, 2), std::string("\x02\x00", 2));
  EXPECT_EQ(bytes.substr(bytes.size() - 2), std::string("\0\0", 2));
}

TEST(Packet, WhatIsWrittenReadsBackTheSame) {
  Packet sample = Sample();
  // With a point set, the header's net word is 0xFFFF; the test passes only if ReadHeader puts
  // 5020 back from the word beside it.
  sample.header.from.point = 7;  // FSC-0048: net -1 and the net beside it
  std::string error;
  const auto back = ReadPacket(WritePacket(sample), error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->header.from.Text(), "2:5020/1042.7");
  EXPECT_EQ(back->header.to.Text(), "2:5020/1");
  EXPECT_EQ(back->header.password, "SECRET");
  ASSERT_EQ(back->messages.size(), 1u);
  EXPECT_EQ(back->messages[0].from, "Jane Doe");
  EXPECT_EQ(back->messages[0].text, sample.messages[0].text);
}

TEST(Packet, DamagedPacketsAreRefusedWithTheirReason) {
  const std::string good = WritePacket(Sample());
  const std::size_t message = kHeaderSize;
  // The type word and six header words take 2 + 12 = 14 bytes, so the date starts here.
  const std::size_t fields = message + 14;
  // Each case does one kind of damage to a good packet. Cutting 2 bytes removes the end mark,
  // cutting 3 also takes the text's NUL. The date takes exactly 20 bytes, so fields + 20 is where
  // the "to" field starts, and "All" with its NUL ends at fields + 24.
  struct Case {
    std::string bytes;
    const char* reason;
  } cases[] = {
      {good.substr(0, 57), "packet of 57 bytes, shorter than its header"},
      {good.substr(0, good.size() - 2), "packet ends without its end mark after 1 messages"},
      {good.substr(0, good.size() - 3), "message 1: its text has no NUL before the end of the packet"},
      {good.substr(0, fields + 3), "message 1: its date field has no NUL within 20 bytes"},
      {good.substr(0, message + 5), "message 1: cut short in a message header"},
      {good.substr(0, fields) + std::string(40, 'x') + good.substr(fields + 20),
       "message 1: its date field has no NUL within 20 bytes"},
      {good.substr(0, fields + 20) + std::string(36, 'x') + good.substr(fields + 24),
       "message 1: its to field has no NUL within 36 bytes"},
      {good.substr(0, message) + std::string("\x03\x00", 2) + good.substr(message + 2),
       "message 1 has type 3, not 2"},
      {good.substr(0, 18) + std::string("\x01\x00", 2) + good.substr(20), "packet version 1, not 2"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ReadPacket(c.bytes, error));
    // The whole reason is compared, so rewording an error in the reader means changing this table
    // too.
    EXPECT_EQ(error, c.reason);
  }
}

TEST(Packet, AZonelessType2HeaderIsRefused) {
  std::string bytes = WritePacket(Sample());
  // Each offset names a two-byte word, hence at and at + 1. Both zone pairs are cleared, as either
  // one alone would give the reader its zones.
  for (std::size_t at : {34, 36, 40, 44, 46, 48}) bytes[at] = bytes[at + 1] = '\0';  // plain Type 2, no zones
  std::string error;
  EXPECT_FALSE(ReadPacket(bytes, error));
  EXPECT_EQ(error, "packet addresses without a zone");
}

TEST(FtnDate, ReadsTheFixedFormAndItsCentury) {
  EXPECT_EQ(FtnDate(1798000000), "23 Dec 26  04:26:40");
  EXPECT_EQ(ParseFtnDate("23 Dec 26  04:26:40"), 1798000000);
  // 99 falls in the 1900s, while 26 above is read as 2026.
  EXPECT_EQ(ParseFtnDate("01 Jan 99  00:00:00"), 915148800);
  EXPECT_FALSE(ParseFtnDate("32 Dec 26  04:26:40"));
  EXPECT_FALSE(ParseFtnDate("23 Foo 26  08:26:40"));
  // sscanf returns EOF on empty input, which is below the five values needed.
  EXPECT_FALSE(ParseFtnDate(""));
}

// A CR LF pair counts as one line end, so the lone CR after it yields the empty line in the
// expected list. The tear line and origin stay in lines, while SEEN-BY and PATH go to their own
// lists without their labels.
TEST(MessageText, KludgesAreaSeenByAndPathAreTakenOutOfTheBody) {
  const auto text = ParseText(
      "AREA:TEST\r\x01MSGID: 2:1/2 0a\r\x01INTL 2:1/3 2:1/2\rHello\r\n\rthere\r--- x\r"
      " * Origin: A board (2:5020/1042.1)\rSEEN-BY: 5020/1 1042\r\x01PATH: 5020/1042\r");
  EXPECT_EQ(text.area, "TEST");
  EXPECT_EQ(text.Kludge("MSGID"), "2:1/2 0a");
  EXPECT_EQ(text.Kludge("INTL"), "2:1/3 2:1/2");
  EXPECT_EQ(text.lines, (std::vector<std::string>{"Hello", "", "there", "--- x", " * Origin: A board (2:5020/1042.1)"}));
  EXPECT_EQ(text.seenBy, std::vector<std::string>{"5020/1 1042"});
  EXPECT_EQ(text.path, std::vector<std::string>{"5020/1042"});
  EXPECT_EQ(OriginAddress(text.lines)->Text(), "2:5020/1042.1");
}

TEST(MessageText, CharsetsBothWaysAndNoControlsLeft) {
  // The literals are split before "e" because a hex escape would otherwise take that letter as
  // another digit. In CP437 the two letters are 0x81 and 0xE1.
  EXPECT_EQ(EncodeText("Gr\xC3\xBC\xC3\x9F" "e"), (std::pair<std::string, std::string>{"Gr\x81\xE1" "e", "CP437 2"}));
  // CP437 has no euro sign, so the text stays UTF-8 and is labelled so.
  EXPECT_EQ(EncodeText("\xE2\x82\xAC"), (std::pair<std::string, std::string>{"\xE2\x82\xAC", "UTF-8 4"}));
  EXPECT_EQ(EncodeText("\xE2\x98\xBA").second, "UTF-8 4") << "a smiley is CP437's 0x01, a kludge's mark";
  EXPECT_EQ(DecodeText("Gr\x81\xE1" "e", "CP437 2"), "Gr\xC3\xBC\xC3\x9F" "e");
  EXPECT_EQ(DecodeText("Gr\x81\xE1" "e", ""), "Gr\xC3\xBC\xC3\x9F" "e");
  // 0xFF cannot occur in UTF-8 and comes out as a question mark.
  EXPECT_EQ(DecodeText("\xE2\x82\xAC\xFF", "UTF-8 4"), "\xE2\x82\xAC?");
  // Only the escape byte goes, so its "[2J" stays as plain text; the tab becomes a blank and the
  // newline is kept.
  EXPECT_EQ(StripControls("a\x1b[2Jb\tc\x07\nd\x7F\x01"), "a[2Jb c\nd");
}

}  // namespace
}  // namespace quor::net
