#include "app/messages_cmd.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "app/cli.h"
#include "board/board.h"
#include "board/console_text.h"
#include "board/users.h"
#include "msgareas/messages.h"
#include "net/address.h"
#include "net/config.h"

namespace quor {
namespace {

struct MessagesArgs {
  std::string home;
  std::string area;
  std::int64_t number = 0;
  std::string to = "All";
  std::string subject;
};

// The board and the area named, or the exit status that says why not.
struct Target {
  board::BoardConfig board;
  msgareas::MessageArea area;
};

std::optional<Target> Open(const MessagesArgs& args, int& status) {
  std::string error;
  auto board = board::LoadBoard(board::ChooseHome(args.home), error);
  if (!board) {
    status = Fail(error, kUnusable);
    return std::nullopt;
  }
  const auto all = msgareas::MessageAreas(*board);
  if (const auto* area = msgareas::FindArea(all, args.area)) return Target{*board, *area};
  std::string names;
  for (const auto& area : all) names += (names.empty() ? "" : ", ") + area.name;
  status = Fail("no message area '" + args.area + "' on this board (it has " + names + ")", kUsage);
  return std::nullopt;
}

int List(msgareas::MessageBase& base, const Target& target, const MessagesArgs&) {
  for (const auto& m : base.List(target.area.name)) {
    std::printf("%6lld  %s  %s  %s  %s\n", static_cast<long long>(m.number), msgareas::FormatDate(m.date).c_str(),
                board::ConsolePadded(m.from, 20).c_str(), board::ConsolePadded(m.to, 20).c_str(),
                board::ForConsole(m.subject).c_str());
  }
  return 0;
}

int Show(msgareas::MessageBase& base, const Target& target, const MessagesArgs& args) {
  const auto m = base.Get(target.area.name, args.number);
  if (!m) return Fail("no message " + std::to_string(args.number) + " in " + target.area.name, kUsage);
  std::string number = std::to_string(m->number) + " of " + std::to_string(base.Newest(target.area.name));
  if (m->replyTo > 0) number += ", reply to #" + std::to_string(m->replyTo);
  std::printf("Area:    %s - %s\nMessage: %s\nFrom:    %s\nTo:      %s\nSubject: %s\nDate:    %s\n\n%s\n",
              board::ForConsole(target.area.name).c_str(), board::ForConsole(target.area.title).c_str(), number.c_str(),
              board::ForConsole(m->from + (m->origin.empty() ? "" : " (" + m->origin + ")")).c_str(),
              board::ForConsole(m->to).c_str(),
              board::ForConsole(m->subject).c_str(), msgareas::FormatDate(m->date).c_str(),
              board::ForConsole(m->body, {.lines = true}).c_str());
  return 0;
}

int Delete(msgareas::MessageBase& base, const Target& target, const MessagesArgs& args) {
  const std::string which = std::to_string(args.number) + " in " + target.area.name;
  if (!base.Delete(target.area.name, args.number)) return Fail("no message " + which, kUsage);
  LogSysop(target.board.home, "messages delete " + target.area.name + " " + std::to_string(args.number));
  std::printf("Deleted message %s.\n", which.c_str());
  return 0;
}

// The same limits as for a caller at the editor, counted in the CP437
// characters the callers will see.
int Post(msgareas::MessageBase& base, const Target& target, const MessagesArgs& args) {
  const std::string subject = msgareas::Utf8ToCp437(args.subject);
  if (subject.empty() || subject.size() > msgareas::kMaxSubject) return Fail("a subject has 1 to 60 characters", kUsage);
  std::string to = args.to;
  if (target.area.isPrivate && to.find('@') != std::string::npos) {
    // Netmail: NAME@ZONE:NET/NODE, when MAIL carries a network's.
    std::string error;
    const auto net = net::LoadNetConfig(target.board, error);
    const auto at = to.rfind('@');
    if (!net || net->mailNetwork.empty()) return Fail("MAIL carries no netmail here ([MessageArea MAIL] Network=)", kUsage);
    if (at == 0 || !net::ParseAddress(std::string_view(to).substr(at + 1))) {
      return Fail("netmail goes to NAME@ZONE:NET/NODE: '" + to + "'", kUsage);
    }
    if (msgareas::Utf8ToCp437(to.substr(0, at)).size() > msgareas::kMaxName) return Fail("a name has 1 to 35 characters", kUsage);
  } else if (target.area.isPrivate) {
    const auto user = board::UserBase(target.board.home + "users.db").Find(to);
    if (!user) return Fail("mail goes to a user of the board: no user '" + to + "' (use --to NAME)", kUsage);
    to = user->name;
  } else if (board::Lower(to) == "all") {
    to = "All";
  }
  if (to.empty() || (to.find('@') == std::string::npos && msgareas::Utf8ToCp437(to).size() > msgareas::kMaxName)) return Fail("--to has 1 to 35 characters", kUsage);

  std::string text(std::istreambuf_iterator<char>(std::cin), {});
  for (char& c : text) c = c == '\t' ? ' ' : c;
  const auto lines = msgareas::WrapText(msgareas::Utf8ToCp437(text));
  if (lines.empty()) return Fail("the message (standard input) is empty", kUsage);
  if (lines.size() > msgareas::kMaxLines) {
    return Fail("a message holds at most 200 lines of 79 characters; this one has " + std::to_string(lines.size()),
                kUsage);
  }
  std::string body;
  for (std::size_t i = 0; i < lines.size(); ++i) body += (i > 0 ? "\n" : "") + lines[i];
  msgareas::Message message;
  message.area = target.area.name;
  message.from = target.board.sysopName;
  message.to = to;
  message.subject = msgareas::Cp437ToUtf8(subject);
  message.date = std::time(nullptr);
  message.body = msgareas::Cp437ToUtf8(body);
  const std::int64_t number = base.Post(message);
  LogSysop(target.board.home, "messages post " + target.area.name + " " + std::to_string(number));
  std::printf("Posted message %lld in %s.\n", static_cast<long long>(number), target.area.name.c_str());
  return 0;
}

using Action = int (*)(msgareas::MessageBase&, const Target&, const MessagesArgs&);

int Run(const MessagesArgs& args, Action action) {
  int status = 0;
  const auto target = Open(args, status);
  if (!target) return status;
  msgareas::MessageBase base(target->board.home + msgareas::kMessageBaseFile);
  try {
    return action(base, *target, args);
  } catch (const msgareas::MessageBaseError& error) {
    return Fail(error.what(), kUnusable);
  }
}

}  // namespace

void AddMessagesCommand(CLI::App& app) {
  auto args = std::make_shared<MessagesArgs>();
  auto* messages = app.add_subcommand("messages", "Read and moderate the message areas");
  messages->require_subcommand(1);
  messages->add_option("--home", args->home, "Board directory (else $QUOR_HOME, else ./bbs)");
  auto add = [&](const char* name, const char* description, Action action, bool numbered) {
    auto* command = messages->add_subcommand(name, description);
    command->add_option("area", args->area, "MAIL, or NAME of a [MessageArea NAME] in quor.ini")->required();
    if (numbered) command->add_option("number", args->number, "Message number")->required();
    command->add_option("--home", args->home, "Board directory (else $QUOR_HOME, else ./bbs)");
    command->callback([args, action] { std::exit(Run(*args, action)); });
    return command;
  };
  add("list", "List an area's messages: number, date, from, to, subject", List, false);
  add("show", "Show one message", Show, true);
  add("delete", "Delete one message; its number is never given again", Delete, true);
  auto* post = add("post", "Post a message from the sysop; the text comes from standard input", Post, false);
  post->add_option("--to", args->to, "A user's name, or All (the default; not in MAIL)");
  post->add_option("--subject", args->subject, "At most 60 characters")->required();
}

}  // namespace quor
