// The booth's record loader over arbitrary braevote.dat bytes, with visits
// on top that read every part of the record. The file is the first 29604
// bytes of the input (the booth ignores what lies beyond); the rest are the
// keys of one more visit.
#include <cstdlib>
#include <string>

#include "fuzz/fuzz.h"
#include "vote/votedata.h"

namespace {

using quor::vote::kVoteDataSize;

// Vote on each of the first questions, look at their results, download,
// write in, add a question, delete one, and save.
constexpr const char* kScripts[] = {
    "V1\r1\r \r2\r2\r \r3\r1\r \r\rR1\r \r2\r \r\rFQ\r",
    "V1\rO\x08Other%s\r \r\rD2\rYA%n?\rone\rtwo\r\rYQ\r",
    "D1\rYD1\rYD1\rYR1\r \r\rV20\r20\r \r\rGQ",
};

// What the booth saves must come back unchanged through its own loader,
// apart from marks in voter slots past the list, which mean nothing (a
// newcomer's are cleared when he takes the slot).
void CheckSaved(const std::string& saved) {
  if (saved.size() != kVoteDataSize) std::abort();
  quor::vote::VoteBytes bytes;
  std::copy(saved.begin(), saved.end(), bytes.begin());
  const auto stored = quor::vote::DecodeVoteData(bytes);
  auto loaded = stored;
  quor::vote::Sanitize(loaded);
  for (int v = stored.voterCount; v < quor::vote::kMaxVoters; ++v) {
    std::copy(std::begin(stored.voted[v]), std::end(stored.voted[v]), loaded.voted[v]);
  }
  if (quor::vote::EncodeVoteData(loaded) != bytes) std::abort();
}

void Visit(const std::string& file, const std::string& keys) {
  auto& board = quor::fuzz::Board();
  board.Write("data/braevote.dat", file);
  quor::testing::RunVisit(board, {.module = "vote", .keys = keys});
  const std::string after = board.Read("data/braevote.dat");
  if (after != file) CheckSaved(after);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = quor::fuzz::Bytes(data, size);
  const std::string file = input.substr(0, kVoteDataSize);
  const std::string keys = size > kVoteDataSize ? input.substr(kVoteDataSize) : "";
  for (const char* script : kScripts) Visit(file, script);
  Visit(file, keys + "Q");
  return 0;
}
