#include "vote/votelog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

namespace quor::vote {
namespace {

// The log's bytes as a visit leaves them: written in text mode, so CR LF.
std::string Written(const std::initializer_list<WriteIn>& entries) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* log = ::open_memstream(&buffer, &size);
  for (const auto& e : entries) WriteLogEntry(log, e.by.c_str(), e.question.c_str(), e.answer.c_str());
  std::fclose(log);
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    if (buffer[i] == '\n') text += '\r';
    text += buffer[i];
  }
  std::free(buffer);
  return text;
}

TEST(VoteLog, TheReaderTakesWhatTheWriterWrote) {
  const std::string log = Written({{"Colour?", "Green", "Cid Writer"}, {"Shape?", "Round: Deal", "Ann Author"}});
  EXPECT_EQ(log.substr(0, 2), "\xCD\xCD");  // the double rule, CP437
  std::string lfOnly = log;
  std::erase(lfOnly, '\r');
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"as written", log},
      {"LF only", lfOnly},
      {"hand-edited", "a note of the sysop's\r\n" + log + "   Answer: without its user\r\n"},
  };
  for (const auto& c : cases) {
    const auto found = ReadWriteIns(c.bytes);
    ASSERT_GE(found.size(), 2u) << c.name;
    EXPECT_EQ(found[0].question, "Colour?") << c.name;
    EXPECT_EQ(found[0].answer, "Green") << c.name;
    EXPECT_EQ(found[0].by, "Cid Writer") << c.name;
    EXPECT_EQ(found[1].answer, "Round: Deal") << c.name;
    EXPECT_EQ(found[1].by, "Ann Author") << c.name;
  }
  // A last line without its line end is still read.
  EXPECT_EQ(ReadWriteIns(log.substr(0, log.size() - 2)).back().answer, "Round: Deal");
}

}  // namespace
}  // namespace quor::vote
