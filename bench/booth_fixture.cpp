// Writes a booth file for the benchmarks: booth_fixture PATH QUESTIONS VOTERS.
// Every question has its 20 answers with votes; voter 1 ("Voter 01") has not
// voted on the first question yet, every other mark is set.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vote/votedata.h"

namespace {

using namespace quor::vote;

VoteData Fixture(int questions, int voters) {
  VoteData data;
  data.questionCount = static_cast<std::int16_t>(questions);
  data.voterCount = static_cast<std::int16_t>(voters);
  for (int v = 0; v < voters; ++v) {
    std::snprintf(data.voter[v], kNameSize, "Voter %02d", v + 1);
  }
  for (int q = 0; q < questions; ++q) {
    std::snprintf(data.author[q], kNameSize, "Voter %02d", q % voters + 1);
    std::snprintf(data.question[q], kTextSize, "Question %d: which of these twenty would you pick today?", q + 1);
    data.answerCount[q] = kMaxAnswers;
    for (int a = 0; a < kMaxAnswers; ++a) {
      std::snprintf(data.answer[q][a], kTextSize, "Answer %d of question %d, a fairly long one", a + 1, q + 1);
    }
    for (int v = 0; v < voters; ++v) {
      if (v == 0 && q == 0) continue;
      data.voted[v][q] = 1;
      ++data.answerVotes[q][(v + q) % kMaxAnswers];
      ++data.totalVotes[q];
    }
  }
  return data;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: booth_fixture PATH QUESTIONS VOTERS\n");
    return 2;
  }
  const int questions = std::atoi(argv[2]);
  const int voters = std::atoi(argv[3]);
  if (questions < 1 || questions > kMaxQuestions || voters < 1 || voters > kMaxVoters) {
    std::fprintf(stderr, "booth_fixture: 1..%d questions, 1..%d voters\n", kMaxQuestions, kMaxVoters);
    return 2;
  }
  const VoteBytes bytes = EncodeVoteData(Fixture(questions, voters));
  std::FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
