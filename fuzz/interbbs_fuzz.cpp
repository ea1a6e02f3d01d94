// The InterBBS record reader over arbitrary bytes, the kludge's value
// before the first LF and the message text after it: a record it takes
// holds nothing unprintable and writes back to text that reads the same.
#include <cstdlib>
#include <string>

#include "fuzz/fuzz.h"
#include "net/interbbs.h"

namespace {

namespace ibbs = quor::net::interbbs;

void CheckPrintable(const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes = quor::fuzz::Bytes(data, size);
  const auto newline = bytes.find('\n');
  const std::string kludge = bytes.substr(0, newline);
  const std::string body = newline == std::string::npos ? "" : bytes.substr(newline + 1);
  ibbs::Record record;
  std::string error;
  const auto result = ibbs::ReadRecord(kludge, body, record, error);
  if (result == ibbs::ReadResult::kBad) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (result == ibbs::ReadResult::kNewer) {
    if (record.version <= ibbs::kVersion) std::abort();
    return 0;
  }
  if (record.fields.size() > ibbs::kMaxFields || record.lines.size() > ibbs::kMaxLines) std::abort();
  for (const auto& [name, value] : record.fields) {
    CheckPrintable(name);
    CheckPrintable(value);
  }
  for (const auto& line : record.lines) CheckPrintable(line);
  ibbs::Record again;
  if (ibbs::ReadRecord(ibbs::KludgeValue(record), ibbs::Body(record), again, error) != ibbs::ReadResult::kRecord ||
      again.kind != record.kind || again.version != record.version || again.fields != record.fields ||
      again.lines != record.lines) {
    std::abort();
  }
  for (const auto& [name, value] : record.fields) {
    if (name == "Time") ibbs::ParseTime(value);
    if (name == "Votes") ibbs::ParseCount(value, 50);
  }
  return 0;
}
