#include "net/interbbs.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "host/text.h"

namespace quor::net::interbbs {
namespace {

bool Printable(std::string_view text) { return std::none_of(text.begin(), text.end(), IsControl); }

bool FieldName(std::string_view name) {
  if (name.empty() || name.size() > kMaxFieldName || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; });
}

bool Kind(std::string_view kind) {
  return !kind.empty() && kind.size() <= kMaxKind &&
         std::all_of(kind.begin(), kind.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// The body's lines at LF; a final LF ends the last line rather than
// starting an empty one.
std::vector<std::string_view> SplitLines(std::string_view body) {
  std::vector<std::string_view> lines;
  while (!body.empty()) {
    const auto end = body.find('\n');
    lines.push_back(body.substr(0, end));
    if (end == std::string_view::npos) break;
    body.remove_prefix(end + 1);
  }
  return lines;
}

bool Fail(std::string& error, std::string why) {
  error = std::move(why);
  return false;
}

// "N KIND": the version and kind, both strict.
bool ReadKludge(std::string_view kludge, Record& record, std::string& error) {
  const auto space = kludge.find(' ');
  if (space == std::string_view::npos) return Fail(error, "kludge without a kind");
  const auto version = ParseCount(kludge.substr(0, space), 9999);
  if (!version || *version == 0) return Fail(error, "kludge without a format version");
  const std::string_view kind = kludge.substr(space + 1);
  if (!Kind(kind)) return Fail(error, "kludge with a kind that is not 1 to 16 capital letters");
  record.version = static_cast<int>(*version);
  record.kind = std::string(kind);
  return true;
}

bool ReadFields(const std::vector<std::string_view>& lines, std::size_t& at, Record& record, std::string& error) {
  std::set<std::string, std::less<>> names;
  for (; at < lines.size() && !lines[at].empty(); ++at) {
    const std::string_view line = lines[at];
    const auto colon = line.find(": ");
    if (colon == std::string_view::npos || !FieldName(line.substr(0, colon))) {
      return Fail(error, "header line " + std::to_string(at + 1) + " is not 'Name: value'");
    }
    const std::string_view value = line.substr(colon + 2);
    if (value.empty() || value.size() > kMaxFieldValue || !Printable(value)) {
      return Fail(error, "header line " + std::to_string(at + 1) + " has an empty, long or unprintable value");
    }
    if (record.fields.size() == kMaxFields) return Fail(error, "more than " + std::to_string(kMaxFields) + " fields");
    if (!names.emplace(line.substr(0, colon)).second) {
      return Fail(error, "field '" + std::string(line.substr(0, colon)) + "' twice");
    }
    record.Set(std::string(line.substr(0, colon)), std::string(value));
  }
  if (at == lines.size()) return Fail(error, "no empty line after the header");
  ++at;
  return true;
}

}  // namespace

bool ValidBoardName(std::string_view name) {
  if (name.empty() || name.size() > kMaxBoardName || name.front() == ' ' || name.back() == ' ') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view(" -_.'").find(c) != std::string_view::npos;
  });
}

