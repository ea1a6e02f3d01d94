// A caller's line on a clock of its own, so a test can play a caller who
// types slowly, pauses or never stops, without waiting for him: each byte
// arrives at a given millisecond, and a wait moves the clock on as far as
// it waits.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "terminal/line.h"
#include "terminal/terminal.h"

namespace quor::testing {

class ClockedLine final : public terminal::Line {
 public:
  // bytes arrive together at ms (not before the bytes added earlier).
  ClockedLine& At(std::int64_t ms, std::string_view bytes) {
    for (const char c : bytes) arrivals_.emplace_back(ms, static_cast<unsigned char>(c));
    closeAt_ = std::max(closeAt_, ms);
    return *this;
  }
  // The same bytes one at a time, every stepMs from ms on, until untilMs.
  ClockedLine& Every(std::int64_t ms, std::int64_t stepMs, std::int64_t untilMs, char byte) {
    for (; ms < untilMs; ms += stepMs) At(ms, std::string(1, byte));
    return *this;
  }
  // Carrier is lost at ms; else right after the last byte.
  ClockedLine& CloseAt(std::int64_t ms) {
    closeAt_ = ms;
    return *this;
  }

  int Read(int timeoutMs) override {
    waits.push_back(timeoutMs);
    const bool more = next_ < arrivals_.size();
    const std::int64_t at = more ? arrivals_[next_].first : closeAt_;
    if (timeoutMs >= 0 && at > now + timeoutMs) {
      now += timeoutMs;
      return kTimeout;
    }
    now = std::max(now, at);
    return more ? arrivals_[next_++].second : kClosed;
  }
  bool Write(std::string_view bytes) override {
    output.append(bytes);
    return true;
  }
  quor::terminal::Clock clock() {
    return [this] { return now; };
  }

  std::int64_t now = 0;
  std::vector<int> waits;
  std::string output;

 private:
  std::vector<std::pair<std::int64_t, int>> arrivals_;
  std::size_t next_ = 0;
  std::int64_t closeAt_ = 0;
};

}  // namespace quor::testing
