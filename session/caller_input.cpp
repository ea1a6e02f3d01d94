#include "session/caller_input.h"

#include <algorithm>

#include "host/host.h"
#include "host/text.h"
#include "session/call_end.h"

namespace quor::session {
namespace {

bool IsPrintable(int key) { return (key >= 0x20 && key < 0x7F) || (key >= 0x80 && key <= 0xFE); }

// key as the mode takes it into text; 0 when it does not.
char Accepted(int key, int mode, const std::string& text) {
  const int kind = mode & kInputKindMask;
  if (!IsPrintable(key)) return 0;
  if (kind == kInputDigits && (key < '0' || key > '9')) return 0;
  char c = static_cast<char>(key);
  if (kind == kInputUpperCase || (kind == kInputWordCaps && (text.empty() || text.back() == ' '))) {
    c = Upper(c);
  }
  return c;
}

}  // namespace

int CallerInput::Key(bool midLine) { return KeyWithin(-1, midLine); }

int CallerInput::KeyWithin(int ms, bool midLine) {
  if (output_.hungUp()) throw CallEnd{EndHow::Hangup};
  line_.Flush();
  const std::int64_t giveUp = ms >= 0 ? clock_() + ms : -1;
  KeyWait wait(timer_, midLine);
  const bool watch = messages_ && !midLine;
  for (;;) {
    const KeyWait::Step step = wait.Next();
    std::string notice = step.notice;
    if (watch && !step.ends) {
      for (const std::string& message : DueMessages()) notice += (notice.empty() ? "" : "\n") + message;
    }
    if (!notice.empty()) output_.Notice(notice);
    if (step.ends) throw CallEnd{step.how};
    int timeoutMs = step.timeoutMs;
    if (watch) timeoutMs = timeoutMs < 0 ? kMessagePollMs : std::min(timeoutMs, kMessagePollMs);
    if (giveUp >= 0) {
      const std::int64_t left = giveUp - clock_();
      if (left <= 0) return -1;
      timeoutMs = timeoutMs < 0 ? static_cast<int>(left) : std::min<int>(timeoutMs, static_cast<int>(left));
    }
    const int key = keys_.Next(timeoutMs);
    if (key == terminal::Line::kClosed) throw CallEnd{EndHow::Carrier};
    if (key != terminal::Line::kTimeout) return key;
  }
}

std::vector<std::string> CallerInput::DueMessages() {
  const std::int64_t now = clock_();
  if (now - lastLookMs_ < kMessagePollMs) return {};
  lastLookMs_ = now;
  return messages_();
}

char CallerInput::KeyOf(std::string_view allowed) {
  for (;;) {
    const int key = Key();
    if (key > 0 && key < 256 && allowed.find(static_cast<char>(key)) != std::string_view::npos) {
      return static_cast<char>(key);
    }
  }
}

void CallerInput::WaitForEnter() {
  while (Key() != kKeyEnter) {
  }
}

std::string CallerInput::EditLine(int maxLength, int mode) {
  const auto limit = static_cast<std::size_t>(std::max(maxLength, 0));
  std::string text;
  for (int key; (key = Key(!text.empty())) != kKeyEnter;) {
    if (key == kKeyBackspace) {
      if (!text.empty()) {
        text.pop_back();
        output_.SendText("\b \b");
      }
      continue;
    }
    const char c = text.size() < limit ? Accepted(key, mode, text) : 0;
    if (c == 0) continue;
    text.push_back(c);
    output_.SendText(std::string_view(&c, 1));
  }
  return text;
}

}  // namespace quor::session