std::optional<Settings> LoadSettings(const board::BoardConfig& board, const NetConfig& config, std::string& error) {
  error.clear();
  const bool present = std::any_of(board.values.begin(), board.values.end(),
                                   [](const auto& kv) { return kv.first.rfind("interbbs.", 0) == 0; });
  if (!present) return std::nullopt;
  Settings settings;
  const Network* network = config.FindNetwork(board.Setting("InterBBS", "Network"));
  if (network == nullptr) {
    error = "[InterBBS] Network=" + board.Setting("InterBBS", "Network") + " names no [Network] section";
    return std::nullopt;
  }
  settings.network = network->name;
  settings.address = network->address;
  for (auto [key, tag] : {std::pair{"WallArea", &settings.wallArea}, std::pair{"BoothArea", &settings.boothArea}}) {
    *tag = Upper(board.Setting("InterBBS", key));
    if (!tag->empty() && config.FindEcho(network->name, *tag) == nullptr) {
      error = std::string("[InterBBS] ") + key + "=" + *tag + " is no area's Echo= in network " + network->name;
      return std::nullopt;
    }
  }
  if (settings.wallArea.empty() && settings.boothArea.empty()) {
    error = "[InterBBS] needs WallArea= or BoothArea=";
    return std::nullopt;
  }
  if (!settings.wallArea.empty() && settings.wallArea == settings.boothArea) {
    error = "[InterBBS] WallArea= and BoothArea= name the same area";
    return std::nullopt;
  }
  settings.name = board.Setting("InterBBS", "Name");
  if (!ValidBoardName(settings.name)) {
    error = "[InterBBS] Name= is 1 to 20 letters, digits, blanks and -_.' : '" + settings.name + "'";
    return std::nullopt;
  }
  return settings;
}

std::optional<std::string> Record::Field(std::string_view name) const {
  for (const auto& [key, value] : fields) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::string KludgeValue(const Record& record) { return std::to_string(record.version) + " " + record.kind; }

std::string Body(const Record& record) {
  std::string body;
  for (const auto& [key, value] : record.fields) body += key + ": " + value + "\n";
  body += "\n";
  for (const auto& line : record.lines) body += line + "\n";
  return body;
}

ReadResult ReadRecord(std::string_view kludge, std::string_view body, Record& record, std::string& error) {
  record = Record{};
  if (!ReadKludge(kludge, record, error)) return ReadResult::kBad;
  if (record.version > kVersion) return ReadResult::kNewer;
  const auto lines = SplitLines(body);
  std::size_t at = 0;
  if (!ReadFields(lines, at, record, error)) return ReadResult::kBad;
  if (lines.size() - at > kMaxLines) {
    Fail(error, "more than " + std::to_string(kMaxLines) + " text lines");
    return ReadResult::kBad;
  }
  for (; at < lines.size(); ++at) {
    if (lines[at].size() > kMaxLine || !Printable(lines[at])) {
      Fail(error, "text line " + std::to_string(at + 1) + " is long or unprintable");
      return ReadResult::kBad;
    }
    record.lines.emplace_back(lines[at]);
  }
  return ReadResult::kRecord;
}

std::string FormatTime(std::time_t when) {
  std::tm tm{};
  ::gmtime_r(&when, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

std::optional<std::time_t> ParseTime(std::string_view text) {
  // Exactly YYYY-MM-DDTHH:MM:SSZ, each part in range.
  static constexpr std::string_view kForm = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != kForm.size()) return std::nullopt;
  for (std::size_t i = 0; i < kForm.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kForm[i] == 'd' ? !digit : text[i] != kForm[i]) return std::nullopt;
  }
  auto number = [&](std::size_t at, std::size_t size) {
    int value = 0;
    std::from_chars(text.data() + at, text.data() + at + size, value);
    return value;
  };
  std::tm tm{};
  tm.tm_year = number(0, 4) - 1900;
  tm.tm_mon = number(5, 2) - 1;
  tm.tm_mday = number(8, 2);
  tm.tm_hour = number(11, 2);
  tm.tm_min = number(14, 2);
  tm.tm_sec = number(17, 2);
  if (tm.tm_year < 70 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 59) {
    return std::nullopt;
  }
  const std::tm asked = tm;
  const std::time_t when = ::timegm(&tm);
  // timegm moves 31 February on to March: such a date is none.
  if (tm.tm_mday != asked.tm_mday || tm.tm_mon != asked.tm_mon) return std::nullopt;
  return when;
}

std::optional<std::int64_t> ParseCount(std::string_view text, std::int64_t max) {
  if (text.empty() || text.size() > 18 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > max) return std::nullopt;
  return value;
}

}  // namespace quor::net::interbbs
