#include "msgareas/screen.h"

#include <strings.h>

#include <algorithm>

#include "board/names.h"
#include "host/host.h"
#include "host/service.h"

namespace quor::msgareas {
namespace {

constexpr std::size_t kNameColumn = 8;
constexpr std::size_t kTitleColumn = 46;

std::string Padded(std::string text, std::size_t width) {
  if (text.size() > width - 1) text.resize(width - 1);
  text.resize(width, ' ');
  return text;
}

// The account SysopName= names, by the user base's name and quor.ini's,
// both UTF-8 (the record's CP437 name may stand for several).
bool IsSysop(services::CallerLink& caller) { return board::IsSameName(caller.CallerName(), caller.Board().sysopName); }

}  // namespace

Viewer ViewerOf(services::CallerLink& caller) { return {caller.CallerName(), IsSysop(caller)}; }

bool MayRead(services::CallerLink& caller, const MessageArea& area) {
  return IsSysop(caller) || (!area.sysopOnly && caller.CallerLevel() >= area.readLevel);
}

bool MayWrite(services::CallerLink& caller, const MessageArea& area) {
  return IsSysop(caller) || (MayRead(caller, area) && caller.CallerLevel() >= area.writeLevel);
}

std::time_t Now() { return ActiveHost() != nullptr ? HostTime() : std::time(nullptr); }

Pager::Pager(services::CallerLink& caller)
    : caller_(caller), page_(caller.Caller().screenLength > 2 ? caller.Caller().screenLength - 1 : 0) {}

bool Pager::Line(std::string_view text) {
  if (stopped_) return false;
  if (page_ > 0 && shown_ == page_) {
    caller_.Show("\7More (Y/n)? ");
    const int key = caller_.Key();
    caller_.Show("\r            \r");
    shown_ = 0;
    if (key == 'n' || key == 'N') {
      stopped_ = true;
      return false;
    }
  }
  caller_.Show(std::string(text) + "\n");
  ++shown_;
  return true;
}

const MessageArea* PickArea(services::CallerLink& caller, MessageBase& base, const std::vector<MessageArea>& offered,
                            const char* selection, bool counts) {
  if (const MessageArea* named = FindArea(offered, selection != nullptr ? selection : "")) return named;
  caller.Show("\f");
  Pager pager(caller);
  pager.Line("\3Message areas");
  pager.Line("");
  const Viewer viewer = ViewerOf(caller);
  // Room for a name that is not in the list too, so the caller is told so.
  std::size_t longest = 20;
  for (const auto& area : offered) {
    longest = std::max(longest, area.name.size());
    std::string row = "  \2" + Padded(Utf8ToCp437(area.name), kNameColumn) + "\7" +
                      Padded(Utf8ToCp437(area.title), kTitleColumn);
    if (counts) row += "\6" + std::to_string(base.CountNew(area.name, viewer)) + " new";
    if (!pager.Line(row)) break;
  }
  for (;;) {
    caller.Show("\n\3Area (Enter to quit): \7");
    const std::string typed = caller.Input(static_cast<int>(longest), kInputAll);
    caller.Show("\n");
    if (typed.find_first_not_of(' ') == std::string::npos) return nullptr;
    if (const MessageArea* picked = FindArea(offered, Cp437ToUtf8(typed))) return picked;
    caller.Show("No area " + typed + " in this list.\n");
  }
}

}  // namespace quor::msgareas
