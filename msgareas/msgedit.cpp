/*
 * Lets a caller write a message at the keyboard and puts it in the message base. Control runs one
 * way: WriteMessage picks an area, Compose asks for recipient and subject, EditBody collects lines
 * from EditLine until a command ends it, and one Post at the end stores the result. A caller who
 * gives up at a step before that Post leaves the base unchanged. Text is CP437, one byte a column,
 * while it is typed, and becomes UTF-8 for storage. A word wrapped off one line reaches the next
 * through the carry string that EditBody owns.
 */
#include "msgareas/msgedit.h"

#include <cstdio>

#include <strings.h>

#include <optional>
#include <vector>

#include "board/names.h"
#include "board/users.h"
#include "host/host.h"
#include "host/text.h"
#include "msgareas/screen.h"
#include "terminal/terminal.h"

namespace quor::msgareas {
namespace {

// The limits are spelled out here, so a change to kMaxLineWidth or kMaxLines has to be made in
// these texts too. An octal escape takes up to three digits: text right after \3 or \7 must not
// begin with 0 to 7, or it would change the control byte.
constexpr const char* kEditorHelp =
    "\3Enter ends a line; words wrap at 79 columns; at most 200 lines.\n"
    "\3On a line of its own: \7/S\3 saves, \7/A\3 aborts, \7/L\3 lists, \7/?\3 shows this help.\n\7";
constexpr const char* kFull = "\2The message is full (200 lines): /S saves it, /A aborts.\7\n";
constexpr const char* kNothingYet = "\2Nothing to save yet: type your message, or /A to abort.\7\n";

// Leaves out DEL, 0xFF and whatever lies outside one byte, so EditLine can narrow an accepted key
// to char without losing anything.
bool IsPrintable(int key) { return (key >= 0x20 && key < 0x7F) || (key >= 0x80 && key <= 0xFE); }

std::string Trimmed(std::string_view s) { return std::string(TrimBlanks(s)); }

bool Same(const std::string& a, const std::string& b) { return ::strcasecmp(a.c_str(), b.c_str()) == 0; }

// The one a reply goes to: the author, or the recipient when the caller
// answers mail of their own.
std::string OtherParty(services::CallerLink& caller, const Message& original) {
  // Callers answering their own mail write to its recipient again, and a stored NAME@address comes
  // back whole. Their own post to All has no single recipient, so it falls through to the author's
  // name.
  if (board::IsSameName(original.from, caller.CallerName()) && !Same(original.to, "All")) return original.to;
  // Netmail is answered at the address it came from.
  if (original.area == kMailArea && !original.origin.empty()) return original.from + "@" + original.origin;
  return original.from;
}

// Netmail's recipient, NAME@ZONE:NET/NODE[.POINT], in a MAIL that carries a
// network's ([MessageArea MAIL] Network=); the scan sends it.
bool IsNetmailAddress(services::CallerLink& caller, const std::string& typed) {
  if (caller.Board().Setting("messagearea mail", "network").empty()) return false;
  const auto at = typed.rfind('@');
  // Refuses an empty name, a missing @ and a name that is too long. Since rfind took the last @,
  // the name itself may hold another one.
  if (at == 0 || at == std::string::npos || at > kMaxName) return false;
  unsigned zone = 0, net = 0, node = 0, point = 0;
  int used = 0;
  const std::string address = typed.substr(at + 1);
  const char* text = address.c_str();
  // %n is not counted in the result, so 3 means that zone, net and node were all read. For 1:2/3.4
  // used becomes 5, which points at the dot, and the second scan reads point 4. In 1:2/3x the x is
  // neither the end nor a dot, so the address is refused.
  const bool full = std::sscanf(text, "%5u:%5u/%5u%n", &zone, &net, &node, &used) == 3 &&
                    (text[used] == '\0' || (std::sscanf(text + used, ".%5u%n", &point, &used) == 1));
  // Five digits can still reach 99999, hence the range checks. The character check is needed
  // because %u also accepts blanks and signs: 1:+2/3 would otherwise pass as 1:2/3.
  return full && zone > 0 && zone < 65536 && net < 65536 && node < 65536 && point < 65536 &&
         address.find_first_not_of("0123456789:/.") == std::string::npos;
}

// Works in CP437, where a character is one byte, so the cut to kMaxSubject after adding the prefix
// cannot split a character.
std::string ReSubject(const Message& original) {
  std::string subject = Utf8ToCp437(original.subject);
  if (::strncasecmp(subject.c_str(), "Re: ", 4) != 0) subject = "Re: " + subject;
  if (subject.size() > kMaxSubject) subject.resize(kMaxSubject);
  return subject;
}

// An answer to a prompt with a default: Enter alone takes it.
std::string Ask(services::CallerLink& caller, const std::string& label, const std::string& fallback, std::size_t max,
                const char* hint = "") {
  std::string note = fallback.empty() ? "" : "Enter for " + fallback;
  if (*hint != '\0') note += (note.empty() ? "" : ", ") + std::string(hint);
  caller.Show("\3" + label + (note.empty() ? "" : " (" + note + ")") + ": \7");
  std::string typed = Trimmed(caller.Input(static_cast<int>(max), kInputAll));
  caller.Show("\n");
  // An empty result is possible only without a fallback, and the callers of Ask take it as giving
  // up. Input of nothing but blanks counts as Enter.
  return typed.empty() ? fallback : typed;
}

void ListUsers(services::CallerLink& caller) {
  board::UserBase users(caller.Board().home + "users.db");
  Pager pager(caller);
  for (const auto& user : users.List()) {
    if (!pager.Line("  " + Utf8ToCp437(user.name))) break;
  }
}

// The recipient (UTF-8), or nothing when the caller gives up.
std::optional<std::string> AskTo(services::CallerLink& caller, const MessageArea& area, const Message* original) {
  std::string fallback = original != nullptr ? Utf8ToCp437(OtherParty(caller, *original))
                                             : area.isPrivate ? "" : "All";
  for (;;) {
    // The longest address, four numbers of five digits with three separators, has 23 characters
    // and the @ makes 24, so it fits in the 25 added to the name.
    const std::string typed =
        Ask(caller, "To", fallback, area.isPrivate ? kMaxName + 25 : kMaxName, area.isPrivate ? "? for a list" : "");
    if (typed.empty()) return std::nullopt;
    if (area.isPrivate && typed == "?") {
      ListUsers(caller);
      continue;
    }
    if (!area.isPrivate && Same(typed, "All")) return std::string("All");
    // A user is named as the user base has it; mail goes to nobody else.
    const std::string name = board::NameFromCp437(typed);
    // The lookup comes before the address check, so a local user wins, and the stored spelling
    // replaces the typed one.
    if (const auto user = board::UserBase(caller.Board().home + "users.db").Find(name)) return user->name;
    if (!area.isPrivate) return name;
    if (IsNetmailAddress(caller, typed)) return Cp437ToUtf8(typed);
    caller.Show("No user " + typed + " on this board.\n");
    if (typed == fallback) fallback.clear();  // so that Enter can give up
  }
}

// How a line ended matters to Command: a wrapped line is text even if it looks like a command.
struct Typed {
  std::string text;
  bool byEnter = false;  // false: the line wrapped
};

// One line of the editor, starting with the word carried over from the
// line before; a key past column 79 wraps the last word onto the next line
// (carry) when canWrap, and is refused otherwise.
Typed EditLine(services::CallerLink& caller, std::string& carry, bool canWrap) {
  // A moved-from string has an unspecified value. Clearing it makes sure that a line ended by
  // Enter hands nothing on to the next.
  std::string line = std::move(carry);
  carry.clear();
  caller.Show(line);
  for (;;) {
    const int key = caller.Key();
    if (key == kKeyEnter) {
      caller.Show("\n");
      return {line, true};
    }
    if (key == kKeyBackspace) {
      if (!line.empty()) {
        line.pop_back();
        caller.Show("\b \b");
      }
      continue;
    }
    if (!IsPrintable(key)) continue;
    const char c = static_cast<char>(key);
    if (line.size() < kMaxLineWidth) {
      line.push_back(c);
      caller.Show(std::string_view(&c, 1));
      continue;
    }
    // On the last line there is nowhere to wrap to, so further keys are ignored until Backspace or
    // Enter.
    if (!canWrap) continue;
    // A blank in column 80 is itself the break and is dropped.
    if (c == ' ') {
      caller.Show("\n");
      return {line, false};
    }
    const std::string full = line + c;
    const std::size_t at = WrapPoint(full);
    carry = full.substr(at);
    std::string erase;
    // Starts at 1 because the key just typed was not echoed yet. With 70 a's, a blank and 8 b's on
    // screen, a ninth b gives a carry of 9 b's, of which 8 are erased; the kept part then loses
    // its trailing blank.
    for (std::size_t i = 1; i < carry.size(); ++i) erase += "\b \b";
    caller.Show(erase + "\n");
    std::string kept = full.substr(0, at);
    while (!kept.empty() && kept.back() == ' ') kept.pop_back();
    return {kept, false};
  }
}

std::string Command(const Typed& typed) {
  if (!typed.byEnter) return {};
  std::string word = Trimmed(typed.text);
  if (word.size() != 2 || word[0] != '/') return {};
  word[1] = Upper(word[1]);
  return word == "/S" || word == "/A" || word == "/L" || word == "/?" ? word : std::string();
}

// The lines of the body, or nothing when the caller aborts.
std::optional<std::vector<std::string>> EditBody(services::CallerLink& caller) {
  caller.Show(std::string("\n") + kEditorHelp + "\n");
  std::vector<std::string> lines;
  std::string carry;
  for (;;) {
    // With 199 lines stored the one being typed is the 200th, so wrapping is off from there on.
    const Typed typed = EditLine(caller, carry, lines.size() + 1 < kMaxLines);
    const std::string command = Command(typed);
    if (command == "/A") return std::nullopt;
    // Commands are tested before the line limit, so a full message can still be saved. Blank lines
    // at both ends are dropped and inner ones stay; if nothing is left, editing starts again with
    // an empty body.
    if (command == "/S") {
      while (!lines.empty() && Trimmed(lines.back()).empty()) lines.pop_back();
      while (!lines.empty() && Trimmed(lines.front()).empty()) lines.erase(lines.begin());
      if (!lines.empty()) return lines;
      caller.Show(kNothingYet);
    } else if (command == "/L") {
      Pager pager(caller);
      for (const auto& line : lines) {
        if (!pager.Line(line)) break;
      }
    } else if (command == "/?") {
      caller.Show(kEditorHelp);
    } else if (lines.size() >= kMaxLines) {
      caller.Show(kFull);
    } else {
      lines.push_back(typed.text);
      if (lines.size() == kMaxLines) caller.Show(kFull);
    }
  }
}

}  // namespace

std::int64_t Compose(services::CallerLink& caller, MessageBase& base, const MessageArea& area, const Message* original) {
  caller.Show(std::string("\f\3") + (original != nullptr ? "Reply in " : "New message in ") + "\7" +
              Utf8ToCp437(area.name) + "\3 - " + Utf8ToCp437(area.title) + "\n\n");
  const auto to = AskTo(caller, area, original);
  if (!to) return 0;
  // A reply has at least "Re: " as its fallback, so an empty subject, which gives up, arises only
  // for a new message.
  const std::string subject = Ask(caller, "Subject", original != nullptr ? ReSubject(*original) : "", kMaxSubject);
  if (subject.empty()) return 0;
  const auto lines = EditBody(caller);
  if (!lines) return 0;
  std::string body;
  for (std::size_t i = 0; i < lines->size(); ++i) body += (i > 0 ? "\n" : "") + (*lines)[i];
  Message message;
  message.area = area.name;
  message.from = caller.CallerName();
  message.to = *to;
  message.subject = Cp437ToUtf8(subject);
  message.date = Now();
  message.replyTo = original != nullptr ? original->number : 0;
  message.body = Cp437ToUtf8(body);
  const std::int64_t number = base.Post(message);
  // Where and which, never what: mail is private.
  caller.Log((area.isPrivate ? "mail " : "post " + area.name + " ") + std::to_string(number) +
             (original != nullptr ? " reply to " + std::to_string(original->number) : ""));
  return number;
}

void WriteMessage(services::CallerLink& caller, MessageBase& base, const char* selection) {
  try {
    // Opening first reports an unusable base before the caller has typed anything. The catch below
    // also covers a Post that fails after the text was written.
    base.Open();
    std::vector<MessageArea> offered;
    for (const auto& area : MessageAreas(caller.Board())) {
      if (MayWrite(caller, area)) offered.push_back(area);
    }
    if (offered.empty()) {
      caller.HeldNotice("There are no message areas you may write in.");
      return;
    }
    const MessageArea* area = PickArea(caller, base, offered, selection, false);
    if (area == nullptr) return;
    const std::int64_t number = Compose(caller, base, *area, nullptr);
    caller.HeldNotice(number > 0 ? "Message " + std::to_string(number) + " saved in " + Utf8ToCp437(area->name) + "."
                                 : std::string("Message aborted: nothing was saved."));
  } catch (const MessageBaseError& error) {
    caller.HeldNotice(std::string("Messages are not available (") + error.what() + ").");
  }
}

}  // namespace quor::msgareas
