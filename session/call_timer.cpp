#include "session/call_timer.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <optional>

namespace quor::session {
namespace {

// Minutes left at which a caller is warned, latest last.
constexpr int kWarnMinutes[] = {5, 2, 1};
constexpr std::size_t kWarnings = std::size(kWarnMinutes);

constexpr std::int64_t kMinuteMs = 60000;

}  // namespace

CallTimer::CallTimer(CallLimits limits, terminal::Clock clock, std::time_t startSeconds)
    : limits_(limits),
      clock_(std::move(clock)),
      startSeconds_(startSeconds),
      timeEndMs_(clock_() + std::int64_t{limits_.minutes} * kMinuteMs) {
  // A call no longer than a warning's minutes starts past it.
  while (nextWarning_ < kWarnings && kWarnMinutes[nextWarning_] >= limits_.minutes) ++nextWarning_;
}

std::string CallTimer::TimeWarning(std::int64_t msLeft) const {
  if (nextWarning_ >= kWarnings || msLeft > kWarnMinutes[nextWarning_] * kMinuteMs) return {};
  // A wait that came late (a module busy with output) gives one notice for
  // all it passed, with the minutes as they are.
  while (nextWarning_ < kWarnings && msLeft <= kWarnMinutes[nextWarning_] * kMinuteMs) ++nextWarning_;
  const std::int64_t minutes = std::max<std::int64_t>(1, (msLeft + kMinuteMs / 2) / kMinuteMs);
  return "You have " + std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes") + " left in this call.";
}

std::int64_t CallTimer::NextWarningIn(std::int64_t msLeft) const {
  if (nextWarning_ >= kWarnings) return -1;
  return std::max<std::int64_t>(msLeft - kWarnMinutes[nextWarning_] * kMinuteMs, 0);
}

void CallTimer::Credit(std::int64_t seconds) {
  if (seconds <= 0) return;
  startSeconds_ += static_cast<std::time_t>(seconds);
  timeEndMs_ += seconds * 1000;
}

int CallTimer::MinutesLeft(std::time_t now) const {
  const auto used = static_cast<int>((now - startSeconds_) / 60);
  return std::max(limits_.minutes - used, 0);
}

void CallTimer::LimitWrites(terminal::Line& line) const {
  std::optional<terminal::Line::Clock::time_point> deadline;
  if (limits_.enforceTime) {
    deadline = terminal::Line::Clock::now() + std::chrono::milliseconds(std::max<std::int64_t>(timeEndMs_ - clock_(), 0));
  }
  line.LimitWrites(deadline, std::chrono::seconds(std::max(limits_.idleSeconds, 0)));
}

KeyWait::KeyWait(const CallTimer& timer, bool midLine)
    : timer_(timer),
      midLine_(midLine),
      idleMs_(std::int64_t{std::max(timer.limits_.idleSeconds, 0)} * 1000),
      idleEndMs_(timer.clock_() + idleMs_),
      warnBeforeMs_(std::min<std::int64_t>(30000, idleMs_ / 2)) {}

KeyWait::Step KeyWait::Next() {
  const std::int64_t now = timer_.clock_();
  Step step;
  const auto until = [&](std::int64_t when) {
    // At most an hour per wait, so a long call's milliseconds fit an int.
    const int ms = static_cast<int>(std::clamp<std::int64_t>(when - now, 0, 3600000));
    if (step.timeoutMs < 0 || ms < step.timeoutMs) step.timeoutMs = ms;
  };
  const auto tell = [&step](const std::string& text) {
    if (text.empty()) return;
    step.notice += (step.notice.empty() ? "" : "\n") + text;
  };
  if (timer_.limits_.enforceTime) {
    if (now >= timer_.timeEndMs_) return {-1, "Your time is up for this call.", true, EndHow::Time};
    const std::int64_t left = timer_.timeEndMs_ - now;
    if (!midLine_) {
      tell(timer_.TimeWarning(left));
      if (const std::int64_t next = timer_.NextWarningIn(left); next >= 0) until(now + next);
    }
    until(timer_.timeEndMs_);
  }
  if (idleMs_ > 0) {
    if (now >= idleEndMs_) return {-1, "No key for too long: the call ends.", true, EndHow::Idle};
    if (!warned_ && now >= idleEndMs_ - warnBeforeMs_) {
      const std::int64_t seconds = (warnBeforeMs_ + 999) / 1000;
      tell("Are you still there? Press a key within " + std::to_string(seconds) +
           (seconds == 1 ? " second." : " seconds."));
      warned_ = true;
    }
    until(warned_ ? idleEndMs_ : idleEndMs_ - warnBeforeMs_);
  }
  return step;
}

}  // namespace quor::session
