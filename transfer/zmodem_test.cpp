// The filter on the caller's ZMODEM stream: a file offer is held until it
// is whole and then passed or skipped, wherever the stream's reads fall;
// everything else passes unchanged and nothing piles up.
#include "transfer/zmodem.h"

#include <gtest/gtest.h>

#include <string>

namespace quor::transfer::zmodem {
namespace {

using namespace std::string_literals;

// A ZFILE frame as a sender writes it: binary header with CRC-32 ('C'), the
// name and its details in a data subpacket ended by ZCRCW. The filter reads
// no CRC, so zeros stand for them; ZDLE (0x18) in the data is escaped.
std::string Offer(const std::string& name) {
  const std::string data = name + "\0"s + "1234 0 100644 0 1 1234";
  std::string escaped;
  for (const char c : data) escaped += c == '\x18' ? "\x18X"s : std::string(1, c);
  return "*\x18" "C\x04\0\0\0\0"s + "\0\0\0\0"s + escaped + "\x18k"s + "\0\0\0\0"s;
}

// A data frame whose contents look like an offer: it is file data.
std::string DataLookingLikeAnOffer() {
  std::string offer = Offer("../inside-data");
  std::string escaped;
  for (const char c : offer) escaped += c == '\x18' ? "\x18X"s : std::string(1, c);
  return "*\x18" "C\x0a\0\0\0\0"s + "\0\0\0\0"s + escaped + "\x18h"s + "\0\0\0\0"s;
}

struct Result {
  std::string toProgram, toCaller;
  std::vector<std::string> refused;
};

// The stream fed in pieces of `step` bytes.
Result Feed(const std::string& stream, std::size_t step) {
  OfferFilter filter([](std::string_view name) { return name.substr(0, 3) == "../"; });
  Result result;
  for (std::size_t at = 0; at < stream.size(); at += step) {
    filter.Take(std::string_view(stream).substr(at, step), result.toProgram, result.toCaller);
  }
  result.refused = filter.refused();
  return result;
}

TEST(ZmodemFilter, OffersPassOrAreSkippedWhereverTheReadsFall) {
  const std::string hex = "**\x18" "B0100000023be50\r\x8a\x11";
  struct Case {
    std::string stream;
    std::string toProgram;
    std::string toCaller;
    std::vector<std::string> refused;
  };
  const Case cases[] = {
      {hex + Offer("good.txt"), hex + Offer("good.txt"), "", {}},
      {hex + Offer("../evil.txt") + "OO", hex + "OO", SkipHeader(), {"../evil.txt"}},
      {Offer("../a") + Offer("b") + Offer("../a"), Offer("b"), SkipHeader() + SkipHeader(), {"../a"}},
      {DataLookingLikeAnOffer(), DataLookingLikeAnOffer(), "", {}},
      {std::string(100000, '*') + "x", std::string(100000, '*') + "x", "", {}},
  };
  for (const auto& c : cases) {
    for (const std::size_t step : {std::size_t{1}, std::size_t{7}, c.stream.size()}) {
      SCOPED_TRACE(::testing::PrintToString(c.stream.substr(0, 40)) + " by " + std::to_string(step));
      const Result result = Feed(c.stream, step);
      EXPECT_EQ(result.toProgram, c.toProgram);
      EXPECT_EQ(result.toCaller, c.toCaller);
      EXPECT_EQ(result.refused, c.refused);
    }
  }
}

TEST(ZmodemFilter, NothingPilesUpWhileTheStreamGoesOn) {
  OfferFilter filter([](std::string_view) { return true; });
  std::string toProgram, toCaller;
  // Pads without end, then an offer that never ends: held only so far.
  filter.Take(std::string(100000, '*'), toProgram, toCaller);
  EXPECT_GE(toProgram.size(), 100000u - 8192u - 1u);
  toProgram.clear();
  const std::string endless = Offer("../x").substr(0, 20) + std::string(100000, 'a');
  filter.Take(endless, toProgram, toCaller);
  EXPECT_GE(toProgram.size(), endless.size() - 8192u - 1u);
}

TEST(ZmodemFilter, SkipAndEndAreTheHeadersReceiversSend) {
  EXPECT_EQ(SkipHeader(), "**\x18" "B05000000002357\r\x8a\x11");
  EndWatch end;
  EXPECT_FALSE(end.Take("**\x18" "B0100000023be50\r\x8a\x11**\x18"));
  EXPECT_TRUE(end.Take("B0800000000022d\r\x8a"));
  EXPECT_TRUE(end.ended());
}

}  // namespace
}  // namespace quor::transfer::zmodem
