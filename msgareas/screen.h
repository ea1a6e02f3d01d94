// What the reader and the editor share: the caller's rights, a pager and
// the area list to pick from.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "msgareas/messages.h"
#include "services/services.h"

namespace quor::msgareas {

// The caller as the message base sees them. The sysop has every right in
// every area, whatever the levels say.
Viewer ViewerOf(services::CallerLink& caller);
bool MayRead(services::CallerLink& caller, const MessageArea& area);
bool MayWrite(services::CallerLink& caller, const MessageArea& area);

// The clock of the visit when there is one (fixed in tests).
std::time_t Now();

// Lines a screen at a time with a "More (Y/n)? " between screens.
class Pager {
 public:
  explicit Pager(services::CallerLink& caller);
  // Shows one line (CP437, colour codes allowed, no LF); false once the
  // caller has said no, and then shows nothing more.
  bool Line(std::string_view text);
  bool stopped() const { return stopped_; }

 private:
  services::CallerLink& caller_;
  int page_;
  int shown_ = 0;
  bool stopped_ = false;
};

// The area selection names when the caller may use it; else the list of
// offered areas (with counts of new messages when counts is set) and a pick.
// Null when the caller picks none or there is none to offer.
const MessageArea* PickArea(services::CallerLink& caller, MessageBase& base, const std::vector<MessageArea>& offered,
                            const char* selection, bool counts);

}  // namespace quor::msgareas
