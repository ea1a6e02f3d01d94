/*
 * Prints the voting booth's questions and results as text, JSON or CSV, and deletes or resets one
 * question in the stored booth. Each subcommand is bound to a function that gets the shared
 * VoteArgs, filled by the command line, and the board. The printing ones read the booth through
 * ReadBooth and may show a damaged one, with its status returned at the end; those that print
 * answers also look up who wrote them in from the vote log. Delete and reset go through
 * ChangeQuestion, which refuses a damaged booth, loads it again for saving and finds its question
 * anew if the stored file has moved on.
 */
#include "app/vote_cmd.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/cli.h"
#include "app/module_files.h"
#include "board/board.h"
#include "board/console_text.h"
#include "board/files.h"
#include "session/trace.h"
#include "vote/votedata.h"
#include "vote/votelog.h"

namespace quor {
namespace {

// One instance serves all subcommands. The number counts from 1 as the booth shows it, so the
// default 0 names no question and CheckSlot refuses it; code past that check uses number - 1 as
// the index.
struct VoteArgs {
  std::string home;
  std::string format = "text";
  int number = 0;
};

// A CP437 field of the booth's record as the sysop's terminal shows it.
std::string Text(const char* cp437, std::size_t size) {
  // strnlen stops at the field's size, so a text that fills its field without a closing zero is
  // not read past its end.
  return ConsoleCp437(std::string_view(cp437, ::strnlen(cp437, size)));
}

// For names from the vote log, which are strings already and need no length limit.
std::string Text(const std::string& cp437) { return ConsoleCp437(cp437); }

// The same length limit as in Text, but the CP437 bytes go to JsonString as they are, without
// ConsoleCp437.
std::string Json(const char* cp437, std::size_t size) {
  return session::JsonString(std::string_view(cp437, ::strnlen(cp437, size)));
}

// Reads the booth; false (with the status set) when it cannot be used.
// A damaged file is said in one line and shown as the booth reads it.
bool ReadBooth(const board::BoardConfig& board, vote::VoteData& data, int& status) {
  const std::string path = board::ResolveCase(board.dataDir + vote::kDataFile);
  std::optional<std::string> bytes;
  if (!ReadStored(path, bytes, status)) return false;
  data = vote::VoteData{};
  // No file yet is an empty booth and no error: data was just reset, so the caller sees no
  // questions and status stays as it was.
  if (!bytes) return true;
  const std::string damage = vote::FromFileImage(*bytes, data);
  if (!damage.empty()) {
    std::fprintf(stderr, "quor: %s is damaged (%s); shown as the booth reads it\n", path.c_str(), damage.c_str());
    // The result is still true, so a caller can print what was read and then return this status.
    // Whoever must not work on a damaged booth has to test status as well.
    status = kUnusable;
  }
  return true;
}

using vote::WriteIn;

// The log only adds the names of those who wrote answers in. When it is missing or cannot be read
// the list is empty, and the results are shown without those names.
std::vector<WriteIn> ReadWriteIns(const board::BoardConfig& board) {
  bool unreadable = false;
  const auto log = ReadStored(board.dataDir + vote::kLogFile, unreadable);
  return log ? vote::ReadWriteIns(*log) : std::vector<WriteIn>{};
}

// Matches on the texts of question and answer, byte for byte, since a slot number changes when an
// earlier question is deleted. The first match in the log counts. The pointer leads into writeIns
// and is good only as long as that vector is; null means the answer is not known as a write-in.
const WriteIn* FindWriteIn(const std::vector<WriteIn>& writeIns, const vote::VoteData& data, int q, int a) {
  const std::string question(data.question[q], ::strnlen(data.question[q], vote::kTextSize));
  const std::string answer(data.answer[q][a], ::strnlen(data.answer[q][a], vote::kTextSize));
  for (const auto& w : writeIns) {
    if (w.question == question && w.answer == answer) return &w;
  }
  return nullptr;
}

// Valid numbers run from 1 to questionCount, so an empty booth refuses every one. A refusal
// replaces a status set earlier: a damaged booth asked for a question it does not have ends with
// kUsage, not kUnusable.
bool CheckSlot(const vote::VoteData& data, int number, int& status) {
  if (number >= 1 && number <= data.questionCount) return true;
  status = Fail("there is no question " + std::to_string(number) + " (the booth has " +
                    std::to_string(data.questionCount) + ")",
                kUsage);
  return false;
}

int VoteList(const VoteArgs& args, const board::BoardConfig& board) {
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
      // Padded after the conversion for the console, so that the question column lines up whatever
      // the name holds.
      const std::string author = board::ConsolePadded(Text(data.author[q], vote::kNameSize), vote::kNameSize - 1);
      std::printf("%2d  %5d votes  %s  %s\n", q + 1, data.totalVotes[q], author.c_str(),
                  Text(data.question[q], vote::kTextSize).c_str());
    }
  }
  if (json) std::printf("]\n");
  if (!json && data.questionCount == 0) std::printf("The booth has no questions.\n");
  return status;
}

// Prints one object without a line end, so that show can close the line and export can put commas
// between objects. An answer nobody is known to have written in gets "write_in":null.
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

