#include "msgareas/msgread.h"

#include <strings.h>

#include <algorithm>
#include <vector>

#include "host/cp437.h"
#include "msgareas/msgedit.h"
#include "msgareas/screen.h"
#include "terminal/terminal.h"

namespace quor::msgareas {
namespace {

constexpr auto kRule = Cp437("\4───────────────────────────────────────────────────────────────────────────────");
static_assert(kRule.length == 1 + kMaxLineWidth);

constexpr const char* kChoices = "\n\2[N]ext [P]revious [R]eply [A]gain [Q]uit";

// The body's lines as shown: a longer line (from the network; the editor
// keeps to kMaxLineWidth) wrapped as the editor would have; what is stored
// stays as it came.
std::vector<std::string> Lines(const std::string& cp437) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= cp437.size()) {
    std::size_t end = cp437.find('\n', start);
    if (end == std::string::npos) end = cp437.size();
    for (std::string& part : WrapLine(std::string_view(cp437).substr(start, end - start))) {
      lines.push_back(std::move(part));
    }
    start = end + 1;
  }
  return lines;
}

// One area's messages at the caller's pace.
class Reader {
 public:
  Reader(services::CallerLink& caller, MessageBase& base) : caller_(caller), base_(base), viewer_(ViewerOf(caller)) {}

  // Shows numbers[at] and on as the caller moves; false when the caller quit.
  bool Browse(const MessageArea& area, std::vector<std::int64_t> numbers, std::size_t at) {
    const auto all = base_.Numbers(area.name, viewer_);
    const std::int64_t highest = all.empty() ? 0 : all.back();
    while (at < numbers.size()) {
      const auto message = base_.Get(area.name, numbers[at]);
      if (!message) {  // deleted by another node meanwhile
        numbers.erase(numbers.begin() + static_cast<std::ptrdiff_t>(at));
        continue;
      }
      Display(area, *message, highest);
      base_.MarkRead(viewer_, *message);
      switch (Choose(area, *message, at == 0)) {
        case 'N': ++at; break;
        case 'P': --at; break;
        case 'A': break;
        case 'D':
          // Another node may have answered it, or posted, since the prompt.
          if (!base_.Delete(area.name, message->number, !viewer_.sysop) && !viewer_.sysop) {
            caller_.HeldNotice("Message " + std::to_string(message->number) + " can no longer be deleted.");
            break;
          }
          caller_.HeldNotice("Message " + std::to_string(message->number) + " deleted.");
          numbers.erase(numbers.begin() + static_cast<std::ptrdiff_t>(at));
          break;
        default: return false;
      }
    }
    return true;
  }

 private:
  void Display(const MessageArea& area, const Message& m, std::int64_t highest) {
    caller_.Show("\f");
    Pager pager(caller_);
    pager.Line("\3Area:    \7" + Utf8ToCp437(area.name) + " - " + Utf8ToCp437(area.title));
    std::string number = std::to_string(m.number) + " of " + std::to_string(std::max(highest, m.number));
    if (m.replyTo > 0) number += ", reply to #" + std::to_string(m.replyTo);
    pager.Line("\3Message: \7" + number);
    pager.Line("\3From:    \7" + Utf8ToCp437(m.from) + (m.origin.empty() ? "" : " (" + Utf8ToCp437(m.origin) + ")"));
    pager.Line("\3To:      \7" + Utf8ToCp437(m.to));
    pager.Line("\3Subject: \7" + Utf8ToCp437(m.subject));
    pager.Line("\3Date:    \7" + FormatDate(m.date));
    pager.Line(std::string(kRule.view()));
    for (const auto& line : Lines(Utf8ToCp437(m.body))) {
      if (!pager.Line("\1" + line)) break;
    }
  }

  // The sysop may delete any message; an author only the area's newest,
  // which nobody can have answered yet.
  bool MayDelete(const MessageArea& area, const Message& m) {
    if (viewer_.sysop) return true;
    return ::strcasecmp(m.from.c_str(), viewer_.name.c_str()) == 0 && base_.Newest(area.name) == m.number;
  }

  // One of keys in either letter case; Enter is N.
  char ChoiceKey(std::string_view keys) {
    for (;;) {
      int key = caller_.Key();
      if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
      if (key == kKeyEnter) key = 'N';
      if (key > 0 && key < 128 && keys.find(static_cast<char>(key)) != std::string_view::npos) {
        return static_cast<char>(key);
      }
    }
  }

  // N, P, A, D or Q: what to show next. A reply is written here and the
  // prompt comes back.
  char Choose(const MessageArea& area, const Message& m, bool first) {
    for (;;) {
      const bool canDelete = MayDelete(area, m);
      caller_.Show(std::string(kChoices) + (canDelete ? " [D]elete" : "") + "\7: ");
      const char key = ChoiceKey(canDelete ? "NPRAQD" : "NPRAQ");
      caller_.Show(std::string(1, key) + "\n");
      if (key == 'P' && first) {
        caller_.Show("This is the first message.\n");
        continue;
      }
      if (key != 'R') return static_cast<char>(key);
      if (!MayWrite(caller_, area)) {
        caller_.Show("You may not write in " + Utf8ToCp437(area.name) + ".\n");
        continue;
      }
      const std::int64_t number = Compose(caller_, base_, area, &m);
      caller_.Show(number > 0 ? "\nMessage " + std::to_string(number) + " saved in " + Utf8ToCp437(area.name) + ".\n"
                              : std::string("\nMessage aborted: nothing was saved.\n"));
    }
  }

  services::CallerLink& caller_;
  MessageBase& base_;
  Viewer viewer_;
};

}  // namespace

void ReadMessages(services::CallerLink& caller, MessageBase& base, const char* selection) {
  try {
    std::vector<MessageArea> offered;
    for (const auto& area : MessageAreas(caller.Board())) {
      if (MayRead(caller, area)) offered.push_back(area);
    }
    if (offered.empty()) {
      caller.HeldNotice("There are no message areas you may read.");
      return;
    }
    const MessageArea* area = PickArea(caller, base, offered, selection, true);
    if (area == nullptr) return;
    const Viewer viewer = ViewerOf(caller);
    Reader reader(caller, base);
    // New mail to the caller first, wherever the caller meant to read.
    if (const MessageArea* mail = FindArea(offered, kMailArea); mail != nullptr && area != mail) {
      const auto unread = base.UnreadMail(viewer.name);
      if (!unread.empty() && !reader.Browse(*mail, unread, 0)) return;
    }
    const auto numbers = base.Numbers(area->name, viewer);
    const auto after = std::upper_bound(numbers.begin(), numbers.end(), base.LastRead(viewer.name, area->name));
    const std::string name = Utf8ToCp437(area->name);
    if (after == numbers.end()) {
      caller.HeldNotice("No new messages in " + name + ".");
      return;
    }
    if (reader.Browse(*area, numbers, static_cast<std::size_t>(after - numbers.begin()))) {
      caller.HeldNotice("No more messages in " + name + ".");
    }
  } catch (const MessageBaseError& error) {
    caller.HeldNotice(std::string("Messages are not available (") + error.what() + ").");
  }
}

}  // namespace quor::msgareas
