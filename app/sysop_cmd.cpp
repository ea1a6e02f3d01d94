#include "app/sysop_cmd.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/cli.h"
#include "board/board.h"
#include "board/console_text.h"
#include "board/display.h"
#include "board/file_service.h"
#include "board/files.h"
#include "flame/flame.h"
#include "graffiti/wallfiles.h"
#include "host/cp437.h"
#include "session/trace.h"
#include "vote/votedata.h"
#include "vote/votelog.h"
#include "web/ansi_html.h"

namespace quor {
namespace {

struct SysopArgs {
  std::string home;
  std::string format = "text";
  int number = 0;
  bool ansi = false;
  bool signedWall = false;
  std::optional<int> node;
  std::string since;
  std::vector<std::string> events;  // kinds, the first word of an event
};

// A module file as it is on disk (CR LF as stored); nullopt when missing.
std::optional<std::string> ReadStored(const std::string& path, bool& unreadable) {
  const std::string found = board::ResolveCase(path);
  std::time_t ignored;
  unreadable = false;
  if (!board::FileTime(found, ignored)) return std::nullopt;
  std::string content;
  if (!board::ReadWholeFile(found, content)) {
    unreadable = true;
    return std::nullopt;
  }
  return content;
}

// The same, said on standard error with the status set when the file is
// there but cannot be read (false then).
bool ReadStored(const std::string& path, std::optional<std::string>& content, int& status) {
  bool unreadable = false;
  content = ReadStored(path, unreadable);
  if (unreadable) status = Fail("cannot read " + board::ResolveCase(path), kUnusable);
  return !unreadable;
}

// Calls take with each line of text, without its LF.
void ForEachLine(std::string_view text, const std::function<void(std::string_view)>& take) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    take(text.substr(at, end - at));
    at = end + 1;
  }
}

std::string WithoutCr(std::string text) {
  std::erase(text, '\r');
  return text;
}

// A CP437 field of a module's record as the sysop's terminal shows it.
std::string Text(const char* cp437, std::size_t size) {
  return board::ForConsole(Cp437ToUtf8(std::string_view(cp437, ::strnlen(cp437, size))));
}

std::string Text(const std::string& cp437) { return board::ForConsole(Cp437ToUtf8(cp437)); }

std::string Json(const char* cp437, std::size_t size) {
  return session::JsonString(std::string_view(cp437, ::strnlen(cp437, size)));
}

// --- the booth ---

// Reads the booth; false (with the status set) when it cannot be used.
// A damaged file is said in one line and shown as the booth reads it.
bool ReadBooth(const board::BoardConfig& board, vote::VoteData& data, int& status) {
  const std::string path = board::ResolveCase(board.dataDir + vote::kDataFile);
  std::optional<std::string> bytes;
  if (!ReadStored(path, bytes, status)) return false;
  data = vote::VoteData{};
  if (!bytes) return true;
  const std::string damage = vote::FromFileImage(*bytes, data);
  if (!damage.empty()) {
    std::fprintf(stderr, "quor: %s is damaged (%s); shown as the booth reads it\n", path.c_str(), damage.c_str());
    status = kUnusable;
  }
  return true;
}

using vote::WriteIn;

std::vector<WriteIn> ReadWriteIns(const board::BoardConfig& board) {
  bool unreadable = false;
  const auto log = ReadStored(board.dataDir + vote::kLogFile, unreadable);
  return log ? vote::ReadWriteIns(*log) : std::vector<WriteIn>{};
}

const WriteIn* FindWriteIn(const std::vector<WriteIn>& writeIns, const vote::VoteData& data, int q, int a) {
  const std::string question(data.question[q], ::strnlen(data.question[q], vote::kTextSize));
  const std::string answer(data.answer[q][a], ::strnlen(data.answer[q][a], vote::kTextSize));
  for (const auto& w : writeIns) {
    if (w.question == question && w.answer == answer) return &w;
  }
  return nullptr;
}

