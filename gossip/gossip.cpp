#include "gossip/gossip.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "gossip/phrases.h"
#include "gossip/wrap.h"
#include "host/banner.h"
#include "host/cp437.h"
#include "host/host.h"

namespace quor::gossip {
namespace {

constexpr auto kGossipHeading = Cp437("\5───── \4■ \7Today's Hot Gossip \4■ \5─────\7 \n\n");
constexpr auto kWeatherHeading = Cp437("\n\n\5───── \4■ \7THE WEATHER \4■ \5────── \7\n\n");

struct Newsletter {
  WrapWriter writer;
  char name[36] = {};  // the chosen user's, like the record's name field
};

// The first ten characters of the C library's date text ("Wed Dec  3"),
// always in English.
std::array<char, 11> DateText(std::time_t when) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm local{};
  localtime_r(&when, &local);
  std::array<char, 11> text{};
  std::snprintf(text.data(), text.size(), "%s %s %2d", kDays[local.tm_wday], kMonths[local.tm_mon],
                local.tm_mday);
  return text;
}

void ShowHeader() {
  HostPrint("\f\n");
  HostPrint("%s", kBannerLine1.c_str());
  HostPrint("%s", kBannerLine2.c_str());
  HostPrint("\n                \6 DAILY GOSSIP NEWSLETTER for ");
  HostPrint("\4%-10.10s\n\n", DateText(HostTime()).data());
  HostPrint("%s", kGossipHeading.c_str());
}

// The clock picks the user; the record is held only while it is read.
const char* RandomUserName(Newsletter& news) {
  const auto seconds = static_cast<std::int32_t>(HostTime());
  std::int32_t index = seconds % UserCount();
  if (index < 0) index = -index;
  std::unique_ptr<UserRecord> record(new (std::nothrow) UserRecord{});
  if (!record) {
    HostPrint("\f\n\nError Reading User Record, Not enough Memory!");
    HostPrint("\n\nPress [Enter] to return to BBS!\t");
    HostExit();
  }
  HostReadUser(*record, index);
  std::snprintf(news.name, sizeof news.name, "%.35s", record->name);
  return news.name;
}

template <std::size_t N>
const char* Draw(const std::array<const char*, N>& table) {
  return table[static_cast<unsigned>(HostRand()) % N];
}

// The table draws come in this order, so one seed gives one newsletter.
void ComposeGossip(Newsletter& news, const char* name) {
  WrapWriter& w = news.writer;
  w.WrapPrint(name);
  w.WrapPrint(Draw(kActions));
  w.WrapPrint(Draw(kPersons));
  w.WrapPrint(Draw(kTimes));
  w.WrapPrint(".  ");
  w.WrapPrint(Draw(kComments));
  const char* surname = std::strchr(name, ' ');
  w.WrapPrint(surname != nullptr ? surname : name);
  w.WrapPrint(Draw(kRemarks));
}

void ShowWeather(Newsletter& news) {
  HostPrint("%s", kWeatherHeading.c_str());
  news.writer.WrapPrint();
  news.writer.WrapPrint(Draw(kWeather));
}

}  // namespace

int main(int, char*[]) {
  HostSrand(static_cast<unsigned>(HostTime()) & 0xFFFFu);
  Newsletter news;
  news.writer.WrapPrint();
  news.writer.PutCharHoldingBlanks('\0');
  ShowHeader();
  if (UserCount() <= 0) {
    // Nobody to gossip about, and nothing to pick a user by.
    HostPrint("\7No gossip today: this board has no users yet.");
  } else {
    ComposeGossip(news, RandomUserName(news));
    ShowWeather(news);
  }
  HostPrint("\n\n\5[\6ENTER\5]\t");
  return 0;
}

}  // namespace quor::gossip
