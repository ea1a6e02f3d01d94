// The booth's write-in log, "Vote.Log" in the data directory: an entry of
// five lines for each answer a caller wrote in, for the sysop to read.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace quor::vote {

inline constexpr const char* kLogFile = "Vote.Log";

// Appends the entry of answer, which user wrote in to question (CP437).
void WriteLogEntry(std::FILE* log, const char* user, const char* question, const char* answer);

// One entry of the log: who wrote answer in to question.
struct WriteIn {
  std::string question, answer, by;
};

// The entries of a log's bytes as stored, oldest first; lines that are no
// part of an entry (a hand-edited log) are passed over.
std::vector<WriteIn> ReadWriteIns(std::string_view log);

}  // namespace quor::vote