bool CheckSlot(const vote::VoteData& data, int number, int& status) {
  if (number >= 1 && number <= data.questionCount) return true;
  status = Fail("there is no question " + std::to_string(number) + " (the booth has " +
                    std::to_string(data.questionCount) + ")",
                kUsage);
  return false;
}

int VoteList(const SysopArgs& args, const board::BoardConfig& board) {
  int status = 0;
  vote::VoteData data;
  if (!ReadBooth(board, data, status)) return status;
  const bool json = args.format == "json";
  if (json) std::printf("[");
  for (int q = 0; q < data.questionCount; ++q) {
    if (json) {
      std::printf("%s{\"slot\":%d,\"author\":%s,\"question\":%s,\"votes\":%d,\"answers\":%d}", q ? "," : "", q + 1,
                  Json(data.author[q], vote::kNameSize).c_str(), Json(data.question[q], vote::kTextSize).c_str(),
                  data.totalVotes[q], data.answerCount[q]);
    } else {
      const std::string author = board::ConsolePadded(Text(data.author[q], vote::kNameSize), vote::kNameSize - 1);
      std::printf("%2d  %5d votes  %s  %s\n", q + 1, data.totalVotes[q], author.c_str(),
                  Text(data.question[q], vote::kTextSize).c_str());
    }
  }
  if (json) std::printf("]\n");
  if (!json && data.questionCount == 0) std::printf("The booth has no questions.\n");
  return status;
}

void PrintQuestionJson(const vote::VoteData& data, int q, const std::vector<WriteIn>& writeIns) {
  std::printf("{\"slot\":%d,\"author\":%s,\"question\":%s,\"votes\":%d,\"answers\":[", q + 1,
              Json(data.author[q], vote::kNameSize).c_str(), Json(data.question[q], vote::kTextSize).c_str(),
              data.totalVotes[q]);
  for (int a = 0; a < data.answerCount[q]; ++a) {
    const WriteIn* w = FindWriteIn(writeIns, data, q, a);
    std::printf("%s{\"number\":%d,\"answer\":%s,\"votes\":%d,\"percent\":%d,\"write_in\":%s}", a ? "," : "", a + 1,
                Json(data.answer[q][a], vote::kTextSize).c_str(), data.answerVotes[q][a], vote::Percent(data, q, a),
                w ? session::JsonString(w->by).c_str() : "null");
  }
  std::printf("]}");
}

int VoteShow(const SysopArgs& args, const board::BoardConfig& board) {
  int status = 0;
  vote::VoteData data;
  if (!ReadBooth(board, data, status) || !CheckSlot(data, args.number, status)) return status;
  const int q = args.number - 1;
  const auto writeIns = ReadWriteIns(board);
  if (args.format == "json") {
    PrintQuestionJson(data, q, writeIns);
    std::printf("\n");
    return status;
  }
  std::printf("Question %d:  %s\n  Author:  %s\n  Votes:   %d\n\n", args.number,
              Text(data.question[q], vote::kTextSize).c_str(), Text(data.author[q], vote::kNameSize).c_str(),
              data.totalVotes[q]);
  std::printf("   # Votes %%Votes  Answer\n");
  for (int a = 0; a < data.answerCount[q]; ++a) {
    const WriteIn* w = FindWriteIn(writeIns, data, q, a);
    std::printf("  %2d %5d   %3d%%   %s%s\n", a + 1, data.answerVotes[q][a], vote::Percent(data, q, a),
                Text(data.answer[q][a], vote::kTextSize).c_str(),
                w ? ("  (written in by " + Text(w->by) + ")").c_str() : "");
  }
  return status;
}

