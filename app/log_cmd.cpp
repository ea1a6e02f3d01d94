#include "app/log_cmd.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli.h"
#include "app/module_files.h"
#include "board/board.h"
#include "board/console_text.h"

namespace quor {
namespace {

struct LogArgs {
  std::string home;
  std::string format = "text";
  std::optional<int> node;
  std::string since;
  std::vector<std::string> events;  // kinds, the first word of an event
};

// The event of a log line "YYYY-MM-DD HH:MM:SS node N [PEER ]EVENT": what
// follows the node, the caller's address included.
std::string_view EventOf(std::string_view line) {
  const auto nodeEnd = line.find(' ', 25);
  return nodeEnd == std::string_view::npos ? std::string_view() : line.substr(nodeEnd + 1);
}

// The event's kind, its first word (login, post, sysop, ...). An address
// has a digit or a colon, which no kind has.
std::string_view KindOf(std::string_view line) {
  std::string_view event = EventOf(line);
  const auto word = [&] { return event.substr(0, event.find(' ')); };
  if (word().find_first_of("0123456789:") != std::string_view::npos) {
    const auto space = event.find(' ');
    event = space == std::string_view::npos ? std::string_view() : event.substr(space + 1);
  }
  return word();
}

// One line of the log as text or as a JSON object.
void PrintLogLine(std::string_view line, bool json, bool first) {
  if (!json) {
    std::printf("%s\n", board::ForConsole(line).c_str());
    return;
  }
  const auto nodeEnd = line.find(' ', 25);
  std::printf("%s{\"time\":%s,\"node\":%s,\"event\":%s,\"kind\":%s}", first ? "" : ",",
              board::ConsoleJson(line.substr(0, 19)).c_str(), board::ConsoleJson(line.substr(25, nodeEnd - 25)).c_str(),
              board::ConsoleJson(EventOf(line)).c_str(), board::ConsoleJson(KindOf(line)).c_str());
}

int ShowLog(const LogArgs& args, const board::BoardConfig& board) {
  int status = 0;
  std::optional<std::string> log;
  if (!ReadStored(board.home + "quor.log", log, status)) return status;
  const std::string node = args.node ? " node " + std::to_string(*args.node) + " " : "";
  const bool json = args.format == "json";
  bool first = true;
  if (json) std::printf("[");
  ForEachLine(log.value_or(""), [&](std::string_view line) {
    // The time sorts as text.
    if (line.size() < 20 || (!args.since.empty() && line.compare(0, args.since.size(), args.since) < 0)) return;
    if (!node.empty() && line.compare(19, node.size(), node) != 0) return;
    if (!args.events.empty() && std::find(args.events.begin(), args.events.end(), KindOf(line)) == args.events.end()) {
      return;
    }
    PrintLogLine(line, json, first);
    first = false;
  });
  if (json) std::printf("]\n");
  return 0;
}

// "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM[:SS]" as the log writes its times.
bool LogTime(std::string& text) {
  if (text.size() > 10 && text[10] == 'T') text[10] = ' ';
  static const char* const kForms[] = {"dddd-dd-dd", "dddd-dd-dd dd:dd", "dddd-dd-dd dd:dd:dd"};
  for (const char* form : kForms) {
    if (text.size() != std::strlen(form)) continue;
    bool ok = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
      ok = ok && (form[i] == 'd' ? text[i] >= '0' && text[i] <= '9' : text[i] == form[i]);
    }
    if (ok) return true;
  }
  return false;
}

}  // namespace

void AddLogCommand(CLI::App& app) {
  auto args = std::make_shared<LogArgs>();
  auto* log = AddBoardCommand(app, "log", "The visit log, filtered", args->home,
                              [args](const board::BoardConfig& board) { return ShowLog(*args, board); });
  log->add_option("--node", args->node, "Only this node")->check(CLI::Range(1, 65535));
  log->add_option("--since", args->since, "From this time on: YYYY-MM-DD[THH:MM[:SS]]")
      ->transform(CLI::Validator(
          [](std::string& text) { return LogTime(text) ? std::string() : "wants YYYY-MM-DD[THH:MM[:SS]]"; }, "DATE"));
  log->add_option("--event", args->events, "Only events of these kinds (the first word: login, post, sysop, ...)");
  AddFormat(log, args->format, {"text", "json"});
}

}  // namespace quor
