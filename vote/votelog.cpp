/*
 * Writes write-in entries as labelled CP437 text and parses such text back into entries. Both
 * directions use the same label constants, so changing a label also stops entries already in a log
 * from being found.
 */
#include "vote/votelog.h"

#include "host/cp437.h"

namespace quor::vote {
namespace {

constexpr auto kLogRule = Cp437(
    "═══════════════════════════════════════════════════════════════════\n");
constexpr auto kLogSubRule = Cp437(
    "       ─────────────────────────────────────────────────────       \n");

// The fields of an entry, one line each, written and read by the same labels.
constexpr std::string_view kUserLabel = "UserName : ";
constexpr std::string_view kQuestionLabel = " Question: ";
constexpr std::string_view kAnswerLabel = "   Answer: ";

void PutField(std::FILE* log, std::string_view label, const char* text) {
  // The precision bounds the label, since a string_view need not end in a NUL.
  std::fprintf(log, "%.*s%s\n", static_cast<int>(label.size()), label.data(), text);
}

}  // namespace

void WriteLogEntry(std::FILE* log, const char* user, const char* question, const char* answer) {
  std::fputs(kLogRule.c_str(), log);
  PutField(log, kUserLabel, user);
  std::fputs(kLogSubRule.c_str(), log);
  PutField(log, kQuestionLabel, question);
  PutField(log, kAnswerLabel, answer);
}

std::vector<WriteIn> ReadWriteIns(std::string_view log) {
  std::vector<WriteIn> found;
  WriteIn entry;
  std::string line;
  // The answer is the last field of an entry, so its line is the one that stores the entry; rule
  // lines match no label and are dropped.
  const auto take = [&] {
    if (line.starts_with(kUserLabel)) entry.by = line.substr(kUserLabel.size());
    if (line.starts_with(kQuestionLabel)) entry.question = line.substr(kQuestionLabel.size());
    if (line.starts_with(kAnswerLabel)) {
      entry.answer = line.substr(kAnswerLabel.size());
      found.push_back(entry);
    }
    line.clear();
  };
  for (const char c : log) {
    if (c == '\n') {
      take();
    } else if (c != '\r') {  // the log is a text file of the board's, CR LF
      line += c;
    }
  }
  // Text after the last line end is still a line; otherwise line is empty here.
  if (!line.empty()) take();
  return found;
}

}  // namespace quor::vote