std::string Csv(const std::string& utf8) {
  if (utf8.find_first_of(",\"\n") == std::string::npos) return utf8;
  std::string out = "\"";
  for (const char c : utf8) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

int VoteExport(const SysopArgs& args, const board::BoardConfig& board) {
  int status = 0;
  vote::VoteData data;
  if (!ReadBooth(board, data, status)) return status;
  const auto writeIns = ReadWriteIns(board);
  if (args.format == "json") {
    std::printf("[");
    for (int q = 0; q < data.questionCount; ++q) {
      if (q) std::printf(",");
      PrintQuestionJson(data, q, writeIns);
    }
    std::printf("]\n");
    return status;
  }
  std::printf("slot,question,author,answer_number,answer,votes,percent,written_in_by\n");
  for (int q = 0; q < data.questionCount; ++q) {
    for (int a = 0; a < data.answerCount[q]; ++a) {
      const WriteIn* w = FindWriteIn(writeIns, data, q, a);
      std::printf("%d,%s,%s,%d,%s,%d,%d,%s\n", q + 1, Csv(Text(data.question[q], vote::kTextSize)).c_str(),
                  Csv(Text(data.author[q], vote::kNameSize)).c_str(), a + 1,
                  Csv(Text(data.answer[q][a], vote::kTextSize)).c_str(), data.answerVotes[q][a],
                  vote::Percent(data, q, a), w ? Csv(Text(w->by)).c_str() : "");
    }
  }
  return status;
}

// The slot now holding the question that was at q in before (known by its
// author and text, as the booth knows it), or -1.
int FindQuestion(const vote::VoteData& now, const vote::VoteData& before, int q) {
  for (int slot = 0; slot < now.questionCount; ++slot) {
    if (vote::SameName(now.author[slot], before.author[q]) &&
        std::strncmp(now.question[slot], before.question[q], vote::kTextSize) == 0) {
      return slot;
    }
  }
  return -1;
}

void ClearVotes(vote::VoteData& data, int q) {
  if (q < 0) return;
  data.totalVotes[q] = 0;
  for (auto& votes : data.answerVotes[q]) votes = 0;
  for (auto& marks : data.voted) marks[q] = 0;
}

// Changes question N as a booth visit would and stores it as a visit's
// save does: under the booth's lock, put onto whatever another node saved
// in between.
int ChangeQuestion(const SysopArgs& args, const board::BoardConfig& board, void (*change)(vote::VoteData&, int),
                   const char* command, const char* done) {
  int status = 0;
  vote::VoteData data;
  if (!ReadBooth(board, data, status) || !CheckSlot(data, args.number, status)) return status;
  if (status != 0) return Fail("a damaged booth is not changed", kUnusable);
  const std::string path = board.dataDir + vote::kDataFile;
  vote::StoredImage image;
  if (vote::LoadVoteData(path, data, image) == vote::LoadResult::Unusable) return Fail("cannot read " + path, kUnusable);
  if (!CheckSlot(data, args.number, status)) return status;
  const vote::VoteData before = data;
  const int q = args.number - 1;
  change(data, q);
  bool found = true;
  const auto result = vote::SaveVoteData(path, data, image, [&](vote::VoteData& now) {
    const int slot = FindQuestion(now, before, q);
    found = slot >= 0;
    if (found) change(now, slot);
  });
  if (result != vote::SaveResult::Stored) return Fail("the booth could not be written; it is as it was", kUnusable);
  if (!found) return Fail("question " + std::to_string(args.number) + " was deleted meanwhile", kUnusable);
  LogSysop(board.home, std::string("vote ") + command + " " + std::to_string(args.number) + " " +
                           Json(before.question[q], vote::kTextSize));
  std::printf("Question %d %s.\n", args.number, done);
  return 0;
}

int VoteDelete(const SysopArgs& args, const board::BoardConfig& board) {
  return ChangeQuestion(args, board, vote::RemoveQuestion, "delete", "is deleted");
}
int VoteReset(const SysopArgs& args, const board::BoardConfig& board) {
  return ChangeQuestion(args, board, ClearVotes, "reset", "has no votes now");
}

// --- the wall and the flame ---

// The wall as it is stored, unnumbered: for a wall that is not entries and
// separators (made by hand), which no entry number can name.
int WallWhole(const SysopArgs& args, const board::BoardConfig& board, const char* name, const std::string& why) {
  int status = 0;
  std::optional<std::string> wall;
  if (!ReadStored(board.textDir + name, wall, status)) return status;
  const board::ConsoleForm form{.lines = true, .colours = args.ansi ? board::Colours::kKept : board::Colours::kShown};
  std::fputs(board::ForConsole(Cp437ToUtf8(WithoutCr(std::string(board::ShownPart(wall.value_or(""))))), form).c_str(),
             stdout);
  if (args.ansi) std::fputs("\x1b[0m", stdout);
  return Fail(why + "; shown without entry numbers", kUnusable);
}

// Each entry numbered as `wall remove N` takes it; the signed wall shows
// who wrote each.
int WallShow(const SysopArgs& args, const board::BoardConfig& board) {
  const graffiti::WallFile wall = args.signedWall ? graffiti::kSysopWall
                                  : args.ansi     ? graffiti::kAnsiWall
                                                  : graffiti::kPlainWall;
  std::vector<graffiti::WallEntry> entries;
  std::string error;
  if (!graffiti::ReadWallEntries(board.textDir, wall, entries, error)) {
    if (error.starts_with("cannot read")) return Fail(error, kUnusable);
    return WallWhole(args, board, graffiti::kWallFileNames[wall], error);
  }
  if (entries.empty()) {
    std::printf("The wall is empty.\n");
    return 0;
  }
  const board::ConsoleForm form{.lines = true,
                                .colours = args.ansi         ? board::Colours::kKept
                                           : args.signedWall ? board::Colours::kDropped
                                                             : board::Colours::kShown};
  const int width = static_cast<int>(std::to_string(entries.size()).size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    bool first = true;
    ForEachLine(board::ForConsole(Cp437ToUtf8(WithoutCr(entries[i].text)), form), [&](std::string_view line) {
      if (first) {
        std::printf("%*zu  ", width, i + 1);
      } else if (!line.empty()) {
        std::printf("%*s  ", width, "");
      }
      first = false;
      std::printf("%.*s\n", static_cast<int>(line.size()), line.data());
    });
  }
  if (args.ansi) std::fputs("\x1b[0m", stdout);
  return 0;
}

int FlameShow(const SysopArgs& args, const board::BoardConfig& board) {
  flame::StoredFlame flame;
  if (flame::ReadFlameFile(board.textDir, flame) == flame::FlameRead::kUnreadable) {
    return Fail("cannot read " + board::ResolveCase(board.textDir + flame::kFlameFile), kUnusable);
  }
  const std::string& author = flame.author;
  const std::string& words = flame.text;
  if (args.format == "json") {
    std::printf("{\"author\":%s,\"flame\":%s}\n", words.empty() ? "null" : session::JsonString(author).c_str(),
                words.empty() ? "null" : session::JsonString(words).c_str());
  } else if (words.empty()) {
    std::printf("No flame is stored.\n");
  } else {
    std::printf("%s\n  by %s\n", Text(words).c_str(), Text(author).c_str());
  }
  return 0;
}

int WallRemove(const SysopArgs& args, const board::BoardConfig& board) {
  std::string error;
  if (!graffiti::RemoveWallEntry(board.textDir, args.number, error)) {
    return Fail("entry " + std::to_string(args.number) + " was not removed: " + error,
                error.starts_with("there is no entry") ? kUsage : kUnusable);
  }
  LogSysop(board.home, "wall remove " + std::to_string(args.number));
  std::printf("Entry %d is off the wall.\n", args.number);
  return 0;
}

int FlameClear(const SysopArgs&, const board::BoardConfig& board) {
  if (!flame::StoreFlame(board.textDir, "", "")) return Fail("the flame could not be cleared", kUnusable);
  LogSysop(board.home, "flame clear");
  std::printf("No flame is stored now.\n");
  return 0;
}

// --- the visit log ---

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

int ShowLog(const SysopArgs& args, const board::BoardConfig& board) {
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

using Run = int (*)(const SysopArgs&, const board::BoardConfig&);

CLI::App* Command(CLI::App& parent, const char* name, const char* help, std::shared_ptr<SysopArgs> args, Run run) {
  auto* command = parent.add_subcommand(name, help);
  AddHomeOption(*command, args->home);
  command->callback([args, run] {
    // The modules' own file code runs here, outside any visit.
    board::UseBoardFilesOutsideVisits();
    std::string error;
    const auto board = board::LoadBoard(board::ChooseHome(args->home), error);
    std::exit(board ? run(*args, *board) : Fail(error, kUnusable));
  });
  return command;
}

void AddFormat(CLI::App* command, SysopArgs& args, std::vector<std::string> formats) {
  command->add_option("--format", args.format, "Output: " + CLI::detail::join(formats, " or "))
      ->check(CLI::IsMember(formats));
}

}  // namespace

void AddSysopCommands(CLI::App& app) {
  auto args = std::make_shared<SysopArgs>();
  auto* vote = app.add_subcommand("vote", "The voting booth: results, export, moderation");
  vote->require_subcommand(1);
  AddFormat(Command(*vote, "list", "Questions with slot, author and votes", args, VoteList), *args, {"text", "json"});
  auto* show = Command(*vote, "show", "One question with answers, votes and percentages", args, VoteShow);
  show->add_option("N", args->number, "Question number as the booth shows it")->required();
  AddFormat(show, *args, {"text", "json"});
  auto* exportCommand = Command(*vote, "export", "Every question, answer and count", args, VoteExport);
  args->format = "text";
  AddFormat(exportCommand, *args, {"csv", "json"});
  exportCommand->parse_complete_callback([args] {
    if (args->format == "text") args->format = "csv";
  });

  for (const auto& [name, help, run] :
       {std::tuple<const char*, const char*, Run>{"delete", "Deletes question N as the booth's D key does", VoteDelete},
        std::tuple<const char*, const char*, Run>{"reset", "Clears the votes of question N, keeps its text", VoteReset}}) {
    Command(*vote, name, help, args, run)->add_option("N", args->number, "Question number as the booth shows it")->required();
  }

  auto* wall = app.add_subcommand("wall", "The graffiti wall");
  wall->require_subcommand(1);
  auto* wallShow = Command(*wall, "show", "The wall as a caller sees it, each entry numbered as remove takes it",
                           args, WallShow);
  wallShow->add_flag("--ansi", args->ansi, "With its colours, for a terminal");
  wallShow->add_flag("--signed", args->signedWall, "The sysop's signed wall: who wrote each entry");
  Command(*wall, "remove", "Removes entry N (1 = newest) from all three walls", args, WallRemove)
      ->add_option("N", args->number, "Entry number as the wall shows it")
      ->required();

  auto* flame = app.add_subcommand("flame", "The flame thrower's stored flame");
  flame->require_subcommand(1);
  AddFormat(Command(*flame, "show", "The stored flame and who left it", args, FlameShow), *args, {"text", "json"});
  Command(*flame, "clear", "Removes the stored flame: the next caller sees the sysop's taunt", args, FlameClear);

  auto* log = Command(app, "log", "The visit log, filtered", args, ShowLog);
  log->add_option("--node", args->node, "Only this node")->check(CLI::Range(1, 65535));
  log->add_option("--since", args->since, "From this time on: YYYY-MM-DD[THH:MM[:SS]]")
      ->transform(CLI::Validator(
          [](std::string& text) { return LogTime(text) ? std::string() : "wants YYYY-MM-DD[THH:MM[:SS]]"; }, "DATE"));
  log->add_option("--event", args->events, "Only events of these kinds (the first word: login, post, sysop, ...)");
  AddFormat(log, *args, {"text", "json"});
}

}  // namespace quor