int VoteShow(const VoteArgs& args, const board::BoardConfig& board) {
  int status = 0;
  vote::VoteData data;
  // The order matters: the slot is checked against the question count that ReadBooth has just
  // filled in. If the booth is damaged but the slot exists, the question is shown and kUnusable is
  // returned at the end.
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

// Quotes a field only if it holds a comma, a quote or a line feed, and doubles the quotes inside:
// Colour, "best"? becomes "Colour, ""best""?", while Shape? stays bare.
std::string Csv(const std::string& utf8) {
  if (utf8.find_first_of(",\"\n") == std::string::npos) return utf8;
  std::string out = "\"";
  for (const char c : utf8) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

int VoteExport(const VoteArgs& args, const board::BoardConfig& board) {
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
    // One row per answer, with question and author repeated in each. A question without answers
    // has no CSV row, though the JSON form lists it with an empty array.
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
  // The slot may differ from q: when question 1 is deleted, the one at index 1 is found at index
  // 0.
  for (int slot = 0; slot < now.questionCount; ++slot) {
    if (vote::SameName(now.author[slot], before.author[q]) &&
        std::strncmp(now.question[slot], before.question[q], vote::kTextSize) == 0) {
      return slot;
    }
  }
  return -1;
}

// Clears the total, the count of each answer and each voter's mark for this question. The marks
// must go along with the counts, or those who voted before could not vote on it again. Question
// and answers keep their text, written-in answers included.
void ClearVotes(vote::VoteData& data, int q) {
  if (q < 0) return;
  data.totalVotes[q] = 0;
  for (auto& votes : data.answerVotes[q]) votes = 0;
  for (auto& marks : data.voted) marks[q] = 0;
}

// Changes question N as a booth visit would and stores it as a visit's
// save does: under the booth's lock, put onto whatever another node saved
// in between.
int ChangeQuestion(const VoteArgs& args, const board::BoardConfig& board, void (*change)(vote::VoteData&, int),
                   const char* command, const char* done) {
  int status = 0;
  vote::VoteData data;
  if (!ReadBooth(board, data, status) || !CheckSlot(data, args.number, status)) return status;
  // ReadBooth lets a damaged booth through with status set. Saving one would write the booth's
  // reading of it over the stored bytes.
  if (status != 0) return Fail("a damaged booth is not changed", kUnusable);
  const std::string path = board.dataDir + vote::kDataFile;
  // Filled by the load below and handed to SaveVoteData with the changed data, so the two must
  // come from the same read; the data from ReadBooth has no such image.
  vote::StoredImage image;
  if (vote::LoadVoteData(path, data, image) == vote::LoadResult::Unusable) {
    return Fail("cannot read " + path, kUnusable);
  }
  // Checked again because the file was read a second time and may hold fewer questions by now.
  if (!CheckSlot(data, args.number, status)) return status;
  // Copied before the change, since deleting puts the next question at q. FindQuestion and the log
  // line need the author and text as they were.
  const vote::VoteData before = data;
  const int q = args.number - 1;
  change(data, q);
  bool found = true;
  // The change is made anew on the booth handed in here, at the slot the question has there. If it
  // is gone, nothing is changed, so that its neighbour is not deleted or reset in its place.
  const auto result = vote::SaveVoteData(path, data, image, [&](vote::VoteData& now) {
    const int slot = FindQuestion(now, before, q);
    found = slot >= 0;
    if (found) change(now, slot);
  });
  if (result != vote::SaveResult::Stored) return Fail("the booth could not be written; it is as it was", kUnusable);
  if (!found) return Fail("question " + std::to_string(args.number) + " was deleted meanwhile", kUnusable);
  // Logged only once the change is stored; a refused or failed one returns before this.
  LogSysop(board.home, std::string("vote ") + command + " " + std::to_string(args.number) + " " +
                           Json(before.question[q], vote::kTextSize));
  std::printf("Question %d %s.\n", args.number, done);
  return 0;
}

int VoteDelete(const VoteArgs& args, const board::BoardConfig& board) {
  return ChangeQuestion(args, board, vote::RemoveQuestion, "delete", "is deleted");
}
int VoteReset(const VoteArgs& args, const board::BoardConfig& board) {
  return ChangeQuestion(args, board, ClearVotes, "reset", "has no votes now");
}

using Run = int (*)(const VoteArgs&, const board::BoardConfig&);

// The lambda holds its own share of args, which keeps the struct alive after AddVoteCommand
// returns; home is filled in that same struct.
CLI::App* Command(CLI::App& parent, const char* name, const char* help, const std::shared_ptr<VoteArgs>& args,
                  Run run) {
  return AddBoardCommand(parent, name, help, args->home,
                         [args, run](const board::BoardConfig& board) { return run(*args, board); });
}

}  // namespace

void AddVoteCommand(CLI::App& app) {
  auto args = std::make_shared<VoteArgs>();
  auto* vote = app.add_subcommand("vote", "The voting booth: results, export, moderation");
  vote->require_subcommand(1);
  AddFormat(Command(*vote, "list", "Questions with slot, author and votes", args, VoteList), args->format,
            {"text", "json"});
  auto* show = Command(*vote, "show", "One question with answers, votes and percentages", args, VoteShow);
  show->add_option("N", args->number, "Question number as the booth shows it")->required();
  AddFormat(show, args->format, {"text", "json"});
  auto* exportCommand = Command(*vote, "export", "Every question, answer and count", args, VoteExport);
  args->format = "text";
  AddFormat(exportCommand, args->format, {"csv", "json"});
  // The three printing commands share one format, whose default must stay "text" for list and
  // show. Only when export itself was parsed does an untouched default turn into "csv".
  exportCommand->parse_complete_callback([args] {
    if (args->format == "text") args->format = "csv";
  });

  // Both take only the required N and print a plain line, so they get no format option.
  for (const auto& [name, help, run] :
       {std::tuple<const char*, const char*, Run>{"delete", "Deletes question N as the booth's D key does", VoteDelete},
        std::tuple<const char*, const char*, Run>{"reset", "Clears the votes of question N, keeps its text",
                                                  VoteReset}}) {
    Command(*vote, name, help, args, run)
        ->add_option("N", args->number, "Question number as the booth shows it")
        ->required();
  }
}

}  // namespace quor
