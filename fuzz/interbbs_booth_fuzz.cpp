// The booth's records over arbitrary bytes: records split at NUL bytes,
// each its kludge's value, LF, and its message text, read as the exchange
// reads them, taken into a state base of their own and synced into an
// empty booth. A record taken writes back to one that reads the same, and
// the booth the sync leaves is a sound record.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "board/file_service.h"
#include "board/sqlite.h"
#include "fuzz/fuzz.h"
#include "net/interbbs.h"
#include "net/interbbs_booth.h"
#include "vote/votedata.h"

namespace {

namespace net = quor::net;

// The booth's part of a record the exchange has read.
std::optional<net::BoothRecord> Booth(const net::interbbs::Record& record) {
  const auto kind = net::BoothKind(record.kind);
  if (!kind) return std::nullopt;
  net::BoothBody body{.lines = record.lines};
  for (const auto& [key, value] : record.fields) {
    if (key != "Origin" && key != "Board") body.headers.emplace_back(key, value);
  }
  std::string error;
  auto read = net::ReadBoothRecord(*kind, body, error);
  if (!read && error.empty()) std::abort();
  if (read) {
    std::string again;
    const auto back = net::ReadBoothRecord(*kind, net::WriteBoothRecord(*read), again);
    if (!back || !(*back == *read)) std::abort();
  }
  return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quor::board::UseBoardFilesOutsideVisits();
  const std::string bytes = quor::fuzz::Bytes(data, size);
  quor::board::Database db;
  if (!db.Open(":memory:", quor::board::Access::Create, quor::board::BusyPolicy::NoWait())) std::abort();
  net::BoothNetwork booth(db, "2:5020/1042", "Fuzz");
  std::size_t at = 0;
  while (at <= bytes.size()) {
    auto end = bytes.find('\0', at);
    if (end == std::string::npos) end = bytes.size();
    const std::string chunk = bytes.substr(at, end - at);
    at = end + 1;
    const auto newline = chunk.find('\n');
    net::interbbs::Record record;
    std::string error;
    if (net::interbbs::ReadRecord(chunk.substr(0, newline),
                                  newline == std::string::npos ? "" : chunk.substr(newline + 1), record,
                                  error) != net::interbbs::ReadResult::kRecord) {
      continue;
    }
    if (const auto read = Booth(record)) booth.Take(*read, "2:5020/2000", "Other", error);
  }
  const std::string path = quor::fuzz::Board().data() + quor::vote::kDataFile;
  std::remove(path.c_str());
  int serial = 0;
  booth.Sync(
      path, 1798000000, [&] { return "2:5020/1042 " + std::to_string(10000000 + ++serial); },
      [](const std::string&) {});
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file != nullptr) {
    std::string stored(quor::vote::kVoteDataSize + 1, '\0');
    stored.resize(std::fread(stored.data(), 1, stored.size(), file));
    std::fclose(file);
    quor::vote::VoteData read;
    if (!quor::vote::FromFileImage(stored, read).empty()) std::abort();
  }
  booth.Outbox();
  return 0;
}
